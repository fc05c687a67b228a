// Log settings, default paths, and the removal of old daily log files.
#include "logmanager.h"

#include "linerate.h"
#include "logclock.h"
#include "logger.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>

namespace {

std::atomic<LogManager::FileTimeSource> g_fileTimeSource{&LogManager::fileCreationTime};

// Integer settings: text that is not a number counts as 0, as the variant conversion gives;
// said in a warning so a typo that empties the log folder can be traced.
int intSetting(const QMap<QString, QVariant> &settings, const QString &key, int fallback)
{
    if (!settings.contains(key))
        return fallback;
    const QVariant value = settings.value(key);
    bool ok = false;
    const int result = value.toInt(&ok);
    if (!ok)
        qWarning() << "Log setting" << key << "is not a number:" << value.toString() << "- taken as 0";
    return ok ? result : 0;
}

// Why no log file can be written in folder, which is created when missing; empty when one can.
QString folderProblem(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("it is a file, not a folder");
    if (!info.exists() && !QDir().mkpath(folder))
        return QStringLiteral("it does not exist and cannot be created");
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return QStringLiteral("its drive is not ready");
    // Permissions alone do not tell (a read-only volume, an account's rights on a share): a file
    // is made and removed again.
    QTemporaryFile probe(folder + QStringLiteral("/.write-check-XXXXXX"));
    if (!probe.open())
        return QStringLiteral("no file can be created in it: ") + probe.errorString();
    return QString();
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool boolSetting(const QMap<QString, QVariant> &settings, const QString &key, bool fallback)
{
    return settings.contains(key) ? settings.value(key).toBool() : fallback;
}

} // namespace

LogManager::LogManager(QString baseDir, QMap<QString, QVariant> settings, QObject *parent)
    : QObject(parent)
    , m_logger(new Logger)
    , checkTimer(new QTimer(this))
    , m_summaryTimer(new QTimer(this))
{
    Logger::setLogInfo(true);
    Logger::setLogWarning(true);
    Logger::setLogCritical(true);
    Logger::setLogFatal(true);
    Logger::setLogDebug(true);
    Logger::setTraceQml(false);
    Logger::setLogThread(true);
    Logger::setLogPing(false);

    const QString absoluteBase = QDir(baseDir).absolutePath();
    m_logPath = QStringLiteral("%1/%2").arg(absoluteBase, QStringLiteral("logs"));
    m_logFileName = QDir(absoluteBase).dirName();
    qDebug() << "default log path = " << m_logPath << ", default log file name = " << m_logFileName;

    loadLogSettings(settings);
    checkLogFolder();
    clearLogFiles();

    checkTimer->setObjectName(QStringLiteral("checkTimer"));
    // Precise: a coarse timer may fire up to a second early, before the date has changed.
    checkTimer->setTimerType(Qt::PreciseTimer);
    checkTimer->setSingleShot(true);
    connect(checkTimer, &QTimer::timeout, this, &LogManager::onCheckTimerTimeout);
    startCheckTimer();

    // Lines held back by LineRate are summarised when their window ends, even when no further
    // line of their kind comes to do it.
    m_summaryTimer->setObjectName(QStringLiteral("summaryTimer"));
    m_summaryTimer->setInterval(LineRate::SummaryCheckMs);
    connect(m_summaryTimer, &QTimer::timeout, this, [] { LineRate::logDueSummaries(); });
    m_summaryTimer->start();
}

LogManager::~LogManager()
{
    delete m_logger;
    checkTimer->stop();
}

void LogManager::setLogFileName(QString name)
{
    if (name.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
        name.chop(4);
    m_logFileName = name;
    Logger::setLogToFile(logFilePath());
}

void LogManager::startLogging()
{
    Logger::setLogToFile(logFilePath());
    m_logger->start();
    Logger::printLogSettings();
}

void LogManager::keepEarlyLines()
{
    Logger::keepEarlyLines();
}

bool LogManager::isLogDebug()
{
    return Logger::isLogDebug();
}

bool LogManager::isLogPing()
{
    return Logger::isLogPing();
}

bool LogManager::isDailyLogFileName(const QString &fileName)
{
    static const QRegularExpression daily(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})-.+\\.log$"));
    const QRegularExpressionMatch match = daily.match(fileName);
    return match.hasMatch()
        && QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd")).isValid();
}

QDateTime LogManager::fileCreationTime(const QFileInfo &file)
{
    const QDateTime birth = file.birthTime();
    return birth.isValid() ? birth : file.lastModified();
}

void LogManager::setFileTimeSource(FileTimeSource source)
{
    g_fileTimeSource.store(source ? source : &LogManager::fileCreationTime);
}

void LogManager::loadLogSettings(const QMap<QString, QVariant> &settings)
{
    m_clearLogDays = intSetting(settings, QStringLiteral("defaultClearLogDays"), 7);
    Logger::setLogDebug(boolSetting(settings, QStringLiteral("logDebug"), true));
    Logger::setLogPing(boolSetting(settings, QStringLiteral("logPing"), false));

    if (!settings.contains(QStringLiteral("logPath"))) {
        qWarning() << "Error read log path from settings: logPath is not found! Set system logPath.";
        return;
    }
    QString path = settings.value(QStringLiteral("logPath")).toString().trimmed();
    if (path.startsWith(QLatin1String("~/")))
        path.replace(0, 1, QDir::homePath());
    if (path.isEmpty()) {
        qWarning() << "Error read log path from settings: logPath is empty! Set system logPath.";
        return;
    }
    // A plain file of that name is no log folder either, nor one nothing can be written in:
    // every line would be lost.
    const QString problem = folderProblem(path);
    if (!problem.isEmpty()) {
        qWarning() << "Warning: incorrect log path. Set system logPath.";
        m_refusedLogPath = path;
        m_refusedReason = problem;
        return;
    }
    m_logPath = path;
    if (settings.contains(QStringLiteral("clearLogDays")))
        m_clearLogDays = intSetting(settings, QStringLiteral("clearLogDays"), m_clearLogDays);
}

void LogManager::checkLogFolder()
{
    const QString problem = folderProblem(m_logPath);
    if (!m_refusedLogPath.isEmpty()) {
        qWarning().noquote() << QStringLiteral("logPath %1 cannot be used: %2; %3")
                                    .arg(quoted(m_refusedLogPath), m_refusedReason,
                                         problem.isEmpty()
                                             ? QStringLiteral("the log files go to %1 instead").arg(quoted(m_logPath))
                                             : QStringLiteral("the default log folder %1 cannot be used either: %2")
                                                   .arg(quoted(m_logPath), problem));
    }
    // Before the logger starts this reaches the console, and with it the journal of a service.
    if (!problem.isEmpty()) {
        qCritical().noquote() << QStringLiteral("no log folder can be written (%1: %2): log lines go only to the "
                                                "console and the system journal")
                                     .arg(quoted(m_logPath), problem);
    }
}

void LogManager::clearLogFiles()
{
    const QDate today = LogClock::now().date();
    const FileTimeSource timeOf = g_fileTimeSource.load();
    // Plain files only: no folders, no hidden files, no links, nothing from subfolders.
    const QFileInfoList files = QDir(m_logPath).entryInfoList(
        QStringList(QStringLiteral("*.log")), QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        if (!isDailyLogFileName(file.fileName()))
            continue;
        const QDateTime created = timeOf(file);
        if (!created.isValid())
            continue;
        const qint64 age = created.toLocalTime().date().daysTo(today);
        if (age >= m_clearLogDays) {
            qDebug() << "remove log " << file.fileName();
            QFile::remove(file.absoluteFilePath());
        }
    }
}

void LogManager::onCheckTimerTimeout()
{
    clearLogFiles();
    startCheckTimer();
}

void LogManager::startCheckTimer()
{
    const QDateTime now = LogClock::now().toLocalTime();
    const QDate tomorrow = now.date().addDays(1);
    // Where the clocks skip midnight for daylight saving time, take the first hour that exists.
    QDateTime next;
    for (int hour = 0; hour < 4 && !next.isValid(); ++hour)
        next = QDateTime(tomorrow, QTime(hour, 0), Qt::LocalTime);
    const qint64 interval = qMax<qint64>(now.msecsTo(next), 1);
    checkTimer->setInterval(int(interval));
    checkTimer->start();
}

QString LogManager::logFilePath() const
{
    return QStringLiteral("%1/%2.log").arg(m_logPath, m_logFileName);
}
