// The broker killed and started again at random moments, some of them in the middle of a burst
// of tickets: the agent must subscribe again every time, and every ticket the broker accepted
// while the agent was subscribed must be printed exactly once.
#include "faultsupport.h"
#include "nodepeer.h"
#include "peerevents.h"
#include "sessionfixture.h"
#include "testtime.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using SessionFixture::Agent;

class FaultBrokerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void restartsDuringBursts();
};

void FaultBrokerTest::initTestCase()
{
    Faults::usePrivateNetwork();
    IniFixture::requirePrivatePath();
    SessionFixture::useShortTimings();
}

namespace {
const auto isSubscribe = PeerEvents::isEvent(QStringLiteral("subscribe"), QStringLiteral("/device/1/command"));

int acceptedPublishes(NodePeer &broker)
{
    int n = 0;
    for (const QJsonObject &e : broker.events())
        n += e.value(QStringLiteral("event")) == QLatin1String("ok") && e.value(QStringLiteral("cmd")) == QLatin1String("publish");
    return n;
}
} // namespace

void FaultBrokerTest::restartsDuringBursts()
{
    // VDS_FAULT_SEED repeats a failing run; the seed is always printed.
    const quint32 seed = qEnvironmentVariableIsSet("VDS_FAULT_SEED") ? qEnvironmentVariableIntValue("VDS_FAULT_SEED") : 20261231u;
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer broker(QStringLiteral("broker.js"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    SessionFixture::writeCommonIni(broker.port(), "1", "ping=false\n",
                                   "[Printer]\nprinterType=typical\noutputFile=" + output.path().toUtf8() + "\n");
    Agent agent;
    agent.start();

    const int restarts = 50;
    QSet<int> accepted; // the broker answered the publish while the agent was subscribed
    QSet<int> sent;
    int next = 1;
    int killsBeforeSubscribe = 0;
    int killsInBurst = 0;
    for (int round = 0; round < restarts; ++round) {
        const int mode = random.bounded(5);
        if (mode == 0) {
            // Somewhere in the reconnection: TCP connect, CONNECT, CONNECTED or SUBSCRIBE.
            QTest::qWait(random.bounded(0, 400)); // the random moment itself
            ++killsBeforeSubscribe;
        } else {
            QVERIFY2(broker.waitFor(isSubscribe, 10000), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(broker.errorString())));
            const int burst = random.bounded(1, 9);
            QList<int> numbers;
            for (int i = 0; i < burst; ++i) {
                numbers << next;
                sent.insert(next);
                QVERIFY(broker.send({{QStringLiteral("cmd"), QStringLiteral("publish")},
                                     {QStringLiteral("destination"), QStringLiteral("/device/1/command")},
                                     {QStringLiteral("body"), Faults::ticketBody(next)}}));
                ++next;
            }
            if (mode == 1) {
                // Killed once every ticket of the burst has left the broker.
                QTRY_COMPARE_WITH_TIMEOUT(acceptedPublishes(broker), burst, TestTime::scaled(5000));
            } else {
                // A random moment while the broker still works through the burst.
                QTest::qWait(random.bounded(0, 15));
                ++killsInBurst;
            }
            broker.kill();
            const int n = acceptedPublishes(broker);
            for (int i = 0; i < n; ++i)
                accepted.insert(numbers.at(i));
        }
        if (mode == 0)
            broker.kill();
        QVERIFY2(broker.restart(), qPrintable(broker.errorString()));
    }
    QVERIFY2(broker.waitFor(isSubscribe, 10000), qPrintable(broker.errorString()));
    QVERIFY(broker.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                            {QStringLiteral("destination"), QStringLiteral("/device/1/command")},
                            {QStringLiteral("body"), Faults::ticketBody(next)}}));
    accepted.insert(next);
    sent.insert(next);
    QCOMPARE(agent.state(), MainWindow::Connected);

    // Every accepted ticket printed; wait for the last one, then for the printer to go quiet.
    QTRY_VERIFY_WITH_TIMEOUT(Faults::fileCount(output.path()) >= accepted.size(), TestTime::scaled(60000));
    QTest::qWait(500); // a ticket delivered but not yet accepted may still be on its way to the file
    const QMap<int, int> printed = Faults::printedTickets(output.path());
    QVERIFY2(!printed.contains(-1), "a printed file holds no ticket number");
    for (auto it = printed.cbegin(); it != printed.cend(); ++it) {
        QVERIFY2(sent.contains(it.key()), qPrintable(QStringLiteral("ticket %1 was never sent").arg(it.key())));
        QVERIFY2(it.value() == 1, qPrintable(QStringLiteral("ticket %1 printed %2 times").arg(it.key()).arg(it.value())));
    }
    for (int number : qAsConst(accepted))
        QVERIFY2(printed.value(number) == 1, qPrintable(QStringLiteral("accepted ticket %1 not printed").arg(number)));
    qInfo("%d restarts (%d before subscription, %d in a burst): %d tickets sent, %d accepted, %d printed",
          restarts, killsBeforeSubscribe, killsInBurst, int(sent.size()), int(accepted.size()), int(printed.size()));

    // The agent saw the end of each connection it was subscribed on and subscribed again each
    // time it got through. A broker killed within its first 400 ms may have come and gone
    // during the agent's 3 s wait, so those rounds need not end a connection of the agent's.
    QVERIFY2(agent.log.count(QStringLiteral("WebSocket disconnected")) >= restarts - killsBeforeSubscribe,
             qPrintable(QStringLiteral("%1 disconnections").arg(agent.log.count(QStringLiteral("WebSocket disconnected")))));
    QVERIFY(agent.log.count(QStringLiteral("Get message: \"CONNECTED\"")) >= restarts - killsBeforeSubscribe + 1);
}

QTEST_MAIN(FaultBrokerTest)
#include "tst_fault_broker.moc"
