// NodePeer: runs one of the Node test peers in tests/node (broker.js, stomp-client.js,
// scripted-server.js) as a child process for a Qt test, and talks to it in JSON lines.
//
//   NodePeer broker("broker.js");
//   QVERIFY2(broker.start(), qPrintable(broker.errorString()));      // waits for "PORT n"
//   socket.open(QUrl(broker.url()));                                 // ws://127.0.0.1:n/vorta-dev-service
//   QVERIFY2(broker.waitFor([](const QJsonObject &e) {               // next unseen matching line
//                return e["event"] == "subscribe" && e["destination"] == "/device/1/command"; }),
//            qPrintable(broker.errorString()));
//
//   NodePeer client("stomp-client.js");
//   QVERIFY2(client.start({"--url", broker.url()}, NodePeer::NoWait), qPrintable(client.errorString()));
//   QVERIFY2(client.waitForEvent("connected"), qPrintable(client.errorString()));
//   QVERIFY2(client.command({{"cmd", "subscribe"}, {"destination", "/app/device/1"}}),
//            qPrintable(client.errorString()));                     // waits for {"event":"ok"}
//
// kill() ends the peer at once (a crashed server), restart() starts it again with the same
// arguments on the same port. The destructor always stops the process, and a peer exits by itself
// when its stdin closes, so a test that crashes leaves nothing running. Each file in tests/node
// documents its arguments, events and commands at its top.
//
// Missing node or node_modules make start() fail with a message to run `tools/install-deps test`:
// the test fails, it is never skipped.
#pragma once

#include "testtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

class NodePeer
{
public:
    enum Ready {
        WaitForPort, // the peer is a server: wait for its "PORT n" line
        NoWait,      // the peer is a client: wait for its events instead
    };

    explicit NodePeer(const QString &script)
        : m_script(script)
    {
    }

    ~NodePeer() { stop(); }

    NodePeer(const NodePeer &) = delete;
    NodePeer &operator=(const NodePeer &) = delete;

    static QString nodeDir() { return QStringLiteral(VDS_SOURCE_DIR "/tests/node"); }
    static QString modulesDir() { return QStringLiteral(VDS_SOURCE_DIR "/tests/node_modules"); }

    // Empty when node and the peers' packages are there; otherwise what is missing and what to run.
    static QString missingComponents()
    {
        const QString hint = QStringLiteral("; run tools/install-deps test");
        if (nodeProgram().isEmpty())
            return QStringLiteral("node is not installed (not on PATH)") + hint;
        for (const char *module : {"ws", "stomp-broker-js", "@stomp/stompjs"}) {
            const QString file = modulesDir() + QLatin1Char('/') + QLatin1String(module) + "/package.json";
            if (!QFileInfo::exists(file))
                return QStringLiteral("Node package %1 missing in %2").arg(QLatin1String(module), modulesDir()) + hint;
        }
        return QString();
    }

    // Starts `node tests/node/<script> args...`. With WaitForPort, returns once the peer printed
    // "PORT n". Lines from an earlier run are forgotten.
    bool start(const QStringList &args = QStringList(), Ready ready = WaitForPort, int timeoutMs = 15000)
    {
        stop();
        m_args = args;
        m_ready = ready;
        m_lines.clear();
        m_buffer.clear();
        m_stderr.clear();
        m_error.clear();

        const QString missing = missingComponents();
        if (!missing.isEmpty())
            return fail(missing);
        const QString scriptPath = nodeDir() + QLatin1Char('/') + m_script;
        if (!QFileInfo::exists(scriptPath))
            return fail(QStringLiteral("no test peer %1").arg(scriptPath));

        timeoutMs = TestTime::scaled(timeoutMs);
        m_process = std::make_unique<QProcess>();
        m_process->setWorkingDirectory(nodeDir());
        m_process->start(nodeProgram(), QStringList{scriptPath} + args);
        if (!m_process->waitForStarted(timeoutMs))
            return fail(QStringLiteral("cannot start node %1: %2").arg(m_script, m_process->errorString()));
        if (ready == NoWait)
            return true;

        m_port = 0;
        QElapsedTimer timer;
        timer.start();
        while (m_port == 0) {
            if (!pump())
                return fail(QStringLiteral("%1 exited before printing its port").arg(m_script));
            if (m_port != 0)
                break;
            if (timer.hasExpired(timeoutMs))
                return fail(QStringLiteral("%1 printed no port within %2 ms").arg(m_script).arg(timeoutMs));
            QTest::qWait(5);
        }
        return true;
    }

    // Stops the peer and starts it again with the same arguments, on the port it had.
    bool restart(int timeoutMs = 15000)
    {
        QStringList args = m_args;
        const int at = args.indexOf(QStringLiteral("--port"));
        if (at >= 0 && at + 1 < args.size()) {
            args.removeAt(at + 1);
            args.removeAt(at);
        }
        if (m_port != 0)
            args = QStringList{QStringLiteral("--port"), QString::number(m_port)} + args;
        const Ready ready = m_ready;
        return start(args, ready, timeoutMs);
    }

    // Ends the peer at once, without letting it close its connections.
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

    // Closes the peer's stdin (it then exits), then terminates or kills it if it lingers.
    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->closeWriteChannel();
            if (!m_process->waitForFinished(3000)) {
                m_process->terminate();
                if (!m_process->waitForFinished(3000)) {
                    m_process->kill();
                    m_process->waitForFinished(3000);
                }
            }
        }
        collect();
    }

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/vorta-dev-service")) const
    {
        return QStringLiteral("ws://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    // Writes one JSON command line to the peer.
    bool send(const QJsonObject &command)
    {
        if (!isRunning())
            return fail(QStringLiteral("%1 is not running").arg(m_script));
        const QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
        if (m_process->write(line) != line.size())
            return fail(QStringLiteral("cannot write to %1").arg(m_script));
        return true;
    }

    // Sends a command and waits for the peer's {"event":"ok"} (or fails on its {"event":"error"}).
    bool command(const QJsonObject &command, int timeoutMs = 5000, QJsonObject *answer = nullptr)
    {
        if (!send(command))
            return false;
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
        if (found.value(QStringLiteral("event")).toString() == QLatin1String("error"))
            return fail(QStringLiteral("%1 refused %2: %3").arg(m_script, name,
                                                                 found.value(QStringLiteral("message")).toString()));
        return true;
    }

    // Waits for the first line, not taken by an earlier wait, that matches; takes it. The wait
    // ends at the match; timeoutMs is scaled for load, so it is no bound for "does not happen".
    bool waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 5000,
                 QJsonObject *found = nullptr)
    {
        timeoutMs = TestTime::scaled(timeoutMs);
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
                return fail(QStringLiteral("%1 exited while a test waited for it").arg(m_script));
            if (timer.hasExpired(timeoutMs))
                return fail(QStringLiteral("%1: nothing matched within %2 ms").arg(m_script).arg(timeoutMs));
            QTest::qWait(5);
        }
    }

    bool waitForEvent(const QString &event, int timeoutMs = 5000, QJsonObject *found = nullptr)
    {
        return waitFor([&](const QJsonObject &e) { return e.value(QStringLiteral("event")).toString() == event; },
                       timeoutMs, found);
    }

    // Every JSON line the current run printed so far.
    QList<QJsonObject> events()
    {
        pump();
        QList<QJsonObject> all;
        for (const Line &line : m_lines)
            all.append(line.json);
        return all;
    }

    // The last failure, with the peer's recent output to show what it saw.
    QString errorString() const { return m_error; }
    QString stderrText() const { return QString::fromUtf8(m_stderr); }

private:
    struct Line
    {
        QJsonObject json;
        bool taken = false;
    };

    static QString nodeProgram()
    {
        QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty())
            node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
        return node;
    }

    // Reads what the peer printed; false once it is no longer running.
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
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            if (line.startsWith("PORT ")) {
                m_port = line.mid(5).toUShort();
                continue;
            }
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                m_lines.append(Line{doc.object(), false});
        }
    }

    bool fail(const QString &what)
    {
        QStringList recent;
        for (int i = qMax(0, m_lines.size() - 8); i < m_lines.size(); ++i)
            recent << QString::fromUtf8(QJsonDocument(m_lines.at(i).json).toJson(QJsonDocument::Compact));
        m_error = what;
        if (!recent.isEmpty())
            m_error += QStringLiteral("\n  last lines:\n    ") + recent.join(QStringLiteral("\n    "));
        if (!m_stderr.isEmpty())
            m_error += QStringLiteral("\n  stderr:\n") + QString::fromUtf8(m_stderr.right(2000));
        return false;
    }

    QString m_script;
    QStringList m_args;
    Ready m_ready = WaitForPort;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    QByteArray m_stderr;
    QList<Line> m_lines;
    quint16 m_port = 0;
    QString m_error;
};
