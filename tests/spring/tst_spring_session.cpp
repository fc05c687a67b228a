// The real agent binary against a real Spring 4.3 STOMP server (simple broker, @MessageMapping
// handler, SimpMessagingTemplate) on Tomcat: the subscription, the status event as the handler
// receives it, print events of every payload type Spring sends, large tickets, the endpoint and
// the server going away and coming back, and the orderly end. Spring must log no warning.
// Tomcat by default; VDS_SPRING_CONTAINER=jetty runs the same on Jetty.
#include "privatenetwork.h"
#include "springfixture.h"
#include "testtime.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace SpringFixture;

class TestSpringSession : public QObject
{
    Q_OBJECT

    SpringServer m_server;
    QTemporaryDir m_dir;
    QString m_why;
    QString m_session;  // the STOMP session of the agent subscribed last

    bool startAgent(AgentProcess &agent, const QString &devId, const QString &folder)
    {
        // With the link check on, as kiosks run.
        if (!agent.writeIni(ini(m_server.port(), devId, folder).toUtf8()) || !agent.start(QStringList())) {
            m_why = agent.errorString();
            return false;
        }
        return subscribed(agent, devId);
    }

    // The next SUBSCRIBE to the device's channel, then the printer's state sent after it.
    bool subscribed(AgentProcess &agent, const QString &devId, int timeoutMs = 20000)
    {
        QJsonObject subscribe;
        QJsonObject status;
        if (!m_server.waitFor(frame(QStringLiteral("SUBSCRIBE"), commandChannel(devId)), timeoutMs, &subscribe)
            || !m_server.waitFor(SpringFixture::status(devId), 10000, &status)) {
            m_why = m_server.errorString() + QLatin1Char('\n') + agent.log().right(3000);
            return false;
        }
        if (status.value(QStringLiteral("body")).toString() != statusBody(QStringLiteral("PRINTER_STATUS_READY"))) {
            m_why = QStringLiteral("status body: ") + status.value(QStringLiteral("body")).toString();
            return false;
        }
        m_session = subscribe.value(QStringLiteral("session")).toString();
        return true;
    }

    bool print(const QString &devId, const QString &kind, const QString &html)
    {
        if (!m_server.command({{QStringLiteral("cmd"), QStringLiteral("print")}, {QStringLiteral("device"), devId},
                               {QStringLiteral("kind"), kind}, {QStringLiteral("html"), html}})) {
            m_why = m_server.errorString();
            return false;
        }
        return true;
    }

    // One PDF in the folder, holding the marker.
    bool printed(const QString &folder, const QString &marker, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const QStringList files = E2e::pdfFiles(folder);
            if (files.size() == 1 && E2e::pdfText(files.first()).contains(marker))
                return true;
            if (timer.hasExpired(timeoutMs)) {
                m_why = QStringLiteral("%1 PDF files in %2; text: %3")
                            .arg(files.size()).arg(folder, files.isEmpty() ? QString() : E2e::pdfText(files.first()));
                return false;
            }
            QTest::qWait(50);
        }
    }

private slots:
    void initTestCase()
    {
        TestNetwork::usePrivateNetwork();
        const QString missing = E2e::missingPdfTools();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // The same tests in the other servlet container (CMakeLists.txt runs them there too).
        const QString container = qEnvironmentVariable("VDS_SPRING_CONTAINER", QStringLiteral("tomcat"));
        QVERIFY2(m_server.start({QStringLiteral("--container"), container}), qPrintable(m_server.errorString()));
    }

    // What earlier tests left in the server's output is not this test's.
    void init() { m_server.forget(); }

    void cleanup()
    {
        const QStringList warnings = m_server.warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase() { m_server.stop(); }

    void connectsSubscribesAndReportsStatus()
    {
        AgentProcess agent;
        const QString folder = m_dir.filePath(QStringLiteral("status"));
        QVERIFY(agent.writeIni(ini(m_server.port(), QStringLiteral("41"), folder).toUtf8()));
        QVERIFY2(agent.start(QStringList()), qPrintable(agent.errorString()));

        // No Origin header: Spring's origin check lets such a client through.
        QJsonObject handshake;
        QVERIFY2(m_server.waitForEvent(QStringLiteral("handshake"), 15000, &handshake), qPrintable(m_server.errorString()));
        QVERIFY2(handshake.value(QStringLiteral("origin")).isNull(),
                 qPrintable(handshake.value(QStringLiteral("origin")).toString()));
        // Nor a subprotocol: Spring serves STOMP as its only protocol then.
        QVERIFY2(handshake.value(QStringLiteral("protocol")).isNull(),
                 qPrintable(handshake.value(QStringLiteral("protocol")).toString()));
        QJsonObject connect;
        QVERIFY2(m_server.waitFor(frame(QStringLiteral("CONNECT")), 15000, &connect), qPrintable(m_server.errorString()));
        const QString session = connect.value(QStringLiteral("session")).toString();
        QVERIFY2(m_server.waitFor([&](const QJsonObject &e) {
                     return e.value(QStringLiteral("event")) == QLatin1String("connected")
                         && e.value(QStringLiteral("session")).toString() == session;
                 }),
                 qPrintable(m_server.errorString()));
        QJsonObject subscribe;
        QVERIFY2(m_server.waitFor(frame(QStringLiteral("SUBSCRIBE")), 15000, &subscribe), qPrintable(m_server.errorString()));
        QCOMPARE(subscribe.value(QStringLiteral("destination")).toString(), QStringLiteral("/device/41/command"));
        QCOMPARE(subscribe.value(QStringLiteral("id")).toString(), QStringLiteral("0"));
        QCOMPARE(subscribe.value(QStringLiteral("session")).toString(), session);

        // The handler of /app/device/{id} gets the event byte for byte.
        QJsonObject status;
        QVERIFY2(m_server.waitFor(SpringFixture::status(QStringLiteral("41")), 15000, &status),
                 qPrintable(m_server.errorString()));
        QCOMPARE(status.value(QStringLiteral("body")).toString(), statusBody(QStringLiteral("PRINTER_STATUS_READY")));
        QCOMPARE(status.value(QStringLiteral("session")).toString(), session);

        QJsonObject answer;
        QVERIFY2(m_server.command({{QStringLiteral("cmd"), QStringLiteral("sessions")}}, 10000, &answer),
                 qPrintable(m_server.errorString()));
        const QJsonArray sessions = answer.value(QStringLiteral("sessions")).toArray();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.first().toObject().value(QStringLiteral("subscriptions")).toArray(),
                 QJsonArray{QStringLiteral("/device/41/command")});
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    void ticketsPrint_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<int>("size");
        // Spring's message converters: a Map becomes JSON (Jackson), a String goes as it is, both
        // in text messages; a byte[] is application/octet-stream and goes as a binary message.
        QTest::newRow("Map") << "map" << "Ticket M-001" << 0;
        QTest::newRow("String") << "string" << "Ticket S-002" << 0;
        QTest::newRow("byte[] in a binary message") << "bytes" << "Ticket B-003" << 0;
        QTest::newRow("Map, Cyrillic") << "map" << QStringLiteral("Талон А-017") << 0;
        QTest::newRow("String, Cyrillic") << "string" << QStringLiteral("Талон С-018") << 0;
        QTest::newRow("byte[], Cyrillic") << "bytes" << QStringLiteral("Талон Б-019") << 0;
        QTest::newRow("70 KB") << "map" << "Ticket L-070" << 70 * 1024;
        QTest::newRow("1 MB") << "map" << "Ticket L-999" << 1024 * 1024;
    }

    void ticketsPrint()
    {
        QFETCH(QString, kind);
        QFETCH(QString, marker);
        QFETCH(int, size);
        const QString folder = m_dir.filePath(QStringLiteral("tickets-%1").arg(QTest::currentDataTag()));
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("42"), folder), qPrintable(m_why));
        const QString html = size > 0 ? ticketOfSize(marker, size)
                                      : QStringLiteral("<p>%1</p><p>Ожидайте вызова</p>").arg(marker);
        QVERIFY(html.toUtf8().size() >= size);
        QVERIFY2(print(QStringLiteral("42"), kind, html), qPrintable(m_why));
        QVERIFY2(printed(folder, marker, size > 0 ? 60000 : 15000), qPrintable(m_why + QLatin1Char('\n') + agent.log().right(2000)));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    void comesBackAfterTheServer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("endpoint stopped and started") << "endpoint";
        QTest::newRow("server stopped by SIGTERM and started") << "sigterm";
        QTest::newRow("server killed and started") << "kill";
        // More than Spring's 512 KiB per session queued while a send is in progress: it closes the
        // session (4500) and drops what was queued.
        QTest::newRow("session closed by Spring's send-buffer limit") << "burst";
    }

    void comesBackAfterTheServer()
    {
        QFETCH(QString, how);
        const QString folder = m_dir.filePath(QStringLiteral("back-%1").arg(how));
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("43"), folder), qPrintable(m_why));

        if (how == QLatin1String("endpoint")) {
            QVERIFY2(m_server.command({{QStringLiteral("cmd"), QStringLiteral("stop-endpoint")}}), qPrintable(m_server.errorString()));
            QJsonObject closed;
            QVERIFY2(m_server.waitFor(closedSession(m_session), 10000, &closed), qPrintable(m_server.errorString()));
            QCOMPARE(closed.value(QStringLiteral("code")).toInt(), 1001);
            // The agent tries again while nothing listens, and is refused.
            QVERIFY2(agent.waitForLog(QStringLiteral("WebSocket error:"), 1, 15000), qPrintable(agent.errorString()));
            QVERIFY2(m_server.command({{QStringLiteral("cmd"), QStringLiteral("start-endpoint")}}), qPrintable(m_server.errorString()));
        } else if (how == QLatin1String("burst")) {
            QVERIFY2(m_server.command({{QStringLiteral("cmd"), QStringLiteral("print")}, {QStringLiteral("device"), QStringLiteral("43")},
                                       {QStringLiteral("kind"), QStringLiteral("map")}, {QStringLiteral("count"), 4},
                                       {QStringLiteral("html"), ticketOfSize(QStringLiteral("Ticket big"), 600 * 1000)}}),
                     qPrintable(m_server.errorString()));
            QJsonObject closed;
            QVERIFY2(m_server.waitFor(closedSession(m_session), 10000, &closed), qPrintable(m_server.errorString()));
            QCOMPARE(closed.value(QStringLiteral("code")).toInt(), 4500);
        } else {
            QVERIFY2(m_server.restart(how == QLatin1String("kill")), qPrintable(m_server.errorString()));
        }
        QVERIFY2(agent.waitForLog(QStringLiteral("WebSocket disconnected:")), qPrintable(agent.errorString()));

        // Subscribed again (the id goes on counting: this process's second subscription), and the
        // server learns the current state.
        QJsonObject subscribe;
        QVERIFY2(m_server.waitFor(frame(QStringLiteral("SUBSCRIBE"), commandChannel(QStringLiteral("43"))), 20000, &subscribe),
                 qPrintable(m_server.errorString() + agent.log().right(2000)));
        QCOMPARE(subscribe.value(QStringLiteral("id")).toString(), QStringLiteral("1"));
        QJsonObject status;
        QVERIFY2(m_server.waitFor(SpringFixture::status(QStringLiteral("43")), 10000, &status), qPrintable(m_server.errorString()));
        QCOMPARE(status.value(QStringLiteral("body")).toString(), statusBody(QStringLiteral("PRINTER_STATUS_READY")));

        QVERIFY2(print(QStringLiteral("43"), QStringLiteral("map"), QStringLiteral("<p>Ticket R-%1</p>").arg(how)), qPrintable(m_why));
        if (how == QLatin1String("burst")) {
            // What the agent got before the close printed; the ticket sent now prints after them.
            QTRY_VERIFY_WITH_TIMEOUT(!E2e::pdfFiles(folder).isEmpty()
                                         && E2e::pdfText(E2e::pdfFiles(folder).last()).contains(QStringLiteral("Ticket R-burst")), TestTime::scaled(30000));
            QVERIFY(E2e::pdfFiles(folder).size() < 5);
        } else {
            QVERIFY2(printed(folder, QStringLiteral("Ticket R-%1").arg(how)), qPrintable(m_why));
        }
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    void sigtermUnsubscribesAndClosesNormally()
    {
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("44"), m_dir.filePath(QStringLiteral("end"))), qPrintable(m_why));
        const QString session = m_session;
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
        QJsonObject unsubscribe;
        QVERIFY2(m_server.waitFor([&](const QJsonObject &e) {
                     return frame(QStringLiteral("UNSUBSCRIBE"))(e) && e.value(QStringLiteral("session")).toString() == session;
                 }, 10000, &unsubscribe),
                 qPrintable(m_server.errorString()));
        QCOMPARE(unsubscribe.value(QStringLiteral("id")).toString(), QStringLiteral("0"));
        QJsonObject closed;
        QVERIFY2(m_server.waitFor(closedSession(session), 10000, &closed), qPrintable(m_server.errorString()));
        QCOMPARE(closed.value(QStringLiteral("code")).toInt(), 1000);
        // Spring's own account of it: a normal close, not an error.
        QJsonObject logged;
        QVERIFY2(m_server.waitFor([&](const QJsonObject &e) {
                     return e.value(QStringLiteral("event")) == QLatin1String("log")
                         && e.value(QStringLiteral("message")).toString().contains(QStringLiteral("id=%1,").arg(session))
                         && e.value(QStringLiteral("message")).toString().contains(QLatin1String(" closed with "));
                 }, 10000, &logged),
                 qPrintable(m_server.errorString()));
        QVERIFY2(logged.value(QStringLiteral("message")).toString().contains(QLatin1String("closed with CloseStatus[code=1000")),
                 qPrintable(logged.value(QStringLiteral("message")).toString()));
        QCOMPARE(logged.value(QStringLiteral("level")).toString(), QStringLiteral("FINE"));
        QJsonObject after;
        QVERIFY2(m_server.command({{QStringLiteral("cmd"), QStringLiteral("sessions")}}, 10000, &after),
                 qPrintable(m_server.errorString()));
        for (const QJsonValue &held : after.value(QStringLiteral("sessions")).toArray())
            QVERIFY(held.toObject().value(QStringLiteral("session")).toString() != session);
    }
};

QTEST_GUILESS_MAIN(TestSpringSession)
#include "tst_spring_session.moc"
