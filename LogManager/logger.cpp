// Line format, level filter, daily file and console output of the process-wide message handler.
#include "logger.h"

#include "journalstream.h"
#include "logclock.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

struct LoggerState
{
    std::atomic<bool> info{true};
    std::atomic<bool> debug{true};
    std::atomic<bool> warning{true};
    std::atomic<bool> critical{true};
    std::atomic<bool> fatal{true};
    std::atomic<bool> thread{true};
    std::atomic<bool> traceQml{false};
    std::atomic<bool> ping{false};
    // Standard output and error connected to the journal, as found by start(): their lines then
    // begin with the syslog priority, which the journal strips and records.
    std::atomic<bool> journalOut{false};
    std::atomic<bool> journalErr{false};

    // Serialises formatting and both writes, so lines of different threads never interleave.
    // Not recursive: nothing done while it is held may log. A standard mutex rather than QMutex,
    // whose futex inside the uninstrumented Qt library ThreadSanitizer cannot see.
    std::mutex lock;
    // Guarded by lock.
    QString filterText;
    QRegularExpression filterExpression;
    QString folder;
    QString fileName;

    // The day's file caps (see Logger::setFileCaps), and what has been said of them and of the
    // folder, for the file last written; guarded by lock.
    qint64 quietCap = Logger::DefaultQuietCapBytes;
    qint64 hardCap = Logger::DefaultHardCapBytes;
    QString cappedPath;
    bool quietNoted = false;
    bool hardNoted = false;
    bool folderUnusableNoted = false;

    // Lines logged while the early handler is in force, with their level, for the next start();
    // guarded by lock. Lines beyond the limit are only counted.
    QVector<QPair<QtMsgType, QString>> early;
    int earlyDropped = 0;

    // Handler in force before start(), put back by ~Logger. Touched only by start() and the
    // destructor, which run on the thread that owns the Logger.
    QtMessageHandler previous = nullptr;
};

// Never destroyed: the handler may still run while static objects are torn down at exit.
LoggerState &state()
{
    static LoggerState *const s = new LoggerState;
    return *s;
}

QString lastPathComponent(const char *file)
{
    if (!file)
        return QString();
    const QString path = QString::fromUtf8(file);
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// Empty when the level's switch is off.
QString formatMessage(QtMsgType type, const QMessageLogContext &context, const QString &message,
                      const QDateTime &now)
{
    const LoggerState &s = state();
    const QString *lineTemplate = nullptr;
    static const QString debugTemplate = QStringLiteral("DEBUG    %1 | %2%3 - %4(%5) | %6");
    static const QString infoTemplate = QStringLiteral("INFO     %1 | %2:%3 - %4(%5) | %6");
    static const QString warningTemplate = QStringLiteral("WARNING  %1 | %2%3 - %4(%5) | %6");
    static const QString criticalTemplate = QStringLiteral("CRITICAL %1 | %2%3 - %4(%5) | %6");
    static const QString fatalTemplate = QStringLiteral("FATAL    %1 | %2%3 - %4(%5) | %6");
    switch (type) {
    case QtDebugMsg:
        if (s.debug)
            lineTemplate = &debugTemplate;
        break;
    case QtInfoMsg:
        if (s.info)
            lineTemplate = &infoTemplate;
        break;
    case QtWarningMsg:
        if (s.warning)
            lineTemplate = &warningTemplate;
        break;
    case QtCriticalMsg:
        if (s.critical)
            lineTemplate = &criticalTemplate;
        break;
    case QtFatalMsg:
        if (s.fatal)
            lineTemplate = &fatalTemplate;
        break;
    }
    if (!lineTemplate)
        return QString();

    const QString time = now.time().toString(QStringLiteral("hh:mm:ss.zzz"));
    QString threadPart;
    if (s.thread) {
        const auto id = reinterpret_cast<quintptr>(QThread::currentThreadId());
        threadPart = QStringLiteral("0x%1 | ").arg(id, 8, 16, QLatin1Char('0'));
    }
    const QString function = context.function ? QString::fromUtf8(context.function) : QString();

    // One multi-argument arg(): a "%1" inside the message is not substituted again.
    QString line = lineTemplate->arg(time, threadPart, lastPathComponent(context.file), function,
                                     QString::number(context.line), message);
    line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    line.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    line.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    line += QLatin1String("\r\n");
    return line;
}

void writeToConsole(const LoggerState &s, QtMsgType type, const QString &line);

// A line of the logger's own about its file, formatted as if logged here (nothing may log
// while the lock is held), written to the console and returned for the file.
QString ownLine(const LoggerState &s, QtMsgType type, const QString &message, const QDateTime &now)
{
    const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, nullptr);
    const QString line = formatMessage(type, context, message, now);
    if (!line.isEmpty())
        writeToConsole(s, type, line);
    return line;
}

// Opens the day's file for appending. A folder removed while the program runs (a clean-up
// script, an operator) is created again, once per disappearance with a warning naming it, so
// the lines that follow are not lost until a restart.
bool openDayFile(LoggerState &s, QFile &file, const QDateTime &now)
{
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        s.folderUnusableNoted = false;
        return true;
    }
    if (s.folder.isEmpty() || QFileInfo(s.folder).isDir())
        return false;
    if (!QDir().mkpath(s.folder) || !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (!s.folderUnusableNoted) {
            s.folderUnusableNoted = true;
            ownLine(s, QtWarningMsg,
                    QStringLiteral("log folder %1 has disappeared and cannot be created again: lines "
                                   "go to the console only").arg(s.folder), now);
        }
        return false;
    }
    s.folderUnusableNoted = false;
    file.write(ownLine(s, QtWarningMsg,
                       QStringLiteral("log folder %1 had disappeared and was created again").arg(s.folder), now)
                   .toUtf8());
    return true;
}

// Opened, appended and closed per line, so a line is on disk when the logging call returns and
// the first line after midnight goes to the next day's file. A file that cannot be opened loses
// the line; the next line tries again. The file's own size decides the caps, so lines of an
// earlier run or of a second instance on the same day count as well.
void writeToFile(LoggerState &s, QtMsgType type, const QString &line, const QDateTime &now)
{
    QFile file(s.folder + QLatin1Char('/') + now.date().toString(QStringLiteral("yyyy-MM-dd-"))
               + s.fileName);
    if (file.fileName() != s.cappedPath) {
        s.cappedPath = file.fileName();
        s.quietNoted = false;
        s.hardNoted = false;
    }
    const bool quietLine = type == QtDebugMsg || type == QtInfoMsg;
    if (s.hardNoted || (quietLine && s.quietNoted))
        return;
    if (!openDayFile(s, file, now))
        return;
    const qint64 size = file.size();
    if (size >= s.hardCap) {
        s.hardNoted = true;
        file.write(ownLine(s, QtCriticalMsg,
                           QStringLiteral("log file %1 has reached %2 bytes: nothing more is written to it "
                                          "today, the console still gets every line")
                               .arg(file.fileName()).arg(s.hardCap), now)
                       .toUtf8());
        return;
    }
    if (quietLine && size >= s.quietCap) {
        s.quietNoted = true;
        file.write(ownLine(s, QtWarningMsg,
                           QStringLiteral("log file %1 has reached %2 bytes: debug and info lines are not "
                                          "written to it for the rest of the day, warnings and errors up to "
                                          "%3 bytes").arg(file.fileName()).arg(s.quietCap).arg(s.hardCap), now)
                       .toUtf8());
        return;
    }
    file.write(line.toUtf8());
}

// The syslog priority prefix the journal reads from the start of a line.
const char *journalPrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "<7>";
    case QtInfoMsg:
        return "<6>";
    case QtWarningMsg:
        return "<4>";
    case QtCriticalMsg:
        return "<3>";
    case QtFatalMsg:
        return "<2>";
    }
    return "";
}

// The standard streams are not ours: write and flush, never close.
void writeToConsole(const LoggerState &s, QtMsgType type, const QString &line)
{
    const bool toStdout = line.startsWith(QLatin1Char('I')) || line.startsWith(QLatin1Char('D'));
    FILE *stream = toStdout ? stdout : stderr;
    if (!stream)
        return;
    QByteArray bytes = line.toLocal8Bit();
    if (toStdout ? s.journalOut : s.journalErr)
        bytes.prepend(journalPrefix(type));
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

bool levelIsOn(const LoggerState &s, QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return s.debug;
    case QtInfoMsg: return s.info;
    case QtWarningMsg: return s.warning;
    case QtCriticalMsg: return s.critical;
    case QtFatalMsg: return s.fatal;
    }
    return false;
}

void findJournalStreams(LoggerState &s)
{
    const QByteArray journalStream = qgetenv("JOURNAL_STREAM");
    s.journalOut = isJournalStream(1, journalStream);
    s.journalErr = isJournalStream(2, journalStream);
}

QString lockedFolder()
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> locker(s.lock);
    return s.folder;
}

QString lockedFileName()
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> locker(s.lock);
    return s.fileName;
}

// Runs write with the logger's state locked. A message raised on this thread while a line is
// being written (the lock is held) is dropped instead of deadlocking on the non-recursive lock;
// the early handler and the log file's handler share the flag because they share the lock.
thread_local bool t_writingLine = false;

template <typename Write>
void writeLocked(Write &&write)
{
    if (t_writingLine)
        return;
    t_writingLine = true;
    LoggerState &s = state();
    {
        std::lock_guard<std::mutex> locker(s.lock);
        write(s);
    }
    t_writingLine = false;
}

} // namespace

Logger::~Logger()
{
    LoggerState &s = state();
    const QtMessageHandler current = qInstallMessageHandler(s.previous);
    if (current != &Logger::messageHandler)
        qInstallMessageHandler(current); // not ours (start() never ran, or replaced since)
    else
        s.previous = nullptr;
}

void Logger::start()
{
    LoggerState &s = state();
    const bool debug = s.debug;
    s.debug = true; // the banner is written even when debug lines are off
    findJournalStreams(s);

    const QtMessageHandler previous = qInstallMessageHandler(&Logger::messageHandler);
    if (previous != &Logger::messageHandler)
        s.previous = previous;

    const QString fileName = lockedFileName();
    qDebug();
    qDebug();
    qDebug().noquote() << buildTimestamp();
    qDebug().noquote() << "Log started" << LogClock::now().date().toString(QStringLiteral("yyyy-MM-dd"));
    if (!fileName.isEmpty())
        qDebug() << "Write to file" << lockedFolder() + QLatin1Char('/') + fileName;
    qDebug().noquote() << QString(70, QLatin1Char('-'));

    // What was logged before the file was known (the "Log" settings, the configuration's
    // warnings) follows the banner with its own times; the console has had it already.
    QVector<QPair<QtMsgType, QString>> early;
    int dropped = 0;
    {
        std::lock_guard<std::mutex> locker(s.lock);
        early.swap(s.early);
        std::swap(dropped, s.earlyDropped);
    }
    s.debug = debug;
    // Only the kept lines the switches and the filter let through follow, and the note about them
    // is an info line: with debug lines off no debug line but the banner reaches the file.
    QVector<QPair<QtMsgType, QString>> shown;
    {
        std::lock_guard<std::mutex> locker(s.lock);
        for (const auto &entry : qAsConst(early)) {
            const bool filteredOut = !s.filterText.isEmpty() && s.filterExpression.isValid()
                && !s.filterExpression.match(entry.second).hasMatch();
            if (levelIsOn(s, entry.first) && !filteredOut)
                shown.append(entry);
        }
    }
    if (!shown.isEmpty() || dropped > 0) {
        qInfo().noquote() << QStringLiteral("%1 lines logged before the log file was opened follow%2")
                                 .arg(shown.size())
                                 .arg(dropped > 0 ? QStringLiteral(" (%1 more were not kept)").arg(dropped)
                                                  : QString());
    }
    std::lock_guard<std::mutex> locker(s.lock);
    const QDateTime now = LogClock::now();
    for (const auto &entry : qAsConst(shown)) {
        if (!s.fileName.isEmpty())
            writeToFile(s, entry.first, entry.second, now);
    }
}

void Logger::keepEarlyLines()
{
    LoggerState &s = state();
    findJournalStreams(s);
    const QtMessageHandler previous = qInstallMessageHandler(&Logger::earlyHandler);
    if (previous == &Logger::messageHandler)
        qInstallMessageHandler(previous); // a logger runs already: its file takes every line
}

void Logger::earlyHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    writeLocked([&](LoggerState &s) {
        const QString line = formatMessage(type, context, message, LogClock::now());
        if (!line.isEmpty()) {
            writeToConsole(s, type, line);
            if (s.early.size() < Logger::MaxEarlyLines)
                s.early.append({type, line});
            else
                ++s.earlyDropped;
        }
    });
}

void Logger::setLogToFile(const QString &path)
{
    QString fullPath = path;
    if (fullPath.startsWith(QLatin1String("~/")))
        fullPath.replace(0, 1, QDir::homePath());
    const QFileInfo info(fullPath);
    const QString folder = info.path();
    {
        LoggerState &s = state();
        std::lock_guard<std::mutex> locker(s.lock);
        s.folder = folder;
        s.fileName = info.fileName();
    }
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    qDebug() << "create logs path=" << folder << "result=" << QFileInfo(folder).isDir();
}

void Logger::printLogSettings()
{
    qInfo() << "Log settings:";
    qInfo() << "Log directory: " << logFolder();
    qInfo() << "Info: " << isLogInfo();
    qInfo() << "Debug: " << isLogDebug();
    qInfo() << "Warning: " << isLogWarning();
    qInfo() << "Critical: " << isLogCritical();
    qInfo() << "Fatal: " << isLogFatal();
    qInfo() << "Filter: " << filter();
    qInfo() << "Trace qml: " << isTraceQml();
    qInfo() << "Logging thread: " << isLogThread();
    qInfo() << "Logging ping: " << isLogPing();
}

void Logger::setLogInfo(bool on) { state().info = on; }
void Logger::setLogDebug(bool on) { state().debug = on; }
void Logger::setLogWarning(bool on) { state().warning = on; }
void Logger::setLogCritical(bool on) { state().critical = on; }
void Logger::setLogFatal(bool on) { state().fatal = on; }
void Logger::setLogThread(bool on) { state().thread = on; }
void Logger::setLogPing(bool on) { state().ping = on; }

void Logger::setTraceQml(bool on)
{
    state().traceQml = on;
    qputenv("QML_IMPORT_TRACE", on ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

void Logger::setFilter(const QString &pattern)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> locker(s.lock);
    s.filterText = pattern;
    s.filterExpression = QRegularExpression(pattern);
    // Compiled here, outside the handler: matching with an invalid expression would warn.
    s.filterExpression.optimize();
}

bool Logger::isLogInfo() { return state().info; }
bool Logger::isLogDebug() { return state().debug; }
bool Logger::isLogWarning() { return state().warning; }
bool Logger::isLogCritical() { return state().critical; }
bool Logger::isLogFatal() { return state().fatal; }
bool Logger::isLogThread() { return state().thread; }
bool Logger::isLogPing() { return state().ping; }
bool Logger::isTraceQml() { return state().traceQml; }

QString Logger::filter()
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> locker(s.lock);
    return s.filterText;
}

void Logger::setFileCaps(qint64 quietBytes, qint64 hardBytes)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> locker(s.lock);
    s.quietCap = quietBytes;
    s.hardCap = qMax(quietBytes, hardBytes);
    s.cappedPath.clear();
}

QString Logger::logFolder() { return lockedFolder(); }
QString Logger::logFileName() { return lockedFileName(); }

QString Logger::buildTimestamp()
{
    // __DATE__ is "Nov 21 2022", with a space instead of a leading zero for days below ten.
    const QLocale c = QLocale::c();
    const QDate date = c.toDate(QString::fromLatin1(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
    const QTime time = QTime::fromString(QStringLiteral(__TIME__), QStringLiteral("hh:mm:ss"));
    return c.toString(QDateTime(date, time), QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
}

void Logger::messageHandler(QtMsgType type, const QMessageLogContext &context,
                            const QString &message)
{
    writeLocked([&](LoggerState &s) {
        const QDateTime now = LogClock::now();
        const QString line = formatMessage(type, context, message, now);
        const bool filteredOut = !s.filterText.isEmpty() && s.filterExpression.isValid()
            && !s.filterExpression.match(line).hasMatch();
        if (!line.isEmpty() && !filteredOut) {
            if (!s.fileName.isEmpty())
                writeToFile(s, type, line, now);
            writeToConsole(s, type, line);
        }
    });
}
