// Saving the settings where the file cannot be written, as the agent's unprivileged user meets
// it: a read-only folder, a read-only file, a full disk. The program runs as root only to set
// up a private mount namespace with two small tmpfs mounts, then drops to the user nobody.
#include "inifixture.h"
#include "mainwindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Serves as both user and group id here. The two tmpfs option strings in main() repeat the number
// as text, so they must change along with it.
const uid_t nobody = 65534;
// Set in main() just before the test object is built. The initializer of m_original reads it
// through logFolder(), so with an earlier construction the log path would be a bare "/logs".
QString topFolder;

QString logFolder()
{
    return topFolder + "/logs";
}

// Gives an empty string when the log cannot be opened, so the searches in the tests fail as
// ordinary checks.
QString todaysLog()
{
    QFile file(logFolder() + "/" + QDate::currentDate().toString("yyyy-MM-dd") + "-VortaDevService.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString fillerPath()
{
    return configurationFolder() + "/filler";
}

// Fills the configuration folder's small file system to the last byte.
void fillDisk()
{
    QFile filler(fillerPath());
    if (!filler.open(QIODevice::WriteOnly))
        qFatal("cannot create the filler file");
    const QByteArray block(1024, 'x');
    // The flush is what meets the full disk: QFile buffers, so write() alone can report 1024 bytes
    // taken that never reach the file system. With the 64k mount the loop ends after at most 64
    // blocks.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
}

} // namespace

// QtTest runs init() before and cleanup() after each data row, also when a check fails midway. A
// row therefore starts with the original file in a writable folder and without a window, and sets
// its own obstacle before or after makeWindow(), depending on whether startup or saving is under
// test.
class TestConfigWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void saveFailureIsSeen_data();
    void saveFailureIsSeen();
    void readOnlyFileOpensReadOnlyInThePanel();
    void windowSaysBeforeEditing_data();
    void windowSaysBeforeEditing();
    void rawTextThatCannotBeSavedStaysInTheEditor();

private:
    void makeWindow()
    {
        m_window = std::make_unique<MainWindow>();
        m_window->init({});
    }
    // click() runs the connected slots before it returns, so the callers can check the file and
    // the label straight away.
    void save() { m_window->findChild<QPushButton *>("pBSaveParam")->click(); }
    QString saveProblem() { return m_window->findChild<QLabel *>("lblSaveProblem")->text(); }
    QPlainTextEdit *editor() { return m_window->findChild<QPlainTextEdit *>(); }

    // The comment line, the CRLF endings and the key order are there to be compared byte for byte
    // after a save. logPath sends the log to the folder that todaysLog() reads.
    const QByteArray m_original = "; kiosk\r\n[Common]\r\nDevID=1\r\nserverPort=1\r\nbrowserstart=false\r\n[Log]\r\nlogPath=" + logFolder().toUtf8() + "\r\n";
    std::unique_ptr<MainWindow> m_window;
};

void TestConfigWrite::initTestCase()
{
    // Root passes over permission bits, so as root the read-only rows would not block a save. A
    // failure here keeps QtTest from running any test, and so from reaching the file write in
    // init().
    QCOMPARE(getuid(), nobody);
    QCOMPARE(geteuid(), nobody);
    QVERIFY(IniFixture::pathIsPrivate());
}

void TestConfigWrite::init()
{
    m_window.reset();
    IniFixture::writeIni(m_original);
}

void TestConfigWrite::cleanup()
{
    // The folder comes first, because removing the filler needs write permission on it. Results
    // are ignored on purpose: the filler or the settings file may not exist, and tests also call
    // this midway to lift their obstacle, after which QtTest runs it again.
    QFile::setPermissions(configurationFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(iniFilePath(), QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(fillerPath());
}

void TestConfigWrite::saveFailureIsSeen_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("reason");
    // Each row blocks one thing only: here the file keeps its own write permission, in the next
    // row the folder does. The reason text has to turn up both in the log and in the window.
    QTest::newRow("read-only folder") << "folder" << "Permission denied";
    QTest::newRow("read-only file") << "file" << "is not writable";
    QTest::newRow("full disk") << "disk" << "No space left on device";
}

void TestConfigWrite::saveFailureIsSeen()
{
    QFETCH(QString, condition);
    QFETCH(QString, reason);
    // Built while everything is still writable, so that the obstacle is first met by the save.
    makeWindow();
    if (condition == "folder")
        QVERIFY(QFile::setPermissions(configurationFolder(), QFile::ReadOwner | QFile::ExeOwner));
    else if (condition == "file")
        QVERIFY(QFile::setPermissions(iniFilePath(), QFile::ReadOwner));
    else
        fillDisk();
    // Listed after the obstacle is in place, so the filler of the full disk row counts as
    // expected.
    const QStringList before = QDir(configurationFolder()).entryList(QDir::Files | QDir::Hidden);

    m_window->findChild<QLineEdit *>("leDevId")->setText("77");
    save();

    // Nothing half written, no temporary file left behind; the new value is in force.
    QCOMPARE(IniFixture::readIni(), m_original);
    QCOMPARE(QDir(configurationFolder()).entryList(QDir::Files | QDir::Hidden), before);
    // The channel follows the edited id, 77, although the file still says DevID=1.
    QCOMPARE(m_window->subscriptionChannel(), QString("/device/77/command"));
    const QString logged = QString("settings file :  \"%1\"  not saved:  \"").arg(iniFilePath());
    const QString log = todaysLog();
    // The last match is taken because the log is not cleared between rows, and an earlier row's
    // failure would carry another reason.
    const int at = log.lastIndexOf(logged);
    QVERIFY2(at >= 0, qPrintable(log.right(2000)));
    QVERIFY2(log.mid(at, 300).contains(reason), qPrintable(log.mid(at, 300)));
    QVERIFY2(saveProblem().startsWith(QString("Не удалось сохранить файл конфигурации %1: ").arg(iniFilePath())),
             qPrintable(saveProblem()));
    QVERIFY2(saveProblem().contains(reason), qPrintable(saveProblem()));

    // Once the file can be written again, the next save stores the change it could not.
    cleanup();
    // Nothing is typed again, so 77 can only come from the change the window kept. The comparison
    // below also requires every other byte of the file to be unchanged.
    save();
    QCOMPARE(saveProblem(), QString("Настройки сохранены"));
    QCOMPARE(IniFixture::readIni(), QByteArray(m_original).replace("DevID=1", "DevID=77"));
}

void TestConfigWrite::readOnlyFileOpensReadOnlyInThePanel()
{
    QVERIFY(QFile::setPermissions(iniFilePath(), QFile::ReadOwner));
    makeWindow();
    m_window->findChild<QToolButton *>()->click();
    // QPlainTextEdit hands its lines back separated by "\n", so the CRLF endings of the file are
    // converted before comparing.
    QCOMPARE(editor()->toPlainText(), QString::fromUtf8(m_original).replace("\r\n", "\n"));
    QVERIFY(editor()->isReadOnly());
    auto *note = m_window->findChild<QLabel *>("lblConfigNote");
    // isHidden() reports the label's own state, whereas isVisible() would also be false whenever
    // the window around it is not shown.
    QVERIFY(!note->isHidden());
    QCOMPARE(note->text(), QString("Файл конфигурации доступен только для чтения: изменения в нём сохранить нельзя"));
    QVERIFY(QFile::exists(iniFilePath()));
}

// What stands in the way of a save is shown as soon as the window is built, with the way out;
// once the cause is gone a save takes the note away.
void TestConfigWrite::windowSaysBeforeEditing_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("note"); // empty: no note
    QTest::newRow("writable") << "" << "";
    QTest::newRow("read-only folder") << "folder"
                                      << QString("Настройки из этого окна не сохранятся: нет права записи в папку %1");
    QTest::newRow("read-only file") << "file"
                                    << QString("Настройки из этого окна не сохранятся: файл %2 доступен только для чтения");
    QTest::newRow("no file yet") << "missing" << QString("Файла настроек %2 нет");
}

void TestConfigWrite::windowSaysBeforeEditing()
{
    QFETCH(QString, condition);
    QFETCH(QString, note);
    if (condition == "folder")
        QVERIFY(QFile::setPermissions(configurationFolder(), QFile::ReadOwner | QFile::ExeOwner));
    else if (condition == "file")
        QVERIFY(QFile::setPermissions(iniFilePath(), QFile::ReadOwner));
    else if (condition == "missing")
        QVERIFY(QFile::remove(iniFilePath()));
    // In the "missing" row this list lacks the settings file, so the comparison below also proves
    // that building the window does not create it.
    const QStringList before = QDir(configurationFolder()).entryList(QDir::Files | QDir::Hidden);
    makeWindow();
    auto *label = m_window->findChild<QLabel *>("lblConfigAccess");
    QVERIFY(label);
    // The probe leaves nothing behind.
    QCOMPARE(QDir(configurationFolder()).entryList(QDir::Files | QDir::Hidden), before);
    if (note.isEmpty()) {
        QVERIFY(label->isHidden());
        return;
    }
    QVERIFY(!label->isHidden());
    // Uses replace() and not arg(), which fills the lowest marker present: a note holding only %2
    // would get the folder path from the first arg() call.
    const QString expected = QString(note).replace("%1", configurationFolder()).replace("%2", iniFilePath());
    QVERIFY2(label->text().startsWith(expected), qPrintable(label->text()));
    // Each note says what to do.
    QVERIFY2(label->text().contains("право на запись") || label->text().contains("создаст пустой файл"),
             qPrintable(label->text()));

    // Lifts the obstacle while the window stays open. In the "missing" row there is no file to
    // change permissions on, and the click below has to bring it back.
    cleanup();
    if (condition == "missing")
        m_window->findChild<QToolButton *>()->click(); // the panel creates the file
    else
        save();
    QVERIFY2(label->isHidden(), qPrintable(label->text()));
}

void TestConfigWrite::rawTextThatCannotBeSavedStaysInTheEditor()
{
    makeWindow();
    m_window->findChild<QToolButton *>()->click();
    QVERIFY(!editor()->isReadOnly());
    QVERIFY(m_window->findChild<QLabel *>("lblConfigNote")->isHidden());
    // Done only after the panel is open, so the editor was opened as editable and the save itself
    // meets the obstacle.
    QVERIFY(QFile::setPermissions(configurationFolder(), QFile::ReadOwner | QFile::ExeOwner));
    const QString edited("[Common]\nDevID=5\n");
    editor()->setPlainText(edited);
    bool prompted = false;
    // Armed before the save because a modal box would hold up save() in its own event loop. The
    // timer still fires in that loop, notes the box and closes it, so the test fails instead of
    // hanging.
    QTimer::singleShot(50, [&prompted] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            prompted = true;
            box->reject();
        }
    });
    save();
    // Longer than the timer's 50 ms, which also matters because the lambda refers to the local
    // variable prompted and must have run before this function returns.
    QTest::qWait(100); // the prompt would have come up by now
    QVERIFY(!prompted);
    QCOMPARE(IniFixture::readIni(), m_original);
    QCOMPARE(editor()->toPlainText(), edited);
    QVERIFY(todaysLog().contains(QString("settings file :  \"%1\"  not saved: ").arg(iniFilePath())));
    QVERIFY(saveProblem().startsWith("Не удалось сохранить файл конфигурации"));
}

namespace {

// Call it directly after the failed call, while errno still belongs to it. _Exit skips exit
// handlers and static destructors, and the parent passes the child's code 2 on.
[[noreturn]] void setupFailed(const char *what)
{
    std::fprintf(stderr, "tst_configwrite: %s: %s\n", what, std::strerror(errno));
    std::_Exit(2);
}

// mkdir creates one level only, so parents must be passed before their children. The chown is
// needed because the folders are made by root but used by nobody.
void makeFolder(const std::string &path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        setupFailed(path.c_str());
    if (::chown(path.c_str(), nobody, nobody) != 0)
        setupFailed(path.c_str());
}

} // namespace

int main(int argc, char *argv[])
{
    if (geteuid() != 0) {
        std::fprintf(stderr, "tst_configwrite must start as root: it mounts two private tmpfs file systems "
                             "and then runs as the user nobody\n");
        return 2;
    }
    // A writable array, since mkdtemp replaces the X's in place. It runs before the fork so that
    // both processes know the name.
    char top[] = "/tmp/tst_configwrite-XXXXXX";
    if (!::mkdtemp(top))
        setupFailed("mkdtemp");
    // The parent stays root and outside the new namespace, so it can remove the mount point after
    // the child has ended.
    const pid_t child = ::fork();
    if (child < 0)
        setupFailed("fork");
    if (child > 0) {
        // The mounts end with the child's namespace; the empty mount point is left to remove.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::rmdir(top);
        // A child that exits with 3 gives 3, while one killed by a signal has no exit code and
        // gives 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }

    if (::unshare(CLONE_NEWNS) != 0)
        setupFailed("unshare");
    // A new namespace can inherit shared propagation, and then the mounts below would also appear
    // outside it. MS_REC applies the change to every mount under the root.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        setupFailed("private mounts");
    if (::mount("tmpfs", top, "tmpfs", 0, "size=16m,mode=0755,uid=65534,gid=65534") != 0)
        setupFailed("tmpfs");
    const std::string base(top);
    for (const char *folder : {"/xdg", "/xdg/VortaWeb", "/xdg/VortaWeb/VortaDevService", "/home", "/tmp", "/logs"})
        makeFolder(base + folder);
    // The configuration folder on a file system of its own, small enough to fill.
    const std::string configuration = base + "/xdg/VortaWeb/VortaDevService";
    // Needs the folder made above as its mount point. The new file system covers that folder along
    // with its ownership, so the owner is given again in the options.
    if (::mount("tmpfs", configuration.c_str(), "tmpfs", 0, "size=64k,mode=0755,uid=65534,gid=65534") != 0)
        setupFailed("small tmpfs");
    ::setenv("XDG_CONFIG_DIRS", (base + "/xdg").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/home").c_str(), 1);
    ::setenv("HOME", (base + "/home").c_str(), 1);
    ::setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    if (::chdir(top) != 0)
        setupFailed("chdir");
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    // Setting the real, effective and saved ids together leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
        || ::setresuid(nobody, nobody, nobody) != 0)
        setupFailed("dropping to nobody");
    // A changed user makes the process undumpable, which LeakSanitizer's check needs.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    topFolder = QString::fromLocal8Bit(top);

    // Created after the environment variables are set, so Qt looks up its configuration, home and
    // temporary folders inside the private mount.
    QApplication app(argc, argv);
    TestConfigWrite test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configwrite.moc"
