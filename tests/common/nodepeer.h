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
// arguments on the same port. The lines, waits and the process's end are JsonLinesProcess's: the
// destructor always stops the process, and a peer exits by itself when its stdin closes, so a
// test that crashes leaves nothing running. Every bound of a wait is scaled for load. Each file
// in tests/node documents its arguments, events and commands at its top.
//
// Missing node or node_modules make start() fail with a message to run `tools/install-deps test`:
// the test fails, it is never skipped.
#pragma once

#include "jsonlinesprocess.h"
#include "testtime.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

class NodePeer : public JsonLinesProcess
{
public:
    enum Ready {
        WaitForPort, // the peer is a server: wait for its "PORT n" line
        NoWait,      // the peer is a client: wait for its events instead
    };

    explicit NodePeer(const QString &script)
        : JsonLinesProcess(settings(script))
        , m_script(script)
    {
    }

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
        clear();
        m_args = args;
        m_ready = ready;
        m_port = 0;

        const QString missing = missingComponents();
        if (!missing.isEmpty())
            return fail(missing);
        const QString scriptPath = nodeDir() + QLatin1Char('/') + m_script;
        if (!QFileInfo::exists(scriptPath))
            return fail(QStringLiteral("no test peer %1").arg(scriptPath));

        timeoutMs = TestTime::scaled(timeoutMs);
        if (!startProcess(nodeProgram(), QStringList{scriptPath} + args, timeoutMs,
                          QProcessEnvironment::systemEnvironment(), nodeDir()))
            return false;
        if (ready == NoWait)
            return true;
        return waitUntil([this] { return m_port != 0; }, timeoutMs,
                         QStringLiteral("%1 exited before printing its port").arg(m_script),
                         QStringLiteral("%1 printed no port within %2 ms").arg(m_script).arg(timeoutMs));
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

    quint16 port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/vorta-dev-service")) const
    {
        return QStringLiteral("ws://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

protected:
    void otherLine(const QByteArray &line) override
    {
        if (line.startsWith("PORT "))
            m_port = line.mid(5).toUShort();
    }

private:
    static Settings settings(const QString &script)
    {
        Settings settings;
        settings.name = script;
        settings.waitMs = 5000;
        settings.commandMs = 5000;
        settings.scaled = true;
        settings.stdinClosedMs = 3000;
        settings.terminatedMs = 3000;
        return settings;
    }

    static QString nodeProgram()
    {
        QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty())
            node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
        return node;
    }

    QString m_script;
    QStringList m_args;
    Ready m_ready = WaitForPort;
    quint16 m_port = 0;
};
