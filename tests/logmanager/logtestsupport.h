// Helpers of the logging tests: a clock the test sets, console capture and log file reading.
#pragma once

#include "logclock.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <unistd.h>

// Installs a fixed clock for the lifetime of the object; the test moves it with set().
class FakeClock
{
public:
    explicit FakeClock(const QDateTime &start)
    {
        value() = start;
        LogClock::setNowFunction(&FakeClock::now);
    }
    ~FakeClock() { LogClock::setNowFunction(nullptr); }
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    void set(const QDateTime &time) { value() = time; }

private:
    static QDateTime &value()
    {
        static QDateTime v;
        return v;
    }
    static QDateTime now() { return value(); }
};

struct ConsoleOutput
{
    QByteArray out;
    QByteArray err;
};

// Runs body with file descriptors 1 and 2 sent to temporary files and returns what was written
// to them. Kept short so that test failures, reported on stdout, are never swallowed.
inline ConsoleOutput captureConsole(const std::function<void()> &body)
{
    QTemporaryFile outFile;
    QTemporaryFile errFile;
    ConsoleOutput result;
    if (!outFile.open() || !errFile.open())
        return result;
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(outFile.handle(), 1);
    dup2(errFile.handle(), 2);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    outFile.seek(0);
    errFile.seek(0);
    result.out = outFile.readAll();
    result.err = errFile.readAll();
    return result;
}

// The lines of a log file, each with its "\r\n" line end; empty when the file is missing.
inline QStringList logFileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList lines;
    int start = 0;
    for (int end = text.indexOf(QLatin1String("\r\n")); end >= 0;
         end = text.indexOf(QLatin1String("\r\n"), start)) {
        lines << text.mid(start, end + 2 - start);
        start = end + 2;
    }
    if (start < text.size())
        lines << text.mid(start); // an unterminated tail shows up as a line without "\r\n"
    return lines;
}

// The message part of a formatted line (after the last " | "), without the line end.
inline QString messageOf(const QString &line)
{
    QString text = line;
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    return text.mid(text.lastIndexOf(QLatin1String(" | ")) + 3);
}

inline QStringList messagesOf(const QStringList &lines)
{
    QStringList messages;
    for (const QString &line : lines)
        messages << messageOf(line);
    return messages;
}
