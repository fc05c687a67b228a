// SpringServer: the Spring STOMP test server (tests/spring/server, built and cached by
// tools/spring-server) as a child process of a Qt test, talked to in JSON lines.
//
//   SpringServer server;
//   QVERIFY2(server.start(), qPrintable(server.errorString()));       // waits for "ready"
//   ... agent with serverPort=server.port() ...
//   QVERIFY2(server.waitFor([](const QJsonObject &e) { return e["event"] == "status"; }),
//            qPrintable(server.errorString()));
//   QVERIFY2(server.command({{"cmd", "print"}, {"device", "41"}, {"html", "<p>x</p>"}}),
//            qPrintable(server.errorString()));
//
// The server's events and commands are listed at the top of SpringTestServer.java. warnings()
// gives every warning or error Spring or Tomcat logged. The destructor stops the process; the
// server also exits by itself when its stdin closes, so a crashed test leaves nothing running.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>

class SpringServer
{
public:
    SpringServer() = default;
    ~SpringServer() { stop(); }
    SpringServer(const SpringServer &) = delete;
    SpringServer &operator=(const SpringServer &) = delete;

    static QString script() { return QStringLiteral(VDS_SOURCE_DIR "/tools/spring-server"); }

    // Builds the server when its cache is missing (a fresh machine: about a minute), then starts
    // it and waits for its "ready" line.
    bool start(const QStringList &args = QStringList(), int timeoutMs = 180000)
    {
        stop();
        m_args = args;
        m_lines.clear();
        m_forgotten = 0;
        m_buffer.clear();
        m_stderr.clear();
        m_ports.clear();
        m_process = std::make_unique<QProcess>();
        // The container's work folders stay in the test's own temporary folder, even when the
        // server is killed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VDS_SPRING_JAVA_OPTS"), QStringLiteral("-Djava.io.tmpdir=") + m_tmp.path());
        m_process->setProcessEnvironment(env);
        m_process->start(script(), QStringList{QStringLiteral("run")} + args);
        if (!m_process->waitForStarted(10000))
            return fail(QStringLiteral("cannot start %1: %2").arg(script(), m_process->errorString()));
        return waitForEvent(QStringLiteral("ready"), timeoutMs);
    }

    // Ends the server (SIGTERM: Tomcat and Spring stop in order) and starts it again on its ports.
    bool restart(bool kill = false)
    {
        QStringList args = m_args;
        const int at = args.indexOf(QStringLiteral("--port"));
        if (at >= 0)
            args.erase(args.begin() + at, args.begin() + at + 2);
        args = QStringList{QStringLiteral("--port"), QString::number(port())} + args;
        if (kill)
            this->kill();
        else if (!terminate())
            return false;
        return start(args);
    }

    // SIGTERM, then the server must end within timeoutMs.
    bool terminate(int timeoutMs = 20000)
    {
        if (!isRunning())
            return fail(QStringLiteral("the Spring server was not running"));
        ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(5000);
            collect();
            return fail(QStringLiteral("the Spring server did not end within %1 ms of SIGTERM").arg(timeoutMs));
        }
        collect();
        return true;
    }

    // Ends the server at once: its connections are reset, nothing is closed in order.
    void kill()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        collect();
    }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(15000))
            kill();
        collect();
    }

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    // The port of a connector: "plain" (ws://) or a name given with --tls.
    quint16 port(const QString &name = QStringLiteral("plain")) const { return m_ports.value(name); }

    bool command(const QJsonObject &command, int timeoutMs = 30000, QJsonObject *answer = nullptr)
    {
        if (!isRunning())
            return fail(QStringLiteral("the Spring server is not running"));
        const QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
        m_process->write(line);
        const QString name = command.value(QStringLiteral("cmd")).toString();
        QJsonObject found;
        if (!waitFor([&](const QJsonObject &e) {
                const QString event = e.value(QStringLiteral("event")).toString();
                return (event == QLatin1String("ok") || event == QLatin1String("error"))
                    && e.value(QStringLiteral("cmd")).toString() == name;
            }, timeoutMs, &found))
            return false;
        if (answer)
            *answer = found;
        if (found.value(QStringLiteral("event")) == QLatin1String("error"))
            return fail(QStringLiteral("the Spring server refused %1: %2")
                            .arg(name, found.value(QStringLiteral("message")).toString()));
        return true;
    }

    // Waits for the first line, not taken by an earlier wait, that matches; takes it.
    bool waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 15000,
                 QJsonObject *found = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const bool running = pump();
            for (Line &line : m_lines) {
                if (!line.taken && match(line.json)) {
                    line.taken = true;
                    if (found)
                        *found = line.json;
                    return true;
                }
            }
            if (!running)
                return fail(QStringLiteral("the Spring server exited while a test waited for it"));
            if (timer.hasExpired(timeoutMs))
                return fail(QStringLiteral("the Spring server: nothing matched within %1 ms").arg(timeoutMs));
            if (m_process->bytesAvailable() == 0)
                m_process->waitForReadyRead(20);
        }
    }

    bool waitForEvent(const QString &event, int timeoutMs = 15000, QJsonObject *found = nullptr)
    {
        return waitFor([&](const QJsonObject &e) { return e.value(QStringLiteral("event")).toString() == event; },
                       timeoutMs, found);
    }

    // Events so far are no longer matched by waitFor.
    void forget()
    {
        pump();
        for (Line &line : m_lines)
            line.taken = true;
        m_forgotten = m_lines.size();
    }

    // Every event of the current run since the last forget().
    QList<QJsonObject> events()
    {
        pump();
        QList<QJsonObject> all;
        for (int i = m_forgotten; i < m_lines.size(); ++i)
            all.append(m_lines.at(i).json);
        return all;
    }

    // Warnings and errors Spring and Tomcat logged since the last forget(), one text each.
    QStringList warnings()
    {
        QStringList found;
        for (const QJsonObject &e : events()) {
            const QString level = e.value(QStringLiteral("level")).toString();
            if (e.value(QStringLiteral("event")) == QLatin1String("log")
                && (level == QLatin1String("WARNING") || level == QLatin1String("SEVERE")))
                found << level + QLatin1Char(' ') + e.value(QStringLiteral("logger")).toString() + QLatin1String(": ")
                             + e.value(QStringLiteral("message")).toString().left(600);
        }
        return found;
    }

    QString errorString() const { return m_error; }

private:
    struct Line
    {
        QJsonObject json;
        bool taken = false;
    };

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
        // Only the end is kept: it names what went wrong.
        m_stderr = (m_stderr + m_process->readAllStandardError()).right(20000);
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QJsonDocument doc = QJsonDocument::fromJson(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            if (!doc.isObject())
                continue;
            const QJsonObject e = doc.object();
            if (e.value(QStringLiteral("event")) == QLatin1String("listening"))
                m_ports.insert(e.value(QStringLiteral("name")).toString(), quint16(e.value(QStringLiteral("port")).toInt()));
            m_lines.append(Line{e, false});
        }
    }

    bool fail(const QString &what)
    {
        m_error = what;
        QStringList recent;
        for (int i = qMax(0, m_lines.size() - 8); i < m_lines.size(); ++i)
            recent << QString::fromUtf8(QJsonDocument(m_lines.at(i).json).toJson(QJsonDocument::Compact)).left(300);
        if (!recent.isEmpty())
            m_error += QStringLiteral("\n  last events:\n    ") + recent.join(QStringLiteral("\n    "));
        if (!m_stderr.isEmpty())
            m_error += QStringLiteral("\n  stderr:\n") + QString::fromUtf8(m_stderr.right(3000));
        return false;
    }

    QTemporaryDir m_tmp;
    std::unique_ptr<QProcess> m_process;
    QStringList m_args;
    QByteArray m_buffer;
    QByteArray m_stderr;
    QList<Line> m_lines;
    int m_forgotten = 0;
    QMap<QString, quint16> m_ports;
    QString m_error;
};
