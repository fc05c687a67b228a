// Local clients of the front-end endpoint that misbehave: one sends 10 000 messages as fast as
// it can, one sends and never reads its echoes; and the real agent started while another
// program holds port 45454.
#include "agentprocess.h"
#include "faultsupport.h"
#include "localserverforfront.h"
#include "nodepeer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

namespace {
// A masked client binary frame (RFC 6455) with a 16-bit length and a zero mask.
QByteArray clientFrame(int size)
{
    QByteArray frame;
    frame.append(char(0x82)).append(char(0x80 | 126)).append(char(size >> 8)).append(char(size & 0xff));
    frame.append(QByteArray(4, '\0'));
    frame.append(QByteArray(size, 'n'));
    return frame;
}
} // namespace

class FaultLocalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Faults::usePrivateNetwork(); }
    void floodIsEchoedInOrder();
    void clientThatNeverReadsIsBounded();
    void takenPortLeavesAgentWorking();
};

void FaultLocalTest::floodIsEchoedInOrder()
{
    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());
    QWebSocket client;
    QStringList echoes;
    connect(&client, &QWebSocket::textMessageReceived, [&](const QString &m) { echoes << m; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.port())));
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);

    const int count = 10000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        client.sendTextMessage(QString::number(i));
    QTRY_COMPARE_WITH_TIMEOUT(echoes.size(), count, 60000);
    qInfo("%d messages echoed in %lld ms", count, timer.elapsed());
    for (int i = 0; i < count; ++i)
        QCOMPARE(echoes.at(i), QString::number(i));
    QCOMPARE(server.clientCount(), 1);
}

void FaultLocalTest::clientThatNeverReadsIsBounded()
{
    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());

    // A raw client: the handshake, then frames, and no reading after the handshake answer.
    QTcpSocket hog;
    hog.setReadBufferSize(4096);
    hog.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(hog.waitForConnected(5000));
    hog.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QTRY_VERIFY(hog.bytesAvailable() > 0);
    QVERIFY(hog.peek(12).startsWith("HTTP/1.1 101"));
    QTRY_COMPARE(server.clientCount(), 1);

    const QByteArray frame = clientFrame(60000);
    const int frames = 1100; // about 66 MB
    for (int i = 0; i < frames; ++i)
        hog.write(frame);
    const auto pendingAtAgent = [&server]() {
        qint64 pending = 0;
        for (QWebSocket *socket : server.findChildren<QWebSocket *>())
            pending += socket->bytesToWrite();
        return pending;
    };
    qint64 mostPending = 0;
    QElapsedTimer timer;
    timer.start();
    while (hog.state() == QAbstractSocket::ConnectedState && hog.bytesToWrite() > 0 && !timer.hasExpired(60000)) {
        QTest::qWait(10);
        mostPending = qMax(mostPending, pendingAtAgent());
    }
    QTest::qWait(100); // the last frames the agent read
    mostPending = qMax(mostPending, pendingAtAgent());
    qInfo("agent held at most %lld bytes for the client; client %s", mostPending,
          hog.state() == QAbstractSocket::ConnectedState ? "still connected" : "cut off");
    // A burst read at once may be echoed in full before the stall check runs; never more than the
    // hard limit and the one message that crossed it.
    QVERIFY2(mostPending <= LocalServerForFront::MaxBacklogSize + qint64(LocalServerForFront::MaxIncomingMessageSize),
             qPrintable(QStringLiteral("%1 bytes waiting for a client that never reads").arg(mostPending)));

    // The endpoint still serves everybody else at once.
    QWebSocket client;
    QStringList echoes;
    connect(&client, &QWebSocket::textMessageReceived, [&](const QString &m) { echoes << m; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.port())));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 2000);
    client.sendTextMessage(QStringLiteral("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(echoes, QStringList{QStringLiteral("still here")}, 2000);
}

void FaultLocalTest::takenPortLeavesAgentWorking()
{
    // Another program on the agent's port. When something else (another agent) holds it
    // already, the port is just as taken.
    QTcpServer squatter;
    const bool ours = squatter.listen(QHostAddress::LocalHost, LocalServerForFront::DefaultPort);
    qInfo("port %u taken %s", unsigned(LocalServerForFront::DefaultPort), ours ? "by this test" : "by another program");

    QTemporaryDir tickets;
    QVERIFY(tickets.isValid());
    NodePeer broker(QStringLiteral("broker.js"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    AgentProcess agent;
    QVERIFY(agent.writeIni("[Common]\nserverPort=" + QByteArray::number(broker.port())
                           + "\nbrowserstart=false\n[Printer]\nprinterType=typical\noutputFile="
                           + tickets.path().toUtf8() + "\n"));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    QVERIFY2(broker.waitFor([](const QJsonObject &e) { return e.value(QStringLiteral("event")) == QLatin1String("subscribe"); },
                            15000),
             qPrintable(broker.errorString()));
    QVERIFY(broker.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                            {QStringLiteral("destination"), QStringLiteral("/device/1/command")},
                            {QStringLiteral("body"), Faults::ticketBody(1)}}));
    QTRY_COMPARE_WITH_TIMEOUT(Faults::fileCount(tickets.path()), 1, 15000);
    QVERIFY2(agent.waitForLog(QStringLiteral("Server URL")), qPrintable(agent.errorString()));
    QVERIFY(agent.logLines(QStringLiteral("Echoserver listening")).isEmpty());
    if (ours) {
        // The port's owner is undisturbed.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, LocalServerForFront::DefaultPort);
        QVERIFY(probe.waitForConnected(2000));
        QTRY_VERIFY(squatter.hasPendingConnections());
    }
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

QTEST_MAIN(FaultLocalTest)
#include "tst_fault_local.moc"
