// The program's single sink for diagnostics: one process-wide message handler that turns every
// message into one line, filters it by level, appends it to the day's log file and echoes it to
// the console. All state is process-wide; a Logger object only marks the time the handler is in
// force (from start() until it is destroyed).
#pragma once

#include <QString>
#include <QtGlobal>

class Logger
{
public:
    Logger() = default;
    // Puts back the handler that was in force before start() (the framework's default in the
    // program), if this handler is still the installed one.
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // Installs messageHandler and writes the start banner (always, even with debug lines off).
    // A console stream that JOURNAL_STREAM names at this moment gets the syslog priority in
    // front of each line; the file lines never do.
    void start();

    // From now until a Logger starts, messages are written to the console as the logger writes
    // them (same line format, journal priorities included) and kept, up to MaxEarlyLines lines,
    // to be written into the day's file when start() opens it. Lines logged after a Logger is
    // destroyed are kept the same way for the next one. Call it first thing in main().
    static void keepEarlyLines();
    static constexpr int MaxEarlyLines = 1000;

    // Full path of the log file: folder, base name and extension. A leading "~/" stands for
    // the home folder. The folder is created when missing. An empty file name part turns file
    // output off.
    static void setLogToFile(const QString &path);

    // The day's file stops taking debug and info lines at the quiet cap, with one warning saying
    // so, and takes nothing more at the hard cap, with one critical line; the console still gets
    // every line, and the next day's file starts again. Sizes in bytes, of the file as it is.
    static constexpr qint64 DefaultQuietCapBytes = 64 * 1024 * 1024;
    static constexpr qint64 DefaultHardCapBytes = 128 * 1024 * 1024;
    static void setFileCaps(qint64 quietBytes, qint64 hardBytes);

    // Writes the current switches as info lines.
    static void printLogSettings();

    static void setLogInfo(bool on);
    static void setLogDebug(bool on);
    static void setLogWarning(bool on);
    static void setLogCritical(bool on);
    static void setLogFatal(bool on);
    static void setLogThread(bool on);
    static void setLogPing(bool on);
    // Also sets QML_IMPORT_TRACE to "1" or "0".
    static void setTraceQml(bool on);
    // A regular expression; when not empty only lines it matches are written. An expression
    // that does not compile filters nothing out.
    static void setFilter(const QString &pattern);

    static bool isLogInfo();
    static bool isLogDebug();
    static bool isLogWarning();
    static bool isLogCritical();
    static bool isLogFatal();
    static bool isLogThread();
    static bool isLogPing();
    static bool isTraceQml();
    static QString filter();
    static QString logFolder();
    static QString logFileName();

    // The build's time stamp as "Mon Nov 21 11:53:47 2022".
    static QString buildTimestamp();

    static void messageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);

private:
    static void earlyHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
};
