// The session's time sources: the real one fires each timer once (the CONNECT retry again and
// again) and never before its interval; the manual one fires due timers in deadline order.
#include "sessiontimersource.h"

#include <QSignalSpy>
#include <QtTest>

using SessionStep::Timer;

Q_DECLARE_METATYPE(SessionStep::Timer)

class SessionTimerSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realTimers();
    void manualTimersInDeadlineOrder();
    void manualRepeatingTimer();
};

void SessionTimerSourceTest::initTestCase()
{
    qRegisterMetaType<SessionStep::Timer>();
}

// All six at once, so the case waits out one interval and not six.
void SessionTimerSourceTest::realTimers()
{
    QtTimerSource source;
    QMap<Timer, QList<qint64>> firedAt;
    connect(&source, &SessionTimerSource::fired, this, [&](Timer timer) { firedAt[timer] << source.nowMs(); });
    // Long enough that a coarse timer's 5 % slack (up to 5 ms early) would show.
    const int intervalMs = 100;
    const qint64 startedAt = source.nowMs();
    for (int i = 0; i < SessionStep::timerCount; ++i)
        source.start(Timer(i), intervalMs);
    const auto allFired = [&] {
        for (int i = 0; i < SessionStep::timerCount; ++i) {
            if (firedAt.value(Timer(i)).size() < (Timer(i) == Timer::ConnectRetry ? 2 : 1))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allFired(), 30000);
    // The single shots had a whole interval more to fire again, while the retry fired twice.
    for (int i = 0; i < SessionStep::timerCount; ++i) {
        const Timer timer = Timer(i);
        const QList<qint64> at = firedAt.value(timer);
        const QString name = SessionStep::timerName(timer);
        QVERIFY2(at.first() - startedAt >= intervalMs, qPrintable(name + QStringLiteral(" after %1 ms").arg(at.first() - startedAt)));
        if (timer == Timer::ConnectRetry) {
            QVERIFY2(at.at(1) - at.at(0) >= intervalMs, qPrintable(QString::number(at.at(1) - at.at(0))));
            QVERIFY(source.isActive(timer));
            source.stop(timer);
            QVERIFY(!source.isActive(timer));
        } else {
            QVERIFY2(at.size() == 1, qPrintable(name));
            QVERIFY2(!source.isActive(timer), qPrintable(name));
        }
    }
}

void SessionTimerSourceTest::manualTimersInDeadlineOrder()
{
    ManualTimerSource source;
    QList<Timer> order;
    connect(&source, &SessionTimerSource::fired, this, [&](Timer timer) { order << timer; });
    source.start(Timer::PongTimeout, 300);
    source.start(Timer::Ping, 100);
    source.start(Timer::Open, 200);
    QCOMPARE(source.remainingMs(Timer::Open), 200);
    QCOMPARE(source.remainingMs(Timer::Reconnect), -1);

    source.advance(99);
    QVERIFY(order.isEmpty());
    source.advance(150);
    QCOMPARE(order, (QList<Timer>{Timer::Ping, Timer::Open}));
    QCOMPARE(source.nowMs(), 249);
    QCOMPARE(source.remainingMs(Timer::PongTimeout), 51);

    QVERIFY(source.fireNext());
    QCOMPARE(order.last(), Timer::PongTimeout);
    QCOMPARE(source.nowMs(), 300);
    QVERIFY(!source.fireNext());
}

void SessionTimerSourceTest::manualRepeatingTimer()
{
    ManualTimerSource source;
    int fired = 0;
    connect(&source, &SessionTimerSource::fired, this, [&] { ++fired; });
    source.start(Timer::ConnectRetry, 5000);
    source.advance(15000);
    QCOMPARE(fired, 3);
    QCOMPARE(source.remainingMs(Timer::ConnectRetry), 5000);
    source.stop(Timer::ConnectRetry);
    QVERIFY(!source.fireNext());
}

QTEST_GUILESS_MAIN(SessionTimerSourceTest)
#include "tst_sessiontimersource.moc"
