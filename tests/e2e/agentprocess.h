// The real agent binary as a child process for end-to-end tests: its own configuration folder
// (XDG_CONFIG_DIRS), the offscreen platform, its day log files read back, and an orderly end by
// SIGTERM, after which it must have exited with code 0.
//
//   AgentProcess agent;
//   QVERIFY(agent.writeIni("[Common]\nserverPort=" + port + "\nbrowserstart=false\n"));
//   QVERIFY2(agent.start(), qPrintable(agent.errorString()));
//   QVERIFY2(agent.waitForLog("Echoserver listening"), qPrintable(agent.errorString()));
//   QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
//
// The destructor ends an agent that is still running (the platform's termination request, then
// SIGKILL), and with it every process it started and every process whose command line names its
// private folder or a browser profile (--user-data-dir=) of its INI, so a failed test leaves no
// browser behind. Every wait is scaled for load (testtime.h).
// A Launch other than the default runs another build of the agent the same way (the Windows
// build under wine: tests/wine/wineagent.h).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "processtree.h"
#include "testtime.h"

#include <csignal>
#include <functional>
#include <sys/types.h>

class AgentProcess
{
public:
    // How an agent binary is started and asked to end.
    struct Launch
    {
        QString program;                  // what QProcess starts
        QStringList leadingArguments;     // before the agent's own arguments
        QString binary;                   // the agent's binary, checked before the start
        QString configFolder;             // holds VortaDevService.ini and logs/
        QString workingDirectory;
        // Read at each start, so variables a fixture sets later (CUPS_SERVER) are inherited.
        std::function<QProcessEnvironment()> environment;
        std::function<bool(QProcess &)> requestEnd;  // the platform's polite termination request
    };

    AgentProcess()
        : m_launch(linuxLaunch(m_xdg.path()))
    {
    }
    explicit AgentProcess(const std::function<Launch(const QString &privateFolder)> &make)
        : m_launch(make(m_xdg.path()))
    {
    }
    AgentProcess(const AgentProcess &) = delete;
    AgentProcess &operator=(const AgentProcess &) = delete;
    ~AgentProcess() { endEverything(); }

    static QString binary() { return QStringLiteral(VDS_BINARY_DIR "/bin/VortaDevService"); }
    QString configFolder() const { return m_launch.configFolder; }
    QString logFolder() const { return configFolder() + QStringLiteral("/logs"); }
    QString privateFolder() const { return m_xdg.path(); }

    bool writeIni(const QByteArray &content)
    {
        QDir().mkpath(configFolder());
        static const QRegularExpression profile(QStringLiteral("--user-data-dir=(\\S+)"));
        QRegularExpressionMatchIterator it = profile.globalMatch(QString::fromUtf8(content));
        while (it.hasNext()) {
            const QByteArray marker = it.next().captured(1).toUtf8();
            if (!m_markers.contains(marker))
                m_markers << marker;
        }
        QFile file(configFolder() + QStringLiteral("/VortaDevService.ini"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

    bool start(const QStringList &arguments = {QStringLiteral("-noping")})
    {
        if (!QFileInfo(m_launch.binary).isFile())
            return fail(QStringLiteral("no agent binary at %1: build it first").arg(m_launch.binary));
        m_process.setProcessEnvironment(m_launch.environment());
        m_process.setWorkingDirectory(m_launch.workingDirectory);
        // The console copy of the log is not needed (the day file has every line); keeping it
        // unread would fill the pipe when a test sends megabytes.
        m_process.setStandardOutputFile(m_xdg.path() + QStringLiteral("/stdout.txt"));
        m_process.setStandardErrorFile(m_xdg.path() + QStringLiteral("/stderr.txt"));
        m_process.start(m_launch.program, m_launch.leadingArguments + arguments);
        if (!m_process.waitForStarted(TestTime::scaled(10000)))
            return fail(QStringLiteral("the agent did not start: ") + m_process.errorString());
        return true;
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }

    // Waits for the agent to end by itself; its exit code, or -1 when it is still running.
    int waitForExitCode(int timeoutMs)
    {
        if (!m_process.waitForFinished(TestTime::scaled(timeoutMs)) && isRunning())
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

    // Every line of the agent's day log files so far, oldest file first (a run may pass midnight).
    QString log() const
    {
        QString all;
        const QDir dir(logFolder());
        for (const QString &name : dir.entryList({QStringLiteral("*-VortaDevService.log")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

    // The log lines holding needle, optionally only those of one level ("DEBUG", "INFO", "WARNING").
    QStringList logLines(const QString &needle, const QString &level = QString()) const
    {
        QStringList found;
        const QStringList lines = log().split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line.contains(needle) && (level.isEmpty() || line.startsWith(level + QLatin1Char(' '))))
                found << line;
        }
        return found;
    }

    // The times of the log lines that hold needle, in order, in milliseconds since midnight:
    // take differences with msBetween, which counts on over midnight.
    QList<qint64> logTimes(const QString &needle) const
    {
        static const QRegularExpression stamp(QStringLiteral("^\\S+\\s+(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) "));
        QList<qint64> at;
        for (const QString &line : logLines(needle)) {
            const QRegularExpressionMatch m = stamp.match(line);
            if (m.hasMatch()) {
                at.append(((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 1000
                          + m.captured(4).toLongLong());
            }
        }
        return at;
    }
    static qint64 msBetween(qint64 from, qint64 to)
    {
        const qint64 day = 24 * 3600 * 1000;
        return ((to - from) % day + day) % day;
    }

    // Waits until at least count log lines hold needle (timeoutMs scaled for load).
    bool waitForLog(const QString &needle, int count = 1, int timeoutMs = 15000)
    {
        timeoutMs = TestTime::scaled(timeoutMs);
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const int seen = logLines(needle).size();
            if (seen >= count)
                return true;
            if (!isRunning())
                return fail(QStringLiteral("the agent exited while a test waited for \"%1\"").arg(needle));
            if (timer.hasExpired(timeoutMs))
                return fail(QStringLiteral("%1 of %2 log lines with \"%3\" within %4 ms")
                                .arg(seen).arg(count).arg(needle).arg(timeoutMs));
            QTest::qWait(20);
        }
    }

    // The platform's termination request (SIGTERM on Linux), then the agent must end by itself
    // with code 0.
    bool terminate(int timeoutMs = 15000)
    {
        if (!isRunning())
            return fail(QStringLiteral("the agent was no longer running (exit code %1)").arg(m_process.exitCode()));
        if (!m_launch.requestEnd(m_process))
            return fail(QStringLiteral("the termination request could not be sent"));
        return waitForOrderlyExit(timeoutMs);
    }

    // The agent must end by itself within timeoutMs (scaled for load), with code 0.
    bool waitForOrderlyExit(int timeoutMs = 15000)
    {
        timeoutMs = TestTime::scaled(timeoutMs);
        if (!m_process.waitForFinished(timeoutMs)) {
            const QList<pid_t> started = ProcessTree::descendants(pid_t(m_process.processId()));
            m_process.kill();
            m_process.waitForFinished(5000);
            ProcessTree::end(started);
            return fail(QStringLiteral("the agent did not end within %1 ms of the request").arg(timeoutMs));
        }
        if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
            return fail(QStringLiteral("the agent ended with status %1, code %2").arg(m_process.exitStatus())
                            .arg(m_process.exitCode()));
        return true;
    }

    QString errorString() const { return m_error; }

    // The Linux build in its own configuration folder (XDG_CONFIG_DIRS) on the offscreen platform.
    static Launch linuxLaunch(const QString &privateFolder)
    {
        Launch launch;
        launch.program = binary();
        launch.binary = binary();
        launch.configFolder = privateFolder + QStringLiteral("/VortaWeb/VortaDevService");
        launch.workingDirectory = privateFolder;
        launch.environment = [privateFolder] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_CONFIG_DIRS"), privateFolder);
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), privateFolder + QStringLiteral("/home"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return env;
        };
        launch.requestEnd = [](QProcess &process) {
            return ::kill(static_cast<pid_t>(process.processId()), SIGTERM) == 0;
        };
        return launch;
    }


private:
    // Asks a running agent to end, kills it when it does not, then ends what it leaves behind.
    void endEverything()
    {
        QList<pid_t> left;
        if (m_process.state() != QProcess::NotRunning) {
            left = ProcessTree::descendants(pid_t(m_process.processId()));
            if (!m_launch.requestEnd(m_process) || !m_process.waitForFinished(TestTime::scaled(10000))) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
        const QList<QByteArray> markers = m_markers + QList<QByteArray>{QFile::encodeName(m_xdg.path())};
        for (const QByteArray &marker : markers)
            left += ProcessTree::withArgument(marker);
        ProcessTree::end(left);
    }

    bool fail(const QString &what)
    {
        QFile err(m_xdg.path() + QStringLiteral("/stderr.txt"));
        m_error = what;
        if (err.open(QIODevice::ReadOnly)) {
            const QByteArray tail = err.readAll().right(3000);
            if (!tail.isEmpty())
                m_error += QStringLiteral("\n  agent stderr:\n") + QString::fromUtf8(tail);
        }
        return false;
    }

    QTemporaryDir m_xdg{QDir::tempPath() + QStringLiteral("/vds-e2e-XXXXXX")};
    Launch m_launch;
    QProcess m_process;
    QString m_error;
    QList<QByteArray> m_markers;  // browser profiles named in the INI
};
