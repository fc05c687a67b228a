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
// gives every warning or error Spring or Tomcat logged. The lines, waits and the process's end are
// JsonLinesProcess's: the destructor stops the process; the server also exits by itself when its
// stdin closes, so a crashed test leaves nothing running.
#pragma once

#include "jsonlinesprocess.h"

#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SpringServer : public JsonLinesProcess
{
public:
    SpringServer()
        : JsonLinesProcess(settings())
    {
    }
    // Before m_tmp goes: the server works in it until it ends.
    ~SpringServer() override { stop(); }

    static QString script() { return QStringLiteral(VDS_SOURCE_DIR "/tools/spring-server"); }

    // Builds the server when its cache is missing (a fresh machine: about a minute), then starts
    // it and waits for its "ready" line.
    bool start(const QStringList &args = QStringList(), int timeoutMs = 180000)
    {
        stop();
        m_args = args;
        m_ports.clear();
        // The container's work folders stay in the test's own temporary folder, even when the
        // server is killed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VDS_SPRING_JAVA_OPTS"), QStringLiteral("-Djava.io.tmpdir=") + m_tmp.path());
        if (!startProcess(script(), QStringList{QStringLiteral("run")} + args, 10000, env))
            return false;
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
    bool terminate(int timeoutMs = 20000) { return JsonLinesProcess::terminate(timeoutMs); }

    // The port of a connector: "plain" (ws://) or a name given with --tls.
    quint16 port(const QString &name = QStringLiteral("plain")) const { return m_ports.value(name); }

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

protected:
    void eventRead(const QJsonObject &e) override
    {
        if (e.value(QStringLiteral("event")) == QLatin1String("listening"))
            m_ports.insert(e.value(QStringLiteral("name")).toString(), quint16(e.value(QStringLiteral("port")).toInt()));
    }

private:
    static Settings settings()
    {
        Settings settings;
        settings.name = QStringLiteral("the Spring server");
        settings.waitMs = 15000;
        settings.commandMs = 30000;
        settings.stdinClosedMs = 15000; // then killed at once
        // Only the end is kept: it names what went wrong.
        settings.stderrKept = 20000;
        return settings;
    }

    QTemporaryDir m_tmp;
    QStringList m_args;
    QMap<QString, quint16> m_ports;
};
