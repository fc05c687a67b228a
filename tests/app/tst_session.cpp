// The agent's server session against a real STOMP broker over WebSocket: connection, subscription
// to its command channel, commands arriving from a stompjs publisher, and survival of broker restarts.
#include "nodepeer.h"
#include "sessionfixture.h"
#include "testtime.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

using SessionFixture::Agent;

namespace {
const QString textNoConnection = QStringLiteral("Нет соединения");
const QString textConnecting = QStringLiteral("Попытка подключения");
const QString textConnected = QStringLiteral("Подключено к серверу");
const QString textError = QStringLiteral("Ошибка подключения");

auto subscribeTo(const QString &destination)
{
    return [destination](const QJsonObject &e) {
        return e.value(QStringLiteral("event")).toString() == QLatin1String("subscribe")
            && e.value(QStringLiteral("destination")).toString() == destination;
    };
}
} // namespace

class SessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connectsAndSubscribes();
    void publishedCommandReachesTheAgent();
    void survivesFiveBrokerRestarts();
    void shutdownUnsubscribes();
    void errorLineNamesTheServer_data();
    void errorLineNamesTheServer();

private:
    NodePeer m_broker{QStringLiteral("broker.js")};
};

void SessionTest::initTestCase()
{
    IniFixture::requirePrivatePath();
    SessionFixture::useShortTimings();
    QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
}

void SessionTest::init()
{
    // A test that failed half-way may have left the broker killed.
    if (!m_broker.isRunning())
        QVERIFY2(m_broker.restart(), qPrintable(m_broker.errorString()));
}

void SessionTest::connectsAndSubscribes()
{
    SessionFixture::writeCommonIni(m_broker.port(), "7");
    Agent agent;
    agent.start();
    QCOMPARE(agent.window->serverUrl(), QStringLiteral("ws://127.0.0.1:%1/vorta-dev-service").arg(m_broker.port()));
    QCOMPARE(agent.window->subscriptionChannel(), QStringLiteral("/device/7/command"));

    QJsonObject connected;
    QVERIFY2(m_broker.waitForEvent(QStringLiteral("connected"), 5000, &connected), qPrintable(m_broker.errorString()));
    QJsonObject subscribe;
    QVERIFY2(m_broker.waitFor(subscribeTo(QStringLiteral("/device/7/command")), 5000, &subscribe),
             qPrintable(m_broker.errorString()));
    QCOMPARE(subscribe.value(QStringLiteral("session")), connected.value(QStringLiteral("session")));

    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    QCOMPARE(agent.statusText(), textConnected);
    QVERIFY(agent.log.contains(QStringLiteral("Get message:"), QtInfoMsg));
    QVERIFY(agent.log.contains(QStringLiteral("CONNECTED")));

    // The broker answers pings itself; with fast pongs the link keeps counting as good.
    QVERIFY(agent.log.waitFor(QStringLiteral("WebSocket connected:"), 0));
    QTest::qWait(600); // several ping rounds of 100 ms
    QCOMPARE(agent.state(), MainWindow::Connected);
    QCOMPARE(agent.log.count(QStringLiteral("low quality connection")), 0);
    QCOMPARE(agent.log.count(QStringLiteral("no pong, connection lost")), 0);
}

void SessionTest::publishedCommandReachesTheAgent()
{
    SessionFixture::writeCommonIni(m_broker.port(), "9");
    Agent agent;
    agent.start();
    QVERIFY2(m_broker.waitFor(subscribeTo(QStringLiteral("/device/9/command"))), qPrintable(m_broker.errorString()));
    QTRY_COMPARE(agent.state(), MainWindow::Connected);

    NodePeer client(QStringLiteral("stomp-client.js"));
    QVERIFY2(client.start({QStringLiteral("--url"), m_broker.url()}, NodePeer::NoWait), qPrintable(client.errorString()));
    QVERIFY2(client.waitForEvent(QStringLiteral("connected")), qPrintable(client.errorString()));

    // Cyrillic as JSON escapes: the broker's content-length counts UTF-16 units.
    const QString body = QStringLiteral(
        R"({"event":"unknown","data":{"ticketTemplate":{"patternRu":"<p>\u0422\u0430\u043b\u043e\u043d A17</p>"}}})");
    QVERIFY2(client.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                             {QStringLiteral("destination"), QStringLiteral("/device/9/command")},
                             {QStringLiteral("body"), body}}),
             qPrintable(client.errorString()));

    QVERIFY(agent.log.waitFor(QStringLiteral("JSON to map:")));
    QVERIFY(agent.log.contains(QStringLiteral("Get message:")));
    const QList<SessionFixture::LogRecord> records = agent.log.all();
    bool bodySeen = false;
    bool ticketSeen = false;
    for (const SessionFixture::LogRecord &r : records) {
        if (r.text.startsWith(QLatin1String("Message body :")))
            bodySeen = r.text == QStringLiteral("Message body : %1 characters").arg(body.size());
        if (r.text.startsWith(QLatin1String("JSON to map:")))
            ticketSeen = r.text.contains(QStringLiteral("Талон A17"));
    }
    QVERIFY2(bodySeen, "the MESSAGE body reached getMessageData");
    QVERIFY2(ticketSeen, "the body was parsed as JSON, escapes decoded");
    QCOMPARE(agent.state(), MainWindow::Connected);
}

void SessionTest::survivesFiveBrokerRestarts()
{
    SessionFixture::writeCommonIni(m_broker.port(), "3");
    Agent agent;
    agent.start();
    QVERIFY2(m_broker.waitFor(subscribeTo(QStringLiteral("/device/3/command"))), qPrintable(m_broker.errorString()));
    QTRY_COMPARE(agent.state(), MainWindow::Connected);

    int fdsAfterFirst = -1;
    for (int round = 1; round <= 5; ++round) {
        const int lostBefore = agent.countChanges(textNoConnection);
        const int errorsBefore = agent.countChanges(textError);
        const int connectingBefore = agent.countChanges(textConnecting);
        m_broker.kill();
        QTRY_VERIFY_WITH_TIMEOUT(agent.countChanges(textNoConnection) > lostBefore, TestTime::scaled(5000));
        // Attempts go on while the broker is away, each refused one an error and a disconnection.
        QTRY_VERIFY_WITH_TIMEOUT(agent.countChanges(textConnecting) >= connectingBefore + 2, TestTime::scaled(5000));
        QTRY_VERIFY_WITH_TIMEOUT(agent.countChanges(textError) >= errorsBefore + 2, TestTime::scaled(5000));
        QVERIFY(agent.state() == MainWindow::NoConnection || agent.state() == MainWindow::ConnectionError
                || agent.state() == MainWindow::Connecting);

        QVERIFY2(m_broker.restart(), qPrintable(m_broker.errorString()));
        QJsonObject subscribe;
        QVERIFY2(m_broker.waitFor(subscribeTo(QStringLiteral("/device/3/command")), 5000, &subscribe),
                 qPrintable(m_broker.errorString()));
        // The id counter is never reset: one more subscription per reconnection.
        QVERIFY2(subscribe.value(QStringLiteral("id")).toString().toInt() >= round,
                 qPrintable(subscribe.value(QStringLiteral("id")).toString()));
        QTRY_COMPARE(agent.state(), MainWindow::Connected);
        QCOMPARE(agent.statusText(), textConnected);

        // Let deferred deletions of the old sockets run before counting.
        QTest::qWait(50);
        const int fds = SessionFixture::openFileDescriptors();
        if (round == 1)
            fdsAfterFirst = fds;
        else
            QVERIFY2(fds <= fdsAfterFirst + 1,
                     qPrintable(QStringLiteral("round %1: %2 open descriptors, %3 after the first restart")
                                    .arg(round).arg(fds).arg(fdsAfterFirst)));
    }

    // Each attempt follows exactly one disconnection, reconnectMs after it. (Qt reports a refused
    // attempt as a disconnection first and the error after it.)
    const int reconnectMs = SessionTimings::current().reconnectMs;
    // The agent arms its reconnect timer on the disconnection, after the last attempt or
    // connection it showed and before the "no connection" it shows a turn of the event loop
    // later (which on a busy machine may be late). Each bound is measured from the side on which
    // it cannot fail for that lag.
    qint64 settledAt = -1; // the last attempt or connection shown
    qint64 lostAt = -1;
    int lostSinceAttempt = 0;
    int attempts = 0;
    for (const SessionFixture::StatusChange &change : qAsConst(agent.changes)) {
        if (change.text == textNoConnection) {
            ++lostSinceAttempt;
            lostAt = change.atMs;
        } else if (change.text == textConnecting) {
            ++attempts;
            QCOMPARE(lostSinceAttempt, 1);
            QVERIFY(settledAt >= 0);
            const qint64 atLeast = change.atMs - settledAt;
            const qint64 atMost = change.atMs - lostAt;
            QVERIFY2(atLeast >= reconnectMs - 20 && atMost < reconnectMs + TestTime::scaled(reconnectMs),
                     qPrintable(QStringLiteral("attempt %1 ms after the last one, %2 ms after \"no connection\"")
                                    .arg(atLeast).arg(atMost)));
            lostSinceAttempt = 0;
        }
        if (change.text == textConnecting || change.text == textConnected)
            settledAt = change.atMs;
    }
    QVERIFY(attempts >= 10);
}

void SessionTest::shutdownUnsubscribes()
{
    SessionFixture::writeCommonIni(m_broker.port(), "5");
    Agent agent;
    agent.start();
    QJsonObject subscribe;
    QVERIFY2(m_broker.waitFor(subscribeTo(QStringLiteral("/device/5/command")), 5000, &subscribe),
             qPrintable(m_broker.errorString()));
    QTRY_COMPARE(agent.state(), MainWindow::Connected);

    agent.stop();
    const QJsonValue session = subscribe.value(QStringLiteral("session"));
    QJsonObject unsubscribe;
    QVERIFY2(m_broker.waitFor([&](const QJsonObject &e) {
                 return e.value(QStringLiteral("event")) == QLatin1String("unsubscribe")
                     && e.value(QStringLiteral("session")) == session;
             }, 5000, &unsubscribe),
             qPrintable(m_broker.errorString()));
    QCOMPARE(unsubscribe.value(QStringLiteral("id")), subscribe.value(QStringLiteral("id")));
    QVERIFY2(m_broker.waitFor([&](const QJsonObject &e) {
                 return e.value(QStringLiteral("event")) == QLatin1String("disconnected")
                     && e.value(QStringLiteral("session")) == session;
             }),
             qPrintable(m_broker.errorString()));
}


void SessionTest::errorLineNamesTheServer_data()
{
    QTest::addColumn<QByteArray>("common");
    QTest::addColumn<QString>("named");
    // A port nobody listens on: bound once, then let go.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QByteArray free = QByteArray::number(probe.serverPort());
    probe.close();
    QTest::newRow("port in the file") << QByteArray("serverPort=" + free + "\n") << QString("127.0.0.1:" + free);
    QTest::newRow("no port: the scheme's own")
        << QByteArray("serverPort=0\n") << QStringLiteral("127.0.0.1:80");
    QTest::newRow("no port with TLS") << QByteArray("serverPort=0\nuseSSL=true\n") << QStringLiteral("127.0.0.1:443");
}

void SessionTest::errorLineNamesTheServer()
{
    QFETCH(QByteArray, common);
    QFETCH(QString, named);
    IniFixture::writeIni("[Common]\nserverUrl=127.0.0.1\nDevID=1\nbrowserstart=false\n" + common);
    Agent agent;
    agent.start();
    QVERIFY(agent.log.waitFor(QStringLiteral("WebSocket error:"), TestTime::scaled(5000), QtInfoMsg));
    // The refused attempt had no local end; what the operator needs is where it went.
    const QString expected = QStringLiteral("WebSocket error: \"server %1: ").arg(named);
    QVERIFY2(agent.log.contains(expected, QtInfoMsg), qPrintable(expected));
}
QTEST_MAIN(SessionTest)
#include "tst_session.moc"
