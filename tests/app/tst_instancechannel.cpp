// The channel a second start with -gui asks the running agent over: the one request it knows
// is answered and shown; anything else, too much, or too slow is cut without a show; a start
// that finds nobody listening hears so at once.
#include "instancechannel.h"

#include <QElapsedTimer>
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

// askToShow blocks its thread, as in the second start; the channel needs this thread's loop.
bool askWhileServing(const QString &name, int timeoutMs)
{
    auto asked = std::async(std::launch::async, [name, timeoutMs] { return InstanceChannel::askToShow(name, timeoutMs); });
    while (asked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return asked.get();
}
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
