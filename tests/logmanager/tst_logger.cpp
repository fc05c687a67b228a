// The message handler as the program meets it: line templates, escaping, level switches, the
// start banner, daily files, console streams, unusable log folders and many threads at once.
#include "logger.h"
#include "logtestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// The moment init() sets the clock to. Several patterns below spell it out as 12:34:56.789 and
// 2024-03-14, so a change here has to be made there too.
const QDate kDay(2024, 3, 14);
const QTime kTime(12, 34, 56, 789);
// Pattern of the thread column with its separator. It is already a regular expression and must not
// go through rx(), which would escape it a second time.
const char *const kThreadPart = "0x[0-9a-f]{8,} \\| ";

// Quotes literal text for use inside a pattern; signatures such as "void f()(3) | d" are full of
// characters with a meaning there.
QString rx(const QString &text)
{
    return QRegularExpression::escape(text);
}

// Logs with a given file, line and function instead of those of this helper. noquote() keeps the
// stream from putting the QString in quotes, which the expected messages do not have.
void logAt(QtMsgType type, const QMessageLogContext &where, const QString &message)
{
    QMessageLogger logger(where.file, where.line, where.function);
    switch (type) {
    case QtDebugMsg: logger.debug().noquote() << message; break;
    case QtInfoMsg: logger.info().noquote() << message; break;
    case QtWarningMsg: logger.warning().noquote() << message; break;
    case QtCriticalMsg: logger.critical().noquote() << message; break;
    case QtFatalMsg: break; // ends the process; see fatalLine
    }
}

// The switches are static and outlive any Logger object, so a test that changes one would affect
// the next. The QML trace switch and the file caps are not covered here; the tests that change
// them put them back themselves.
void resetSwitches()
{
    Logger::setLogInfo(true);
    Logger::setLogDebug(true);
    Logger::setLogWarning(true);
    Logger::setLogCritical(true);
    Logger::setLogFatal(true);
    Logger::setLogThread(true);
    Logger::setLogPing(false);
    Logger::setFilter(QString());
}

// Child mode of this executable: a fatal message ends the process after it is written.
int fatalChild(const QString &logPath)
{
    Logger::setLogToFile(logPath);
    Logger logger;
    logger.start();
    // Ends the process inside the call: neither the return below nor the logger's destructor runs,
    // so the line has to be in the file before that.
    qFatal("fatal %s", "stop");
    return 0;
}

} // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so each starts
// with an empty folder, the clock at kTime and a logger whose banner is already in the day's file.
// Tests that need another start stop this logger and begin again.
class TstLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void callSiteContext();
    void warningWithoutContext();
    void escaping_data();
    void escaping();
    void levelSwitches_data();
    void levelSwitches();
    void threadSwitchOff();
    void fatalLine();

    void banner();
    void bannerWithDebugOff();
    void noFileName();
    void journalPriority_data();
    void journalPriority();
    void printLogSettings();
    void traceQml_data();
    void traceQml();

    void fileChangesAtMidnight();
    void tildePath();
    void folderResult_data();
    void folderResult();
    void unusableFile_data();
    void unusableFile();
    void fileCapDefaults();
    void fileCaps_data();
    void fileCaps();
    void fileCapEndsWithTheDay();
    void vanishedFolderCreatedAgain();
    void folderThatCannotBeCreated();
    void filter();
    void invalidFilterDoesNotBlock();
    void concurrentThreads();
    void destroyRestoresHandler();

    void earlyLinesReachTheDayFile_data();
    void earlyLinesReachTheDayFile();
    void earlyLinesAreBounded();
    void earlyLinesCarryJournalPriority();

private:
    // The logger puts the date before the configured name: agent.log on 14 March 2024 is
    // 2024-03-14-agent.log.
    QString dayFile(const QDate &date = kDay) const
    {
        return m_dir->path() + QLatin1Char('/') + date.toString(QStringLiteral("yyyy-MM-dd-"))
            + QStringLiteral("agent.log");
    }
    // Reads the file anew at each call, so a count taken before an action can be compared with one
    // taken after it.
    QStringList lines(const QDate &date = kDay) const { return logFileLines(dayFile(date)); }
    void startLogger()
    {
        // reset() gets the new object built before it destroys the old one. A test that restarts
        // therefore empties m_logger first, so that two loggers never overlap.
        m_logger.reset(new Logger);
        // The banner also goes to the console; it is captured and dropped here to keep it out of
        // the test report.
        captureConsole([this] { m_logger->start(); });
    }

    // Members are destroyed from the last to the first: the logger, then its clock, then the
    // folder it writes to. cleanup() keeps the same order.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<Logger> m_logger;
};

// The clock comes first, because the day's file name and the banner take their date from it. The
// path is set before the logger starts, so the line setLogToFile() logs about the folder does not
// get into the file and the six banner lines come first in it.
void TstLogger::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_clock.reset(new FakeClock(QDateTime(kDay, kTime)));
    resetSwitches();
    Logger::setLogToFile(m_dir->path() + QStringLiteral("/agent.log"));
    startLogger();
}

void TstLogger::cleanup()
{
    // The logger goes while its clock and folder still exist. The static path is emptied before
    // the folder is deleted, so nothing logged later is aimed at it.
    m_logger.reset();
    m_clock.reset();
    resetSwitches();
    Logger::setLogToFile(QString());
    m_dir.reset();
}

// The level word is padded to nine characters, which lines up the times: "INFO" with five spaces,
// "CRITICAL" with one.
void TstLogger::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("head");
    QTest::addColumn<bool>("toStdout");

    // Only the info template carries the colon before the file name.
    QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("DEBUG    ") << true;
    QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("INFO     ") << true;
    QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("WARNING  ") << false;
    QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("CRITICAL ") << false;
}

void TstLogger::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QString, head);
    QFETCH(bool, toStdout);

    // A path with folders, of which the line must show the base name only. Unlike the file name,
    // the signature appears in full.
    const QMessageLogContext where("C:/src/TextPrinter/printerbase.cpp", 42,
                                   "void PrinterBase::print(int)", nullptr);
    const ConsoleOutput console = captureConsole([&] {
        logAt(QtMsgType(type), where, QStringLiteral("ticket printed"));
    });

    // The info row matches "INFO     12:34:56.789 | 0x... | :printerbase.cpp - void
    // PrinterBase::print(int)(42) | ticket printed". The five values go into a single arg() call,
    // which does not look for placeholders in text it has just inserted.
    const QString expected = QStringLiteral("^%1%2 \\| %3%4printerbase\\.cpp - %5\\(42\\) \\| ticket printed\\r\\n$")
        .arg(rx(head), rx(kTime.toString(QStringLiteral("hh:mm:ss.zzz"))), QLatin1String(kThreadPart),
             type == QtInfoMsg ? QStringLiteral(":") : QString(), rx(QStringLiteral("void PrinterBase::print(int)")));
    const QRegularExpression format(expected);
    // value() gives an empty string when the file has no lines, so the check below fails with a
    // message where constLast() would not be allowed.
    const QString fileLine = lines().value(lines().size() - 1);
    QVERIFY2(format.match(fileLine).hasMatch(), qPrintable(fileLine));

    const QByteArray &wanted = toStdout ? console.out : console.err;
    const QByteArray &other = toStdout ? console.err : console.out;
    // The console gets the very text of the file, "\r\n" included, and the other stream must get
    // nothing.
    QCOMPARE(QString::fromLocal8Bit(wanted), fileLine);
    QVERIFY2(other.isEmpty(), other.constData());
}

void TstLogger::callSiteContext()
{
    // Works only while the logging statement is on the line directly below; anything put between
    // them makes the expected number wrong.
    const int line = __LINE__ + 1;
    qInfo() << "from the call site" << 7 << true;
    const QString fileLine = lines().constLast();
    const QRegularExpression format(
        QStringLiteral("^INFO     12:34:56\\.789 \\| %1:tst_logger\\.cpp - void TstLogger::callSiteContext\\(\\)\\(%2\\) \\| from the call site 7 true\\r\\n$")
            .arg(QLatin1String(kThreadPart)).arg(line));
    QVERIFY2(format.match(fileLine).hasMatch(), qPrintable(fileLine));
}

// A message without file and function, as release builds of libraries send them. The null pointers
// become empty text and the separators stay, which leaves two spaces between the thread column and
// the dash.
void TstLogger::warningWithoutContext()
{
    QMessageLogger(nullptr, 0, nullptr).warning("framework warning");
    const QString fileLine = lines().constLast();
    const QRegularExpression format(
        QStringLiteral("^WARNING  12:34:56\\.789 \\| %1 - \\(0\\) \\| framework warning\\r\\n$").arg(QLatin1String(kThreadPart)));
    QVERIFY2(format.match(fileLine).hasMatch(), qPrintable(fileLine));
}

void TstLogger::escaping_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("written");

    QTest::newRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("a\\nb");
    QTest::newRow("carriage return and line feed") << QStringLiteral("a\r\nb") << QStringLiteral("a\\r\\nb");
    QTest::newRow("tab") << QStringLiteral("col1\tcol2") << QStringLiteral("col1\\tcol2");
    QTest::newRow("trailing line feed") << QStringLiteral("end\n") << QStringLiteral("end\\n");
    // Filling the template with one arg() after another would replace the %1 and %2 that are part
    // of the message.
    QTest::newRow("placeholders are not substituted") << QStringLiteral("100% %1 %2 %6")
                                                       << QStringLiteral("100% %1 %2 %6");
    QTest::newRow("cyrillic in utf-8") << QStringLiteral("Нет соединения") << QStringLiteral("Нет соединения");
}

void TstLogger::escaping()
{
    QFETCH(QString, message);
    QFETCH(QString, written);

    // The count shows whether a message stayed on one line: an unescaped "\r\n" would make
    // logFileLines() return two entries for it.
    const int before = lines().size();
    qDebug().noquote() << message;
    const QStringList after = lines();
    QCOMPARE(after.size(), before + 1); // one message, one line
    QCOMPARE(messageOf(after.constLast()), written);
}

void TstLogger::levelSwitches_data()
{
    QTest::addColumn<int>("offType");
    QTest::newRow("debug off") << int(QtDebugMsg);
    QTest::newRow("info off") << int(QtInfoMsg);
    QTest::newRow("warning off") << int(QtWarningMsg);
    QTest::newRow("critical off") << int(QtCriticalMsg);
}

// Switches off one level, logs one message at each of the four and expects the other three, in
// order, in the file and on the console.
void TstLogger::levelSwitches()
{
    QFETCH(int, offType);
    const QMessageLogContext where("x.cpp", 1, "f()", nullptr);
    Logger::setLogDebug(offType != QtDebugMsg);
    Logger::setLogInfo(offType != QtInfoMsg);
    Logger::setLogWarning(offType != QtWarningMsg);
    Logger::setLogCritical(offType != QtCriticalMsg);

    const int before = lines().size();
    const QList<QtMsgType> all{QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg};
    const ConsoleOutput console = captureConsole([&] {
        // The number in the text is the value of the enum, not the position in the list: debug is
        // 0, warning 1, critical 2 and info 4.
        for (QtMsgType type : all)
            logAt(type, where, QStringLiteral("level %1").arg(int(type)));
    });

    const QStringList written = messagesOf(lines().mid(before));
    QStringList expected;
    for (QtMsgType type : all)
        if (type != offType)
            expected << QStringLiteral("level %1").arg(int(type));
    QCOMPARE(written, expected);
    const QByteArray offText = QStringLiteral("level %1").arg(offType).toLatin1();
    QVERIFY(!console.out.contains(offText));
    QVERIFY(!console.err.contains(offText));
    // Debug and info go to one stream, warning and critical to the other, so only the sum over
    // both is 3 in every row.
    QCOMPARE(console.out.count('\n') + console.err.count('\n'), 3);
}

void TstLogger::threadSwitchOff()
{
    Logger::setLogThread(false);
    QMessageLogger("a/b.cpp", 5, "void f()").debug("no thread");
    // The thread column goes together with its separator. Nothing variable is left in the line, so
    // it can be compared as a whole rather than by pattern.
    QCOMPARE(lines().constLast(), QStringLiteral("DEBUG    12:34:56.789 | b.cpp - void f()(5) | no thread\r\n"));
}

// A fatal message ends the process that logs it, so this executable is started a second time as a
// child and its file and standard error are read afterwards.
void TstLogger::fatalLine()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // main() looks at this variable and runs fatalChild() instead of the tests when it is set;
    // without it the child would run the whole test again.
    env.insert(QStringLiteral("TST_LOGGER_FATAL_LOG"), m_dir->path() + QStringLiteral("/fatal.log"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    // qFatal() aborts, which QProcess reports as a crash. A normal exit would mean the child got
    // past the message.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // The fixed clock exists only in this process. The child runs on the real one, so its file has
    // today's date and the pattern below accepts any time of day.
    const QString name = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd-")) + QStringLiteral("fatal.log");
    const QStringList written = logFileLines(m_dir->path() + QLatin1Char('/') + name);
    QVERIFY(!written.isEmpty());
    // The function is written the way the compiler spells an unnamed namespace in a signature, so
    // this part depends on the compiler.
    const QRegularExpression format(
        QStringLiteral("^FATAL    \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\| %1tst_logger\\.cpp - int \\{anonymous\\}::fatalChild\\(const QString&\\)\\(\\d+\\) \\| fatal stop\\r\\n$")
            .arg(QLatin1String(kThreadPart)));
    QVERIFY2(format.match(written.constLast()).hasMatch(), qPrintable(written.constLast()));
    QVERIFY(QString::fromLocal8Bit(child.readAllStandardError()).contains(written.constLast()));
}

// init() has just started the logger, so the file holds the banner alone: two empty lines, the
// build time, the start date, the file and a rule of 70 dashes.
void TstLogger::banner()
{
    const QStringList messages = messagesOf(lines());
    QCOMPARE(messages.size(), 6);
    QCOMPARE(messages.at(0), QString());
    QCOMPARE(messages.at(1), QString());
    // Checks the form, for example "Thu Mar 14 09:05:07 2024"; a day below ten has one digit and
    // no padding. The comparison after it ties the line to buildTimestamp().
    QVERIFY2(QRegularExpression(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9]\\d? \\d\\d:\\d\\d:\\d\\d \\d{4}$"))
                 .match(messages.at(2)).hasMatch(), qPrintable(messages.at(2)));
    QCOMPARE(messages.at(2), Logger::buildTimestamp());
    QCOMPARE(messages.at(3), QStringLiteral("Log started 2024-03-14"));
    // The banner names the path as configured, without the date that the real file name carries.
    QCOMPARE(messages.at(4), QStringLiteral("Write to file \"%1/agent.log\"").arg(m_dir->path()));
    QCOMPARE(messages.at(5), QString(70, QLatin1Char('-')));
    for (const QString &line : lines())
        QVERIFY2(line.startsWith(QLatin1String("DEBUG    ")), qPrintable(line));
}

void TstLogger::bannerWithDebugOff()
{
    // The logger from init() has already written a banner with debug on. It is stopped and its
    // file removed, so the six lines counted below can only come from the second start.
    m_logger.reset();
    QFile::remove(dayFile());
    Logger::setLogDebug(false);
    startLogger();

    // The banner consists of debug lines and is written although debug is off. The checks that
    // follow make sure the switch has not been turned on for good by that.
    QCOMPARE(lines().size(), 6);
    QCOMPARE(Logger::isLogDebug(), false);
    const ConsoleOutput console = captureConsole([] { qDebug() << "hidden"; });
    QCOMPARE(lines().size(), 6);
    QVERIFY(console.out.isEmpty());
    QVERIFY(console.err.isEmpty());
}

// A path that ends in a slash names a folder but no file. The logger then works for the console
// alone, and the banner has no "Write to file" line.
void TstLogger::noFileName()
{
    m_logger.reset();
    Logger::setLogToFile(m_dir->path() + QStringLiteral("/"));
    QCOMPARE(Logger::logFileName(), QString());
    m_logger.reset(new Logger);
    const ConsoleOutput console = captureConsole([this] {
        m_logger->start();
        qInfo() << "console only";
    });

    const QString out = QString::fromLocal8Bit(console.out);
    QVERIFY(out.contains(QLatin1String("Log started 2024-03-14")));
    QVERIFY(out.contains(QLatin1String("console only")));
    QVERIFY(!out.contains(QLatin1String("Write to file")));
    // The one file in the folder is the one init() made, by its bare name; the second logger must
    // not have added another.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{dayFile().section(QLatin1Char('/'), -1)});
}

// systemd sets JOURNAL_STREAM to the device and inode of the stream it connected. A prefix is
// expected only on a stream that really is that file, so the variable being set is not enough.
void TstLogger::journalPriority_data()
{
    QTest::addColumn<QString>("journal"); // which stream JOURNAL_STREAM names
    QTest::addColumn<bool>("outPrefixed");
    QTest::addColumn<bool>("errPrefixed");
    QTest::newRow("both streams to the journal, as systemd connects them") << "both" << true << true;
    QTest::newRow("only standard error to the journal") << "stderr" << false << true;
    QTest::newRow("unset: a terminal or a pipe") << "unset" << false << false;
    // Started from a unit's shell and redirected to a file: the variable is inherited but
    // names another stream.
    QTest::newRow("inherited, names another file") << "other" << false << false;
    QTest::newRow("not device:inode") << "garbage" << false << false;
}

void TstLogger::journalPriority()
{
    QFETCH(QString, journal);
    QFETCH(bool, outPrefixed);
    QFETCH(bool, errPrefixed);

    // Whether a stream is the journal is settled when the logger starts, so the running one is
    // stopped and a new one started under the prepared variable.
    m_logger.reset();
    // A null value means the variable was not set; it is then unset again at the end instead of
    // being left empty.
    const QByteArray saved = qgetenv("JOURNAL_STREAM");
    QTemporaryFile other;
    QVERIFY(other.open());
    // Writes the identity of an open descriptor the way the variable has it: device, colon, inode,
    // both in decimal.
    const auto streamId = [](int fd) {
        struct stat info;
        return fstat(fd, &info) == 0 ? QByteArray::number(qulonglong(info.st_dev)) + ':'
                + QByteArray::number(qulonglong(info.st_ino))
                                      : QByteArray();
    };
    const int before = lines().size();
    m_logger.reset(new Logger);
    // The variable is set inside the capture because descriptors 1 and 2 are the temporary files
    // only there; an identity taken earlier would name other streams.
    const ConsoleOutput console = captureConsole([&] {
        // Both captured streams are one kind of file, so either can be named.
        if (journal == QLatin1String("both") || journal == QLatin1String("stderr"))
            qputenv("JOURNAL_STREAM", streamId(2));
        else if (journal == QLatin1String("other"))
            qputenv("JOURNAL_STREAM", streamId(other.handle()));
        else if (journal == QLatin1String("garbage"))
            qputenv("JOURNAL_STREAM", "8:x");
        else
            qunsetenv("JOURNAL_STREAM");
        if (journal == QLatin1String("both")) {
            // systemd hands one stream to both descriptors.
            const int savedOut = dup(1);
            // For the time of start() both descriptors are the same file, so both match the one
            // name in the variable. The previous standard output comes back afterwards, which lets
            // the test read the two streams apart.
            dup2(2, 1);
            m_logger->start();
            // Pushes the banner out while descriptor 1 is still the shared file. Text left in the
            // buffer would end up in the standard output file once the descriptor is put back.
            std::fflush(stdout);
            dup2(savedOut, 1);
            close(savedOut);
        } else {
            m_logger->start();
        }
        QMessageLogger("a/x.cpp", 3, "void f()").debug("d");
        QMessageLogger("a/x.cpp", 4, "void f()").info("i");
        QMessageLogger("a/x.cpp", 5, "void f()").warning("w");
        QMessageLogger("a/x.cpp", 6, "void f()").critical("c");
    });
    if (saved.isNull())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", saved);

    // With "both" only the banner went to the standard error file; the flags stay as start()
    // found them.
    const QString out = QString::fromLocal8Bit(console.out);
    // The prefixes are syslog priorities in angle brackets: 7 debug, 6 info, 4 warning, 3
    // critical. Debug and info follow the flag of standard output, warning and critical that of
    // standard error.
    const QString err = QString::fromLocal8Bit(console.err);
    const QString p6 = outPrefixed ? QStringLiteral("<6>") : QString();
    const QString p7 = outPrefixed ? QStringLiteral("<7>") : QString();
    const QString p4 = errPrefixed ? QStringLiteral("<4>") : QString();
    const QString p3 = errPrefixed ? QStringLiteral("<3>") : QString();
    // The pattern is tied to the start of a line, so it fails for a missing prefix and equally for
    // one that should not be there.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("(^|\\n)") + rx(p7 + "DEBUG    12:34:56.789 | ")
                                             + kThreadPart + rx("x.cpp - void f()(3) | d\r\n"))),
             qPrintable(out));
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("(^|\\n)") + rx(p6 + "INFO     ") + ".*" + rx(" | i\r\n"))),
             qPrintable(out));
    QVERIFY2(err.contains(QRegularExpression(QStringLiteral("(^|\\n)") + rx(p4 + "WARNING  ") + ".*" + rx(" | w\r\n"))),
             qPrintable(err));
    QVERIFY2(err.contains(QRegularExpression(QStringLiteral("(^|\\n)") + rx(p3 + "CRITICAL ") + ".*" + rx(" | c\r\n"))),
             qPrintable(err));
    if (!outPrefixed && !errPrefixed)
        QVERIFY2(!out.contains(QLatin1Char('<')) && !err.contains(QLatin1Char('<')), qPrintable(out + err));
    // The daily file never carries the prefix.
    const QStringList written = lines().mid(before);
    // Six banner lines from the second start and one line for each of the four levels.
    QCOMPARE(written.size(), 6 + 4);
    for (const QString &line : written)
        QVERIFY2(!line.startsWith(QLatin1Char('<')), qPrintable(line));
}

void TstLogger::printLogSettings()
{
    // With debug off the settings must still appear, since they are info lines. Debug and ping are
    // moved away from the values resetSwitches() gives them, so the list shows current values.
    Logger::setLogDebug(false);
    Logger::setLogPing(true);
    const int before = lines().size();
    Logger::printLogSettings();
    const QStringList written = lines().mid(before);
    const QStringList expected{
        QStringLiteral("Log settings:"),
        QStringLiteral("Log directory:  \"%1\"").arg(m_dir->path()),
        QStringLiteral("Info:  true"),
        QStringLiteral("Debug:  false"),
        QStringLiteral("Warning:  true"),
        QStringLiteral("Critical:  true"),
        QStringLiteral("Fatal:  true"),
        QStringLiteral("Filter:  \"\""),
        QStringLiteral("Trace qml:  false"),
        QStringLiteral("Logging thread:  true"),
        QStringLiteral("Logging ping:  true"),
    };
    QCOMPARE(messagesOf(written), expected);
    for (const QString &line : written)
        QVERIFY2(line.startsWith(QLatin1String("INFO     ")), qPrintable(line));
}

void TstLogger::traceQml_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("on") << true << QByteArray("1");
    QTest::newRow("off") << false << QByteArray("0");
}

// The switch works through the environment: QML_IMPORT_TRACE has to follow it.
void TstLogger::traceQml()
{
    QFETCH(bool, on);
    QFETCH(QByteArray, variable);
    // Set to the opposite first, so that each row sees a change; otherwise "off" could pass just
    // because the trace was off already.
    Logger::setTraceQml(!on);
    Logger::setTraceQml(on);
    QCOMPARE(Logger::isTraceQml(), on);
    QCOMPARE(qgetenv("QML_IMPORT_TRACE"), variable);
    // resetSwitches() leaves this switch alone, and printLogSettings() expects it to be false.
    Logger::setTraceQml(false);
}

// Two lines one millisecond apart on either side of midnight: the time of the line decides its
// file, with no restart between them.
void TstLogger::fileChangesAtMidnight()
{
    m_clock->set(QDateTime(kDay, QTime(23, 59, 59, 999)));
    qInfo() << "last of the day";
    m_clock->set(QDateTime(kDay.addDays(1), QTime(0, 0)));
    qInfo() << "first of the next";

    QVERIFY2(lines().constLast().startsWith(QLatin1String("INFO     23:59:59.999 ")), qPrintable(lines().constLast()));
    QCOMPARE(messageOf(lines().constLast()), QStringLiteral("last of the day"));
    const QStringList next = lines(kDay.addDays(1));
    // Exactly one line: the change of day does not repeat the banner in the new file.
    QCOMPARE(next.size(), 1);
    QVERIFY2(next.constFirst().startsWith(QLatin1String("INFO     00:00:00.000 ")), qPrintable(next.constFirst()));
    QCOMPARE(messageOf(next.constFirst()), QStringLiteral("first of the next"));
}

void TstLogger::tildePath()
{
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points to the test's folder only while the path is set. It is restored before anything
    // is checked, so the checks also show that "~" was resolved at that moment and not at each
    // line.
    qputenv("HOME", QFile::encodeName(m_dir->path()));
    Logger::setLogToFile(QStringLiteral("~/tilde/sub/agent.log"));
    qputenv("HOME", oldHome);

    QCOMPARE(Logger::logFolder(), m_dir->path() + QStringLiteral("/tilde/sub"));
    // Setting the path creates the folder, nested parts included, before any line is written under
    // it.
    QVERIFY(QFileInfo(Logger::logFolder()).isDir());
    qInfo() << "under home";
    const QString file = m_dir->path() + QStringLiteral("/tilde/sub/") + kDay.toString(QStringLiteral("yyyy-MM-dd-")) + QStringLiteral("agent.log");
    QCOMPARE(messageOf(logFileLines(file).constLast()), QStringLiteral("under home"));
}

void TstLogger::folderResult_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("created");
    QTest::newRow("new nested folder") << QStringLiteral("a/b/c") << true;
    QTest::newRow("existing folder") << QStringLiteral(".") << true;
    // "plain" is a file, so no folder can be made below it.
    QTest::newRow("under a plain file") << QStringLiteral("plain/sub") << false;
}

void TstLogger::folderResult()
{
    QFETCH(QString, folder);
    QFETCH(bool, created);
    QFile plain(m_dir->path() + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    // Brings "." to the plain path of the folder, the form in which the logged text shows it.
    const QString path = QDir::cleanPath(m_dir->path() + QLatin1Char('/') + folder);
    const ConsoleOutput console = captureConsole([&] { Logger::setLogToFile(path + QStringLiteral("/x.log")); });
    // Takes what follows the last separator. The result is reported in both cases: a folder that
    // cannot be made gives "result= false" and no other failure.
    QCOMPARE(QString::fromLocal8Bit(console.out).section(QLatin1String(" | "), -1),
             QStringLiteral("create logs path= \"%1\" result= %2\r\n").arg(path, created ? QStringLiteral("true") : QStringLiteral("false")));
    QCOMPARE(QFileInfo(path).isDir(), created);
}

void TstLogger::unusableFile_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("day's file is a folder") << QStringLiteral("folder at file");
    QTest::newRow("log folder removed (created again, the line kept)") << QStringLiteral("folder removed");
    QTest::newRow("log folder replaced by a plain file") << QStringLiteral("file at folder");
}

// Puts something in the way of the day's file, logs a line, clears the way and logs another. The
// console must have the line in each row, and the file must work again without a restart.
void TstLogger::unusableFile()
{
    QFETCH(QString, obstacle);
    const QString folder = m_dir->path() + QStringLiteral("/logs");
    // A subfolder of its own, so it can be removed or replaced while the test's temporary folder
    // stays.
    captureConsole([&] { Logger::setLogToFile(folder + QStringLiteral("/agent.log")); });
    const QString file = folder + QLatin1Char('/') + kDay.toString(QStringLiteral("yyyy-MM-dd-")) + QStringLiteral("agent.log");

    if (obstacle == QLatin1String("folder at file")) {
        QVERIFY(QFile::remove(file)); // holds the "create logs path=" line
        // A folder under the name of the day's file: the log folder is fine, yet the file cannot
        // be opened.
        QVERIFY(QDir().mkpath(file));
    } else {
        QVERIFY(QDir(folder).removeRecursively());
        if (obstacle == QLatin1String("file at folder")) {
            QFile plain(folder);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
    }

    // A warning, so the line is looked for on standard error.
    const ConsoleOutput console = captureConsole([] { qWarning() << "while unusable"; });
    QVERIFY(QString::fromLocal8Bit(console.err).contains(QLatin1String("| while unusable")));
    // A removed folder is no obstacle: it is created again and the line reaches the file.
    if (obstacle == QLatin1String("folder removed"))
        QVERIFY(messagesOf(logFileLines(file)).contains(QStringLiteral("while unusable")));

    // Once the folder is usable again the very next line lands in the file.
    if (obstacle == QLatin1String("folder at file"))
        QVERIFY(QDir(file).removeRecursively());
    else
        QVERIFY(QFile::remove(folder) || QDir(folder).removeRecursively() || !QFileInfo::exists(folder));
    // Made by hand before the next line, so the logger does not find the folder missing and adds
    // no warning about it; the comparison below allows one line only.
    QVERIFY(QDir().mkpath(folder));
    captureConsole([] { qWarning() << "usable again"; });
    // The whole content of the file. A line logged while the file could not be opened is not added
    // later.
    QCOMPARE(messagesOf(logFileLines(file)), QStringList{QStringLiteral("usable again")});
}

void TstLogger::fileCapDefaults()
{
    // 64 MiB is 67108864 bytes; the hard cap is twice that.
    QCOMPARE(Logger::DefaultQuietCapBytes, qint64(64) * 1024 * 1024);
    QCOMPARE(Logger::DefaultHardCapBytes, qint64(128) * 1024 * 1024);
}

// With caps of 2000 and 4000 bytes a cap counts as reached at exactly its size. From the first on,
// debug and info stay out while warnings and worse go in; from the second on nothing does, and a
// debug line then gets the note of the hard cap, not of the quiet one.
void TstLogger::fileCaps_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("note");
    const QString quiet = QStringLiteral("has reached 2000 bytes: debug and info lines are not written");
    const QString hard = QStringLiteral("has reached 4000 bytes: nothing more is written");
    QTest::newRow("debug below the quiet cap") << 1000 << int(QtDebugMsg) << true << QString();
    QTest::newRow("debug at the quiet cap") << 2000 << int(QtDebugMsg) << false << quiet;
    QTest::newRow("info at the quiet cap") << 2000 << int(QtInfoMsg) << false << quiet;
    QTest::newRow("warning at the quiet cap") << 2000 << int(QtWarningMsg) << true << QString();
    QTest::newRow("critical below the hard cap") << 3000 << int(QtCriticalMsg) << true << QString();
    QTest::newRow("warning at the hard cap") << 4000 << int(QtWarningMsg) << false << hard;
    QTest::newRow("debug at the hard cap") << 4000 << int(QtDebugMsg) << false << hard;
}

// The file's size as found, an earlier run's lines included, decides; each cap is said once.
void TstLogger::fileCaps()
{
    QFETCH(int, fileSize);
    QFETCH(int, type);
    QFETCH(bool, written);
    QFETCH(QString, note);
    // Small caps let a file of a few thousand bytes stand for a full one.
    Logger::setFileCaps(2000, 4000);
    {
        // An earlier run's lines of the same day (a NUL would end the text the test reads).
        QFile file(dayFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The line end is part of the size: 1998 letters and "\r\n" make the 2000 of the quiet
        // cap.
        QCOMPARE(file.write(QByteArray(fileSize - 2, 'x') + "\r\n"), qint64(fileSize));
    }
    const QMessageLogContext nowhere;
    const ConsoleOutput console = captureConsole([&] {
        logAt(QtMsgType(type), nowhere, QStringLiteral("first"));
        logAt(QtMsgType(type), nowhere, QStringLiteral("second"));
    });
    // The caps are static and not covered by resetSwitches(). They go back before the checks,
    // because a failing check leaves the function.
    Logger::setFileCaps(Logger::DefaultQuietCapBytes, Logger::DefaultHardCapBytes);

    // Drops the filler line and keeps the two messages and a possible note.
    const QStringList added = messagesOf(logFileLines(dayFile())).filter(QRegularExpression(QStringLiteral("first|second|reached")));
    if (written) {
        QCOMPARE(added, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    } else {
        // Two lines were refused, yet the file has one entry: the note, written in place of the
        // first and not repeated for the second.
        QCOMPARE(added.size(), 1);
        QVERIFY2(added.first().contains(note), qPrintable(added.first()));
        QVERIFY(added.first().contains(dayFile()));
    }
    // The console has every line whatever the file took.
    const QString consoleText = QString::fromLocal8Bit(console.out + console.err);
    QCOMPARE(consoleText.count(QRegularExpression(QStringLiteral("\\| (first|second)\\r\\n"))), 2);
}

void TstLogger::fileCapEndsWithTheDay()
{
    Logger::setFileCaps(2000, 4000);
    {
        QFile file(dayFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 5000 bytes are above both caps, so today's file refuses even a warning.
        QCOMPARE(file.write(QByteArray(4998, 'x') + "\r\n"), qint64(5000));
    }
    captureConsole([&] {
        qWarning() << "today, over the cap";
        m_clock->set(QDateTime(kDay.addDays(1), QTime(0, 0)));
        // A debug line is kept out by either cap, so its arrival in the new file shows that
        // neither is carried over to the next day.
        qDebug() << "tomorrow";
    });
    Logger::setFileCaps(Logger::DefaultQuietCapBytes, Logger::DefaultHardCapBytes);
    QVERIFY(!messagesOf(lines()).contains(QStringLiteral("today, over the cap")));
    QCOMPARE(messagesOf(lines(kDay.addDays(1))), QStringList{QStringLiteral("tomorrow")});
}

// A clean-up script or an operator removes the log folder under the running logger: the next
// line creates it again, with one warning per disappearance, and nothing after it is lost.
void TstLogger::vanishedFolderCreatedAgain()
{
    const QString folder = m_dir->path() + QStringLiteral("/logs");
    captureConsole([&] { Logger::setLogToFile(folder + QStringLiteral("/agent.log")); });
    const QString file = folder + QLatin1Char('/') + kDay.toString(QStringLiteral("yyyy-MM-dd-")) + QStringLiteral("agent.log");
    // The warning the logger writes itself; it names the folder, not the file.
    const QString warning = QStringLiteral("log folder %1 had disappeared and was created again").arg(folder);

    QStringList expected;
    QByteArray errors;
    // Two rounds, because the warning belongs to each disappearance: one that came only once per
    // run would be missing from the second.
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(QDir(folder).removeRecursively());
        const ConsoleOutput console = captureConsole([&] {
            qDebug() << "line" << round << 1;
            qInfo() << "line" << round << 2;
        });
        errors += console.err;
        // The removed folder took the old file along, so the new one holds this round alone. The
        // warning comes before the line that led to it, and the second line brings no further one.
        QCOMPARE(messagesOf(logFileLines(file)),
                 (QStringList{warning, QStringLiteral("line %1 1").arg(round), QStringLiteral("line %1 2").arg(round)}));
        QVERIFY(logFileLines(file).first().startsWith(QLatin1String("WARNING ")));
    }
    // One warning from each round on standard error; the debug and info lines are on the other
    // stream.
    QCOMPARE(QString::fromLocal8Bit(errors).count(warning), 2);
}

// The counterpart of the test above: the folder is gone and something else has taken its name, so
// creating it again fails until that is removed.
void TstLogger::folderThatCannotBeCreated()
{
    const QString folder = m_dir->path() + QStringLiteral("/logs");
    captureConsole([&] { Logger::setLogToFile(folder + QStringLiteral("/agent.log")); });
    QVERIFY(QDir(folder).removeRecursively());
    {
        QFile plain(folder); // a plain file where the folder was
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    const ConsoleOutput console = captureConsole([] {
        qWarning() << "first while unusable";
        qWarning() << "second while unusable";
    });
    const QString err = QString::fromLocal8Bit(console.err);
    // Said once although both lines met the same failure, while the lines themselves still reach
    // the console.
    QCOMPARE(err.count(QStringLiteral("log folder %1 has disappeared and cannot be created again").arg(folder)), 1);
    QVERIFY(err.contains(QLatin1String("second while unusable")));

    // Now nothing is at the path. The folder is left for the logger to make, unlike in
    // unusableFile(), and so the file starts with the warning that it was created again.
    QVERIFY(QFile::remove(folder));
    captureConsole([] { qWarning() << "usable again"; });
    const QString file = folder + QLatin1Char('/') + kDay.toString(QStringLiteral("yyyy-MM-dd-")) + QStringLiteral("agent.log");
    QCOMPARE(messagesOf(logFileLines(file)),
             (QStringList{QStringLiteral("log folder %1 had disappeared and was created again").arg(folder),
                          QStringLiteral("usable again")}));
}

void TstLogger::filter()
{
    // The expression is tried on the formatted line, not just on the message: the info line passes
    // through its level word, and "drop that" is held back although it is a warning.
    Logger::setFilter(QStringLiteral("keep|INFO"));
    const int before = lines().size();
    captureConsole([] {
        qDebug() << "drop this";
        qDebug() << "keep this";
        qWarning() << "drop that";
        qInfo() << "info passes by its level word";
    });
    QCOMPARE(messagesOf(lines().mid(before)),
             (QStringList{QStringLiteral("keep this"), QStringLiteral("info passes by its level word")}));
}

void TstLogger::invalidFilterDoesNotBlock()
{
    // Matching an invalid expression makes the framework warn; inside the handler that would
    // re-enter it while its lock is held.
    Logger::setFilter(QStringLiteral("(unclosed"));
    // An expression that cannot be used counts as no filter: the line has to appear although
    // nothing could match it.
    const int before = lines().size();
    captureConsole([] { qDebug() << "still written"; });
    QCOMPARE(messagesOf(lines().mid(before)), QStringList{QStringLiteral("still written")});
}

void TstLogger::concurrentThreads()
{
    // Ten at most, since the pattern below reads the thread's number as a single digit.
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;
    const int before = lines().size();
    std::vector<std::unique_ptr<QThread>> threads;
    const ConsoleOutput console = captureConsole([&] {
        for (int t = 0; t < threadCount; ++t) {
            // t is captured by value: the loop goes on changing it while the thread runs.
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < linesPerThread; ++i)
                    qDebug().noquote() << QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('x')));
            }));
            threads.back()->start();
        }
        // The wait is inside the capture, so that no thread writes after the descriptors are put
        // back. It also keeps the thread objects alive until they have finished.
        for (auto &thread : threads)
            QVERIFY(thread->wait(30000));
    });

    const QStringList written = lines().mid(before);
    // 8 threads with 200 lines each: 1600 lines, none lost and none split.
    QCOMPARE(written.size(), threadCount * linesPerThread);
    // Matches the whole line up to the last of the 40 letters, so text of two threads mixed into
    // one line would not pass.
    const QRegularExpression format(
        QStringLiteral("^DEBUG    12:34:56\\.789 \\| (0x[0-9a-f]{8,}) \\| tst_logger\\.cpp - .+\\(\\d+\\) \\| thread (\\d) line (\\d+) x{40}\\r\\n$"));
    // The number each thread's next line must have. value() gives 0 for a thread not yet seen,
    // which is the number its first line carries.
    QMap<int, int> nextLine;
    QMap<int, QString> threadIds;
    for (const QString &line : written) {
        const QRegularExpressionMatch match = format.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int t = match.captured(2).toInt();
        QCOMPARE(match.captured(3).toInt(), nextLine.value(t)); // each thread's lines in order
        nextLine[t] = nextLine.value(t) + 1;
        // The first line of a thread sets the identifier that its later lines have to repeat.
        if (!threadIds.contains(t))
            threadIds[t] = match.captured(1);
        QCOMPARE(match.captured(1), threadIds.value(t));
    }
    QCOMPARE(nextLine.size(), threadCount);
    // One step per line: the console shows the lines in the file's order.
    QCOMPARE(QString::fromLocal8Bit(console.out), written.join(QString()));
}

// A destroyed logger must leave the file alone and give back the handler it found. Qt has no call
// that only reads the current handler, so it is replaced for a moment and put back straight away.
void TstLogger::destroyRestoresHandler()
{
    m_logger.reset();
    const int before = lines().size();
    captureConsole([] { qInfo() << "after the logger"; });
    QCOMPARE(lines().size(), before);

    // The handler in force before start() is back, not merely some handler.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(current);
    QVERIFY(current != &Logger::messageHandler);
    startLogger();
    const QtMessageHandler ours = qInstallMessageHandler(current);
    QVERIFY(ours == &Logger::messageHandler);
    // The logger's handler is installed again before the logger is destroyed, so its destructor
    // meets the state that start() left.
    qInstallMessageHandler(ours);
    m_logger.reset();
    const QtMessageHandler restored = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(restored);
    QVERIFY(restored == current);
}

namespace {

// Puts Qt Test's own handler back when a test that kept early lines ends, however it ends.
struct TestHandlerGuard
{
    // Installing a handler returns the one before it; the second call undoes the first, so
    // creating the guard changes nothing.
    TestHandlerGuard() : handler(qInstallMessageHandler(nullptr)) { qInstallMessageHandler(handler); }
    ~TestHandlerGuard() { qInstallMessageHandler(handler); }
    QtMessageHandler handler;
};

} // namespace

void TstLogger::earlyLinesReachTheDayFile_data()
{
    QTest::addColumn<bool>("debug"); // the debug switch when the logger starts
    QTest::newRow("debug lines on") << true;
    // The "Log" group said logDebug=false: early debug lines stay out of the file as later ones do.
    QTest::newRow("debug lines off") << false;
}

// Lines logged before the logger exists are shown on the console at once and kept, then written to
// the file behind the banner when a logger starts.
void TstLogger::earlyLinesReachTheDayFile()
{
    QFETCH(bool, debug);
    m_logger.reset();
    // Without the banner from init() the positions below count from the start of the file: 0 to 5
    // the banner, 6 the note, 7 and on the kept lines.
    QFile::remove(dayFile());
    // Created after the logger has gone, so it remembers Qt Test's handler and not the logger's.
    TestHandlerGuard guard;

    const ConsoleOutput early = captureConsole([] {
        Logger::keepEarlyLines();
        QMessageLogger("a/config.cpp", 11, "void read()").debug("reading the Log group");
        QMessageLogger("a/config.cpp", 12, "void read()").warning("key \"LogDebug\" read as \"logDebug\"");
        QMessageLogger("a/logmanager.cpp", 13, "void load()").warning("Error read log path from settings");
    });
    // The console has them at once, in the logger's format.
    QVERIFY2(QString::fromLocal8Bit(early.out).contains(QRegularExpression(
                 "^DEBUG    12:34:56\\.789 \\| " + QString(kThreadPart) + rx("config.cpp - void read()(11) | reading the Log group\r\n"))),
             early.out.constData());
    QVERIFY2(early.err.contains("Error read log path from settings\r\n"), early.err.constData());
    // Keeping lines must not open the file; that is left to the start of the logger.
    QVERIFY(!QFile::exists(dayFile()));

    // One second later than the early lines, so a kept line stamped at the start would show
    // 12:34:57 and fail.
    m_clock->set(QDateTime(kDay, kTime.addSecs(1)));
    // Set after the lines were logged: the debug line is already kept, and the switch decides at
    // the start whether it is written.
    Logger::setLogDebug(debug);
    startLogger();
    const QStringList written = lines();
    // Six banner lines, the note and two warnings make 9, or 10 with the debug line. Checked first
    // because the lines below use fixed positions.
    QVERIFY2(written.size() >= 9, qPrintable(written.join(QString())));
    // The banner, the note, then the kept lines with the times they were logged at.
    QCOMPARE(messagesOf(written).at(5), QString(70, QLatin1Char('-')));
    // The note counts the lines that follow, and is no debug line: with debug off, nothing after
    // the banner is.
    QCOMPARE(messagesOf(written).at(6),
             QStringLiteral("%1 lines logged before the log file was opened follow").arg(debug ? 3 : 2));
    QVERIFY2(written.at(6).startsWith("INFO     "), qPrintable(written.at(6)));
    if (!debug)
        QCOMPARE(written.mid(6).filter(QRegularExpression("^DEBUG")).size(), 0);
    QStringList kept = written.mid(7);
    QCOMPARE(kept.size(), debug ? 3 : 2);
    if (debug)
        QVERIFY2(kept.takeFirst().startsWith("DEBUG    12:34:56.789 | "), qPrintable(written.join(QString())));
    // With the debug line taken off above, the two warnings are at 0 and 1 in both rows.
    QVERIFY(kept.at(0).startsWith("WARNING  12:34:56.789 | ") && kept.at(0).endsWith("read as \"logDebug\"\r\n"));
    QVERIFY(kept.at(1).endsWith("| Error read log path from settings\r\n"));

    // Written once: the next logger finds nothing kept.
    m_logger.reset();
    startLogger();
    // The second start adds its banner to the same file but no note, so there is still only one.
    QCOMPARE(lines().filter("logged before the log file was opened").size(), 1);
    // Stopped before the guard ends: destroying the logger puts a handler back too, and the
    // guard's has to be the last.
    m_logger.reset();
}

void TstLogger::earlyLinesAreBounded()
{
    QCOMPARE(Logger::MaxEarlyLines, 1000); // the figure the README gives
    m_logger.reset();
    QFile::remove(dayFile());
    TestHandlerGuard guard;
    captureConsole([] {
        Logger::keepEarlyLines();
        // 1025 lines, numbered 0 to 1024.
        for (int i = 0; i < Logger::MaxEarlyLines + 25; ++i)
            qWarning("unknown key %d", i);
    });
    startLogger();
    const QStringList written = lines();
    // Six banner lines, the note and the 1000 kept lines.
    QCOMPARE(written.size(), 7 + Logger::MaxEarlyLines);
    QCOMPARE(messagesOf(written).at(6),
             QStringLiteral("%1 lines logged before the log file was opened follow (25 more were not kept)")
                 .arg(Logger::MaxEarlyLines));
    // The last line is number 999: once the store is full the newer lines are dropped and the
    // oldest stay.
    QVERIFY(written.last().endsWith(QStringLiteral("| unknown key %1\r\n").arg(Logger::MaxEarlyLines - 1)));
    m_logger.reset();
}

void TstLogger::earlyLinesCarryJournalPriority()
{
    m_logger.reset();
    TestHandlerGuard guard;
    const QByteArray saved = qgetenv("JOURNAL_STREAM");
    const ConsoleOutput console = captureConsole([] {
        // Standard error is the journal's stream, standard output is not.
        struct stat info;
        QVERIFY(fstat(2, &info) == 0);
        // Set before keepEarlyLines(), so the variable already names the captured standard error
        // when the early lines begin.
        qputenv("JOURNAL_STREAM", QByteArray::number(qulonglong(info.st_dev)) + ':'
                                      + QByteArray::number(qulonglong(info.st_ino)));
        Logger::keepEarlyLines();
        QMessageLogger("a/x.cpp", 1, "void f()").info("i");
        QMessageLogger("a/x.cpp", 2, "void f()").warning("w");
        QMessageLogger("a/x.cpp", 3, "void f()").critical("c");
    });
    if (saved.isNull())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", saved);
    QVERIFY2(console.out.startsWith("INFO     "), console.out.constData());
    // The warning is the first thing on this stream and the critical line follows it directly,
    // each with a prefix of its own, while the info line on the other stream has none.
    QVERIFY2(console.err.startsWith("<4>WARNING  "), console.err.constData());
    QVERIFY2(console.err.contains("\r\n<3>CRITICAL "), console.err.constData());
    // Kept lines go to the file without the prefix.
    startLogger();
    // The kept lines come last at the start and keep their order, so the critical one ends the
    // file.
    QVERIFY(lines().last().startsWith("CRITICAL "));
    m_logger.reset();
}

// Written out instead of using Qt Test's macro, because fatalLine() starts this same executable as
// its child: the variable is checked before anything else, and the child never gets to the tests.
int main(int argc, char *argv[])
{
    const QString fatalLog = qEnvironmentVariable("TST_LOGGER_FATAL_LOG");
    if (!fatalLog.isEmpty())
        return fatalChild(fatalLog);
    QCoreApplication app(argc, argv);
    TstLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logger.moc"
