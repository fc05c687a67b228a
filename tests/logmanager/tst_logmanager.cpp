// The log manager as the start-up uses it: default paths, the "Log" settings with their
// fallbacks, removal of old daily log files at start-up and at local midnight, and starting
// the logger.
#include "logger.h"
#include "logmanager.h"
#include "logtestsupport.h"
#include "testtime.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <ctime>
#include <memory>

Q_DECLARE_METATYPE(QVariantMap)

namespace {

// Local time, as are the file times read by makeEntry(). init() starts the clock here, so expected
// names such as "2024-03-14-VortaDevService.log" depend on this date.
const QDateTime kNow(QDate(2024, 3, 14), QTime(12, 0));

// init() installs this as the age source because a test can set a file's modification time but not
// its creation time. With creation times, a file made during the run would look new whatever date
// its spec gave.
QDateTime modificationTime(const QFileInfo &file)
{
    return file.lastModified();
}

// "name@yyyy-MM-ddThh:mm:ss" makes a file with that modification time; a name ending in "/"
// makes a folder.
bool makeEntry(const QString &root, const QString &spec)
{
    // The part before the first "@": "sub/a.log@2024-01-01T00:00:00" gives "sub/a.log".
    const QString name = spec.section(QLatin1Char('@'), 0, 0);
    const QString path = root + QLatin1Char('/') + name;
    // Folders carry no time, so a spec such as "2024-01-01-folder.log/" ends here. mkpath() also
    // succeeds when the folder already exists.
    if (name.endsWith(QLatin1Char('/')))
        return QDir().mkpath(path);
    // Makes root as well as any folder inside the name, so callers need not create the log folder
    // before adding files to it.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("old lines\r\n");
    file.flush(); // or the write on close would set the modification time again
    // The text has no zone offset, so it is read as local time. A file spec without "@" gives an
    // empty text here and an invalid time, and the function returns false although the file has
    // been made.
    const QDateTime time = QDateTime::fromString(spec.section(QLatin1Char('@'), 1), Qt::ISODate);
    // setFileTime() needs the file open, so the time is set before the destructor closes it.
    return time.isValid() && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Every entry under root, relative, folders with a trailing "/", sorted.
QStringList entriesUnder(const QString &root)
{
    QStringList entries;
    // Without QDir::Hidden the dot file in the clean-up test would be missing from the result
    // whether or not it had been deleted.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash tells a folder named like a daily log from a file of that name.
        entries << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // The iterator promises no order. The sort compares character codes, so "." comes before
    // digits and upper case before lower case; expected lists must be written in that order.
    entries.sort();
    return entries;
}

// Qt Test runs a _data function before init() has made the folder, so rows carry the marker "$TMP"
// and the test puts the real path in afterwards.
QVariant withTemp(const QVariant &value, const QString &temp)
{
    // A string list passes through as it is, since turning it into text would lose the very type
    // that the comma row is there to test.
    if (value.type() != QVariant::String)
        return value;
    return value.toString().replace(QLatin1String("$TMP"), temp);
}

} // namespace

// Qt Test runs init() and cleanup() around every data row, so each row gets its own folder, clock
// and HOME. The file time source, the log switches and the environment belong to the whole
// process, so what a test changes there can reach the next one.
class TstLogManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultPaths_data();
    void defaultPaths();
    void settings_data();
    void settings();
    void dailyFileNames_data();
    void dailyFileNames();
    void startupCleanup_data();
    void startupCleanup();
    void cleanupLeavesLinksAlone();
    void defaultAgeSource();
    void setLogFileName_data();
    void setLogFileName();
    void startLogging();
    void nightlyCleanup();
    void midnightSkippedByDaylightSaving();

private:
    QString temp() const { return m_dir->path(); }
    // Only builds the path; init() creates the folder. Its last part, "VortaDevService", is also
    // the default log file name that defaultPaths() expects.
    QString configFolder() const { return temp() + QStringLiteral("/VortaWeb/VortaDevService"); }

    // Holds a folder only between init() and cleanup(), so temp() must not be called from a _data
    // function. Destroying the object deletes the folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClock> m_clock;
    // HOME as it was before init() changed it, kept for cleanup() to put back.
    QByteArray m_home;
};

void TstLogManager::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(configFolder()));
    m_clock.reset(new FakeClock(kNow));
    // Must be set before a test constructs a LogManager, because the constructor already runs the
    // start-up clean-up and reads file ages.
    LogManager::setFileTimeSource(&modificationTime);
    m_home = qgetenv("HOME");
    QVERIFY(QDir().mkpath(temp() + QStringLiteral("/home")));
    // Lets the "~/mylogs" row resolve to "$TMP/home/mylogs" and keeps the test out of the real
    // home folder.
    qputenv("HOME", QFile::encodeName(temp() + QStringLiteral("/home")));
}

void TstLogManager::cleanup()
{
    qputenv("HOME", m_home);
    LogManager::setFileTimeSource(nullptr);
    m_clock.reset();
    // Goes last, because the folder and everything in it are deleted here.
    m_dir.reset();
}

void TstLogManager::defaultPaths_data()
{
    QTest::addColumn<QString>("baseDir");
    QTest::addColumn<QString>("logPath");
    QTest::addColumn<QString>("logFileName");

    QTest::newRow("configuration folder") << QStringLiteral("$TMP/VortaWeb/VortaDevService")
                                          << QStringLiteral("$TMP/VortaWeb/VortaDevService/logs")
                                          << QStringLiteral("VortaDevService");
    // The expected path has the slash removed. Taking the text after the last "/" of the raw input
    // would give an empty file name instead of "Cfg".
    QTest::newRow("trailing slash") << QStringLiteral("$TMP/Cfg/") << QStringLiteral("$TMP/Cfg/logs") << QStringLiteral("Cfg");
    // "a/.." cancels out before the name is taken. The folder "a" does not exist, so the path has
    // to be resolved as text and not by asking the file system.
    QTest::newRow("dot segments") << QStringLiteral("$TMP/a/../Agent") << QStringLiteral("$TMP/Agent/logs") << QStringLiteral("Agent");
}

// Constructs the manager with no settings at all, so every value checked is a built-in default.
void TstLogManager::defaultPaths()
{
    QFETCH(QString, baseDir);
    QFETCH(QString, logPath);
    QFETCH(QString, logFileName);

    // ignoreMessage() is also a check: Qt Test fails the test if the message never arrives. It has
    // to be registered before the constructor, which writes the message.
    QTest::ignoreMessage(QtWarningMsg, "Error read log path from settings: logPath is not found! Set system logPath.");
    const QString expectedPath = withTemp(logPath, temp()).toString();
    // The doubled spaces and the quotes are how qDebug() joins its parts and prints a QString.
    // Both values go into one arg() call, so a "%" sequence inside the path is not replaced in a
    // second pass.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("default log path =  \"%1\" , default log file name =  \"%2\"").arg(expectedPath, logFileName)));
    LogManager manager(withTemp(baseDir, temp()).toString(), {});
    QCOMPARE(manager.logPath(), expectedPath);
    QCOMPARE(manager.logFileName(), logFileName);
    QCOMPARE(manager.clearLogDays(), 7);
    QCOMPARE(LogManager::isLogDebug(), true);
    QCOMPARE(LogManager::isLogPing(), false);
    QCOMPARE(Logger::isLogThread(), true);
    QCOMPARE(qgetenv("QML_IMPORT_TRACE"), QByteArray("0"));
}

// The rows fix the order in which the number of days is chosen: clearLogDays if logPath is usable,
// else defaultClearLogDays, else 7. The switches logDebug and logPing do not depend on logPath.
void TstLogManager::settings_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("logPath"); // "" for the default folder
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("ping");
    QTest::addColumn<QStringList>("warnings");

    const QString notFound = QStringLiteral("Error read log path from settings: logPath is not found! Set system logPath.");
    const QString empty = QStringLiteral("Error read log path from settings: logPath is empty! Set system logPath.");
    const QString incorrect = QStringLiteral("Warning: incorrect log path. Set system logPath.");

    // Both day settings are present and the path is usable, so clearLogDays wins: 3, not 10.
    QTest::newRow("custom folder and days")
        << QVariantMap{{"logPath", "$TMP/custom"}, {"clearLogDays", "3"}, {"defaultClearLogDays", "10"}}
        << "$TMP/custom" << 3 << true << false << QStringList();
    QTest::newRow("missing parents are created")
        << QVariantMap{{"logPath", "$TMP/a/b/c"}} << "$TMP/a/b/c" << 7 << true << false << QStringList();
    QTest::newRow("surrounding spaces trimmed")
        << QVariantMap{{"logPath", "  $TMP/trimmed \t"}} << "$TMP/trimmed" << 7 << true << false << QStringList();
    QTest::newRow("tilde is the home folder")
        << QVariantMap{{"logPath", "~/mylogs"}} << "$TMP/home/mylogs" << 7 << true << false << QStringList();
    QTest::newRow("defaultClearLogDays without clearLogDays")
        << QVariantMap{{"logPath", "$TMP/custom"}, {"defaultClearLogDays", "30"}} << "$TMP/custom" << 30 << true << false << QStringList();
    // Without a path of its own the manager uses the default folder, and clearLogDays is passed
    // over with it: 9, not 2.
    QTest::newRow("clearLogDays ignored without logPath")
        << QVariantMap{{"clearLogDays", "2"}, {"defaultClearLogDays", "9"}} << "" << 9 << true << false << QStringList{notFound};
    // The path is trimmed before it is tested for emptiness, so this gives the "empty" warning and
    // not the "not found" one. The 2 is ignored and 7 remains.
    QTest::newRow("spaces only is empty")
        << QVariantMap{{"logPath", "   "}, {"clearLogDays", "2"}} << "" << 7 << true << false << QStringList{empty};
    // QSettings reads an unquoted comma in an INI value as a list separator. A QVariant holding a
    // list of two strings converts to an empty string, so the path counts as empty and no part of
    // it is used.
    QTest::newRow("list value from a comma is empty")
        << QVariantMap{{"logPath", QStringList{"$TMP/a", "b"}}} << "" << 7 << true << false << QStringList{empty};
    // The line that names the path, the reason and the folder used instead; $CFG is the
    // configuration folder.
    const QString refused = QStringLiteral("logPath \"%1\" cannot be used: %2; the log files go to \"$CFG/logs\" instead");
    // settings() makes "$TMP/plain" a file, so no folder can be created below it. A refused path
    // also drops clearLogDays, which is why 7 is expected and not 2.
    QTest::newRow("folder that cannot be created")
        << QVariantMap{{"logPath", "$TMP/plain/sub"}, {"clearLogDays", "2"}} << "" << 7 << true << false
        << QStringList{incorrect, refused.arg("$TMP/plain/sub", "it does not exist and cannot be created")};
    QTest::newRow("plain file is no folder")
        << QVariantMap{{"logPath", "$TMP/plain"}} << "" << 7 << true << false
        << QStringList{incorrect, refused.arg("$TMP/plain", "it is a file, not a folder")};
    // Root may write anywhere a permission allows, but not into the kernel's own folders: the
    // same refusal a read-only volume gives.
    QTest::newRow("folder nothing can be written in")
        << QVariantMap{{"logPath", "/sys/kernel"}} << "" << 7 << true << false
        << QStringList{incorrect, refused.arg("/sys/kernel", "no file can be created in it: Permission denied")};
    // The text becomes 0 and does not fall back to 7. That matters because with 0 days the
    // clean-up removes even today's daily files, as a row of startupCleanup_data() shows.
    QTest::newRow("non-numeric defaultClearLogDays is 0")
        << QVariantMap{{"logPath", "$TMP/custom"}, {"defaultClearLogDays", "week"}} << "$TMP/custom" << 0 << true << false
        << QStringList{QStringLiteral("Log setting \"defaultClearLogDays\" is not a number: \"week\" - taken as 0")};
    // The whole text must be a number: "7d" is not read as 7.
    QTest::newRow("non-numeric clearLogDays is 0")
        << QVariantMap{{"logPath", "$TMP/custom"}, {"clearLogDays", "7d"}} << "$TMP/custom" << 0 << true << false
        << QStringList{QStringLiteral("Log setting \"clearLogDays\" is not a number: \"7d\" - taken as 0")};
    QTest::newRow("debug off, ping on")
        << QVariantMap{{"logPath", "$TMP/custom"}, {"logDebug", "false"}, {"logPing", "true"}} << "$TMP/custom" << 7 << false << true << QStringList();
    QTest::newRow("debug 0, ping 1")
        << QVariantMap{{"logPath", "$TMP/custom"}, {"logDebug", "0"}, {"logPing", "1"}} << "$TMP/custom" << 7 << false << true << QStringList();
    // Only "false" in lower case and "0" switch off. QVariant::toBool() would take "FALSE" as
    // false, so replacing the comparison with it would change the result for logPing here.
    QTest::newRow("any other text is true")
        << QVariantMap{{"logPath", "$TMP/custom"}, {"logDebug", "no"}, {"logPing", "FALSE"}} << "$TMP/custom" << 7 << true << false << QStringList();
    QTest::newRow("switches read without logPath")
        << QVariantMap{{"logDebug", "false"}, {"logPing", "true"}} << "" << 7 << false << true << QStringList{notFound};
}

void TstLogManager::settings()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, logPath);
    QFETCH(int, days);
    QFETCH(bool, debug);
    QFETCH(bool, ping);
    QFETCH(QStringList, warnings);

    // Needed by the rows that use "$TMP/plain" and "$TMP/plain/sub"; it must exist before the
    // manager looks at the path.
    QFile plain(temp() + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVariantMap resolved;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        resolved.insert(it.key(), withTemp(it.value(), temp()));
    // Registered before the manager is constructed, since its constructor gives the warnings.
    // replace() changes the string it is called on, hence the copy of the const element.
    for (const QString &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QString(warning).replace("$TMP", temp()).replace("$CFG", configFolder())));

    LogManager manager(configFolder(), resolved);
    const QString expectedPath = logPath.isEmpty() ? configFolder() + QStringLiteral("/logs") : withTemp(logPath, temp()).toString();
    QCOMPARE(manager.logPath(), expectedPath);
    QCOMPARE(manager.clearLogDays(), days);
    QCOMPARE(LogManager::isLogDebug(), debug);
    QCOMPARE(LogManager::isLogPing(), ping);
    // A custom folder must have been created by the constructor, including missing parents as in
    // "$TMP/a/b/c", not just reported by logPath().
    if (!logPath.isEmpty())
        QVERIFY(QFileInfo(expectedPath).isDir());
}

// A daily name is a real calendar date as yyyy-MM-dd, a dash, at least one more character and
// ".log" in lower case. The clean-up may delete only files with such names, so loosening the rule
// puts other files at risk.
void TstLogManager::dailyFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("daily");

    QTest::newRow("agent's own") << "2024-03-14-VortaDevService.log" << true;
    // The program's name is not compared, so daily files of other programs in the same folder are
    // subject to the clean-up too.
    QTest::newRow("another program's daily file") << "2024-03-14-Other Program.log" << true;
    QTest::newRow("leap day") << "2024-02-29-a.log" << true;
    // 2023 has no 29 February. Matching digits alone would accept this name, so the date itself
    // has to be checked.
    QTest::newRow("no leap day") << "2023-02-29-a.log" << false;
    QTest::newRow("month 13") << "2024-13-01-a.log" << false;
    QTest::newRow("short month") << "2024-3-14-a.log" << false;
    QTest::newRow("no name") << "2024-03-14-.log" << false;
    QTest::newRow("no dash after date") << "2024-03-14a.log" << false;
    QTest::newRow("date not at start") << "x-2024-03-14-a.log" << false;
    QTest::newRow("plain log") << "other.log" << false;
    QTest::newRow("upper-case ending") << "2024-03-14-a.LOG" << false;
    QTest::newRow("other ending") << "2024-03-14-a.log.bak" << false;
}

void TstLogManager::dailyFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, daily);
    QCOMPARE(LogManager::isDailyLogFileName(name), daily);
}

// "entries" uses the notation of makeEntry(), while "kept" uses that of entriesUnder(): no times,
// and sorted.
void TstLogManager::startupCleanup_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("days");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("kept");

    // The file of 7 March is only six days and six seconds old, but seven calendar dates back, so
    // it goes; 8 March is six dates back and stays. Names that are not daily, the folder and the
    // file in "sub" stay despite their age.
    QTest::newRow("seven days deleted, six kept, foreign files kept")
        << QDateTime(QDate(2024, 3, 14), QTime(0, 0, 5)) << 7
        << QStringList{"2024-03-07-VortaDevService.log@2024-03-07T23:59:59",
                       "2024-03-08-VortaDevService.log@2024-03-08T00:00:00",
                       "2024-02-01-OtherProgram.log@2024-02-01T10:00:00",
                       "other.log@2024-01-01T00:00:00",
                       "notes-2024-01-01.log@2024-01-01T00:00:00",
                       "2024-02-30-VortaDevService.log@2024-01-01T00:00:00",
                       "2024-01-01-VortaDevService.txt@2024-01-01T00:00:00",
                       "2024-01-01-VortaDevService.LOG@2024-01-01T00:00:00",
                       ".2024-01-01-hidden.log@2024-01-01T00:00:00",
                       "sub/2024-01-01-VortaDevService.log@2024-01-01T00:00:00",
                       "2024-01-01-folder.log/"}
        << QStringList{".2024-01-01-hidden.log",
                       "2024-01-01-VortaDevService.LOG",
                       "2024-01-01-VortaDevService.txt",
                       "2024-01-01-folder.log/",
                       "2024-02-30-VortaDevService.log",
                       "2024-03-08-VortaDevService.log",
                       "notes-2024-01-01.log",
                       "other.log",
                       "sub/",
                       "sub/2024-01-01-VortaDevService.log"};
    // The other end of the same day: the file of 8 March is one second short of seven full days
    // old and still stays, because only the dates are compared.
    QTest::newRow("calendar days, late in the day")
        << QDateTime(QDate(2024, 3, 14), QTime(23, 59, 59)) << 7
        << QStringList{"2024-03-07-a.log@2024-03-07T23:59:59", "2024-03-08-a.log@2024-03-08T00:00:00"}
        << QStringList{"2024-03-08-a.log"};
    // "2024-03-13-a.log" was modified 13 days ago and goes, though its name says yesterday.
    // "2024-01-01-b.log" was modified yesterday and stays.
    QTest::newRow("age from the file's time, not its name")
        << kNow << 7
        << QStringList{"2024-03-13-a.log@2024-03-01T12:00:00", "2024-01-01-b.log@2024-03-13T12:00:00"}
        << QStringList{"2024-01-01-b.log"};
    // Today's file has age 0, and a file goes when its age is at least the limit: 0 >= 0.
    QTest::newRow("zero days removes today's file")
        << kNow << 0
        << QStringList{"2024-03-14-VortaDevService.log@2024-03-14T11:00:00", "other.log@2024-01-01T00:00:00"}
        << QStringList{"other.log"};
    // 20 March seen from 14 March gives an age of -6, which is below even a limit of 0. An age
    // taken without its sign would delete the file.
    QTest::newRow("file from the future stays")
        << kNow << 0
        << QStringList{"2024-03-20-a.log@2024-03-20T11:00:00"}
        << QStringList{"2024-03-20-a.log"};
}

void TstLogManager::startupCleanup()
{
    QFETCH(QDateTime, now);
    QFETCH(int, days);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, kept);

    const QString logs = temp() + QStringLiteral("/logs");
    for (const QString &entry : entries)
        QVERIFY2(makeEntry(logs, entry), qPrintable(entry));
    // Must come before the manager is constructed: the clean-up runs inside the constructor and
    // takes today's date from this clock.
    m_clock->set(now);

    // The number is passed as text, the form in which the other settings rows give it. logPath
    // must be there too, or clearLogDays would be ignored.
    LogManager manager(configFolder(), {{"logPath", logs}, {"clearLogDays", QString::number(days)}});
    QCOMPARE(entriesUnder(logs), kept);
}

void TstLogManager::cleanupLeavesLinksAlone()
{
    // A link with a daily name in the log folder, pointing at an old file elsewhere: neither the
    // link nor the file it points at is the cleanup's to delete.
    const QString logs = temp() + QStringLiteral("/logs");
    QVERIFY(makeEntry(temp(), QStringLiteral("elsewhere/2024-01-01-precious.log@2024-01-01T00:00:00")));
    QVERIFY(QDir().mkpath(logs));
    const QString target = temp() + QStringLiteral("/elsewhere/2024-01-01-precious.log");
    const QString link = logs + QStringLiteral("/2024-01-01-VortaDevService.log");
    // QFileInfo follows a link when asked for file times, so the link looks as old as its target,
    // 73 days against a limit of 1. Name and age both match; only a check for links keeps it.
    QVERIFY(QFile::link(target, link));
    m_clock->set(kNow);

    LogManager manager(configFolder(), {{"logPath", logs}, {"clearLogDays", "1"}});
    // Asks about the link itself; exists() would follow it and report on the target instead.
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(target));
}

// Calls fileCreationTime() directly, so the source that init() installed plays no part in the
// result.
void TstLogManager::defaultAgeSource()
{
    const QString path = temp() + QStringLiteral("/2024-03-14-a.log");
    // The modification time is set in the past so that it differs from the creation time;
    // otherwise the test could not tell which of the two was returned.
    QVERIFY(makeEntry(temp(), QStringLiteral("2024-03-14-a.log@2024-03-01T12:00:00")));
    const QFileInfo info(path);
    QCOMPARE(info.lastModified(), QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
    // Creation time where the file system keeps one (then it is "now", not the older
    // modification time), the modification time otherwise.
    const QDateTime expected = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    QCOMPARE(LogManager::fileCreationTime(info), expected);
}

// An ending ".log" in any case is taken off once and ".log" is put back, so the file name ends in
// exactly one lower-case ending of the manager's own.
void TstLogManager::setLogFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("plain name") << "VortaDevService" << "VortaDevService.log";
    QTest::newRow("lower-case ending") << "Agent.log" << "Agent.log";
    QTest::newRow("upper-case ending") << "Agent.LOG" << "Agent.log";
    QTest::newRow("mixed-case ending") << "Agent.Log" << "Agent.log";
    // One ending is removed and one added, which leaves the name as it was. Removing repeatedly
    // would give "archive.log".
    QTest::newRow("only the last ending") << "archive.log.log" << "archive.log.log";
    QTest::newRow("other ending kept") << "notes.txt" << "notes.txt.log";
}

void TstLogManager::setLogFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);

    const QString logs = temp() + QStringLiteral("/logs");
    LogManager manager(configFolder(), {{"logPath", logs}});
    manager.setLogFileName(name);
    QCOMPARE(Logger::logFolder(), logs);
    QCOMPARE(Logger::logFileName(), fileName);
    captureConsole([&] {
        manager.startLogging();
        qInfo() << "named";
    });
    // logFileName() has no date. The logger puts the clock's day in front of it when it writes,
    // here 14 March from kNow.
    const QStringList lines = logFileLines(logs + QStringLiteral("/2024-03-14-") + fileName);
    // constLast() must not be called on an empty list, so this check has to come first.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(messageOf(lines.constLast()), QStringLiteral("named"));
}

void TstLogManager::startLogging()
{
    const QString logs = temp() + QStringLiteral("/logs");
    // 13 days old against the default limit of 7, so the constructor removes it before the logger
    // is running.
    QVERIFY(makeEntry(logs, QStringLiteral("2024-03-01-VortaDevService.log@2024-03-01T09:00:00")));
    // Start-up messages come before the logger: they reach the framework's output, not the file.
    QTest::ignoreMessage(QtDebugMsg, "remove log  \"2024-03-01-VortaDevService.log\"");
    // Held by pointer so that the manager can be destroyed in the middle of the test, to see what
    // happens to logging afterwards.
    auto manager = std::make_unique<LogManager>(configFolder(),
        QVariantMap{{"logPath", logs}, {"logDebug", "false"}, {"logPing", "true"}});
    manager->setLogFileName(QStringLiteral("VortaDevService"));
    const ConsoleOutput console = captureConsole([&] {
        manager->startLogging();
        qDebug() << "debug is off";
        qInfo() << "info is on";
    });

    const QString file = logs + QStringLiteral("/2024-03-14-VortaDevService.log");
    const QStringList messages = messagesOf(logFileLines(file));
    // The whole file in order, starting with two blank lines. The "Write to file" line shows the
    // name without the date, although the file itself has it. "debug is off" is absent because
    // logDebug is "false".
    const QStringList expected{
        QString(), QString(), Logger::buildTimestamp(), QStringLiteral("Log started 2024-03-14"),
        QStringLiteral("Write to file \"%1/VortaDevService.log\"").arg(logs), QString(70, QLatin1Char('-')),
        QStringLiteral("Log settings:"), QStringLiteral("Log directory:  \"%1\"").arg(logs),
        QStringLiteral("Info:  true"), QStringLiteral("Debug:  false"), QStringLiteral("Warning:  true"),
        QStringLiteral("Critical:  true"), QStringLiteral("Fatal:  true"), QStringLiteral("Filter:  \"\""),
        QStringLiteral("Trace qml:  false"), QStringLiteral("Logging thread:  true"),
        QStringLiteral("Logging ping:  true"), QStringLiteral("info is on")};
    QCOMPARE(messages, expected);
    // The console gets the same lines as the file, each ended by CR LF, so the number of line ends
    // must equal the number of expected messages.
    QCOMPARE(QString::fromLocal8Bit(console.out).count(QLatin1String("\r\n")), expected.size());

    // Destroying the manager ends logging to the file: the message sent next must not appear
    // there, so the last line stays "info is on".
    manager.reset();
    captureConsole([] { qInfo() << "after the manager"; });
    QCOMPARE(messagesOf(logFileLines(file)).constLast(), QStringLiteral("info is on"));
}

void TstLogManager::nightlyCleanup()
{
    const QDate day(2024, 3, 14);
    const QString logs = temp() + QStringLiteral("/logs");
    // Six days old on the 14th and seven on the 15th, so only the midnight run may remove it. The
    // file of 9 March is six days old by then and must survive.
    QVERIFY(makeEntry(logs, QStringLiteral("2024-03-08-VortaDevService.log@2024-03-08T12:00:00")));
    QVERIFY(makeEntry(logs, QStringLiteral("2024-03-09-VortaDevService.log@2024-03-09T12:00:00")));
    // 100 ms before midnight, which is the interval the timer must be armed with. It also keeps
    // the real waiting time short.
    m_clock->set(QDateTime(day, QTime(23, 59, 59, 900)));

    LogManager manager(configFolder(), {{"logPath", logs}});
    manager.setLogFileName(QStringLiteral("VortaDevService"));
    captureConsole([&] { manager.startLogging(); });
    const QString oldFile = logs + QStringLiteral("/2024-03-08-VortaDevService.log");
    QVERIFY(QFileInfo::exists(oldFile)); // six days old today

    // Found by its object name among the manager's children, so renaming the timer breaks this
    // test and the daylight saving one.
    auto *timer = manager.findChild<QTimer *>(QStringLiteral("checkTimer"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 100);

    // The timer runs on real time while the date comes from the fake clock. The clock has to move
    // on before the event loop runs, or the timer would fire while the date is still the 14th and
    // nothing would be old enough.
    m_clock->set(QDateTime(day.addDays(1), QTime(0, 0)));
    ConsoleOutput console;
    // QTRY_VERIFY processes events while it waits, which lets the timer fire. The run is captured
    // because its message also goes to the console.
    console = captureConsole([&] { QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldFile), TestTime::scaled(5000)); });
    // A failing QTRY_VERIFY returns only from the lambda, so the test repeats the check here to
    // stop itself, with the captured output as the explanation.
    QVERIFY2(!QFileInfo::exists(oldFile), console.out.constData());
    QVERIFY(QFileInfo::exists(logs + QStringLiteral("/2024-03-09-VortaDevService.log")));

    // Armed again for the following midnight.
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 24 * 60 * 60 * 1000);

    // The nightly run logs into the new day's file.
    const QStringList next = messagesOf(logFileLines(logs + QStringLiteral("/2024-03-15-VortaDevService.log")));
    // Compares the whole file: the change of day starts a new file without repeating the start-up
    // header, and one removal is logged.
    QCOMPARE(next, QStringList{QStringLiteral("remove log  \"2024-03-08-VortaDevService.log\"")});
}

// The zone file is checked first because the C library treats an unknown zone as UTC. There the
// same clock also gives 1000 ms, and the test would pass without ever meeting a missing midnight.
void TstLogManager::midnightSkippedByDaylightSaving()
{
    // In Chile the clocks go from 23:59:59 on 7 September 2024 straight to 01:00 on the 8th:
    // that day has no midnight, and the timer is armed for its first hour instead.
    QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/America/Santiago")), "install tzdata");
    // Restores the zone in its destructor because a failing QCOMPARE returns early, and the later
    // use of local time in this process would otherwise stay in Chile.
    struct TimeZoneGuard
    {
        // Both members are initialised before the constructor's body changes TZ, so they hold the
        // earlier state.
        QByteArray old = qgetenv("TZ");
        // Tells an unset TZ from an empty one; qgetenv() returns an empty value for both, and the
        // C library treats them differently.
        bool had = qEnvironmentVariableIsSet("TZ");
        // tzset() makes the C library read TZ again; changing the variable alone may leave the old
        // zone in use.
        explicit TimeZoneGuard(const char *zone) { qputenv("TZ", zone); tzset(); }
        ~TimeZoneGuard()
        {
            if (had)
                qputenv("TZ", old);
            else
                qunsetenv("TZ");
            tzset();
        }
    } zone("America/Santiago");
    // Built after the guard has switched zones, since a local QDateTime takes its offset from the
    // current one.
    m_clock->set(QDateTime(QDate(2024, 9, 7), QTime(23, 59, 59)));
    LogManager manager(configFolder(), {{"logPath", temp() + QStringLiteral("/logs")}});
    // startLogging() has not been called, so the constructor alone must have armed the timer.
    auto *timer = manager.findChild<QTimer *>(QStringLiteral("checkTimer"));
    QVERIFY(timer);
    const int interval = timer->interval();
    // From 23:59:59 to 01:00:00 only one second really passes. Subtracting the clock readings
    // would give 3601 seconds and run the clean-up an hour late.
    QCOMPARE(interval, 1000);
}

// Creates a QCoreApplication, which the timers need for their event loop, without needing a
// display.
QTEST_GUILESS_MAIN(TstLogManager)

#include "tst_logmanager.moc"
