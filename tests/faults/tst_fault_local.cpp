// Local clients of the front-end endpoint that misbehave: one sends 10 000 messages as fast as
// it can, one sends and never reads its echoes; and the real agent started while another
// program holds port 45454.
#include "agentprocess.h"
#include "echoburst.h"
#include "faultsupport.h"
#include "localserverforfront.h"
#include "nodepeer.h"
#include "rawechoclient.h"
#include "residentmemory.h"
#include "testtime.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <vector>


class FaultLocalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Faults::usePrivateNetwork(); }
    void floodIsEchoedInOrder();
    void clientThatNeverReadsIsBounded();
    void manyClientsThatNeverReadKeepTheAgentSmall();
    void manyClientsThatPingAndNeverReadKeepTheAgentSmall();
    void largeEchoesAreLoggedBySize();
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
    QTRY_COMPARE_WITH_TIMEOUT(echoes.size(), count, TestTime::scaled(60000));
    qInfo("%d messages echoed in %lld ms", count, timer.elapsed());
    for (int i = 0; i < count; ++i)
        QCOMPARE(echoes.at(i), QString::number(i));
    QCOMPARE(server.clientCount(), 1);
}

void FaultLocalTest::clientThatNeverReadsIsBounded()
{
    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());

    RawEchoClient hog;
    QVERIFY2(hog.open(server.port()), qPrintable(hog.errorString()));
    QTRY_COMPARE(server.clientCount(), 1);

    const QByteArray frame = RawEchoClient::binaryFrame(60000);
    const int frames = 1100; // about 66 MB
    for (int i = 0; i < frames; ++i)
        hog.send(frame);
    const auto pendingAtAgent = [&server]() { return server.pendingEchoBytes(); };
    qint64 mostPending = 0;
    QElapsedTimer timer;
    timer.start();
    while (hog.isConnected() && hog.unsent() > 0 && !timer.hasExpired(TestTime::scaled(60000))) {
        QTest::qWait(10);
        mostPending = qMax(mostPending, pendingAtAgent());
    }
    QTest::qWait(100); // the last frames the agent read
    mostPending = qMax(mostPending, pendingAtAgent());
    qInfo("agent held at most %lld bytes for the client; client %s", mostPending,
          hog.isConnected() ? "still connected" : "cut off");
    // A burst read at once may be echoed in full before the stall check runs; never more than the
    // hard limit and the one message that crossed it.
    QVERIFY2(mostPending <= LocalServerForFront::MaxBacklogSize + qint64(LocalServerForFront::MaxIncomingMessageSize),
             qPrintable(QStringLiteral("%1 bytes waiting for a client that never reads").arg(mostPending)));

    // The endpoint still serves everybody else at once.
    QWebSocket client;
    QStringList echoes;
    connect(&client, &QWebSocket::textMessageReceived, [&](const QString &m) { echoes << m; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.port())));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, TestTime::scaled(2000));
    client.sendTextMessage(QStringLiteral("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(echoes, QStringList{QStringLiteral("still here")}, TestTime::scaled(2000));
}

namespace {
// An agent with no server to reach and no browser: only its echo endpoint matters here.
bool startEchoAgent(AgentProcess &agent)
{
    return agent.writeIni("[Common]\nserverUrl=127.0.0.1\nserverPort=1\nbrowserstart=false\n")
        && agent.start() && agent.waitForLog(QStringLiteral("Echoserver listening"));
}

// A client that reads: its one message must come back.
bool echoes(const QString &text)
{
    QWebSocket client;
    QStringList back;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString &m) { back << m; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(LocalServerForFront::DefaultPort)));
    QDeadlineTimer deadline(TestTime::scaled(5000));
    while (client.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
        QTest::qWait(10);
    client.sendTextMessage(text);
    while (back.isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    return back == QStringList{text};
}
} // namespace

void FaultLocalTest::manyClientsThatNeverReadKeepTheAgentSmall()
{
    AgentProcess agent;
    QVERIFY2(startEchoAgent(agent), qPrintable(agent.errorString()));
    const QString pid = QString::number(agent.processId());
    const qint64 startKb = residentKb(pid);

    // 150 local programs, each sending 6 MB of echoes it never reads: 900 MB if the agent kept
    // them all.
    const int count = 150;
    const qint64 each = 6 * 1000 * 1000;
    const QByteArray frame = RawEchoClient::binaryFrame(100000);
    std::vector<std::unique_ptr<RawEchoClient>> hogs;
    std::vector<qint64> sent(count, 0);
    QElapsedTimer opening;
    opening.start();
    for (int i = 0; i < count; ++i) {
        hogs.push_back(std::make_unique<RawEchoClient>());
        QVERIFY2(hogs.back()->open(LocalServerForFront::DefaultPort), qPrintable(hogs.back()->errorString()));
    }
    qInfo("150 clients connected after %lld ms", opening.elapsed());
    QElapsedTimer timer;
    timer.start();
    qint64 mostKb = 0;
    for (bool sending = true; sending && !timer.hasExpired(TestTime::scaled(120000));) {
        sending = false;
        for (int i = 0; i < count; ++i) {
            RawEchoClient &hog = *hogs[size_t(i)];
            if (!hog.isConnected() || sent[size_t(i)] >= each)
                continue;
            sending = true;
            // Paced by what the kernel takes, so this side holds little itself.
            while (hog.unsent() < 256 * 1024 && sent[size_t(i)] < each) {
                hog.send(frame);
                sent[size_t(i)] += frame.size();
            }
        }
        QTest::qWait(5);
        mostKb = qMax(mostKb, residentKb(pid));
    }
    QVERIFY2(agent.isRunning(), qPrintable(agent.errorString()));
    QTest::qWait(TestTime::scaled(2 * LocalServerForFront::StalledEchoMs)); // the last stall checks
    const qint64 peakKb = peakResidentKb(pid);
    int connected = 0;
    for (const auto &hog : hogs)
        connected += hog->isConnected() ? 1 : 0;
    qInfo("agent: %lld kB at the start, peak %lld kB (%lld kB seen); %d of %d clients still connected after %lld ms",
          startKb, peakKb, mostKb, connected, count, timer.elapsed());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // An instrumented agent keeps freed memory aside and shadows all of it: its resident size
    // measures the sanitizer, so the bound is checked in the uninstrumented build only.
    Q_UNUSED(peakKb)
#else
    QVERIFY2(peakKb > 0 && peakKb < 300 * 1024, qPrintable(QString::number(peakKb)));
#endif
    QVERIFY(!agent.logLines(QStringLiteral("Front client refused"), QStringLiteral("WARNING")).isEmpty());
    QVERIFY(!agent.logLines(QStringLiteral("Front client closed"), QStringLiteral("WARNING")).isEmpty());

    hogs.clear();
    QVERIFY(echoes(QStringLiteral("served after them")));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultLocalTest::manyClientsThatPingAndNeverReadKeepTheAgentSmall()
{
    AgentProcess agent;
    QVERIFY2(startEchoAgent(agent), qPrintable(agent.errorString()));
    const QString pid = QString::number(agent.processId());
    const qint64 startKb = residentKb(pid);

    // 32 local programs sending pings and reading nothing: the pongs, 20 MB for each, would be
    // 640 MB if the agent kept them all.
    const int count = 32;
    const qint64 each = 20 * 1000 * 1000;
    const QByteArray ping = RawEchoClient::pingFrame(125);
    std::vector<std::unique_ptr<RawEchoClient>> hogs;
    std::vector<qint64> sent(count, 0);
    for (int i = 0; i < count; ++i) {
        hogs.push_back(std::make_unique<RawEchoClient>());
        QVERIFY2(hogs.back()->open(LocalServerForFront::DefaultPort), qPrintable(hogs.back()->errorString()));
    }
    // A page that reads, its echo timed while the others flood: one message every 200 ms at
    // most, as a kiosk page that checks its link.
    QWebSocket page;
    QStringList back;
    connect(&page, &QWebSocket::textMessageReceived, [&](const QString &m) { back << m; });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(LocalServerForFront::DefaultPort)));
    QTRY_COMPARE_WITH_TIMEOUT(page.state(), QAbstractSocket::ConnectedState, TestTime::scaled(5000));

    QElapsedTimer timer;
    timer.start();
    QElapsedTimer echoTimer; // since the page's last message
    qint64 slowestEcho = 0;
    int asked = 0;
    const auto noteEcho = [&] {
        if (back.size() == asked && echoTimer.isValid()) {
            slowestEcho = qMax(slowestEcho, echoTimer.elapsed());
            echoTimer.invalidate();
        }
    };
    QElapsedTimer sinceAsked;
    for (bool sending = true; sending && !timer.hasExpired(TestTime::scaled(60000));) {
        sending = false;
        for (int i = 0; i < count; ++i) {
            RawEchoClient &hog = *hogs[size_t(i)];
            if (!hog.isConnected() || sent[size_t(i)] >= each)
                continue;
            sending = true;
            while (hog.unsent() < 256 * 1024 && sent[size_t(i)] < each) {
                hog.send(ping);
                sent[size_t(i)] += ping.size();
            }
        }
        noteEcho();
        if (back.size() == asked && (!sinceAsked.isValid() || sinceAsked.hasExpired(200))) {
            page.sendTextMessage(QString::number(asked++));
            echoTimer.start();
            sinceAsked.start();
        }
        QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(back.size(), asked, TestTime::scaled(10000));
    noteEcho();
    QVERIFY2(agent.isRunning(), qPrintable(agent.errorString()));
    const qint64 peakKb = peakResidentKb(pid);
    int connected = 0;
    for (const auto &hog : hogs)
        connected += hog->isConnected() ? 1 : 0;
    const int closed = agent.logLines(QStringLiteral("Front client closed"), QStringLiteral("WARNING")).size();
    qInfo("agent: %lld kB at the start, peak %lld kB; %d echoes for the page while %d clients pinged, the slowest "
          "after %lld ms; %d clients closed, %d still connected after %lld ms",
          startKb, peakKb, asked, count, slowestEcho, closed, connected, timer.elapsed());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // An instrumented agent keeps freed memory aside and shadows all of it: the bound is checked
    // in the uninstrumented build only.
    Q_UNUSED(peakKb)
    Q_UNUSED(slowestEcho)
#else
    // The 32 MiB of all clients' pending writes, and the kernel's and the toolkit's buffers.
    QVERIFY2(peakKb > 0 && peakKb - startKb < 128 * 1024, qPrintable(QString::number(peakKb)));
    // The page is answered while the others flood (an instrumented agent is several times slower:
    // there it must only answer).
    QVERIFY2(slowestEcho < TestTime::scaled(2000), qPrintable(QString::number(slowestEcho)));
#endif
    QVERIFY(closed > 0);
    QCOMPARE(back.last(), QString::number(asked - 1));

    hogs.clear();
    QVERIFY(echoes(QStringLiteral("served after them")));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultLocalTest::largeEchoesAreLoggedBySize()
{
    AgentProcess agent;
    QVERIFY2(startEchoAgent(agent), qPrintable(agent.errorString()));
    const qint64 before = agent.log().toUtf8().size();

    // 10 messages of a million characters at once (a burst the endpoint keeps whole: below its
    // 16 MiB for one client), read back as a page would (a client in a
    // process of its own: the toolkit's own client blocks in its frame reader while the agent
    // echoes, which on a busy machine says more about the two than about the endpoint).
    NodePeer page(QStringLiteral("echo-burst.js"));
    QElapsedTimer sending;
    sending.start();
    QJsonObject result;
    QVERIFY2(EchoBurst::run(page, LocalServerForFront::DefaultPort, 10, 1000000, false, &result), qPrintable(page.errorString()));
    QVERIFY2(result.value(QStringLiteral("event")).toString() == QLatin1String("done"),
             qPrintable(QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n'
                        + agent.logLines(QStringLiteral("Front client"), QStringLiteral("WARNING")).join('\n')));
    QCOMPARE(result.value(QStringLiteral("echoes")).toInt(), 10);
    QVERIFY(result.value(QStringLiteral("intact")).toBool());
    QVERIFY2(agent.waitForLog(QStringLiteral("Message received: 1000000 characters"), 10), qPrintable(agent.errorString()));
    const qint64 grown = agent.log().toUtf8().size() - before;
    qInfo("log grew by %lld bytes for 10 MB echoed in %lld ms", grown, sending.elapsed());
    QVERIFY2(grown < 10 * 1024, qPrintable(QString::number(grown)));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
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
    QVERIFY2(broker.waitFor(PeerEvents::isEvent(QStringLiteral("subscribe")), 15000), qPrintable(broker.errorString()));
    QVERIFY(broker.command(PeerEvents::cmd(QStringLiteral("publish"),
                                           {{QStringLiteral("destination"), QStringLiteral("/device/1/command")},
                                            {QStringLiteral("body"), Faults::ticketBody(1)}})));
    QTRY_COMPARE_WITH_TIMEOUT(Faults::fileCount(tickets.path()), 1, TestTime::scaled(15000));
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
