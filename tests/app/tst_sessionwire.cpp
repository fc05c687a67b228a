// The agent's session seen from a scripted WebSocket server: the exact bytes of every frame, the
// CONNECT retry, ERROR frames, the subscription id counter, the leave sequence, the dead link,
// unusable addresses and a refused TLS certificate.
#include "nodepeer.h"
#include "selfsignedwss.h"
#include "sessionfixture.h"
#include "testtime.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using SessionFixture::Agent;

namespace {
const QString textNoConnection = QStringLiteral("Нет соединения");
const QString textConnecting = QStringLiteral("Попытка подключения");
const QString textConnected = QStringLiteral("Подключено к серверу");
const QString textLowQuality = QStringLiteral("Низкое качество связи");
const QString textError = QStringLiteral("Ошибка подключения");

const QByteArray connectFrame = QByteArrayLiteral("CONNECT\naccept-version:1.1,1.2\nlogin:\npasscode:\n\n\0\n");
const QString connectedFrame = QStringLiteral("CONNECTED\nversion:1.2\n\n") + QChar(0);

QByteArray bytesOf(const QJsonObject &e)
{
    return QByteArray::fromHex(e.value(QStringLiteral("hex")).toString().toLatin1());
}

QString eventOf(const QJsonObject &e)
{
    return e.value(QStringLiteral("event")).toString();
}

// A message from the agent whose bytes begin with the given command line.
auto frameStarting(const QByteArray &commandLine)
{
    return [commandLine](const QJsonObject &e) { return eventOf(e) == QLatin1String("message") && bytesOf(e).startsWith(commandLine); };
}

auto isEvent(const QString &name, int conn = 0)
{
    return [name, conn](const QJsonObject &e) {
        return eventOf(e) == name && (conn == 0 || e.value(QStringLiteral("conn")).toInt() == conn);
    };
}

int countFrames(NodePeer &server, const QByteArray &commandLine)
{
    int n = 0;
    const auto match = frameStarting(commandLine);
    for (const QJsonObject &e : server.events())
        n += match(e) ? 1 : 0;
    return n;
}

int countEvents(NodePeer &server, const QString &name)
{
    int n = 0;
    for (const QJsonObject &e : server.events())
        n += eventOf(e) == name ? 1 : 0;
    return n;
}

QByteArray subscribeFrame(int id, const QByteArray &devId)
{
    return "SUBSCRIBE\nid:" + QByteArray::number(id) + "\ndestination:/device/" + devId + "/command\n\n" + '\0' + '\n';
}

QByteArray unsubscribeFrame(int id, const QByteArray &devId)
{
    return "UNSUBSCRIBE\nid:" + QByteArray::number(id) + "\ndestination:/device/" + devId + "/command\n\n" + '\0' + '\n';
}

QJsonObject cmd(const QString &name, const QJsonObject &extra = QJsonObject())
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("cmd"), name);
    return o;
}
} // namespace

class SessionWireTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void handshakeBytes();
    void connectRepeatedUntilConnected();
    void errorFrameBeforeConnected();
    void subscriptionIdsNeverReset();
    void lateConnectedKeepsTheConnection();
    void closeCodeLogged_data();
    void closeCodeLogged();
    void closeCodeOfEarlierConnectionNotReused();
    void leaveSequence_data();
    void leaveSequence();
    void leaveWithoutSubscription();

    void pingsOnlyWhenEnabledAndSubscribed_data();
    void pingsOnlyWhenEnabledAndSubscribed();
    void deadLinkIsAbortedAndReconnected();
    void latePongsAreNoDeadLink_data();
    void latePongsAreNoDeadLink();
    void messagesKeepTheLinkAlive();

    void defaultAddress();
    void passwordNeverLogged_data();
    void passwordNeverLogged();
    void unusableAddressKeepsRetrying_data();
    void unusableAddressKeepsRetrying();
    void reconnectAfterRealInterval();
    void selfSignedCertificateIsRefused();
};

void SessionWireTest::initTestCase()
{
    IniFixture::requirePrivatePath();
}

void SessionWireTest::init()
{
    SessionFixture::useShortTimings();
    SessionTimings::current().connectAttempts = SessionTimings().connectAttempts;
}

void SessionWireTest::handshakeBytes()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();

    QJsonObject connection;
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("connection")), 5000, &connection), qPrintable(server.errorString()));
    QCOMPARE(connection.value(QStringLiteral("path")).toString(), QStringLiteral("/vorta-dev-service"));

    QJsonObject first;
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("message")), 5000, &first), qPrintable(server.errorString()));
    QCOMPARE(first.value(QStringLiteral("type")).toString(), QStringLiteral("binary"));
    QCOMPARE(bytesOf(first), connectFrame);
    QCOMPARE(bytesOf(first).size(), 51);

    QJsonObject second;
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("message")), 5000, &second), qPrintable(server.errorString()));
    QCOMPARE(second.value(QStringLiteral("type")).toString(), QStringLiteral("binary"));
    QCOMPARE(bytesOf(second), subscribeFrame(0, "7"));

    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    QCOMPARE(agent.statusText(), textConnected);
}

void SessionWireTest::connectRepeatedUntilConnected()
{
    // Room for the three CONNECT frames and the answer; giving up is tested on its own.
    SessionTimings::current().connectAttempts = 10;
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();

    for (int i = 0; i < 3; ++i) {
        QJsonObject e;
        QVERIFY2(server.waitFor(frameStarting("CONNECT\n"), 3000, &e), qPrintable(server.errorString()));
        QCOMPARE(bytesOf(e), connectFrame);
    }
    // Timed by the agent's own lines; the peer sees the frames late on a busy machine.
    QVERIFY(agent.log.waitFor(QStringLiteral("Resend CONNECT"), 3000, QtInfoMsg, 2));
    const QList<qint64> times = agent.logTimes(QStringLiteral("Send CONNECT")) + agent.logTimes(QStringLiteral("Resend CONNECT"));
    QCOMPARE(times.size(), 3);
    const int retryMs = SessionTimings::current().connectRetryMs;
    for (int i = 1; i < times.size(); ++i) {
        const qint64 gap = times.at(i) - times.at(i - 1);
        // Loose above, for loaded machines, yet below two intervals.
        QVERIFY2(gap >= retryMs - 20 && gap < retryMs + TestTime::scaled(retryMs / 2), qPrintable(QString::number(gap)));
    }
    QCOMPARE(agent.state(), MainWindow::Connecting);
    QVERIFY(agent.log.count(QStringLiteral("Resend CONNECT"), QtInfoMsg) >= 2);

    QVERIFY2(server.command(cmd(QStringLiteral("sendText"), {{QStringLiteral("data"), connectedFrame}})),
             qPrintable(server.errorString()));
    QJsonObject subscribe;
    QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n"), 3000, &subscribe), qPrintable(server.errorString()));
    QCOMPARE(bytesOf(subscribe), subscribeFrame(0, "7"));
    QTRY_COMPARE(agent.state(), MainWindow::Connected);

    // CONNECTED stopped the retry timer.
    const int connects = countFrames(server, "CONNECT\n");
    QTest::qWait(retryMs * 2 + 100);
    QCOMPARE(countFrames(server, "CONNECT\n"), connects);
}

void SessionWireTest::errorFrameBeforeConnected()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("error")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();

    QTRY_COMPARE(agent.state(), MainWindow::ConnectionError);
    QCOMPARE(agent.statusText(), textError);
    QVERIFY(agent.log.waitFor(QStringLiteral("error:"), 2000, QtInfoMsg));
    QVERIFY(agent.log.contains(QStringLiteral("connection refused"), QtInfoMsg));
    QVERIFY(agent.log.contains(QStringLiteral("message:refused"), QtDebugMsg));

    // The socket stays open and CONNECT is still repeated, up to the third; an ERROR is no
    // CONNECTED, so the connection is then given up like a silent one.
    for (int i = 0; i < 3; ++i) {
        QJsonObject e;
        QVERIFY2(server.waitFor(frameStarting("CONNECT\n"), 3000, &e), qPrintable(server.errorString()));
        QCOMPARE(e.value(QStringLiteral("conn")).toInt(), 1);
    }
    QJsonObject close;
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("close"), 1), 3000, &close), qPrintable(server.errorString()));
    QCOMPARE(close.value(QStringLiteral("code")).toInt(), 1000);
    QCOMPARE(countFrames(server, "CONNECT\n"), 3);

    // A server that answers CONNECTED on the next connection gets the subscription.
    QVERIFY2(server.command(cmd(QStringLiteral("auto"), {{QStringLiteral("mode"), QStringLiteral("connected")}})),
             qPrintable(server.errorString()));
    QJsonObject subscribe;
    QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n"), 3000, &subscribe), qPrintable(server.errorString()));
    QCOMPARE(subscribe.value(QStringLiteral("conn")).toInt(), 2);
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
}

void SessionWireTest::subscriptionIdsNeverReset()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "4");
    Agent agent;
    agent.start();

    QJsonObject e;
    QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n"), 3000, &e), qPrintable(server.errorString()));
    QCOMPARE(bytesOf(e), subscribeFrame(0, "4"));

    // A second CONNECTED on the same connection (an answer to a repeated CONNECT).
    QVERIFY2(server.command(cmd(QStringLiteral("sendText"), {{QStringLiteral("data"), connectedFrame}})),
             qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n"), 3000, &e), qPrintable(server.errorString()));
    QCOMPARE(bytesOf(e), subscribeFrame(1, "4"));

    // A reconnection goes on counting.
    QVERIFY2(server.command(cmd(QStringLiteral("drop"))), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("connection"), 2), 3000), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n"), 3000, &e), qPrintable(server.errorString()));
    QCOMPARE(e.value(QStringLiteral("conn")).toInt(), 2);
    QCOMPARE(bytesOf(e), subscribeFrame(2, "4"));
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
}

void SessionWireTest::lateConnectedKeepsTheConnection()
{
    // CONNECTED after the second CONNECT: the count starts again, nothing is given up.
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7", "ping=false\n");
    Agent agent;
    agent.start();
    QVERIFY2(server.waitFor(frameStarting("CONNECT\n"), 5000), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(frameStarting("CONNECT\n"), 3000), qPrintable(server.errorString()));
    QVERIFY2(server.command(cmd(QStringLiteral("sendText"), {{QStringLiteral("data"), connectedFrame}})),
             qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n"), 3000), qPrintable(server.errorString()));
    QTRY_COMPARE(agent.state(), int(MainWindow::Connected));
    QTest::qWait(SessionTimings::current().connectRetryMs * 4); // longer than a give-up would take
    QCOMPARE(countEvents(server, QStringLiteral("close")), 0);
    QCOMPARE(agent.log.count(QStringLiteral("connection given up")), 0);
    QCOMPARE(agent.state(), int(MainWindow::Connected));
}

void SessionWireTest::closeCodeLogged_data()
{
    QTest::addColumn<QJsonObject>("how");
    QTest::addColumn<QString>("logged"); // after "WebSocket disconnected: <address>:<port>"

    QTest::newRow("Spring's send buffer limit")
        << QJsonObject{{"cmd", "close"}, {"code", 4500}, {"reason", "send buffer size exceeded"}}
        << QStringLiteral("close code: 4500 reason: \"send buffer size exceeded\"");
    QTest::newRow("message too big for the server")
        << QJsonObject{{"cmd", "close"}, {"code", 1009}, {"reason", "too big"}}
        << QStringLiteral("close code: 1009 reason: \"too big\"");
    QTest::newRow("normal close without a reason")
        << QJsonObject{{"cmd", "close"}, {"code", 1000}, {"reason", ""}} << QStringLiteral("close code: 1000 reason: \"\"");
    // The toolkit does not accept 1012 (service restart) and answers it as a protocol error.
    QTest::newRow("service restart 1012") << QJsonObject{{"cmd", "close"}, {"code", 1012}, {"reason", "restart"}}
                                          << QStringLiteral("close code: 1002 reason: \"Invalid close code");
    QTest::newRow("TCP ends without a close frame") << QJsonObject{{"cmd", "drop"}}
                                                    << QStringLiteral("without a close frame");
}

void SessionWireTest::closeCodeLogged()
{
    QFETCH(QJsonObject, how);
    QFETCH(QString, logged);

    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7", "ping=false\n");
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), int(MainWindow::Connected));
    QVERIFY2(server.command(how), qPrintable(server.errorString()));
    QVERIFY(agent.log.waitFor(QStringLiteral("WebSocket disconnected:"), 3000, QtInfoMsg));
    QCOMPARE(agent.log.count(QStringLiteral("WebSocket disconnected:")), 1);
    QVERIFY2(agent.log.count(logged, QtInfoMsg) == 1, qPrintable(logged));
    QCOMPARE(agent.log.count(QStringLiteral("server message above the limit")), 0);
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("connection"), 2), 3000), qPrintable(server.errorString()));
}

void SessionWireTest::closeCodeOfEarlierConnectionNotReused()
{
    // The socket keeps the last close code it saw; a later connection that just ends has none.
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7", "ping=false\n");
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), int(MainWindow::Connected));
    QVERIFY2(server.command(cmd(QStringLiteral("close"), {{QStringLiteral("code"), 4500}, {QStringLiteral("reason"), QStringLiteral("full")}})),
             qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n")), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n"), 5000), qPrintable(server.errorString()));
    QTRY_COMPARE(agent.state(), int(MainWindow::Connected));
    QVERIFY2(server.command(cmd(QStringLiteral("drop"))), qPrintable(server.errorString()));
    QVERIFY(agent.log.waitFor(QStringLiteral("WebSocket disconnected:"), 3000, QtInfoMsg, 2));
    QCOMPARE(agent.log.count(QStringLiteral("close code: 4500")), 1);
    QCOMPARE(agent.log.count(QStringLiteral("without a close frame")), 1);
}

void SessionWireTest::leaveSequence_data()
{
    QTest::addColumn<int>("connectedFrames");
    QTest::addColumn<int>("unsubscribeId");

    QTest::newRow("not subscribed yet: only the close") << 0 << -1;
    QTest::newRow("subscribed once") << 1 << 0;
    QTest::newRow("subscribed twice: the last id") << 2 << 1;
}

void SessionWireTest::leaveSequence()
{
    QFETCH(int, connectedFrames);
    QFETCH(int, unsubscribeId);

    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QVERIFY2(server.waitFor(frameStarting("CONNECT\n"), 3000), qPrintable(server.errorString()));
    for (int i = 0; i < connectedFrames; ++i) {
        QVERIFY2(server.command(cmd(QStringLiteral("sendText"), {{QStringLiteral("data"), connectedFrame}})),
                 qPrintable(server.errorString()));
        QVERIFY2(server.waitFor(frameStarting("SUBSCRIBE\n"), 3000), qPrintable(server.errorString()));
    }
    if (connectedFrames > 0)
        QTRY_COMPARE(agent.state(), MainWindow::Connected);

    agent.stop();

    QJsonObject close;
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("close")), 5000, &close), qPrintable(server.errorString()));
    QCOMPARE(close.value(QStringLiteral("code")).toInt(), 1000);
    QCOMPARE(close.value(QStringLiteral("reason")).toString(), QString());

    // The UNSUBSCRIBE, if any, is the last message before the close.
    QList<QJsonObject> messages;
    for (const QJsonObject &e : server.events()) {
        if (eventOf(e) == QLatin1String("message"))
            messages << e;
    }
    QVERIFY(!messages.isEmpty());
    if (unsubscribeId < 0) {
        QCOMPARE(countFrames(server, "UNSUBSCRIBE\n"), 0);
    } else {
        QCOMPARE(countFrames(server, "UNSUBSCRIBE\n"), 1);
        QCOMPARE(bytesOf(messages.last()), unsubscribeFrame(unsubscribeId, "7"));
        QCOMPARE(messages.last().value(QStringLiteral("type")).toString(), QStringLiteral("binary"));
    }
}

void SessionWireTest::leaveWithoutSubscription()
{
    // ERROR instead of CONNECTED, then a pong the server sends unasked well after the connection
    // was made: the socket counts its round trip from then, so it is slow and the state becomes
    // low quality without any subscription.
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("error")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), MainWindow::ConnectionError);
    QTest::qWait(300); // the pong must come later than the 200 ms threshold
    QVERIFY2(server.command(cmd(QStringLiteral("pong"), {{QStringLiteral("data"), QStringLiteral("unasked")}})),
             qPrintable(server.errorString()));
    QTRY_COMPARE(agent.state(), MainWindow::LowQuality);

    agent.stop();
    QJsonObject close;
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("close")), 5000, &close), qPrintable(server.errorString()));
    QCOMPARE(close.value(QStringLiteral("code")).toInt(), 1000);
    QCOMPARE(countFrames(server, "UNSUBSCRIBE\n"), 0);
}

void SessionWireTest::pingsOnlyWhenEnabledAndSubscribed_data()
{
    QTest::addColumn<QByteArray>("iniPing");
    QTest::addColumn<bool>("noPingOption");
    QTest::addColumn<int>("connectedDelayMs");
    QTest::addColumn<bool>("pings");

    QTest::newRow("check on: pings") << QByteArray("ping=true\n") << false << 0 << true;
    QTest::newRow("ping=false in the INI file") << QByteArray("ping=false\n") << false << 0 << false;
    QTest::newRow("-noping overrides the INI file") << QByteArray("ping=true\n") << true << 0 << false;
    QTest::newRow("CONNECTED after the first ping time-out") << QByteArray("ping=true\n") << false << 400 << false;
}

void SessionWireTest::pingsOnlyWhenEnabledAndSubscribed()
{
    QFETCH(QByteArray, iniPing);
    QFETCH(bool, noPingOption);
    QFETCH(int, connectedDelayMs);
    QFETCH(bool, pings);

    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected"), QStringLiteral("--auto-delay"),
                           QString::number(connectedDelayMs)}),
             qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7", iniPing);
    QMap<QString, QVariant> commandLine;
    if (noPingOption)
        commandLine.insert(QStringLiteral("ping"), false);
    Agent agent;
    agent.start(commandLine);
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    QTest::qWait(700); // several ping periods of 100 ms in which pings would be seen
    QCOMPARE(countEvents(server, QStringLiteral("ping")) > 0, pings);
    if (pings)
        QVERIFY(countEvents(server, QStringLiteral("ping")) >= 3);
    QCOMPARE(agent.state(), MainWindow::Connected);
}

void SessionWireTest::deadLinkIsAbortedAndReconnected()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));

    // The server goes quiet but keeps TCP open, like a pulled cable behind a NAT.
    QVERIFY2(server.command(cmd(QStringLiteral("silent"))), qPrintable(server.errorString()));
    QElapsedTimer silentFor;
    silentFor.start();
    const int deadline = SessionTimings::current().deadLinkMs;
    QVERIFY(agent.log.waitFor(QStringLiteral("no pong, connection lost"), deadline + 2000, QtWarningMsg));
    QVERIFY2(silentFor.elapsed() >= deadline - 150, qPrintable(QString::number(silentFor.elapsed())));
    QJsonObject close;
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("close"), 1), 3000, &close), qPrintable(server.errorString()));
    QCOMPARE(close.value(QStringLiteral("code")).toInt(), 1006); // aborted, no close frame

    // The ordinary disconnection path: state 0, a new connection reconnectMs later.
    QVERIFY(agent.countChanges(textNoConnection) >= 1);
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("connection"), 2), 3000), qPrintable(server.errorString()));
    QVERIFY2(server.command(cmd(QStringLiteral("pongDelay"), {{QStringLiteral("ms"), 0}})), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(agent.state(), MainWindow::Connected, TestTime::scaled(3000));
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping"), 2), 3000), qPrintable(server.errorString()));
    QCOMPARE(agent.log.count(QStringLiteral("no pong, connection lost")), 1);
}

void SessionWireTest::latePongsAreNoDeadLink_data()
{
    QTest::addColumn<int>("pongDelayMs"); // -1: the server answers no ping at all
    QTest::addColumn<bool>("aborted");

    // With the short timings: low quality above 200 ms, dead link after 800 ms of silence.
    QTest::newRow("pongs 500 ms late") << 500 << false;
    QTest::newRow("a server that answers no ping") << -1 << false;
    QTest::newRow("pongs later than the dead-link time") << 1300 << true;
}

void SessionWireTest::latePongsAreNoDeadLink()
{
    QFETCH(int, pongDelayMs);
    QFETCH(bool, aborted);

    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    if (pongDelayMs >= 0) {
        // One prompt pong first, so the agent knows this server answers pings.
        QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
        QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
    }
    QVERIFY2(server.command(cmd(QStringLiteral("pongDelay"), {{QStringLiteral("ms"), pongDelayMs}})),
             qPrintable(server.errorString()));
    agent.changes.clear();

    // While a pong is late the status bar says so, before the pong arrives.
    QTRY_COMPARE_WITH_TIMEOUT(agent.statusText(), textLowQuality, TestTime::scaled(2000));
    const int deadline = SessionTimings::current().deadLinkMs;
    if (aborted) {
        QVERIFY(agent.log.waitFor(QStringLiteral("no pong, connection lost"), deadline * 3, QtWarningMsg));
        QVERIFY2(server.waitFor(isEvent(QStringLiteral("connection"), 2), 3000), qPrintable(server.errorString()));
        return;
    }
    QTest::qWait(deadline * 4); // several dead-link periods in which a false alarm would come
    QCOMPARE(agent.log.count(QStringLiteral("no pong, connection lost")), 0);
    QCOMPARE(countEvents(server, QStringLiteral("connection")), 1);
    QCOMPARE(countEvents(server, QStringLiteral("close")), 0);
    QCOMPARE(agent.state(), MainWindow::LowQuality);
    QCOMPARE(agent.log.count(QStringLiteral("server answers no pings")), pongDelayMs < 0 ? 1 : 0);
    if (pongDelayMs > 0)
        QVERIFY(countEvents(server, QStringLiteral("ping")) >= 4); // the pongs came and pings went on
}

void SessionWireTest::messagesKeepTheLinkAlive()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
    QVERIFY2(server.command(cmd(QStringLiteral("pongDelay"), {{QStringLiteral("ms"), -1}})), qPrintable(server.errorString()));

    // No pong any more, but a heart-beat every 300 ms: the server is alive.
    const int deadline = SessionTimings::current().deadLinkMs;
    QElapsedTimer for_;
    for_.start();
    while (for_.elapsed() < deadline * 3) {
        QVERIFY2(server.command(cmd(QStringLiteral("sendText"), {{QStringLiteral("data"), QStringLiteral("\n")}})),
                 qPrintable(server.errorString()));
        QTest::qWait(300); // the heart-beat period
    }
    QCOMPARE(agent.log.count(QStringLiteral("no pong, connection lost")), 0);
    // Once the heart-beats stop too, the link counts as dead.
    QVERIFY(agent.log.waitFor(QStringLiteral("no pong, connection lost"), deadline * 3, QtWarningMsg));
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("connection"), 2), 3000), qPrintable(server.errorString()));
}

void SessionWireTest::defaultAddress()
{
    // Without init the settings map is empty and every key takes its default; nothing is opened.
    MainWindow window;
    QCOMPARE(window.getServerAdres(), QStringLiteral("ws://127.0.0.1:8080/vorta-dev-service"));
    QCOMPARE(window.getSubPath(), QStringLiteral("/device/1/command"));
}

void SessionWireTest::passwordNeverLogged_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged");
    QTest::newRow("with scheme") << "ws://kiosk:s3cr3t@127.0.0.5" << "ws://kiosk:***@127.0.0.5:1/vorta-dev-service";
    QTest::newRow("without scheme") << "kiosk:s3cr3t@127.0.0.5" << "ws://kiosk:***@127.0.0.5:1/vorta-dev-service";
    QTest::newRow("user only stays") << "ws://kiosk@127.0.0.5" << "ws://kiosk@127.0.0.5:1/vorta-dev-service";
    QTest::newRow("@ in the path is no user") << "127.0.0.5/a:b@c" << "ws://127.0.0.5/a:b@c:1/vorta-dev-service";
}

void SessionWireTest::passwordNeverLogged()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    IniFixture::writeIni("[Common]\nbrowserstart=false\n");
    Agent agent;
    agent.start({{QStringLiteral("serverUrl"), url}, {QStringLiteral("serverPort"), QStringLiteral("1")}});
    agent.window->getServerAdres();
    QVERIFY2(agent.log.contains(QStringLiteral("Server adres: \"%1\"").arg(logged), QtInfoMsg), qPrintable(logged));
    QCOMPARE(agent.log.count(QStringLiteral("s3cr3t")), 0);
    // The connection itself still uses the address as given.
    QVERIFY(agent.window->serverUrl().contains(url.section(QLatin1Char('@'), 0, 0).section(QLatin1String("://"), -1)));
}

void SessionWireTest::unusableAddressKeepsRetrying_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("logDebug");

    // The first two fail inside the socket's open, before any connection exists.
    QTest::newRow("unknown scheme") << "http://127.0.0.1" << "0" << "Unsupported WebSocket scheme" << true;
    QTest::newRow("port out of range") << "127.0.0.1" << "70000" << "Invalid URL" << true;
    QTest::newRow("closed port") << "127.0.0.1" << "1" << "Connection refused" << true;
    // The reason reaches the log without debug lines too.
    QTest::newRow("unknown scheme, debug off") << "http://127.0.0.1" << "0" << "Unsupported WebSocket scheme" << false;
    QTest::newRow("port out of range, debug off") << "127.0.0.1" << "70000" << "Invalid URL" << false;
}

void SessionWireTest::unusableAddressKeepsRetrying()
{
    QFETCH(QString, url);
    QFETCH(QString, port);
    QFETCH(QString, errorText);
    QFETCH(bool, logDebug);

    IniFixture::writeIni(QByteArray("[Common]\nbrowserstart=false\n[Log]\nlogDebug=") + (logDebug ? "true" : "false")
                         + "\n");
    Agent agent;
    agent.start({{QStringLiteral("serverUrl"), url}, {QStringLiteral("serverPort"), port}});
    // Every attempt ends in an error and a disconnection, and the next one follows.
    QTRY_VERIFY_WITH_TIMEOUT(agent.countChanges(textConnecting) >= 3, TestTime::scaled(3000));
    QVERIFY(agent.countChanges(textError) >= 3);
    QVERIFY(agent.countChanges(textNoConnection) >= 3);
    // Error first, then the disconnection: "no connection" is what the wait shows.
    for (int i = 0; i + 1 < agent.changes.size(); ++i) {
        const QString now = agent.changes.at(i).text;
        const QString next = agent.changes.at(i + 1).text;
        if (now == textError)
            QCOMPARE(next, textNoConnection);
        if (now == textConnecting)
            QCOMPARE(next, textError);
    }
    // The disconnection after an error may still be on its way: wait for it, not for a time.
    QTRY_VERIFY_WITH_TIMEOUT(agent.statusText() != textError, TestTime::scaled(2000));
    if (agent.statusText() != textConnecting)
        QCOMPARE(agent.statusText(), textNoConnection);
    // Rejected before a socket exists, the error is still known by the signal: an info line with its text.
    QVERIFY(agent.log.count(QStringLiteral("WebSocket error:")) >= 3);
    QVERIFY(agent.log.count(errorText, QtInfoMsg) >= 3);
    QCOMPARE(agent.log.count(QStringLiteral("nknown socket error")), 0);
    QCOMPARE(agent.countChanges(textConnected), 0);
}

void SessionWireTest::reconnectAfterRealInterval()
{
    SessionTimings::current() = SessionTimings();
    IniFixture::writeIni("[Common]\nbrowserstart=false\n");
    Agent agent;
    agent.start({{QStringLiteral("serverUrl"), QStringLiteral("127.0.0.1")}, {QStringLiteral("serverPort"), QStringLiteral("1")}});
    QTRY_VERIFY_WITH_TIMEOUT(agent.countChanges(textConnecting) >= 1, TestTime::scaled(5000));
    qint64 lostAt = -1;
    for (const SessionFixture::StatusChange &c : qAsConst(agent.changes)) {
        if (c.text == textNoConnection && lostAt < 0)
            lostAt = c.atMs;
    }
    QVERIFY(lostAt >= 0);
    const qint64 gap = agent.changes.last().atMs - lostAt;
    // A precise timer never fires early.
    QVERIFY2(gap >= 2995 && gap <= 3400, qPrintable(QString::number(gap)));
}

void SessionWireTest::selfSignedCertificateIsRefused()
{
    SelfSignedWss server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const quint16 port = server.port();

    IniFixture::writeIni("[Common]\nbrowserstart=false\n");
    Agent agent;
    agent.start({{QStringLiteral("serverUrl"), QStringLiteral("127.0.0.1")},
                 {QStringLiteral("serverPort"), QString::number(port)},
                 {QStringLiteral("useSSL"), true}});
    QCOMPARE(agent.window->serverUrl(), QStringLiteral("wss://127.0.0.1:%1/vorta-dev-service").arg(port));

    // The agent refuses the certificate and goes on trying.
    QTRY_VERIFY_WITH_TIMEOUT(agent.countChanges(textConnecting) >= 3, TestTime::scaled(5000));
    QVERIFY(agent.countChanges(textError) >= 3);
    QCOMPARE(agent.countChanges(textConnected), 0);
    QVERIFY(!agent.log.contains(QStringLiteral("WebSocket connected:")));
    const QByteArray out = server.output();
    QVERIFY2(out.count("TLSERROR") >= 2, out.constData());
    QVERIFY2(!out.contains("UPGRADE"), out.constData());

    agent.stop();
}

QTEST_MAIN(SessionWireTest)
#include "tst_sessionwire.moc"
