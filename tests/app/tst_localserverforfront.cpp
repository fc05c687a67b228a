// The echo server against real QWebSocket clients on the loopback interface.
#include "echoburst.h"
#include "localserverforfront.h"
#include "logclock.h"
#include "nodepeer.h"
#include "privatenetwork.h"
#include "rawechoclient.h"
#include "testtime.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

namespace {

QStringList g_debugLines;
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

// Collects the debug lines and the warnings, and passes the rest (and the warnings) on.
// Each test runs in a minute of its own on the log's clock, so the lines one test logs do not use
// up what the next may log of the same kind before it is only counted.
QDateTime g_logNow;
QDateTime logNow()
{
    return g_logNow;
}

void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        g_debugLines << message;
        return;
    }
    if (type == QtWarningMsg)
        g_warnings << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

int warningsWith(const QString &needle)
{
    int count = 0;
    for (const QString &line : qAsConst(g_warnings))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

QStringList linesStartingWith(const QString &prefix)
{
    QStringList found;
    for (const QString &line : qAsConst(g_debugLines)) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

struct Client
{
    explicit Client(const QString &origin = QString())
        : socket(new QWebSocket(origin)),
          texts(socket.get(), &QWebSocket::textMessageReceived),
          binaries(socket.get(), &QWebSocket::binaryMessageReceived),
          connected(socket.get(), &QWebSocket::connected),
          disconnected(socket.get(), &QWebSocket::disconnected)
    {
    }
    std::unique_ptr<QWebSocket> socket;
    QSignalSpy texts;
    QSignalSpy binaries;
    QSignalSpy connected;
    QSignalSpy disconnected;

    QStringList textsReceived() const
    {
        QStringList all;
        for (const QList<QVariant> &args : texts)
            all << args.at(0).toString();
        return all;
    }
};

// The server's own side of each accepted connection.
QList<QWebSocket *> serverSockets(const LocalServerForFront &server)
{
    return server.findChildren<QWebSocket *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

class TestLocalServerForFront : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listensOnLoopbackWithItsName();
    void echoesEachMessageAsItCame_data();
    void echoesEachMessageAsItCame();
    void twoClientsHearOnlyTheirOwnMessages();
    void clientLeavesTheListWhenItDisconnects();
    void closingTheServerReleasesEverySocketOnce();
    void acceptsPagesOfAnyOrigin_data();
    void acceptsPagesOfAnyOrigin();
    void otherAddressesCannotConnect_data();
    void otherAddressesCannotConnect();
    void secondInstanceOnTakenPortRunsWithoutListening();
    void listensOnDefaultPortWhenFree();
    void oversizedMessageClosesOnlyThatConnection_data();
    void oversizedMessageClosesOnlyThatConnection();
    void logsEachStepOfAConnection();
    void readingClientGetsEveryEchoOfABurst_data();
    void readingClientGetsEveryEchoOfABurst();
    void clientThatNeverReadsIsCutOff();
    void stalledEchoesAreCutAbove4MiBAfterOneSecond();
    void clientsBeyondTheLimitAreRefused();
    void echoesOfAllClientsTogetherAreBounded();
    void pongsToClientsThatDoNotReadAreBounded_data();
    void pongsToClientsThatDoNotReadAreBounded();
    void unfinishedHandshakeIsClosed_data();
    void unfinishedHandshakeIsClosed();
    void handshakeTimeoutDefault();

private:
    static bool connectTo(Client &client, const QUrl &url);
};

bool TestLocalServerForFront::connectTo(Client &client, const QUrl &url)
{
    client.socket->open(url);
    return client.connected.wait(5000) || client.connected.count() == 1;
}

void TestLocalServerForFront::initTestCase()
{
    // Windows of the tests beside this one take port 45454 of the machine's network whenever it
    // is free, between this test's check that it is free and its own server.
    TestNetwork::usePrivateNetwork();
    g_previousHandler = qInstallMessageHandler(captureMessages);
}

void TestLocalServerForFront::init()
{
    g_logNow = QDateTime::currentDateTime().addSecs(g_logNow.isValid() ? QDateTime::currentDateTime().secsTo(g_logNow) + 3600 : 0);
    LogClock::setNowFunction(&logNow);
    g_debugLines.clear();
    g_warnings.clear();
}

void TestLocalServerForFront::listensOnLoopbackWithItsName()
{
    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());
    QVERIFY(server.port() != 0);
    QCOMPARE(server.serverUrl(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.port())));

    // The handshake answer names the server.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(raw.waitForConnected(5000));
    raw.write("GET /any/path HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Upgrade: websocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += raw.readAll()).contains("\r\n\r\n"), TestTime::scaled(5000));
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
    QVERIFY2(answer.contains("\r\nServer: Echo Server\r\n"), answer.constData());
}

void TestLocalServerForFront::echoesEachMessageAsItCame_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("text ping") << false << QByteArray("ping");
    QTest::newRow("text Cyrillic") << false << QStringLiteral("Привет, киоск").toUtf8();
    QTest::newRow("text JSON") << false << QByteArray(R"({"event":"hello","data":[1,2]})");
    QTest::newRow("empty text") << false << QByteArray();
    QTest::newRow("bytes with NUL and 0xff") << true << QByteArray("\x00\x01\xfe\xff""abc", 7);
    QTest::newRow("bytes that look like text") << true << QByteArray("ping");
    QTest::newRow("empty bytes") << true << QByteArray();
}

void TestLocalServerForFront::echoesEachMessageAsItCame()
{
    QFETCH(bool, binary);
    QFETCH(QByteArray, payload);

    LocalServerForFront server(nullptr, 0);
    Client client;
    QVERIFY(connectTo(client, server.serverUrl()));

    if (binary) {
        client.socket->sendBinaryMessage(payload);
        QTRY_COMPARE(client.binaries.count(), 1);
        QCOMPARE(client.binaries.at(0).at(0).toByteArray(), payload);
        QCOMPARE(client.texts.count(), 0);
    } else {
        const QString text = QString::fromUtf8(payload);
        client.socket->sendTextMessage(text);
        QTRY_COMPARE(client.texts.count(), 1);
        QCOMPARE(client.texts.at(0).at(0).toString(), text);
        QCOMPARE(client.binaries.count(), 0);
    }
}

void TestLocalServerForFront::twoClientsHearOnlyTheirOwnMessages()
{
    LocalServerForFront server(nullptr, 0);
    Client a;
    Client b;
    QVERIFY(connectTo(a, server.serverUrl()));
    QVERIFY(connectTo(b, server.serverUrl()));
    QTRY_COMPARE(server.clientCount(), 2);

    const QStringList fromA{"a1", "a2", "a3"};
    const QStringList fromB{"b1", "b2"};
    for (int i = 0; i < 3; ++i) {
        a.socket->sendTextMessage(fromA.value(i));
        if (i < fromB.size())
            b.socket->sendTextMessage(fromB.at(i));
    }
    a.socket->sendBinaryMessage("A-bytes");
    b.socket->sendBinaryMessage("B-bytes");
    // Each client ends with one more round trip, so anything wrongly sent its way earlier
    // has arrived by the time its last echo does.
    a.socket->sendTextMessage("a-last");
    b.socket->sendTextMessage("b-last");

    QTRY_VERIFY(a.textsReceived().contains("a-last"));
    QTRY_VERIFY(b.textsReceived().contains("b-last"));
    QCOMPARE(a.textsReceived(), fromA + QStringList{"a-last"});
    QCOMPARE(b.textsReceived(), fromB + QStringList{"b-last"});
    QCOMPARE(a.binaries.count(), 1);
    QCOMPARE(a.binaries.at(0).at(0).toByteArray(), QByteArray("A-bytes"));
    QCOMPARE(b.binaries.count(), 1);
    QCOMPARE(b.binaries.at(0).at(0).toByteArray(), QByteArray("B-bytes"));
}

void TestLocalServerForFront::clientLeavesTheListWhenItDisconnects()
{
    LocalServerForFront server(nullptr, 0);
    QCOMPARE(server.clientCount(), 0);
    Client a;
    Client b;
    QVERIFY(connectTo(a, server.serverUrl()));
    QVERIFY(connectTo(b, server.serverUrl()));
    QTRY_COMPARE(server.clientCount(), 2);
    QTRY_COMPARE(serverSockets(server).size(), 2);

    QList<QPointer<QWebSocket>> sides;
    for (QWebSocket *s : serverSockets(server))
        sides << s;

    a.socket->close();
    QTRY_COMPARE(server.clientCount(), 1);
    // The server's side of the gone connection is released, the other one stays.
    QTRY_COMPARE(serverSockets(server).size(), 1);
    QCOMPARE(std::count_if(sides.cbegin(), sides.cend(), [](const QPointer<QWebSocket> &p) {
                 return p.isNull();
             }), 1);

    // The remaining client is still served.
    b.socket->sendTextMessage("still here");
    QTRY_COMPARE(b.texts.count(), 1);

    b.socket->abort();
    QTRY_COMPARE(server.clientCount(), 0);
    QTRY_VERIFY(serverSockets(server).isEmpty());
}

void TestLocalServerForFront::closingTheServerReleasesEverySocketOnce()
{
    auto server = std::make_unique<LocalServerForFront>(nullptr, 0);
    Client a;
    Client b;
    QVERIFY(connectTo(a, server->serverUrl()));
    QVERIFY(connectTo(b, server->serverUrl()));
    QTRY_COMPARE(server->clientCount(), 2);

    QList<QPointer<QWebSocket>> sides;
    for (QWebSocket *s : serverSockets(*server))
        sides << s;
    QCOMPARE(sides.size(), 2);

    auto *ws = server->findChild<QWebSocketServer *>();
    QVERIFY(ws);
    // Connected after the server's own handler, so this runs right after it: one side then
    // reports its own disconnection while already handed over for release. It must not be
    // released a second time, nor come back into the list.
    int clientsWhenClosed = -1;
    connect(ws, &QWebSocketServer::closed, this, [&] {
        clientsWhenClosed = server->clientCount();
        if (sides.at(0))
            sides.at(0)->abort();
    });
    ws->close();
    QTRY_COMPARE(clientsWhenClosed, 0);

    QTRY_VERIFY(sides.at(0).isNull() && sides.at(1).isNull());
    QTRY_COMPARE(a.disconnected.count(), 1);
    QTRY_COMPARE(b.disconnected.count(), 1);
    QCOMPARE(server->clientCount(), 0);

    // Destroying it afterwards touches none of the released sockets.
    server.reset();
}

void TestLocalServerForFront::acceptsPagesOfAnyOrigin_data()
{
    QTest::addColumn<QString>("origin");

    QTest::newRow("no Origin header") << QString();
    QTest::newRow("page opened from a file") << QStringLiteral("null");
    QTest::newRow("page from 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080");
    QTest::newRow("page from localhost") << QStringLiteral("http://localhost");
    QTest::newRow("page from the queue server") << QStringLiteral("https://queue.example.org");
}

void TestLocalServerForFront::acceptsPagesOfAnyOrigin()
{
    QFETCH(QString, origin);

    LocalServerForFront server(nullptr, 0);
    Client client(origin);
    QVERIFY(connectTo(client, server.serverUrl()));
    client.socket->sendTextMessage("hello");
    QTRY_COMPARE(client.texts.count(), 1);

    const QStringList lines = linesStartingWith("onOriginAuthenticationRequired");
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0), QStringLiteral("onOriginAuthenticationRequired \"%1\" true").arg(origin));
}

void TestLocalServerForFront::otherAddressesCannotConnect_data()
{
    QTest::addColumn<QString>("host");

    QTest::newRow("another loopback address") << QStringLiteral("127.0.0.2");
    QTest::newRow("IPv6 loopback") << QStringLiteral("[::1]");
}

void TestLocalServerForFront::otherAddressesCannotConnect()
{
    QFETCH(QString, host);

    LocalServerForFront server(nullptr, 0);
    Client client;
    QSignalSpy errors(client.socket.get(),
                      QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
    client.socket->open(QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(server.port())));
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, TestTime::scaled(5000));
    QCOMPARE(client.connected.count(), 0);
    QCOMPARE(server.clientCount(), 0);
    if (host == QLatin1String("127.0.0.2")) {
        QCOMPARE(errors.at(0).at(0).value<QAbstractSocket::SocketError>(),
                 QAbstractSocket::ConnectionRefusedError);
    }
}

void TestLocalServerForFront::secondInstanceOnTakenPortRunsWithoutListening()
{
    LocalServerForFront first(nullptr, 0);
    QVERIFY(first.isListening());
    g_debugLines.clear();

    LocalServerForFront second(nullptr, first.port());
    QVERIFY(!second.isListening());
    QVERIFY(second.serverUrl().isEmpty());
    // Only the empty URL is logged for the second one.
    QCOMPARE(g_debugLines, QStringList{QStringLiteral("Server URL:  QUrl(\"\")")});

    // The first one keeps serving the port.
    Client client;
    QVERIFY(connectTo(client, first.serverUrl()));
    client.socket->sendTextMessage("ping");
    QTRY_COMPARE(client.texts.count(), 1);
    QCOMPARE(first.clientCount(), 1);
    QCOMPARE(second.clientCount(), 0);
}

void TestLocalServerForFront::listensOnDefaultPortWhenFree()
{
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, LocalServerForFront::DefaultPort))
            QSKIP("port 45454 is taken on this machine; the other tests use free ports");
    }
    LocalServerForFront server;
    QVERIFY(server.isListening());
    QCOMPARE(server.port(), quint16(45454));
    QCOMPARE(server.serverUrl(), QUrl("ws://127.0.0.1:45454"));
    QVERIFY(g_debugLines.contains("Echoserver listening on port 45454"));

    Client client;
    QVERIFY(connectTo(client, QUrl("ws://127.0.0.1:45454/front")));
    client.socket->sendTextMessage("ping");
    QTRY_COMPARE(client.texts.count(), 1);
    QCOMPARE(client.texts.at(0).at(0).toString(), QStringLiteral("ping"));
}

void TestLocalServerForFront::oversizedMessageClosesOnlyThatConnection_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("echoed");

    // The figure docs/limits.md states, written out so that a change of it fails here.
    const int limit = 1024 * 1024;
    QTest::newRow("bytes at the limit") << true << limit << true;
    QTest::newRow("bytes over the limit") << true << limit + 1 << false;
    QTest::newRow("text at the limit") << false << limit << true;
    QTest::newRow("text over the limit") << false << limit + 1 << false;
}

void TestLocalServerForFront::oversizedMessageClosesOnlyThatConnection()
{
    QFETCH(bool, binary);
    QFETCH(int, size);
    QFETCH(bool, echoed);

    LocalServerForFront server(nullptr, 0);
    Client big;
    Client other;
    QVERIFY(connectTo(big, server.serverUrl()));
    QVERIFY(connectTo(other, server.serverUrl()));

    const QByteArray payload(size, 'x');
    if (binary)
        big.socket->sendBinaryMessage(payload);
    else
        big.socket->sendTextMessage(QString::fromLatin1(payload));

    if (echoed) {
        QTRY_COMPARE_WITH_TIMEOUT(big.texts.count() + big.binaries.count(), 1, TestTime::scaled(10000));
        const QByteArray back = binary ? big.binaries.at(0).at(0).toByteArray()
                                       : big.texts.at(0).at(0).toString().toLatin1();
        QCOMPARE(back.size(), size);
        QCOMPARE(big.disconnected.count(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(big.disconnected.count(), 1, TestTime::scaled(10000));
        QCOMPARE(big.socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QCOMPARE(big.texts.count() + big.binaries.count(), 0);
        QTRY_COMPARE(server.clientCount(), 1);
    }

    other.socket->sendTextMessage("small");
    QTRY_COMPARE(other.texts.count(), 1);
}

void TestLocalServerForFront::logsEachStepOfAConnection()
{
    auto server = std::make_unique<LocalServerForFront>(nullptr, 0);
    const quint16 port = server->port();
    QCOMPARE(g_debugLines,
             (QStringList{QStringLiteral("Echoserver listening on port %1").arg(port),
                          QStringLiteral("Server URL:  QUrl(\"ws://127.0.0.1:%1\")").arg(port)}));

    Client client(QStringLiteral("http://127.0.0.1:8080"));
    QVERIFY(connectTo(client, server->serverUrl()));
    client.socket->sendTextMessage("ping");
    QTRY_COMPARE(client.texts.count(), 1);
    client.socket->sendBinaryMessage(QByteArray("\x01z", 2));
    QTRY_COMPARE(client.binaries.count(), 1);
    // A large message is logged by its size alone.
    client.socket->sendTextMessage(QString(100000, QLatin1Char('y')));
    QTRY_COMPARE(client.texts.count(), 2);
    QTRY_COMPARE(serverSockets(*server).size(), 1);
    QString side;
    QDebug(&side) << serverSockets(*server).at(0);
    client.socket->close();
    QTRY_COMPARE(server->clientCount(), 0);

    QCOMPARE(g_debugLines.mid(2),
             (QStringList{
                 QStringLiteral("onOriginAuthenticationRequired \"http://127.0.0.1:8080\" true"),
                 QStringLiteral("Server new connect"),
                 QStringLiteral("Message received: 4 characters"),
                 QStringLiteral("Binary Message received: 2 bytes"),
                 QStringLiteral("Message received: 100000 characters"),
                 QStringLiteral("socketDisconnected: ") + side.trimmed()}));

    // Closing the server logs nothing and releases nothing twice.
    g_debugLines.clear();
    server.reset();
    QVERIFY(g_debugLines.isEmpty());
}


void TestLocalServerForFront::readingClientGetsEveryEchoOfABurst_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("binary");

    QTest::newRow("10 x 1 MB text") << 10 << 1000000 << false;
    QTest::newRow("10 x 1 MB binary") << 10 << 1000000 << true;
    QTest::newRow("500 x 10 kB text") << 500 << 10000 << false;
    QTest::newRow("500 x 10 kB binary") << 500 << 10000 << true;
}

void TestLocalServerForFront::readingClientGetsEveryEchoOfABurst()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(bool, binary);

    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());
    NodePeer client(QStringLiteral("echo-burst.js"));
    QJsonObject result;
    QVERIFY2(EchoBurst::run(client, server.port(), count, size, binary, &result), qPrintable(client.errorString()));
    QCOMPARE(result.value(QStringLiteral("event")).toString(), QStringLiteral("done"));
    QCOMPARE(result.value(QStringLiteral("echoes")).toInt(), count);
    QCOMPARE(result.value(QStringLiteral("bytes")).toDouble(), double(count) * size);
    QVERIFY(result.value(QStringLiteral("intact")).toBool());
    QCOMPARE(server.clientCount(), 1);
}

void TestLocalServerForFront::clientThatNeverReadsIsCutOff()
{
    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());
    RawEchoClient hog;
    QVERIFY2(hog.open(server.port()), qPrintable(hog.errorString()));
    QTRY_COMPARE(server.clientCount(), 1);

    // One frame of 100 kB every 20 ms at most (5 MB a second): within one stall interval the
    // backlog grows by less than the hard limit, so only the stall check can find this client out.
    const QByteArray frame = RawEchoClient::binaryFrame(100000, 'x');
    QElapsedTimer timer;
    timer.start();
    while (server.clientCount() == 1 && !timer.hasExpired(TestTime::scaled(20000))) {
        if (hog.unsent() < 1024 * 1024)
            hog.send(frame);
        QTest::qWait(20); // a client sending at its own pace
    }
    QCOMPARE(server.clientCount(), 0);
    QVERIFY2(timer.elapsed() < TestTime::scaled(15000), qPrintable(QString::number(timer.elapsed())));
    QVERIFY(hog.waitUntilCut());
    QCOMPARE(warningsWith(QStringLiteral("it does not read its echoes")), 1);
}

// A client that never reads, with its echoes pending just below 4 MiB and then just above: below,
// it keeps its connection however long nothing moves; above, it is cut off one second after.
void TestLocalServerForFront::stalledEchoesAreCutAbove4MiBAfterOneSecond()
{
    // The figures docs/limits.md states, written out so that a change of them fails here.
    const qint64 limit = 4 * 1024 * 1024;
    const int stallMs = 1000;
    const qint64 step = 100000;

    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());
    RawEchoClient hog;
    QVERIFY2(hog.open(server.port()), qPrintable(hog.errorString()));
    QTRY_COMPARE(server.clientCount(), 1);

    // One frame at a time until what the kernel cannot take stays within one step below the
    // limit. While the kernel still takes the echoes nothing counts them: a pause lets the endpoint
    // read each frame; once they stay pending, each one is seen to arrive before the next is sent.
    const QByteArray frame = RawEchoClient::binaryFrame(step);
    QElapsedTimer filling;
    filling.start();
    while (server.pendingEchoBytes() <= limit - step - 16) {
        QVERIFY2(!filling.hasExpired(TestTime::scaled(30000)), qPrintable(QString::number(server.pendingEchoBytes())));
        const qint64 before = server.pendingEchoBytes();
        hog.send(frame);
        QTRY_COMPARE_WITH_TIMEOUT(hog.unsent(), qint64(0), TestTime::scaled(5000));
        if (before == 0)
            QTest::qWait(20); // see above
        else
            QTRY_VERIFY_WITH_TIMEOUT(server.pendingEchoBytes() > before, TestTime::scaled(5000));
    }
    // Settled: nothing more arrives.
    for (qint64 last = -1; last != server.pendingEchoBytes();) {
        last = server.pendingEchoBytes();
        QTest::qWait(200);
    }
    const qint64 below = server.pendingEchoBytes();
    QVERIFY2(below <= limit, qPrintable(QString::number(below)));
    QTest::qWait(2 * stallMs + 200); // nothing moves: below the limit that is no reason to cut it
    QCOMPARE(server.clientCount(), 1);
    QCOMPARE(server.pendingEchoBytes(), below);

    // One step more passes the limit: cut off a second later, not before.
    QElapsedTimer sincePassed;
    hog.send(frame);
    QTRY_VERIFY_WITH_TIMEOUT(server.pendingEchoBytes() > limit || server.clientCount() == 0, TestTime::scaled(5000));
    sincePassed.start();
    QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 0, TestTime::scaled(stallMs + 1500));
    QVERIFY2(sincePassed.elapsed() >= stallMs - 5, qPrintable(QString::number(sincePassed.elapsed())));
    QVERIFY2(sincePassed.elapsed() <= TestTime::scaled(stallMs + 500), qPrintable(QString::number(sincePassed.elapsed())));
    const QStringList cut = g_warnings.filter(QStringLiteral("Front client closed, it does not read its echoes: "));
    QCOMPARE(cut.size(), 1);
    static const QRegularExpression pendingForIt(QStringLiteral("echoes: (\\d+) bytes pending for it"));
    const qint64 atCut = pendingForIt.match(cut.first()).captured(1).toLongLong();
    QVERIFY2(atCut > limit && atCut <= below + step + 10, qPrintable(cut.first()));
}

void TestLocalServerForFront::clientsBeyondTheLimitAreRefused()
{
    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());
    const QUrl url = server.serverUrl();
    // The figure docs/limits.md states, written out so that a change of it fails here.
    const int limit = 64;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < limit; ++i) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(connectTo(*clients.back(), url));
    }
    QTRY_COMPARE(server.clientCount(), limit);

    // Two more: each is closed after the handshake, told why.
    for (int i = 0; i < 2; ++i) {
        Client extra;
        QVERIFY(connectTo(extra, url));
        QTRY_COMPARE_WITH_TIMEOUT(extra.disconnected.count(), 1, TestTime::scaled(5000));
        QCOMPARE(extra.socket->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(extra.socket->closeReason(), QStringLiteral("too many clients"));
    }
    QCOMPARE(server.clientCount(), limit);
    // One warning for both, within the log interval.
    QCOMPARE(warningsWith(QStringLiteral("Front client refused")), 1);
    QCOMPARE(warningsWith(QStringLiteral("Front client refused: 64 clients connected already (1 refused since the last such line)")), 1);

    // The clients already there are served as before.
    clients.front()->socket->sendTextMessage(QStringLiteral("first"));
    clients.back()->socket->sendTextMessage(QStringLiteral("last"));
    QTRY_COMPARE(clients.front()->textsReceived(), QStringList{QStringLiteral("first")});
    QTRY_COMPARE(clients.back()->textsReceived(), QStringList{QStringLiteral("last")});

    // A place that becomes free is taken again.
    clients.front()->socket->close();
    QTRY_COMPARE(server.clientCount(), limit - 1);
    Client late;
    QVERIFY(connectTo(late, url));
    late.socket->sendTextMessage(QStringLiteral("late"));
    QTRY_COMPARE(late.textsReceived(), QStringList{QStringLiteral("late")});
    QCOMPARE(late.disconnected.count(), 0);
    QCOMPARE(server.clientCount(), limit);
}

void TestLocalServerForFront::echoesOfAllClientsTogetherAreBounded()
{
    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());
    // Eight clients that never read, each sending 12 MB: below the one-client hard limit, and
    // fast enough that the stall check has not run yet, so only the bound on all of them
    // together can hold the endpoint's memory.
    const int hogs = 8;
    const QByteArray frame = RawEchoClient::binaryFrame(500000);
    std::vector<std::unique_ptr<RawEchoClient>> clients;
    for (int i = 0; i < hogs; ++i) {
        clients.push_back(std::make_unique<RawEchoClient>());
        QVERIFY2(clients.back()->open(server.port()), qPrintable(clients.back()->errorString()));
        for (int f = 0; f < 24; ++f)
            clients.back()->send(frame);
    }
    qint64 most = 0;
    QElapsedTimer timer;
    timer.start();
    const auto busy = [&] {
        for (const auto &c : clients) {
            if (c->isConnected() && c->unsent() > 0)
                return true;
        }
        return false;
    };
    while (busy() && !timer.hasExpired(TestTime::scaled(30000))) {
        QTest::qWait(1);
        most = qMax(most, server.pendingEchoBytes());
    }
    QTest::qWait(50); // the frames the server read last
    most = qMax(most, server.pendingEchoBytes());
    qInfo("at most %lld bytes pending over %d clients", most, hogs);
    // After each echo the total is brought back under the limit.
    QVERIFY2(most <= LocalServerForFront::MaxTotalPendingSize,
             qPrintable(QStringLiteral("%1 bytes pending").arg(most)));
    QVERIFY(warningsWith(QStringLiteral("the bytes waiting for all clients together would pass the limit of 33554432 bytes")) >= 1);
    QVERIFY(server.clientCount() < hogs);

    // Whoever is still there or comes now is served.
    Client reader;
    QVERIFY(connectTo(reader, server.serverUrl()));
    reader.socket->sendTextMessage(QStringLiteral("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(reader.textsReceived(), QStringList{QStringLiteral("still here")}, TestTime::scaled(5000));
}

void TestLocalServerForFront::pongsToClientsThatDoNotReadAreBounded_data()
{
    QTest::addColumn<int>("hogs");
    QTest::addColumn<int>("echoSize"); // a binary message of this size after every 100 pings; 0: pings only
    QTest::addColumn<QString>("warning");
    QTest::addColumn<qint64>("limit");

    const QString one = QStringLiteral("the bytes waiting for it would pass the limit of 16777216 bytes");
    const QString all = QStringLiteral("the bytes waiting for all clients together would pass the limit of 33554432 bytes");
    QTest::newRow("one client, pings of 125 bytes") << 1 << 0 << one << LocalServerForFront::MaxBacklogSize;
    QTest::newRow("one client, pings between echoes") << 1 << 20000 << one << LocalServerForFront::MaxBacklogSize;
    QTest::newRow("three clients, pings of 125 bytes") << 3 << 0 << all << LocalServerForFront::MaxTotalPendingSize;
}

void TestLocalServerForFront::pongsToClientsThatDoNotReadAreBounded()
{
    QFETCH(int, hogs);
    QFETCH(int, echoSize);
    QFETCH(QString, warning);
    QFETCH(qint64, limit);

    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());
    std::vector<std::unique_ptr<RawEchoClient>> clients;
    for (int i = 0; i < hogs; ++i) {
        clients.push_back(std::make_unique<RawEchoClient>());
        QVERIFY2(clients.back()->open(server.port()), qPrintable(clients.back()->errorString()));
    }
    QTRY_COMPARE(server.clientCount(), hogs);

    // Pings the server answers by itself, paced by what the kernel takes; each client sends up
    // to 64 MB of them, four times the limit for one.
    const QByteArray ping = RawEchoClient::pingFrame(125);
    const QByteArray echo = RawEchoClient::binaryFrame(echoSize);
    std::vector<qint64> sent(size_t(hogs), 0);
    qint64 most = 0;
    QElapsedTimer timer;
    timer.start();
    while (server.clientCount() == hogs && !timer.hasExpired(TestTime::scaled(60000))) {
        bool sending = false;
        for (int i = 0; i < hogs; ++i) {
            RawEchoClient &hog = *clients[size_t(i)];
            for (int n = 0; hog.isConnected() && hog.unsent() < 256 * 1024 && sent[size_t(i)] < 64 * 1000 * 1000; ++n) {
                const QByteArray &frame = (echoSize > 0 && n % 100 == 99) ? echo : ping;
                hog.send(frame);
                sent[size_t(i)] += frame.size();
            }
            sending = sending || sent[size_t(i)] < 64 * 1000 * 1000;
        }
        QTest::qWait(1);
        most = qMax(most, server.pendingEchoBytes());
        if (!sending)
            break;
    }
    QTest::qWait(50); // the frames the server read last
    most = qMax(most, server.pendingEchoBytes());
    qInfo("at most %lld bytes pending for %d clients, after %lld ms", most, hogs, timer.elapsed());
    QVERIFY2(server.clientCount() < hogs, "no client that does not read was closed");
    QVERIFY2(most <= limit, qPrintable(QStringLiteral("%1 bytes pending").arg(most)));
    // Once for each client closed, and nothing else closed them.
    QCOMPARE(warningsWith(warning), hogs - server.clientCount());
    QCOMPARE(warningsWith(QStringLiteral("Front client closed")), hogs - server.clientCount());

    Client reader;
    QVERIFY(connectTo(reader, server.serverUrl()));
    reader.socket->sendTextMessage(QStringLiteral("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(reader.textsReceived(), QStringList{QStringLiteral("still here")}, TestTime::scaled(5000));
}

void TestLocalServerForFront::unfinishedHandshakeIsClosed_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing sent") << QByteArray();
    QTest::newRow("a request without its end") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
}

void TestLocalServerForFront::unfinishedHandshakeIsClosed()
{
    QFETCH(QByteArray, sent);

    const int timeoutMs = 300;
    LocalServerForFront server(nullptr, 0, timeoutMs);
    QVERIFY(server.isListening());
    QTcpSocket silent;
    QSignalSpy closed(&silent, &QTcpSocket::disconnected);
    QElapsedTimer timer;
    timer.start();
    silent.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(silent.waitForConnected(TestTime::scaled(5000)));
    silent.write(sent);
    // A client that completes its handshake meanwhile keeps its connection past the time-out.
    Client reader;
    QVERIFY(connectTo(reader, server.serverUrl()));

    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, TestTime::scaled(5000));
    QVERIFY2(timer.elapsed() >= timeoutMs - 10, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(silent.readAll().isEmpty());
    QTest::qWait(timeoutMs); // past the reader's own time-out
    QCOMPARE(reader.disconnected.count(), 0);
    reader.socket->sendTextMessage(QStringLiteral("still here"));
    QTRY_COMPARE(reader.textsReceived(), QStringList{QStringLiteral("still here")});
    QCOMPARE(server.clientCount(), 1);
}

void TestLocalServerForFront::handshakeTimeoutDefault()
{
    // The toolkit's own default for a WebSocket server, kept now that the endpoint times it.
    QCOMPARE(LocalServerForFront::HandshakeTimeoutMs, QWebSocketServer(QString(), QWebSocketServer::NonSecureMode).handshakeTimeoutMS());
    QCOMPARE(LocalServerForFront::HandshakeTimeoutMs, 10000);
}

QTEST_GUILESS_MAIN(TestLocalServerForFront)
#include "tst_localserverforfront.moc"
