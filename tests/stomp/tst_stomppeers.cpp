// The codec's frames against a real STOMP broker over a real QWebSocket, with stompjs clients on the
// other side, and the scripted WebSocket server that shows exact bytes and controls pong timing.
#include "nodepeer.h"
#include "peerevents.h"
#include "servermassage.h"
#include "stomp.h"
#include "testtime.h"

#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

namespace {

using PeerEvents::isEvent;

// Returns what follows "key:" in the first header that matches, as it stands and untrimmed:
// "version:1.1" gives "1.1". The colon in the comparison keeps a key from matching a longer name
// that starts with it. A header that is not there gives a null string.
QString headerValue(const serverMassage &message, const QString &key)
{
    for (const QString &line : message.headers) {
        if (line.startsWith(key + QLatin1Char(':')))
            return line.mid(key.size() + 1);
    }
    return QString();
}

// Opens the socket to url and waits until it is connected.
bool openSocket(QWebSocket &socket, const QString &url)
{
    // The spy has to exist before open(), or a signal sent early would be missed.
    QSignalSpy connected(&socket, &QWebSocket::connected);
    socket.open(QUrl(url));
    // wait() sees only signals that arrive while it runs, so the count covers one that came before
    // it. False means not connected within five seconds, and the caller then reports the socket's
    // error.
    return connected.wait(5000) || connected.count() > 0;
}

} // namespace

// Each test starts its own Node process or processes, so none depends on what another left behind.
class TestStompPeers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void brokerSession();
    void sendReachesStompjsSubscriber_data();
    void sendReachesStompjsSubscriber();

    void scriptedServerShowsExactBytes();
    void scriptedServerPongTiming_data();
    void scriptedServerPongTiming();
    void scriptedServerCloseDropAndListening();
};

// A failure here stops QtTest from running the other tests, so a machine without the Node parts
// gives one clear message instead of a failure in each test.
void TestStompPeers::initTestCase()
{
    const QString missing = NodePeer::missingComponents();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

// One session in both directions: stompjs publishes to the Qt socket, the broker is killed and
// restarted, and then the Qt socket sends to stompjs. The second half shows that both sides work
// again after the loss.
void TestStompPeers::brokerSession()
{
    NodePeer broker(QStringLiteral("broker.js"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // Kept to compare after the restart, because the client goes on using the address it was
    // started with.
    const quint16 port = broker.port();
    QVERIFY(port != 0);

    QWebSocket socket;
    // Both kinds of message are watched, so that a frame sent as binary would be noticed and not
    // just look like a missing text.
    QSignalSpy texts(&socket, &QWebSocket::textMessageReceived);
    QSignalSpy binaries(&socket, &QWebSocket::binaryMessageReceived);
    QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
    QVERIFY2(openSocket(socket, broker.url()), qPrintable(socket.errorString()));

    // CONNECT goes out as a binary message; CONNECTED comes back as text.
    socket.sendBinaryMessage(Stomp::makeConnect("", ""));
    QTRY_COMPARE_WITH_TIMEOUT(texts.count(), 1, TestTime::scaled(5000));
    // takeFirst() empties the spy again, so each later wait for a count of 1 means one new
    // message.
    const serverMassage connected(texts.takeFirst().at(0).toString());
    QCOMPARE(connected.command, QStringLiteral("CONNECTED"));
    QCOMPARE(headerValue(connected, QStringLiteral("version")), QStringLiteral("1.1"));

    socket.sendBinaryMessage(Stomp::makeSubscribe("0", "/device/7/command"));
    // The broker has to know the subscription before anything is published, or the message could
    // pass before there is a receiver. The id is checked here too, as it must come back in the
    // MESSAGE's subscription header.
    QVERIFY2(broker.waitFor([](const QJsonObject &e) {
                 return isEvent(QStringLiteral("subscribe"), QStringLiteral("/device/7/command"))(e) && e["id"] == "0";
             }), qPrintable(broker.errorString()));

    // The reconnect option matters after the broker is killed: the test gives this client no
    // command to connect again and just waits for it to do so.
    NodePeer client(QStringLiteral("stomp-client.js"));
    QVERIFY2(client.start({"--url", broker.url(), "--reconnect", "100"}, NodePeer::NoWait),
             qPrintable(client.errorString()));
    QVERIFY2(client.waitForEvent(QStringLiteral("connected")), qPrintable(client.errorString()));

    // Raw Cyrillic: the broker's content-length counts UTF-16 units, fewer than the UTF-8 bytes,
    // and the parser still takes the whole body.
    const QString printCommand = QStringLiteral(u"{\"event\":\"print\",\"data\":{\"ticketTemplate\":{\"patternRu\":\"<b>Талон А-17</b>\"}}}");
    QVERIFY2(client.command({{"cmd", "publish"}, {"destination", "/device/7/command"}, {"body", printCommand}}),
             qPrintable(client.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(texts.count(), 1, TestTime::scaled(5000));
    const serverMassage message(texts.takeFirst().at(0).toString());
    QCOMPARE(message.command, QStringLiteral("MESSAGE"));
    QCOMPARE(headerValue(message, QStringLiteral("destination")), QStringLiteral("/device/7/command"));
    QCOMPARE(headerValue(message, QStringLiteral("subscription")), QStringLiteral("0"));
    // The whole body is compared, so a parser that cut it at the shorter content-length would fail
    // here.
    QCOMPARE(message.body, printCommand);
    // A Cyrillic letter is one UTF-16 unit but two bytes in UTF-8. The five letters of the first
    // word alone put the header at least 5 below the byte count.
    QVERIFY(headerValue(message, QStringLiteral("content-length")).toInt() < printCommand.toUtf8().size());
    QCOMPARE(binaries.count(), 0);

    // The broker dies and comes back on the same port.
    broker.kill();
    // The old connection has to be seen to end on both clients before the broker is started again,
    // so that what follows belongs to new connections.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, TestTime::scaled(5000));
    QVERIFY2(client.waitForEvent(QStringLiteral("closed")), qPrintable(client.errorString()));
    QVERIFY2(broker.restart(), qPrintable(broker.errorString()));
    // A different port would leave the stompjs client trying an address where nobody listens.
    QCOMPARE(broker.port(), port);

    // The same socket object is opened again. The new connection has no STOMP session yet, so
    // CONNECT has to be sent once more. The old subscription is not renewed, since from here on
    // this side sends.
    QVERIFY2(openSocket(socket, broker.url()), qPrintable(socket.errorString()));
    socket.sendBinaryMessage(Stomp::makeConnect("", ""));
    QTRY_COMPARE_WITH_TIMEOUT(texts.count(), 1, TestTime::scaled(5000));
    QCOMPARE(serverMassage(texts.takeFirst().at(0).toString()).command, QStringLiteral("CONNECTED"));

    QVERIFY2(client.waitForEvent(QStringLiteral("connected")), qPrintable(client.errorString()));
    QVERIFY2(client.command({{"cmd", "subscribe"}, {"destination", "/app/device/7"}}),
             qPrintable(client.errorString()));
    // The same order as above with the roles changed: the broker confirms the stompjs subscription
    // before the Qt socket sends.
    QVERIFY2(broker.waitFor(isEvent(QStringLiteral("subscribe"), QStringLiteral("/app/device/7"))),
             qPrintable(broker.errorString()));

    const QString status = QStringLiteral(R"({"event":"printer_change_status","data":["PRINTER_STATUS_READY"]})");
    socket.sendBinaryMessage(Stomp::makeSend("/app/device/7", status));
    QJsonObject received;
    // The event that matches is stored in received, and the next two checks read the destination
    // and the body from it.
    QVERIFY2(client.waitFor(isEvent(QStringLiteral("message")), 5000, &received),
             qPrintable(client.errorString()));
    QCOMPARE(received["destination"].toString(), QStringLiteral("/app/device/7"));
    QCOMPARE(received["body"].toString(), status);

    // A sender never gets its own message back.
    QTest::qWait(100); // give a wrongly echoed MESSAGE time to arrive
    // The spy has been empty since CONNECTED was taken from it, so a single echoed frame would
    // make this count 1.
    QCOMPARE(texts.count(), 0);
    socket.close();
}

// Two ways to carry Cyrillic so that the broker's content-length agrees with the real number of
// bytes: a body in plain ASCII, or a broker told to count in UTF-8.
void TestStompPeers::sendReachesStompjsSubscriber_data()
{
    QTest::addColumn<QStringList>("brokerArgs");
    QTest::addColumn<QString>("body");

    QTest::newRow("Cyrillic as JSON escapes, broker as it is")
        << QStringList{}
        << QStringLiteral(R"({"event":"printer_change_status","text":"\u041f\u0440\u0438\u043d\u0442\u0435\u0440"})");
    // The 12 Cyrillic letters take 24 bytes, so a count in UTF-16 units would be 12 too small for
    // this body.
    QTest::newRow("raw Cyrillic, broker counting content-length in UTF-8")
        << QStringList{"--utf8-content-length"}
        << QStringLiteral(u"{\"event\":\"printer_change_status\",\"text\":\"Принтер готов\"}");
}

// Sends one body from the Qt socket through the broker to a stompjs subscriber, which must receive
// it unchanged.
void TestStompPeers::sendReachesStompjsSubscriber()
{
    QFETCH(QStringList, brokerArgs);
    QFETCH(QString, body);

    // Each row needs a broker of its own because the way of counting is set by its start
    // arguments.
    NodePeer broker(QStringLiteral("broker.js"));
    QVERIFY2(broker.start(brokerArgs), qPrintable(broker.errorString()));
    NodePeer client(QStringLiteral("stomp-client.js"));
    QVERIFY2(client.start({"--url", broker.url()}, NodePeer::NoWait), qPrintable(client.errorString()));
    QVERIFY2(client.waitForEvent(QStringLiteral("connected")), qPrintable(client.errorString()));
    QVERIFY2(client.command({{"cmd", "subscribe"}, {"destination", "/app/device/3"}}),
             qPrintable(client.errorString()));
    // Without this wait the frame could reach the broker before the subscription does, and there
    // would be nobody to pass it to.
    QVERIFY2(broker.waitFor(isEvent(QStringLiteral("subscribe"))),
             qPrintable(broker.errorString()));

    QWebSocket socket;
    QVERIFY2(openSocket(socket, broker.url()), qPrintable(socket.errorString()));
    socket.sendBinaryMessage(Stomp::makeConnect("", ""));
    QVERIFY2(broker.waitFor(isEvent(QStringLiteral("connected"))),
             qPrintable(broker.errorString()));
    socket.sendBinaryMessage(Stomp::makeSend("/app/device/3", body));

    QJsonObject received;
    QVERIFY2(client.waitFor(isEvent(QStringLiteral("message")), 5000, &received),
             qPrintable(client.errorString()));
    // stompjs has its own parser, so an equal body shows that the frame is readable to more than
    // the project's own code.
    QCOMPARE(received["body"].toString(), body);
    socket.close();
}

// Checks the bytes themselves in both directions, with the server reporting what it received as
// hex.
void TestStompPeers::scriptedServerShowsExactBytes()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    // With this option the server answers CONNECT by itself, so the test sends no command for the
    // CONNECTED it waits for below.
    QVERIFY2(server.start({"--auto", "connected"}), qPrintable(server.errorString()));

    QWebSocket socket;
    QSignalSpy texts(&socket, &QWebSocket::textMessageReceived);
    QVERIFY2(openSocket(socket, server.url()), qPrintable(socket.errorString()));
    QJsonObject connection;
    QVERIFY2(server.waitForEvent(QStringLiteral("connection"), 5000, &connection), qPrintable(server.errorString()));
    QCOMPARE(connection["path"].toString(), QStringLiteral("/vorta-dev-service"));

    // Kept in a variable so that the same bytes that were sent can be compared with what the
    // server saw.
    const QByteArray connect = Stomp::makeConnect("", "");
    socket.sendBinaryMessage(connect);
    QJsonObject seen;
    QVERIFY2(server.waitForEvent(QStringLiteral("message"), 5000, &seen), qPrintable(server.errorString()));
    QCOMPARE(seen["type"].toString(), QStringLiteral("binary"));
    // Hex carries each byte through the JSON event, the NUL that ends the frame included, which
    // makes this a comparison of the exact bytes.
    QCOMPARE(QByteArray::fromHex(seen["hex"].toString().toLatin1()), connect);

    QTRY_COMPARE_WITH_TIMEOUT(texts.count(), 1, TestTime::scaled(5000));
    const serverMassage connected(texts.takeFirst().at(0).toString());
    QCOMPARE(connected.command, QStringLiteral("CONNECTED"));
    // The whole list is compared, so an extra header would fail as well as a wrong version.
    QCOMPARE(connected.headers, QStringList{"version:1.2"});

    // A frame the server writes byte for byte, with leading heart-beats and a carriage return.
    const QString frame = QString::fromUtf8("\n\nMESSAGE\r\ndestination:/device/1/command\n\n{}\0\n", 45);
    QVERIFY2(server.command({{"cmd", "sendText"}, {"data", frame}}), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(texts.count(), 1, TestTime::scaled(5000));
    const QString got = texts.takeFirst().at(0).toString();
    // The text has to arrive with its line feeds, carriage return and NUL untouched, before the
    // parser is given it.
    QCOMPARE(got, frame);
    const serverMassage message(got);
    // The parser passes over the leading line feeds but leaves the carriage return in the command.
    // Code that compares the command with plain MESSAGE will not match such a frame.
    QCOMPARE(message.command, QStringLiteral("MESSAGE\r"));
    QCOMPARE(message.body, QStringLiteral("{}"));

    socket.sendTextMessage(QStringLiteral(u"Ж\n"));
    QVERIFY2(server.waitForEvent(QStringLiteral("message"), 5000, &seen), qPrintable(server.errorString()));
    QCOMPARE(seen["type"].toString(), QStringLiteral("text"));
    // The letter is d0 96 in UTF-8 and the line feed is 0a, so the text went out as UTF-8 with
    // nothing added.
    QCOMPARE(seen["hex"].toString(), QStringLiteral("d0960a"));
    socket.close();
}

// The bounds are for the time the socket itself measures. The late row may not be faster than its
// delay, while its upper bound leaves room for a slow machine.
void TestStompPeers::scriptedServerPongTiming_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("minElapsed");
    QTest::addColumn<int>("maxElapsed");

    QTest::newRow("prompt pong") << 0 << 0 << 150;
    QTest::newRow("pong 400 ms late") << 400 << 400 << 2000;
}

// Goes through three cases on one connection: a pong after the set delay, no pong at all, and a
// pong without a ping. The pong spy is not emptied, so its counts are totals.
void TestStompPeers::scriptedServerPongTiming()
{
    QFETCH(int, delayMs);
    QFETCH(int, minElapsed);
    QFETCH(int, maxElapsed);

    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({"--pong-delay", QString::number(delayMs)}), qPrintable(server.errorString()));
    QWebSocket socket;
    QSignalSpy pongs(&socket, &QWebSocket::pong);
    QVERIFY2(openSocket(socket, server.url()), qPrintable(socket.errorString()));

    socket.ping("test ping");
    QJsonObject ping;
    QVERIFY2(server.waitForEvent(QStringLiteral("ping"), 5000, &ping), qPrintable(server.errorString()));
    QCOMPARE(ping["text"].toString(), QStringLiteral("test ping"));
    QTRY_COMPARE_WITH_TIMEOUT(pongs.count(), 1, TestTime::scaled(5000));
    // The signal carries the round trip in milliseconds first and the payload second. Using the
    // socket's own figure keeps the time spent in the test's waits out of the result.
    const quint64 elapsed = pongs.at(0).at(0).value<quint64>();
    QVERIFY2(elapsed >= quint64(minElapsed) && elapsed <= quint64(maxElapsed),
             qPrintable(QStringLiteral("pong after %1 ms").arg(elapsed)));
    QCOMPARE(pongs.at(0).at(1).toByteArray(), QByteArray("test ping"));

    // Silent: the ping arrives, no pong comes back, and the connection stays open.
    QVERIFY2(server.command({{"cmd", "silent"}}), qPrintable(server.errorString()));
    socket.ping("test ping");
    QVERIFY2(server.waitForEvent(QStringLiteral("ping"), 5000), qPrintable(server.errorString()));
    // The wait is longer than the set delay, 700 ms for the late row and 300 ms for the prompt
    // one, so a pong that was merely late would still be counted. qWait() keeps the event loop
    // running, which is needed to receive it.
    QTest::qWait(delayMs + 300); // a pong, if one were sent, would be here by now
    QCOMPARE(pongs.count(), 1);
    // A missing pong does not close the socket by itself, so code that wants to notice a dead link
    // has to watch for it.
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);

    // An unasked pong from the server still reaches the client.
    QVERIFY2(server.command({{"cmd", "pong"}, {"data", "unasked"}}), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(pongs.count(), 2, TestTime::scaled(5000));
    // The payload tells this pong from a late answer to the second ping, which would carry "test
    // ping".
    QCOMPARE(pongs.at(1).at(1).toByteArray(), QByteArray("unasked"));
    socket.close();
}

// Ends the connection in different ways and checks what each side sees. One socket is used
// throughout and its disconnected spy is not emptied, so the expected count rises from 1 to 4.
void TestStompPeers::scriptedServerCloseDropAndListening()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const quint16 port = server.port();

    // Server closes with a code of its choosing.
    QWebSocket socket;
    QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
    QVERIFY2(openSocket(socket, server.url()), qPrintable(socket.errorString()));
    QVERIFY2(server.command({{"cmd", "close"}, {"code", 4001}, {"reason", "bye"}}), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, TestTime::scaled(5000));
    // The client reads the code from the server's close frame, and the event below shows that the
    // server recorded the same one.
    QCOMPARE(int(socket.closeCode()), 4001);
    QJsonObject closed;
    QVERIFY2(server.waitForEvent(QStringLiteral("close"), 5000, &closed), qPrintable(server.errorString()));
    QCOMPARE(closed["code"].toInt(), 4001);

    // The client closes normally: the server sees code 1000.
    QVERIFY2(openSocket(socket, server.url()), qPrintable(socket.errorString()));
    socket.close(QWebSocketProtocol::CloseCodeNormal);
    QVERIFY2(server.waitForEvent(QStringLiteral("close"), 5000, &closed), qPrintable(server.errorString()));
    QCOMPARE(closed["code"].toInt(), 1000);
    // The socket is opened again next, so the closing has to be finished on this side first.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 2, TestTime::scaled(5000));

    // Dropped TCP link: no close frame, the server records 1006.
    QVERIFY2(openSocket(socket, server.url()), qPrintable(socket.errorString()));
    QVERIFY2(server.command({{"cmd", "drop"}}), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 3, TestTime::scaled(5000));
    QVERIFY2(server.waitForEvent(QStringLiteral("close"), 5000, &closed), qPrintable(server.errorString()));
    // 1006 is not sent over the wire. It is the code an endpoint reports when the connection ended
    // without a close frame.
    QCOMPARE(closed["code"].toInt(), 1006);

    // Not listening: the connection is refused; listening again on the same port accepts it.
    QVERIFY2(server.command({{"cmd", "stopListening"}}), qPrintable(server.errorString()));
    // The spy is made after the dropped link, so an error from that step is not in it and the
    // first entry is the refusal. qOverload picks the signal, because error() is also the name of
    // a getter.
    QSignalSpy errors(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
    // openSocket() is not used here, since it would spend its five seconds waiting for a
    // connection that is not expected.
    socket.open(QUrl(server.url()));
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() > 0, TestTime::scaled(5000));
    QCOMPARE(errors.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::ConnectionRefusedError);
    // The refused attempt emits disconnected too, although it was not connected. Code that counts
    // or reacts to this signal will also see failed attempts.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 4, TestTime::scaled(5000));

    QJsonObject answer;
    QVERIFY2(server.command({{"cmd", "startListening"}}, 5000, &answer), qPrintable(server.errorString()));
    // The answer must name the port from the start of the test, so clients that kept the old
    // address can reach the server again.
    QCOMPARE(answer["port"].toInt(), int(port));
    QVERIFY2(openSocket(socket, server.url()), qPrintable(socket.errorString()));
    QVERIFY2(server.waitForEvent(QStringLiteral("connection")), qPrintable(server.errorString()));
    socket.close();
}

// QWebSocket works through the event loop, which the core application made here provides without a
// window.
QTEST_GUILESS_MAIN(TestStompPeers)
#include "tst_stomppeers.moc"
