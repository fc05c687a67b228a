// Decides where and how much is logged: the default log folder and file name from the
// configuration folder, the "Log" settings, removal of old daily log files at start-up and
// every local midnight, and the start of the Logger it owns.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class Logger;
class QFileInfo;
class QTimer;

class LogManager : public QObject
{
    Q_OBJECT

public:
    // baseDir: the configuration folder; the default log folder is its "logs" subfolder and
    // the default file name its last component. settings: the keys of the "Log" group.
    LogManager(QString baseDir, QMap<QString, QVariant> settings, QObject *parent = nullptr);
    // Deletes the logger, which puts back the previous message handler.
    ~LogManager() override;

    // A trailing ".log" (any case) is dropped; the file is always written as <name>.log.
    void setLogFileName(QString name);
    void startLogging();

    QString logPath() const { return m_logPath; }
    QString logFileName() const { return m_logFileName; }
    int clearLogDays() const { return m_clearLogDays; }

    // Lines logged before startLogging() (reading the "Log" group, the warnings of this
    // constructor) are kept and written into the day's file when it opens; see
    // Logger::keepEarlyLines. Called first thing in main().
    static void keepEarlyLines();

    // Process-wide switches; they need no LogManager instance.
    static bool isLogDebug();
    static bool isLogPing();

    // Names of the daily form yyyy-MM-dd-<name>.log with a valid date and a non-empty name:
    // the only files the cleanup may delete, so other programs' files in a shared folder stay.
    static bool isDailyLogFileName(const QString &fileName);

    // The time a log file's age is counted from: its creation time, or its modification time
    // on file systems that keep no creation time.
    static QDateTime fileCreationTime(const QFileInfo &file);
    using FileTimeSource = QDateTime (*)(const QFileInfo &file);
    // Replaces the age source process-wide (nullptr: fileCreationTime). Creation times cannot
    // be set on most file systems, so tests age files by their modification time.
    static void setFileTimeSource(FileTimeSource source);

private slots:
    void clearLogFiles();
    void onCheckTimerTimeout();

private:
    void loadLogSettings(const QMap<QString, QVariant> &settings);
    // Says which configured folder was refused and why, and, when the folder in use cannot be
    // written either, that the log lines reach only the console.
    void checkLogFolder();
    void startCheckTimer();
    QString logFilePath() const;

    Logger *m_logger = nullptr;
    int m_clearLogDays = 7;
    QString m_logPath;
    QString m_logFileName;
    QString m_refusedLogPath; // the configured logPath, when it was refused
    QString m_refusedReason;
    QTimer *checkTimer = nullptr;
    QTimer *m_summaryTimer = nullptr;
};
