// The channel a second start with -gui or --status asks the running agent over: the requests it
// knows are answered (shown, or the status document); anything else, too much, or too slow is
// cut without a show; a start that finds nobody listening hears so at once; the asker takes no
// answer that is too long or never ends.
#include "instancechannel.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

#include <future>
#include <memory>
#include <vector>

namespace {
QString freshName()
{
    return InstanceChannel::nameFor(QStringLiteral("/test/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// The asker blocks its thread, as in the second start; the channel needs this thread's loop.
template<typename Ask>
auto whileServing(Ask ask)
{
    auto asked = std::async(std::launch::async, ask);
    while (asked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return asked.get();
}

bool askWhileServing(const QString &name, int timeoutMs)
{
    return whileServing([name, timeoutMs] { return InstanceChannel::askToShow(name, timeoutMs); });
}

std::optional<QByteArray> statusWhileServing(const QString &name, int timeoutMs)
{
    return whileServing([name, timeoutMs] { return InstanceChannel::askForStatus(name, timeoutMs); });
}

// A peer of the asker's that answers a request with answer, then closes or, with keepOpen, waits.
struct ScriptedAgent
{
    QLocalServer server;
    ScriptedAgent(const QString &name, const QByteArray &answer, bool keepOpen)
    {
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this, answer, keepOpen] {
            QLocalSocket *client = server.nextPendingConnection();
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, answer, keepOpen] {
                client->readAll();
                client->write(answer);
                if (!keepOpen)
                    client->disconnectFromServer();
            });
        });
        QLocalServer::removeServer(name);
        server.listen(name);
    }
};
} // namespace

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    void secondStartIsAnsweredAndShown();
    void nobodyListening();
    void badRequestsAreCut_data();
    void badRequestsAreCut();
    void closedChannelAnswersNothing();
    void statusIsAnswered_data();
    void statusIsAnswered();
    void statusTooLongIsNotSent();
    void askerTakesNoBadAnswer_data();
    void askerTakesNoBadAnswer();
    void atMostFourClientsAtOnce();
};

void TestInstanceChannel::secondStartIsAnsweredAndShown()
{
    const QString name = freshName();
    InstanceChannel channel(name);
    QVERIFY(channel.listen());
    QSignalSpy shown(&channel, &InstanceChannel::showRequested);
    QVERIFY(askWhileServing(name, 10000));
    QCOMPARE(shown.count(), 1);
    // Asked again later (the operator closed the window and uses the shortcut again).
    QVERIFY(askWhileServing(name, 10000));
    QCOMPARE(shown.count(), 2);
}

void TestInstanceChannel::nobodyListening()
{
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!InstanceChannel::askToShow(freshName(), 10000));
    // Refused at once, not waited out: the start goes on to the lock.
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
}

void TestInstanceChannel::badRequestsAreCut_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("warning");

    QTest::newRow("unknown request") << QByteArray("quit\n") << QString("local request refused: 5 bytes");
    QTest::newRow("over the limit without an end")
        << QByteArray(200, 'x') << QString("local request refused: 64 bytes");
    QTest::newRow("nothing said") << QByteArray() << QString("local request: nothing complete within 200 ms");
    QTest::newRow("half a request") << QByteArray("sh") << QString("local request: nothing complete within 200 ms");
}

void TestInstanceChannel::badRequestsAreCut()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, warning);
    const QString name = freshName();
    InstanceChannel channel(name);
    channel.setRequestTimeoutMs(200);
    QVERIFY(channel.listen());
    QSignalSpy shown(&channel, &InstanceChannel::showRequested);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));

    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(5000));
    if (!request.isEmpty())
        client.write(request);
    client.flush();
    // Built for Windows too, where testtime.h has no CPU count: 10 s is five times the 2 s cut.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(client.readAll(), QByteArray());
    QCOMPARE(shown.count(), 0);
    // The channel still answers the real request afterwards.
    QVERIFY(askWhileServing(name, 10000));
    QCOMPARE(shown.count(), 1);
}

void TestInstanceChannel::closedChannelAnswersNothing()
{
    // During a restart from the window the old agent closes its channel first, so a -gui start
    // in that moment goes on to wait for the lock instead of being told "shown".
    const QString name = freshName();
    InstanceChannel channel(name);
    QVERIFY(channel.listen());
    channel.close();
    QVERIFY(!askWhileServing(name, 2000));
    QVERIFY(channel.listen());
    QVERIFY(askWhileServing(name, 10000));
}

void TestInstanceChannel::statusIsAnswered_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("a document") << QByteArray("{\"health\": \"ok\"}\n");
    // More than one read of the socket, and exactly at the bound.
    QTest::newRow("at the bound") << QByteArray(InstanceChannel::answerLimitBytes, 'x');
}

void TestInstanceChannel::statusIsAnswered()
{
    QFETCH(QByteArray, document);
    const QString name = freshName();
    InstanceChannel channel(name);
    int asked = 0;
    channel.setStatusSource([&] {
        ++asked;
        return document;
    });
    QVERIFY(channel.listen());
    QSignalSpy shown(&channel, &InstanceChannel::showRequested);
    const std::optional<QByteArray> answer = statusWhileServing(name, 10000);
    QVERIFY(answer.has_value());
    QCOMPARE(*answer, document);
    QCOMPARE(asked, 1);
    QCOMPARE(shown.count(), 0);
    // The window request still works beside it.
    QVERIFY(askWhileServing(name, 10000));
    QCOMPARE(asked, 1);

    // Without a source (the agent is not yet or no longer running its window) nothing is answered.
    channel.setStatusSource(nullptr);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("local request refused: 7 bytes"));
    QVERIFY(!statusWhileServing(name, 10000).has_value());
}

void TestInstanceChannel::statusTooLongIsNotSent()
{
    const QString name = freshName();
    InstanceChannel channel(name);
    channel.setStatusSource([] { return QByteArray(InstanceChannel::answerLimitBytes + 1, 'x'); });
    QVERIFY(channel.listen());
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtWarningMsg)
            warnings << text;
    });
    for (int i = 0; i < 3; ++i)
        QVERIFY(!statusWhileServing(name, 10000).has_value());
    qInstallMessageHandler(previous);
    // Logged once, however often it is asked.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains("status answer of 16385 bytes is over the limit of 16384"), qPrintable(warnings.first()));
}

void TestInstanceChannel::askerTakesNoBadAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("keepOpen");

    QTest::newRow("one byte over the bound") << QByteArray(InstanceChannel::answerLimitBytes + 1, 'x') << false;
    QTest::newRow("megabytes") << QByteArray(4 * 1024 * 1024, 'x') << false;
    QTest::newRow("never ends") << QByteArray("{\"health\": \"ok\"}") << true;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestInstanceChannel::askerTakesNoBadAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, keepOpen);
    const QString name = freshName();
    ScriptedAgent agent(name, answer, keepOpen);
    QVERIFY(agent.server.isListening());
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!statusWhileServing(name, 1000).has_value());
    // Within its time, with room for a loaded machine; not waited out when the answer is too long.
    QVERIFY2(elapsed.elapsed() < 8000, qPrintable(QString::number(elapsed.elapsed())));
}

void TestInstanceChannel::atMostFourClientsAtOnce()
{
    // The figure docs/limits.md states, written out so that a change of it fails here.
    const int limit = 4;
    const QString name = freshName();
    InstanceChannel channel(name);
    channel.setRequestTimeoutMs(60000); // the silent clients are not cut for their silence here
    QVERIFY(channel.listen());

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < limit; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(name);
        QVERIFY(silent.back()->waitForConnected(5000));
    }
    // One more is cut at once; those already there keep their connections.
    QLocalSocket extra;
    extra.connectToServer(name);
    QVERIFY(extra.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(extra.state(), QLocalSocket::UnconnectedState, 10000);
    QCoreApplication::processEvents();
    for (const auto &client : silent)
        QCOMPARE(client->state(), QLocalSocket::ConnectedState);

    // A place that becomes free is taken by the next request, which is answered.
    QSignalSpy shown(&channel, &InstanceChannel::showRequested);
    silent.front()->abort();
    // Until the channel has seen that client go, a request is cut as the one above was.
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt)
        answered = askWhileServing(name, 2000);
    QVERIFY(answered);
    QCOMPARE(shown.count(), 1);
}

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
