// Saving the operator's settings: the INI file, the markers, the raw text with its restart
// prompt, the browser process, and the session reconnecting with the new values.
#include "commandline.h"
#include "inifile.h"
#include "inifixture.h"
#include "mainwindow.h"
#include "nodepeer.h"
#include "platformdefaults.h"
#include "selfrestart.h"
#include "sessiontimings.h"
#include "xvfbdisplay.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <csignal>

namespace {

const char *const recorderPath = VDS_BINARY_DIR "/tests/bin/tst_settingssave_recorder";

// This process's command line as main() took it before the toolkit saw it.
QStringList originalArguments;

QString recorderOut()
{
    return QString::fromLocal8Bit(qgetenv("RECORDER_OUT"));
}

// Lines the recorder wrote: "<pid> [arg] [arg]...".
QStringList recorded()
{
    QFile file(recorderOut());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool processAlive(const QString &line)
{
    const pid_t pid = line.section(' ', 0, 0).toInt();
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    // A killed child stays a zombie until its parent reaps it; a zombie is not running.
    QFile status(QString("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLatin1(status.readAll()).section(' ', 2, 2) != "Z";
}

QString todaysLog()
{
    QFile file(configurationFolder() + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd") +
               "-VortaDevService.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Presses the button with this text in the next modal message box.
void answerMessageBox(const QString &buttonText, QString *shownText)
{
    QTimer::singleShot(50, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (shownText)
            *shownText = box->text();
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == buttonText)
                button->click();
        }
    });
}

} // namespace

class TestSettingsSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void markersAndIniFile();
    void formSaveKeepsTheFile_data();
    void formSaveKeepsTheFile();
    void laterFormSaveKeepsAnEarlierRawText();
    void withoutIniFileOnlyWarns();
    void browserArguments_data();
    void browserArguments();
    void browserOffStartsAndEndsNothing();
    void noDisplayStartsNoBrowser_data();
    void noDisplayStartsNoBrowser();
    void sessionReconnectsWithNewValues();
    void browserPickedWithTheFileDialog_data();
    void browserPickedWithTheFileDialog();
    // Last: the restart answer asks the application to quit, after which no nested event
    // loop (dialogs) runs in this process any more.
    void restartWithTheProgramGoneKeepsTheAgent();
    void rawTextWinsAndOffersRestart_data();
    void rawTextWinsAndOffersRestart();

private:
    MainWindow *makeWindow(const QMap<QString, QVariant> &commandLine)
    {
        m_window = std::make_unique<MainWindow>();
        m_window->setRestartCommand(originalArguments);
        m_window->init(commandLine);
        return m_window.get();
    }
    void save() { m_window->findChild<QPushButton *>("pBSaveParam")->click(); }
    QLineEdit *edit(const char *name) { return m_window->findChild<QLineEdit *>(name); }
    QString labelText(const char *name) { return m_window->findChild<QLabel *>(name)->text(); }
    QPlainTextEdit *editor() { return m_window->findChild<QPlainTextEdit *>(); }
    // The editor shows the file as it is.
    static QString asEditorText(const QByteArray &bytes)
    {
        IniFile ini;
        ini.setContent(bytes);
        return ini.text();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    // The browser is started only where it can be seen: a display of this test's own.
    XvfbDisplay m_display;
};

void TestSettingsSave::initTestCase()
{
    QVERIFY2(QFileInfo::exists(recorderPath), recorderPath);
    QString error;
    QVERIFY2(m_display.start(96, &error), qPrintable(error));
    qputenv("DISPLAY", m_display.name().toLocal8Bit());
    qunsetenv("WAYLAND_DISPLAY");
    SessionTimings::current().reconnectMs = 300;
    SessionTimings::current().connectRetryMs = 1000;
}

void TestSettingsSave::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("RECORDER_OUT", m_dir->filePath("recorded.txt").toLocal8Bit());
}

void TestSettingsSave::cleanup()
{
    m_window.reset();
    for (const QString &line : recorded())
        ::kill(line.section(' ', 0, 0).toInt(), SIGKILL);
}

void TestSettingsSave::markersAndIniFile()
{
    IniFixture::writeIni("[Common]\nkeep=me\n[Printer]\nprinterName=Принтер\n");
    makeWindow({{"serverUrl", "10.0.0.5"}, {"DevID", "7"}, {"serverPort", "1"}, {"browserstart", false}});

    edit("leSrvAdr")->setText("10.0.0.9"); // came from the command line and is changed
    edit("leSrvPort")->setText("2");       // came from the command line and is changed
    save();

    QCOMPARE(labelText("lblSrvAdr"), QString("Адрес сервера [session]"));
    QCOMPARE(labelText("lblSrvPort"), QString("Порт сервера [session]"));
    QCOMPARE(labelText("lblDevId"), QString("ID устройства [cmd]")); // unchanged
    QCOMPARE(labelText("lblBrawserPath"), QString("Путь к браузеру "));
    QCOMPARE(m_window->findChild<QCheckBox *>("cbBrowserStart")->text(), QString("Автоматический запуск браузера [cmd]"));

    const QVariantMap common = readIniGroup(iniFilePath(), "Common");
    QCOMPARE(common.value("serverUrl").toString(), QString("10.0.0.9"));
    QCOMPARE(common.value("DevID").toString(), QString("7")); // command-line values are written too
    QCOMPARE(common.value("keep").toString(), QString("me"));
    QCOMPARE(common.value("browserstart").toString(), QString("false"));
    QCOMPARE(readIniGroup(iniFilePath(), "Printer").value("printerName").toString(), QString("Принтер"));
    QCOMPARE(m_window->settings().value("serverUrl").toString(), QString("10.0.0.9"));
    QCOMPARE(m_window->serverUrl(), QString("ws://10.0.0.9:2/vorta-dev-service"));

    // A second save leaves the markers as they are.
    save();
    QCOMPARE(labelText("lblSrvAdr"), QString("Адрес сервера [session]"));
    QCOMPARE(labelText("lblDevId"), QString("ID устройства [cmd]"));

    // Saving with the panel never opened fills the editor with the file's new text.
    QVERIFY(m_window->findChild<QPlainTextEdit *>()->toPlainText().contains("serverUrl=10.0.0.9"));
}

void TestSettingsSave::formSaveKeepsTheFile_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("browser");

    // Notepad's ANSI text on a Russian Windows: a windows-1251 comment stays byte for byte.
    const QByteArray notepad("; \xCA\xE8\xEE\xF1\xEA \xE7\xE0\xEB\xE0 2\r\n[common]\r\nServerURL = 10.0.0.5\r\nserverPort=1\r\n\r\n"
                             "; browser\r\nbrowserstart=false\r\nbrowser=C:\\Program Files\\Chrome\\chrome.exe\r\n"
                             "browserparam=--kiosk --window-size=1080,1920 http://127.0.0.1:8080/\r\n"
                             "DevID=kiosk;hall-2\r\n\r\n[Printer]\r\nprinterName=Зал \"Север\" #2\r\nmargins=1,2\r\n");
    QTest::newRow("Notepad file: one line changes, no defaults are added")
        << notepad << "leSrvAdr" << "10.0.0.9" << QByteArray(notepad).replace("ServerURL = 10.0.0.5", "ServerURL = 10.0.0.9")
        << "/device/kiosk;hall-2/command" << "C:\\Program Files\\Chrome\\chrome.exe";
    QTest::newRow("nothing changed: not a byte") << notepad << QString() << QString() << notepad
                                                 << "/device/kiosk;hall-2/command" << "C:\\Program Files\\Chrome\\chrome.exe";
    QTest::newRow("UTF-8 with a byte-order mark: a new key at the end of its group")
        << QByteArray("\xEF\xBB\xBF[Common]\nserverPort=1\nbrowserstart=false\n# end of common\n[Log]\nlogDebug=true\n")
        << "leDevId" << QString::fromUtf8("Касса 3")
        << QByteArray("\xEF\xBB\xBF[Common]\nserverPort=1\nbrowserstart=false\nDevID=Касса 3\n# end of common\n[Log]\nlogDebug=true\n")
        << QString::fromUtf8("/device/Касса 3/command") << defaultBrowserPath();
    const QByteArray agentSaved("[Common]\nDevID=\"kiosk;hall-2\"\nbrowser=C:\\\\Chrome\\\\chrome.exe\n"
                                "browserparam=\"--kiosk --window-size=1080,1920 http://127.0.0.1:8080/\"\n"
                                "browserstart=false\nping=true\nserverPort=1\nserverUrl=10.0.0.5\nuseSSL=false\n");
    QTest::newRow("saved by an earlier agent with quoted values")
        << agentSaved << "leSrvAdr" << "10.0.0.6" << QByteArray(agentSaved).replace("serverUrl=10.0.0.5", "serverUrl=10.0.0.6")
        << "/device/kiosk;hall-2/command" << "C:\\Chrome\\chrome.exe";
}

void TestSettingsSave::formSaveKeepsTheFile()
{
    QFETCH(QByteArray, original);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QFETCH(QString, channel);
    QFETCH(QString, browser);
    IniFixture::writeIni(original);
    makeWindow({});
    if (!field.isEmpty())
        edit(qPrintable(field))->setText(text);
    save();
    QCOMPARE(IniFixture::readIni(), expected);
    QCOMPARE(m_window->subscriptionChannel(), channel);
    QCOMPARE(edit("leBrawserPath")->text(), browser);
    QCOMPARE(editor()->toPlainText(), asEditorText(expected));
    QCOMPARE(labelText("lblSaveProblem"), QString("Настройки сохранены"));
}

void TestSettingsSave::laterFormSaveKeepsAnEarlierRawText()
{
    IniFixture::writeIni("[Common]\nDevID=1\nserverPort=1\nbrowserstart=false\n");
    makeWindow({});
    m_window->findChild<QToolButton *>()->click();
    const QString raw("[Common]\n; edited by hand\nDevID=55\nserverPort=1\nbrowserstart=false\n");
    editor()->setPlainText(raw);
    answerMessageBox("Продолжить без перезапуска", nullptr);
    save();
    QCOMPARE(IniFixture::readIni(), raw.toUtf8());
    QCOMPARE(editor()->toPlainText(), raw);

    // A save of the form alone writes the form's change into the file as it now is.
    edit("leSrvAdr")->setText("10.0.0.8");
    save();
    QCOMPARE(IniFixture::readIni(), QByteArray("[Common]\n; edited by hand\nDevID=55\nserverPort=1\nbrowserstart=false\nserverUrl=10.0.0.8\n"));
    QCOMPARE(editor()->toPlainText(), asEditorText(IniFixture::readIni()));
}

void TestSettingsSave::withoutIniFileOnlyWarns()
{
    IniFixture::removeIni();
    makeWindow({{"serverPort", "1"}, {"browserstart", false}});
    edit("leDevId")->setText("12");
    save();
    QVERIFY(!QFile::exists(iniFilePath()) || QFileInfo(iniFilePath()).size() == 0);
    QCOMPARE(m_window->settings().value("DevID").toString(), QString("12"));
    QCOMPARE(m_window->subscriptionChannel(), QString("/device/12/command"));
    // The fields the operator did not touch were never filled: they clear nothing.
    QCOMPARE(m_window->settings().keys(), (QStringList{"DevID", "browserstart", "serverPort"}));
    QCOMPARE(m_window->serverUrl(), QString("ws://127.0.0.1:1/vorta-dev-service"));
    QCOMPARE(labelText("lblSaveProblem"), QString("Файл конфигурации не найден: ") + iniFilePath());
    QVERIFY(todaysLog().contains(QString("settings file :  \"%1\"  not exist").arg(iniFilePath())));
}

void TestSettingsSave::rawTextWinsAndOffersRestart_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("restarts");
    QTest::newRow("continue without restart") << "Продолжить без перезапуска" << false;
    QTest::newRow("restart the program") << "Перезапустить программу" << true;
}

void TestSettingsSave::rawTextWinsAndOffersRestart()
{
    QFETCH(QString, button);
    QFETCH(bool, restarts);

    IniFixture::writeIni("[Common]\nDevID=1\n");
    makeWindow({{"serverPort", "1"}, {"browserstart", false}});
    m_window->findChild<QToolButton *>()->click(); // open the panel: loads the file
    auto *editor = m_window->findChild<QPlainTextEdit *>();
    QVERIFY(editor->toPlainText().contains("DevID=1"));
    editor->setPlainText("[Common]\nDevID=55\nserverPort=1\n");
    edit("leDevId")->setText("66");

    QString shown;
    answerMessageBox(button, &shown);
    save();

    QCOMPARE(shown, QString("Для вступления в силу изменений в конфигурационном файле, необходим перезапуск программы\n"));
    QCOMPARE(IniFixture::readIni(), QByteArray("[Common]\nDevID=55\nserverPort=1\n"));
    QCOMPARE(editor->toPlainText(), QString("[Common]\nDevID=55\nserverPort=1\n"));
    if (restarts) {
        // The program is argument 0 of this process (the recorder, see main), with the rest as
        // main() received them, the toolkit's own options included. It replaces this process
        // once the window is gone (main does that), so nothing is started now.
        QCOMPARE(SelfRestart::pendingCommand(), originalArguments);
        QCOMPARE(originalArguments.mid(1), (QStringList{"-devid", "9", "-gui", "-style", "fusion"}));
        QTest::qWait(300); // a started process would have recorded itself by now
        QVERIFY(recorded().isEmpty());
        // The agent that is ending has left its session rather than reconnecting.
        QCOMPARE(m_window->sessionState(), int(MainWindow::NoConnection));
        // ... and has asked the application to quit: event loops no longer run.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&loop] { loop.exit(5); });
        QCOMPARE(loop.exec(), -1);
    } else {
        QCOMPARE(m_window->subscriptionChannel(), QString("/device/66/command")); // the form is in force now
        QTest::qWait(300); // a restart would have been started by now
        QVERIFY(recorded().isEmpty());
    }
}

void TestSettingsSave::restartWithTheProgramGoneKeepsTheAgent()
{
    // The toolkit has taken its own options out of its argument list.
    QVERIFY(!QCoreApplication::arguments().contains("-style"));
    QVERIFY(originalArguments.contains("-style"));

    const QString program = m_dir->filePath("agent");
    QVERIFY(QFile::copy(recorderPath, program));
    IniFixture::writeIni("[Common]\nDevID=1\nserverPort=1\nbrowserstart=false\n");
    makeWindow({});
    m_window->setRestartCommand({program, "-gui"});
    QVERIFY(QFile::rename(program, program + ".moved")); // an update moved the binary away
    m_window->findChild<QToolButton *>()->click();
    editor()->setPlainText("[Common]\nDevID=2\nserverPort=1\nbrowserstart=false\n");
    answerMessageBox("Перезапустить программу", nullptr);
    save();

    QVERIFY(todaysLog().contains(QString("restart: cannot start \"%1\" : \"the program does not exist\"").arg(program)));
    QVERIFY2(labelText("lblSaveProblem").startsWith(QString("Не удалось перезапустить программу %1: ").arg(program)),
             qPrintable(labelText("lblSaveProblem")));
    QTest::qWait(200); // a started program would have recorded itself by now
    QVERIFY(recorded().isEmpty());
    // The application was not asked to quit: its event loops still run.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&loop] { loop.exit(5); });
    QCOMPARE(loop.exec(), 5);
}

void TestSettingsSave::browserArguments_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("arguments");
    QTest::newRow("two words") << "--kiosk http://127.0.0.1:8080/" << "[--kiosk] [http://127.0.0.1:8080/]";
    QTest::newRow("two spaces give an empty argument") << "a  b" << "[a] [] [b]";
    QTest::newRow("empty value gives one empty argument") << "" << "[]";
    QTest::newRow("commas and equals signs as written by hand")
        << "--kiosk --window-size=1080,1920 http://127.0.0.1:8080/?hall=2;a"
        << "[--kiosk] [--window-size=1080,1920] [http://127.0.0.1:8080/?hall=2;a]";
}

void TestSettingsSave::browserArguments()
{
    QFETCH(QString, param);
    QFETCH(QString, arguments);
    IniFixture::writeIni(QString("[Common]\nbrowser=%1\nbrowserparam=%2\nbrowserstart=true\nserverPort=1\n")
                             .arg(recorderPath, param)
                             .toUtf8());
    makeWindow({});
    QTRY_COMPARE(recorded().size(), 1);
    QCOMPARE(recorded().at(0).section(' ', 1), arguments);
    QVERIFY(processAlive(recorded().at(0)));

    // A path picked but not saved is not used; saving ends the browser and starts it again.
    save();
    QTRY_COMPARE(recorded().size(), 2);
    QTRY_VERIFY(!processAlive(recorded().at(0)));
    QVERIFY(processAlive(recorded().at(1)));
    QCOMPARE(recorded().at(1).section(' ', 1), arguments);
    QVERIFY(todaysLog().contains("start browser"));
    QVERIFY(todaysLog().contains("stop browser"));
}

void TestSettingsSave::browserOffStartsAndEndsNothing()
{
    IniFixture::writeIni(QString("[Common]\nbrowser=%1\nbrowserstart=false\nserverPort=1\n").arg(recorderPath).toUtf8());
    const int before = todaysLog().count("browser start param false");
    makeWindow({});
    save();
    save();
    QTest::qWait(300); // a started browser would have recorded itself by now
    QVERIFY(recorded().isEmpty());
    // Once at start and once per save.
    QCOMPARE(todaysLog().count("browser start param false") - before, 3);
}

void TestSettingsSave::noDisplayStartsNoBrowser_data()
{
    QTest::addColumn<bool>("x11");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<bool>("started");
    QTest::newRow("neither DISPLAY nor WAYLAND_DISPLAY") << false << QByteArray() << false;
    QTest::newRow("X display") << true << QByteArray() << true;
    QTest::newRow("Wayland display only") << false << QByteArray("wayland-0") << true;
}

void TestSettingsSave::noDisplayStartsNoBrowser()
{
    QFETCH(bool, x11);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, started);
    const QByteArray ours = qgetenv("DISPLAY");
    auto restore = qScopeGuard([ours] {
        qputenv("DISPLAY", ours);
        qunsetenv("WAYLAND_DISPLAY");
    });
    if (!x11)
        qunsetenv("DISPLAY");
    if (!wayland.isEmpty())
        qputenv("WAYLAND_DISPLAY", wayland);

    const QByteArray why = "no display (DISPLAY and WAYLAND_DISPLAY are not set): the browser is not started";
    const int before = todaysLog().count(why);
    IniFixture::writeIni(QString("[Common]\nbrowser=%1\nbrowserstart=true\nserverPort=1\n").arg(recorderPath).toUtf8());
    makeWindow({});
    save();
    save();
    if (started) {
        // The saves came while the browser before was still ending (perhaps before it had
        // recorded itself): the last one started runs.
        QTRY_VERIFY(!recorded().isEmpty());
        QTRY_VERIFY(processAlive(recorded().last()));
    } else {
        QTest::qWait(300); // a started browser would have recorded itself by now
        QVERIFY(recorded().isEmpty());
    }
    // Said once, not at every save.
    QCOMPARE(todaysLog().count(why) - before, started ? 0 : 1);
    m_window.reset();
}

void TestSettingsSave::sessionReconnectsWithNewValues()
{
    NodePeer first("scripted-server.js");
    NodePeer second("scripted-server.js");
    QVERIFY2(first.start({"--auto", "connected"}), qPrintable(first.errorString()));
    QVERIFY2(second.start({"--auto", "connected"}), qPrintable(second.errorString()));

    IniFixture::writeIni(QString("[Common]\nserverPort=%1\nbrowserstart=false\nping=false\n").arg(first.port()).toUtf8());
    makeWindow({});
    auto isText = [](const QString &prefix) {
        return [prefix](const QJsonObject &e) {
            return e["event"] == "message" && e["text"].toString().startsWith(prefix);
        };
    };
    QVERIFY2(first.waitFor(isText("SUBSCRIBE\n")), qPrintable(first.errorString()));
    QTRY_COMPARE(m_window->sessionState(), int(MainWindow::Connected));

    edit("leSrvPort")->setText(QString::number(second.port()));
    QElapsedTimer sinceSave;
    sinceSave.start();
    save();

    QJsonObject unsubscribe;
    QVERIFY2(first.waitFor(isText("UNSUBSCRIBE\n"), 5000, &unsubscribe), qPrintable(first.errorString()));
    QCOMPARE(unsubscribe["text"].toString(), QString("UNSUBSCRIBE\nid:0\ndestination:/device/1/command\n\n").append(QChar(0)).append('\n'));
    QJsonObject closed;
    QVERIFY2(first.waitFor([](const QJsonObject &e) { return e["event"] == "close"; }, 5000, &closed),
             qPrintable(first.errorString()));
    QCOMPARE(closed["code"].toInt(), 1000);

    QVERIFY2(second.waitFor([](const QJsonObject &e) { return e["event"] == "connection"; }, 5000),
             qPrintable(second.errorString()));
    // The next attempt waits for the reconnect interval after the disconnection (a coarse
    // timer may fire up to 5 % early).
    QVERIFY2(sinceSave.elapsed() >= SessionTimings::current().reconnectMs * 95 / 100, qPrintable(QString::number(sinceSave.elapsed())));
    QJsonObject subscribe;
    QVERIFY2(second.waitFor(isText("SUBSCRIBE\n"), 5000, &subscribe), qPrintable(second.errorString()));
    QVERIFY(subscribe["text"].toString().startsWith("SUBSCRIBE\nid:1\n")); // the counter is never reset
}

void TestSettingsSave::browserPickedWithTheFileDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("a chosen file goes into the field") << true;
    QTest::newRow("cancel leaves the field") << false;
}

void TestSettingsSave::browserPickedWithTheFileDialog()
{
    QFETCH(bool, accept);
    const QString saved = m_dir->filePath("saved/browser");
    QDir().mkpath(QFileInfo(saved).path());
    QFile file(saved);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    IniFixture::writeIni(QString("[Common]\nbrowser=%1\nbrowserstart=false\nserverPort=1\n").arg(saved).toUtf8());
    makeWindow({});
    edit("leBrawserPath")->setText("typed but not saved");

    QString title, folder;
    QStringList filters;
    // Looks for the dialog while it runs its own event loop, and answers it.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        title = dialog->windowTitle();
        folder = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        if (accept) {
            // The saved program is preselected; accepting it puts its path into the field.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
    });
    poll.start();
    m_window->findChild<QPushButton *>("pbOpenBrowser")->click();

    QCOMPARE(title, QString("Выбрать браузер"));
    // The dialog opens at the saved path, not at the text in the field.
    QCOMPARE(folder, QFileInfo(saved).absolutePath());
    QCOMPARE(filters, QStringList{"Файлы программ (*)"});
    QCOMPARE(edit("leBrawserPath")->text(), accept ? saved : QString("typed but not saved"));
    QCOMPARE(m_window->settings().value("browser").toString(), saved);
}

// The restart prompt starts argument 0 of this process again: make it the recorder.
int main(int argc, char *argv[])
{
    QByteArray program(recorderPath);
    QByteArray devid("-devid"), nine("9"), gui("-gui"), style("-style"), fusion("fusion");
    char *appArgv[] = {program.data(), devid.data(), nine.data(), gui.data(), style.data(), fusion.data(), nullptr};
    int appArgc = 6;
    // As the agent's main() does, before the toolkit takes its options out of argv.
    originalArguments = *processArguments(appArgc, appArgv);
    // The platform's own file dialog cannot be driven by the test; Qt's can.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(appArgc, appArgv);
    TestSettingsSave test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingssave.moc"
