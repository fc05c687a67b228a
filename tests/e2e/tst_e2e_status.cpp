// Printer state changes end to end: a queue of a private CUPS scheduler, watched by the real
// agent binary, is paused or reports an empty paper tray through its backend, and a stompjs
// subscriber of the device's status channel receives each change from the real broker.
#include "agentprocess.h"
#include "e2esupport.h"
#include "nodepeer.h"
#include "privatecupsd.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
bool isStatusMessage(const QJsonObject &e, const QString &status)
{
    return e.value(QStringLiteral("event")) == QLatin1String("message")
        && e.value(QStringLiteral("body")).toString().contains(status);
}
} // namespace

class TestE2eStatus : public QObject
{
    Q_OBJECT

    PrivateCupsd m_cupsd;
    NodePeer m_broker{QStringLiteral("broker.js")};
    NodePeer m_client{QStringLiteral("stomp-client.js")};

    QString reasonsFile() const { return m_cupsd.controlFolder(QStringLiteral("Kiosk")) + QStringLiteral("/reasons"); }
    QString releaseFile() const { return m_cupsd.controlFolder(QStringLiteral("Kiosk")) + QStringLiteral("/release"); }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cupsd.start(&error), qPrintable(error));
        QVERIFY2(m_cupsd.addTestBackendQueue(QStringLiteral("Kiosk"), &error), qPrintable(error));
        QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
        QVERIFY2(m_client.start({QStringLiteral("--url"), m_broker.url()}, NodePeer::NoWait),
                 qPrintable(m_client.errorString()));
        QVERIFY2(m_client.waitForEvent(QStringLiteral("connected"), 10000), qPrintable(m_client.errorString()));
        QVERIFY2(m_client.command({{QStringLiteral("cmd"), QStringLiteral("subscribe")},
                                   {QStringLiteral("destination"), QStringLiteral("/app/device/41")}}),
                 qPrintable(m_client.errorString()));
    }

    void cleanupTestCase()
    {
        QFile(releaseFile()).open(QIODevice::WriteOnly); // lets a held job end before cupsd stops
        m_client.stop();
        m_broker.stop();
        m_cupsd.stop();
    }

    void stateChangesReachSubscriber()
    {
        AgentProcess agent;
        QVERIFY(agent.writeIni(QStringLiteral("[Common]\nserverPort=%1\nDevID=41\nbrowserstart=false\nping=false\n"
                                              "[Printer]\nprinterType=typical\nprinterName=Kiosk\nupdateInterval=200\n")
                                   .arg(m_broker.port()).toUtf8()));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(m_broker.waitFor([](const QJsonObject &e) {
                     return e.value(QStringLiteral("event")) == QLatin1String("subscribe")
                         && e.value(QStringLiteral("destination")) == QLatin1String("/device/41/command");
                 }, 15000),
                 qPrintable(m_broker.errorString() + agent.errorString()));
        // The printer has polled its idle queue once before anything changes.
        QVERIFY2(agent.waitForLog(QStringLiteral("Printer state changed : \"onStatusChanged\"")),
                 qPrintable(agent.errorString()));

        // Paused by the operator.
        QVERIFY(m_cupsd.run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("e2e"), QStringLiteral("Kiosk")}));
        QJsonObject paused;
        QVERIFY2(m_client.waitFor([](const QJsonObject &e) { return isStatusMessage(e, QStringLiteral("PRINTER_STATUS_PAUSED")); },
                                  10000, &paused),
                 qPrintable(m_client.errorString()));
        QCOMPARE(paused.value(QStringLiteral("destination")).toString(), QStringLiteral("/app/device/41"));
        QJsonParseError parseError;
        const QJsonDocument event = QJsonDocument::fromJson(paused.value(QStringLiteral("body")).toString().toUtf8(), &parseError);
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QCOMPARE(event.object(), (QJsonObject{{QStringLiteral("data"), QStringLiteral("PRINTER_STATUS_PAUSED")},
                                              {QStringLiteral("event"), QStringLiteral("printer_change_status")}}));
        // The exact bytes as the server receives them: the indented form, keys in order.
        QCOMPARE(paused.value(QStringLiteral("body")).toString(),
                 QStringLiteral("{\n    \"data\": \"PRINTER_STATUS_PAUSED\",\n    \"event\": \"printer_change_status\"\n}\n"));

        // Resumed, then the backend reports an empty paper tray while it holds a job.
        QVERIFY(m_cupsd.run(QStringLiteral("cupsenable"), {QStringLiteral("Kiosk")}));
        QFile reasons(reasonsFile());
        QVERIFY(reasons.open(QIODevice::WriteOnly));
        reasons.write("+media-empty-error\n");
        reasons.close();
        QFile::remove(releaseFile());
        QVERIFY(m_cupsd.run(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Kiosk"), QStringLiteral("/etc/hostname")}));
        // While the job is held the printer reports more than one name, which is no event; once
        // the job ends, the empty tray alone remains and goes out.
        QVERIFY2(agent.waitForLog(QStringLiteral("PRINTER_STATUS_PAPER_OUT")), qPrintable(agent.errorString()));
        QFile(releaseFile()).open(QIODevice::WriteOnly);
        QJsonObject paperOut;
        QVERIFY2(m_client.waitFor([](const QJsonObject &e) { return isStatusMessage(e, QStringLiteral("PRINTER_STATUS_PAPER_OUT")); },
                                  15000, &paperOut),
                 qPrintable(m_client.errorString()));
        QCOMPARE(QJsonDocument::fromJson(paperOut.value(QStringLiteral("body")).toString().toUtf8()).object(),
                 (QJsonObject{{QStringLiteral("data"), QStringLiteral("PRINTER_STATUS_PAPER_OUT")},
                              {QStringLiteral("event"), QStringLiteral("printer_change_status")}}));
        QVERIFY(m_cupsd.waitQueueEmpty(QStringLiteral("Kiosk")));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));

        // Every status event the subscriber got is well formed, and they came in the order of the changes.
        QStringList statuses;
        for (const QJsonObject &e : m_client.events()) {
            if (e.value(QStringLiteral("event")) != QLatin1String("message"))
                continue;
            const QString body = e.value(QStringLiteral("body")).toString();
            if (body.isEmpty())
                continue; // job count notifications go out with an empty body
            const QJsonObject o = QJsonDocument::fromJson(body.toUtf8()).object();
            QCOMPARE(o.value(QStringLiteral("event")).toString(), QStringLiteral("printer_change_status"));
            QVERIFY2(o.value(QStringLiteral("data")).toString().startsWith(QLatin1String("PRINTER_STATUS_")), qPrintable(body));
            statuses << o.value(QStringLiteral("data")).toString();
        }
        const int pausedAt = statuses.indexOf(QStringLiteral("PRINTER_STATUS_PAUSED"));
        QVERIFY2(pausedAt >= 0 && statuses.indexOf(QStringLiteral("PRINTER_STATUS_PAPER_OUT"), pausedAt) > pausedAt,
                 qPrintable(statuses.join(QLatin1Char(','))));
        // The agent unsubscribed and disconnected in order on SIGTERM.
        QVERIFY2(m_broker.waitForEvent(QStringLiteral("unsubscribe"), 5000), qPrintable(m_broker.errorString()));
    }
};

QTEST_GUILESS_MAIN(TestE2eStatus)
#include "tst_e2e_status.moc"
