// JsonLinesProcess: a child process of a Qt test that prints one JSON object per line on stdout
// and takes JSON commands one per line on stdin (the Node peers in tests/node, the Spring test
// server). It keeps every line of the current run, and a test waits for the next one, not taken
// by an earlier wait, that matches. NodePeer and SpringServer start their programs through it.
//
// Lines that are not JSON objects go to otherLine(), every event to eventRead() before it is
// kept: where a peer says its port. The destructor always stops the process, so a test that
// crashes leaves nothing running.
#pragma once

#include "testtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

class JsonLinesProcess
{
public:
    // What tells one kind of process from another.
    struct Settings
    {
        QString name;               // in failure texts: "broker.js", "the Spring server"
        int waitMs = 5000;          // waitFor() when the caller names no bound
        int commandMs = 5000;       // command() when the caller names no bound
        bool scaled = false;        // the bounds of waits stretch for load (testtime.h)
        int stdinClosedMs = 3000;   // stop(): how long it may take to exit once its stdin closes
        int terminatedMs = 0;       // stop(): then how long after SIGTERM; 0 kills at once
        int stderrKept = 0;         // bytes of stderr kept (the end); 0 keeps all
    };

    static constexpr int DefaultBound = -1;

    explicit JsonLinesProcess(const Settings &settings)
        : m_settings(settings)
    {
    }
    virtual ~JsonLinesProcess() { stop(); }

    JsonLinesProcess(const JsonLinesProcess &) = delete;
    JsonLinesProcess &operator=(const JsonLinesProcess &) = delete;

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    // Writes one JSON command line.
    bool send(const QJsonObject &command)
    {
        if (!isRunning())
            return fail(QStringLiteral("%1 is not running").arg(m_settings.name));
        const QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
        if (m_process->write(line) != line.size())
            return fail(QStringLiteral("cannot write to %1").arg(m_settings.name));
        return true;
    }

    // Sends a command and waits for its {"event":"ok"} (or fails on its {"event":"error"}).
    bool command(const QJsonObject &command, int timeoutMs = DefaultBound, QJsonObject *answer = nullptr)
    {
        if (!send(command))
            return false;
        const QString name = command.value(QStringLiteral("cmd")).toString();
        QJsonObject found;
        if (!waitFor([&](const QJsonObject &e) {
                const QString event = e.value(QStringLiteral("event")).toString();
                return (event == QLatin1String("ok") || event == QLatin1String("error"))
                    && e.value(QStringLiteral("cmd")).toString() == name;
            }, timeoutMs == DefaultBound ? m_settings.commandMs : timeoutMs, &found))
            return false;
        if (answer)
            *answer = found;
        if (found.value(QStringLiteral("event")).toString() == QLatin1String("error"))
            return fail(QStringLiteral("%1 refused %2: %3")
                            .arg(m_settings.name, name, found.value(QStringLiteral("message")).toString()));
        return true;
    }

    // Waits for the first line, not taken by an earlier wait, that matches; takes it. The wait
    // ends at the match; where the bounds are scaled for load, it is no bound for "does not
    // happen".
    bool waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = DefaultBound,
                 QJsonObject *found = nullptr)
    {
        if (timeoutMs == DefaultBound)
            timeoutMs = m_settings.waitMs;
        if (m_settings.scaled)
            timeoutMs = TestTime::scaled(timeoutMs);
        return waitUntil(
            [&] {
                for (Line &line : m_lines) {
                    if (!line.taken && match(line.json)) {
                        line.taken = true;
                        if (found)
                            *found = line.json;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs, QStringLiteral("%1 exited while a test waited for it").arg(m_settings.name),
            QStringLiteral("%1: nothing matched within %2 ms").arg(m_settings.name).arg(timeoutMs));
    }

    bool waitForEvent(const QString &event, int timeoutMs = DefaultBound, QJsonObject *found = nullptr)
    {
        return waitFor([&](const QJsonObject &e) { return e.value(QStringLiteral("event")).toString() == event; },
                       timeoutMs, found);
    }

    // Lines so far are no longer matched by waitFor, nor listed by events().
    void forget()
    {
        pump();
        for (Line &line : m_lines)
            line.taken = true;
        m_forgotten = m_lines.size();
    }

    // Every JSON line of the current run since the last forget().
    QList<QJsonObject> events()
    {
        pump();
        QList<QJsonObject> all;
        for (int i = m_forgotten; i < m_lines.size(); ++i)
            all.append(m_lines.at(i).json);
        return all;
    }

    // SIGTERM, then the process must end within timeoutMs (else it is killed, and this fails).
    bool terminate(int timeoutMs)
    {
        if (!isRunning())
            return fail(QStringLiteral("%1 was not running").arg(m_settings.name));
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            kill();
            return fail(QStringLiteral("%1 did not end within %2 ms of SIGTERM").arg(m_settings.name).arg(timeoutMs));
        }
        collect();
        return true;
    }

    // Ends the process at once: its connections are reset, nothing is closed in order.
    void kill()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        collect();
    }

    // Closes its stdin (it then exits by itself), then terminates or kills it if it lingers.
    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->closeWriteChannel();
            if (!m_process->waitForFinished(m_settings.stdinClosedMs)) {
                if (m_settings.terminatedMs > 0)
                    m_process->terminate();
                if (m_settings.terminatedMs <= 0 || !m_process->waitForFinished(m_settings.terminatedMs))
                    kill();
            }
        }
        collect();
    }

    // The last failure, with the recent lines and stderr to show what the process saw.
    QString errorString() const { return m_error; }
    QString stderrText() const { return QString::fromUtf8(m_stderr); }

protected:
    // Stops the earlier run, forgets its lines and starts `program args`; false (with the
    // reason) when it does not start within startMs.
    bool startProcess(const QString &program, const QStringList &args, int startMs,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                      const QString &workingDirectory = QString())
    {
        stop();
        clear();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty())
            m_process->setWorkingDirectory(workingDirectory);
        m_process->start(program, args);
        if (!m_process->waitForStarted(startMs))
            return fail(QStringLiteral("cannot start %1: %2").arg(m_settings.name, m_process->errorString()));
        return true;
    }

    // Reads what the process printed until done() holds; false with exitedText once the process
    // ended, or timedOutText after timeoutMs (taken as it is: callers scale it).
    bool waitUntil(const std::function<bool()> &done, int timeoutMs, const QString &exitedText,
                   const QString &timedOutText)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const bool running = pump();
            if (done())
                return true;
            if (!running)
                return fail(exitedText);
            if (timer.hasExpired(timeoutMs))
                return fail(timedOutText);
            QTest::qWait(5);
        }
    }

    // Forgets the lines, the failure and stderr of the last run.
    void clear()
    {
        m_lines.clear();
        m_forgotten = 0;
        m_buffer.clear();
        m_stderr.clear();
        m_error.clear();
    }

    bool fail(const QString &what)
    {
        m_error = what;
        QStringList recent;
        for (int i = qMax(0, m_lines.size() - 8); i < m_lines.size(); ++i)
            recent << QString::fromUtf8(QJsonDocument(m_lines.at(i).json).toJson(QJsonDocument::Compact)).left(1000);
        if (!recent.isEmpty())
            m_error += QStringLiteral("\n  last lines:\n    ") + recent.join(QStringLiteral("\n    "));
        if (!m_stderr.isEmpty())
            m_error += QStringLiteral("\n  stderr:\n") + QString::fromUtf8(m_stderr.right(3000));
        return false;
    }

    // A line that is not a JSON object ("PORT n").
    virtual void otherLine(const QByteArray &) {}
    // An event, before it is kept.
    virtual void eventRead(const QJsonObject &) {}

    const Settings m_settings;

private:
    struct Line
    {
        QJsonObject json;
        bool taken = false;
    };

    // Reads what the process printed; false once it is no longer running.
    bool pump()
    {
        if (!m_process)
            return false;
        QCoreApplication::processEvents();
        collect();
        return m_process->state() == QProcess::Running;
    }

    void collect()
    {
        if (!m_process)
            return;
        m_buffer += m_process->readAllStandardOutput();
        m_stderr += m_process->readAllStandardError();
        if (m_settings.stderrKept > 0)
            m_stderr = m_stderr.right(m_settings.stderrKept);
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (!doc.isObject()) {
                otherLine(line);
                continue;
            }
            eventRead(doc.object());
            m_lines.append(Line{doc.object(), false});
        }
    }

    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    QByteArray m_stderr;
    QList<Line> m_lines;
    int m_forgotten = 0;
    QString m_error;
};
