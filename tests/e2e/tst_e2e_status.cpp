// Printer state changes end to end: a queue of a private CUPS scheduler, watched by the real
// agent binary, is paused and resumed or reports conditions through its backend, and a stompjs
// subscriber of the device's status channel receives each change from the real broker. What the
// server hears when the link drops, when the queue or the scheduler is not there, and when a
// serial printer's port appears late, checked in the frames the broker receives.
#include "agentprocess.h"
#include "e2esupport.h"
#include "nodepeer.h"
#include "peerevents.h"
#include "privatecupsd.h"
#include "ptypair.h"
#include "testtime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
bool isStatusMessage(const QJsonObject &e, const QString &status)
{
    return e.value(QStringLiteral("event")) == QLatin1String("message")
        && e.value(QStringLiteral("body")).toString().contains(status);
}

QString statusOf(const QString &body)
{
    return QJsonDocument::fromJson(body.toUtf8()).object().value(QStringLiteral("data")).toString();
}

auto isSubscribe(const QString &devId)
{
    return PeerEvents::isEvent(QStringLiteral("subscribe"), QStringLiteral("/device/%1/command").arg(devId));
}

bool isSendOf(const QJsonObject &e, const QString &devId)
{
    return e.value(QStringLiteral("event")) == QLatin1String("send")
        && e.value(QStringLiteral("destination")).toString() == QStringLiteral("/app/device/") + devId;
}

const QString kReady = QStringLiteral("PRINTER_STATUS_READY");
const QString kOffline = QStringLiteral("PRINTER_STATUS_OFFLINE");
const QString kPaused = QStringLiteral("PRINTER_STATUS_PAUSED");
} // namespace

class TestE2eStatus : public QObject
{
    Q_OBJECT

    E2e::SpoolerAndBroker m_peers;

    QString reasonsFile() const { return m_peers.cupsd.controlFolder(QStringLiteral("Kiosk")) + QStringLiteral("/reasons"); }

    // The status names the server received from device devId, in order. Every SEND the agent
    // makes must be a status event: an empty or other body fails the test.
    QStringList serverStatuses(const QString &devId)
    {
        QStringList names;
        for (const QJsonObject &e : m_peers.broker.events()) {
            if (!isSendOf(e, devId))
                continue;
            const QString name = statusOf(e.value(QStringLiteral("body")).toString());
            if (name.isEmpty())
                m_strayBodies << e.value(QStringLiteral("body")).toString();
            names << name;
        }
        return names;
    }
    bool serverHeard(const QString &devId, const QStringList &names, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (serverStatuses(devId) != names) {
            if (timer.hasExpired(timeoutMs)) {
                m_why = QStringLiteral("device %1 sent %2, expected %3")
                            .arg(devId, serverStatuses(devId).join(QLatin1Char(',')), names.join(QLatin1Char(',')));
                return false;
            }
            QTest::qWait(20);
        }
        return true;
    }
    bool startAgent(AgentProcess &agent, const QString &devId, const QString &printer)
    {
        const QString ini = QStringLiteral("[Common]\nserverPort=%1\nDevID=%2\nbrowserstart=false\nping=false\n"
                                           "[Printer]\n%3")
                                .arg(m_peers.broker.port()).arg(devId, printer);
        if (!agent.writeIni(ini.toUtf8()) || !agent.start()) {
            m_why = agent.errorString();
            return false;
        }
        if (!m_peers.broker.waitFor(isSubscribe(devId), 15000)) {
            m_why = m_peers.broker.errorString() + agent.errorString();
            return false;
        }
        return true;
    }
    bool publishTicket(const QString &devId, const QString &html)
    {
        return m_peers.client.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                                 {QStringLiteral("destination"), QStringLiteral("/device/%1/command").arg(devId)},
                                 {QStringLiteral("body"), E2e::printBody(html)}});
    }
    QString m_why;
    QStringList m_strayBodies;
    QString releaseFile() const { return m_peers.cupsd.controlFolder(QStringLiteral("Kiosk")) + QStringLiteral("/release"); }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_peers.cupsd.start(&error), qPrintable(error));
        QVERIFY2(m_peers.cupsd.addTestBackendQueue(QStringLiteral("Kiosk"), &error), qPrintable(error));
        QVERIFY2(m_peers.broker.start(), qPrintable(m_peers.broker.errorString()));
        // It reconnects and subscribes again after the link test drops every connection.
        QVERIFY2(m_peers.client.start({QStringLiteral("--url"), m_peers.broker.url(), QStringLiteral("--reconnect"), QStringLiteral("200")},
                                NodePeer::NoWait),
                 qPrintable(m_peers.client.errorString()));
        QVERIFY2(m_peers.client.waitForEvent(QStringLiteral("connected"), 10000), qPrintable(m_peers.client.errorString()));
        QVERIFY2(m_peers.client.command({{QStringLiteral("cmd"), QStringLiteral("subscribe")},
                                   {QStringLiteral("destination"), QStringLiteral("/app/device/41")}}),
                 qPrintable(m_peers.client.errorString()));
    }

    void cleanup()
    {
        QVERIFY2(m_strayBodies.isEmpty(), qPrintable(m_strayBodies.join(QLatin1String(" | "))));
    }

    void cleanupTestCase()
    {
        QFile(releaseFile()).open(QIODevice::WriteOnly); // lets a held job end before cupsd stops
        m_peers.stop();
    }

    void stateChangesReachSubscriber()
    {
        AgentProcess agent;
        QVERIFY(agent.writeIni(QStringLiteral("[Common]\nserverPort=%1\nDevID=41\nbrowserstart=false\nping=false\n"
                                              "[Printer]\nprinterType=typical\nprinterName=Kiosk\nupdateInterval=200\n")
                                   .arg(m_peers.broker.port()).toUtf8()));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(m_peers.broker.waitFor([](const QJsonObject &e) {
                     return e.value(QStringLiteral("event")) == QLatin1String("subscribe")
                         && e.value(QStringLiteral("destination")) == QLatin1String("/device/41/command");
                 }, 15000),
                 qPrintable(m_peers.broker.errorString() + agent.errorString()));
        // The printer has polled its idle queue once before anything changes.
        QVERIFY2(agent.waitForLog(QStringLiteral("Printer state changed : \"onStatusChanged\"")),
                 qPrintable(agent.errorString()));

        // Paused by the operator.
        QVERIFY(m_peers.cupsd.run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("e2e"), QStringLiteral("Kiosk")}));
        QJsonObject paused;
        QVERIFY2(m_peers.client.waitFor([](const QJsonObject &e) { return isStatusMessage(e, QStringLiteral("PRINTER_STATUS_PAUSED")); },
                                  10000, &paused),
                 qPrintable(m_peers.client.errorString()));
        QCOMPARE(paused.value(QStringLiteral("destination")).toString(), QStringLiteral("/app/device/41"));
        QJsonParseError parseError;
        const QJsonDocument event = QJsonDocument::fromJson(paused.value(QStringLiteral("body")).toString().toUtf8(), &parseError);
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QCOMPARE(event.object(), (QJsonObject{{QStringLiteral("data"), QStringLiteral("PRINTER_STATUS_PAUSED")},
                                              {QStringLiteral("event"), QStringLiteral("printer_change_status")}}));
        // The exact bytes as the server receives them: the indented form, keys in order.
        QCOMPARE(paused.value(QStringLiteral("body")).toString(),
                 QStringLiteral("{\n    \"data\": \"PRINTER_STATUS_PAUSED\",\n    \"event\": \"printer_change_status\"\n}\n"));

        // Resumed: the server hears that the printer is back.
        QVERIFY(m_peers.cupsd.run(QStringLiteral("cupsenable"), {QStringLiteral("Kiosk")}));
        QVERIFY2(serverHeard(QStringLiteral("41"), {kReady, kPaused, kReady}), qPrintable(m_why));

        // Two conditions at once while the backend holds a job: an empty tray and an open door
        // (and the job printing). One event, carrying the most severe of them.
        QFile reasons(reasonsFile());
        QVERIFY(reasons.open(QIODevice::WriteOnly));
        reasons.write("+media-empty-error,door-open-error\n");
        reasons.close();
        QFile::remove(releaseFile());
        QVERIFY(m_peers.cupsd.run(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Kiosk"), QStringLiteral("/etc/hostname")}));
        QVERIFY2(agent.waitForLog(QStringLiteral("PRINTER_STATUS_DOOR_OPEN")), qPrintable(agent.errorString()));
        QJsonObject paperOut;
        QVERIFY2(m_peers.client.waitFor([](const QJsonObject &e) { return isStatusMessage(e, QStringLiteral("PRINTER_STATUS_PAPER_OUT")); },
                                  15000, &paperOut),
                 qPrintable(m_peers.client.errorString()));
        QCOMPARE(QJsonDocument::fromJson(paperOut.value(QStringLiteral("body")).toString().toUtf8()).object(),
                 (QJsonObject{{QStringLiteral("data"), QStringLiteral("PRINTER_STATUS_PAPER_OUT")},
                              {QStringLiteral("event"), QStringLiteral("printer_change_status")}}));
        QFile(releaseFile()).open(QIODevice::WriteOnly);
        QVERIFY(m_peers.cupsd.waitQueueEmpty(QStringLiteral("Kiosk")));
        // Job count changes while the job came and went: nothing for the server.
        QVERIFY2(agent.waitForLog(QStringLiteral("\"onJobsCountChanged\"")), qPrintable(agent.errorString()));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));

        // Every message the subscriber got is a well-formed status event, in the order of the changes.
        QStringList statuses;
        for (const QJsonObject &e : m_peers.client.events()) {
            if (e.value(QStringLiteral("event")) != QLatin1String("message")
                || e.value(QStringLiteral("destination")) != QLatin1String("/app/device/41"))
                continue;
            const QString body = e.value(QStringLiteral("body")).toString();
            const QJsonObject o = QJsonDocument::fromJson(body.toUtf8()).object();
            QCOMPARE(o.value(QStringLiteral("event")).toString(), QStringLiteral("printer_change_status"));
            QVERIFY2(o.value(QStringLiteral("data")).toString().startsWith(QLatin1String("PRINTER_STATUS_")), qPrintable(body));
            statuses << o.value(QStringLiteral("data")).toString();
        }
        const QString got = statuses.join(QLatin1Char(','));
        // Healthy at start, paused, back, then the most severe condition; the open door never
        // reaches the server because the empty tray outranks it.
        QVERIFY2(statuses.size() >= 4, qPrintable(got));
        QCOMPARE(statuses.mid(0, 3), (QStringList{kReady, kPaused, kReady}));
        QVERIFY2(statuses.indexOf(QStringLiteral("PRINTER_STATUS_PAPER_OUT"), 3) >= 3, qPrintable(got));
        QVERIFY2(!statuses.contains(QStringLiteral("PRINTER_STATUS_DOOR_OPEN")), qPrintable(got));
        // No two events in a row say the same.
        for (int i = 1; i < statuses.size(); ++i)
            QVERIFY2(statuses.at(i) != statuses.at(i - 1), qPrintable(got));
        QCOMPARE(serverStatuses(QStringLiteral("41")), statuses);
        // The agent unsubscribed and disconnected in order on SIGTERM.
        QVERIFY2(m_peers.broker.waitForEvent(QStringLiteral("unsubscribe"), 5000), qPrintable(m_peers.broker.errorString()));
    }

    void stateSentAgainAfterReconnection()
    {
        // The link drops; while the agent waits to reconnect, the queue is paused. Nothing is
        // sent while down, and right after the new SUBSCRIBE the server hears the state of now.
        QString error;
        QVERIFY2(m_peers.cupsd.addTestBackendQueue(QStringLiteral("Hall"), &error), qPrintable(error));
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("42"), QStringLiteral("printerType=typical\nprinterName=Hall\nupdateInterval=200\n")),
                 qPrintable(m_why));
        QVERIFY2(serverHeard(QStringLiteral("42"), {kReady}), qPrintable(m_why));

        QVERIFY(m_peers.broker.command({{QStringLiteral("cmd"), QStringLiteral("dropAll")}}));
        QVERIFY2(agent.waitForLog(QStringLiteral("WebSocket disconnected")), qPrintable(agent.errorString()));
        QVERIFY(m_peers.cupsd.run(QStringLiteral("cupsdisable"), {QStringLiteral("Hall")}));
        QVERIFY2(agent.waitForLog(QStringLiteral("PRINTER_STATUS_PAUSED")), qPrintable(agent.errorString()));
        QVERIFY2(m_peers.broker.waitFor(isSubscribe(QStringLiteral("42")), 15000),
                 qPrintable(m_peers.broker.errorString()));
        QVERIFY2(serverHeard(QStringLiteral("42"), {kReady, kPaused}), qPrintable(m_why));

        // In the broker's order: the pause went out after the second subscription, not before.
        QStringList order;
        for (const QJsonObject &e : m_peers.broker.events()) {
            if (isSubscribe(QStringLiteral("42"))(e))
                order << QStringLiteral("subscribe");
            else if (isSendOf(e, QStringLiteral("42")))
                order << statusOf(e.value(QStringLiteral("body")).toString());
        }
        QCOMPARE(order, (QStringList{QStringLiteral("subscribe"), kReady, QStringLiteral("subscribe"), kPaused}));

        // Resumed: back to ready, once.
        QVERIFY(m_peers.cupsd.run(QStringLiteral("cupsenable"), {QStringLiteral("Hall")}));
        QVERIFY2(serverHeard(QStringLiteral("42"), {kReady, kPaused, kReady}), qPrintable(m_why));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    void queueAddedAfterStart()
    {
        // The queue does not exist when the agent starts. It is reported unusable once, tried
        // on every poll (100 ms here) with one log line in all, and used as soon as it exists.
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("43"),
                            QStringLiteral("printerType=typical\nprinterName=LateQueue\nupdateInterval=100\n"
                                           "pageSize=Custom\ncustomWidth=80\n")),
                 qPrintable(m_why));
        QVERIFY2(serverHeard(QStringLiteral("43"), {kOffline}), qPrintable(m_why));
        QVERIFY2(publishTicket(QStringLiteral("43"), QStringLiteral("<p>A001</p>")), qPrintable(m_peers.client.errorString()));
        QVERIFY2(agent.waitForLog(QStringLiteral("error : printer not found:")), qPrintable(agent.errorString()));

        // Two hundred polls (more than a minute's worth at the default 500 ms): the failure is
        // logged once, and the server heard it once.
        QTest::qWait(20000);
        QCOMPARE(agent.logLines(QStringLiteral("error : open printer failed")).size(), 1);
        QCOMPARE(agent.logLines(QStringLiteral("open printer :  \"LateQueue\"")).size(), 1);
        QCOMPARE(serverStatuses(QStringLiteral("43")), QStringList{kOffline});

        const QString out = m_peers.cupsd.root() + QStringLiteral("/out/late");
        QString error;
        QVERIFY2(m_peers.cupsd.addPdfQueue(QStringLiteral("LateQueue"), out, &error), qPrintable(error));
        QVERIFY2(serverHeard(QStringLiteral("43"), {kOffline, kReady}), qPrintable(m_why));
        QVERIFY2(publishTicket(QStringLiteral("43"), QStringLiteral("<p>A002</p>")), qPrintable(m_peers.client.errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(E2e::pdfFiles(out).size() == 1, qPrintable(m_peers.cupsd.errorLog().right(2000)), TestTime::scaled(30000));
        QVERIFY(m_peers.cupsd.waitQueueEmpty(QStringLiteral("LateQueue")));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    void serialPortAppearsAfterStart()
    {
        PtyPair pty;
        QString error;
        QVERIFY2(pty.start(&error), qPrintable(error));
        pty.stopRelay(); // not plugged in yet
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("45"), QStringLiteral("printerType=vexo58\nportName=%1\n").arg(pty.agentPath())),
                 qPrintable(m_why));
        QVERIFY2(serverHeard(QStringLiteral("45"), {kOffline}), qPrintable(m_why));

        QVERIFY2(pty.start(&error), qPrintable(error));
        QVERIFY2(agent.waitForLog(QStringLiteral("open again")), qPrintable(agent.errorString()));
        // The printer sends its status byte now and then, as a real one does.
        QElapsedTimer timer;
        timer.start();
        while (!serverStatuses(QStringLiteral("45")).contains(kReady) && !timer.hasExpired(10000)) {
            QVERIFY(pty.write(QByteArray(1, '\x02')));
            QTest::qWait(200);
        }
        // (Once the bytes stop, a silent printer reads as offline again.)
        QCOMPARE(serverStatuses(QStringLiteral("45")).mid(0, 2), (QStringList{kOffline, kReady}));
        QCOMPARE(agent.logLines(QStringLiteral("cannot be opened")).size(), 1);
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    // Last of the scheduler's tests: it stops and restarts the scheduler.
    void schedulerStoppedAndStarted()
    {
        QString error;
        QVERIFY2(m_peers.cupsd.addTestBackendQueue(QStringLiteral("Desk"), &error), qPrintable(error));
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("44"), QStringLiteral("printerType=typical\nprinterName=Desk\nupdateInterval=200\n")),
                 qPrintable(m_why));
        QVERIFY2(serverHeard(QStringLiteral("44"), {kReady}), qPrintable(m_why));
        m_peers.cupsd.stop();
        QVERIFY2(serverHeard(QStringLiteral("44"), {kReady, kOffline}), qPrintable(m_why));
        QVERIFY2(m_peers.cupsd.start(&error), qPrintable(error));
        QVERIFY2(serverHeard(QStringLiteral("44"), {kReady, kOffline, kReady}), qPrintable(m_why));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }
};

QTEST_GUILESS_MAIN(TestE2eStatus)
#include "tst_e2e_status.moc"
