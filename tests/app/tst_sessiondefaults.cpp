// The session's production intervals, through the real session against a scripted server: the
// CONNECT resend, the ping period, the low-quality threshold and the dead-link time (the
// reconnect delay is checked in tst_sessionwire). Each check fails when its default changes.
// The short ones are waited out in real time; the dead link's half minute is read off the timer
// the session arms when a ping goes unanswered (what it does when that timer fires is tested with
// short intervals in tst_sessionwire).
#include "nodepeer.h"
#include "sessionfixture.h"
#include "testtime.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

using SessionFixture::Agent;

namespace {
QJsonObject cmd(const QString &name, const QJsonObject &extra = QJsonObject())
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("cmd"), name);
    return o;
}

auto isEvent(const QString &name)
{
    return [name](const QJsonObject &e) { return e.value(QStringLiteral("event")) == name; };
}

auto isConnectFrame()
{
    return [](const QJsonObject &e) {
        return e.value(QStringLiteral("event")) == QLatin1String("message")
            && e.value(QStringLiteral("text")).toString().startsWith(QLatin1String("CONNECT\n"));
    };
}

// An active timer of the session (the window's or the application's) whose interval lies in
// [fromMs, toMs]; null when there is none.
QTimer *armedTimer(const Agent &agent, int fromMs, int toMs)
{
    QList<QTimer *> timers = QCoreApplication::instance()->findChildren<QTimer *>();
    if (agent.window)
        timers += agent.window->findChildren<QTimer *>();
    for (QTimer *timer : qAsConst(timers)) {
        if (timer->isActive() && timer->interval() >= fromMs && timer->interval() <= toMs)
            return timer;
    }
    return nullptr;
}

qint64 timeOf(const QJsonObject &e)
{
    return qint64(e.value(QStringLiteral("t")).toDouble());
}
} // namespace

class SessionDefaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectResentOnceAfterFiveSeconds();
    void pingsOneSecondApart();
    void lowQualityAbove200ms_data();
    void lowQualityAbove200ms();
    void deadLinkAfterThirtySeconds();
};

void SessionDefaultsTest::initTestCase()
{
    IniFixture::requirePrivatePath();
    SessionTimings::current() = SessionTimings();
}

void SessionDefaultsTest::connectResentOnceAfterFiveSeconds()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString())); // never answers CONNECT
    SessionFixture::writeCommonIni(server.port(), "7", "ping=false\n");
    Agent agent;
    agent.start();
    QVERIFY2(server.waitFor(isConnectFrame(), 10000), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(isConnectFrame(), 7000), qPrintable(server.errorString()));
    // Timed by the agent's lines ("Send CONNECT" before the timer is armed, "Resend CONNECT" after
    // it fired): the peer sees the frames late on a busy machine. A coarse timer would come up to
    // 250 ms early, which this catches.
    QVERIFY(agent.log.waitFor(QStringLiteral("Resend CONNECT")));
    const QList<qint64> sent = agent.logTimes(QStringLiteral("Send CONNECT"));
    const QList<qint64> resent = agent.logTimes(QStringLiteral("Resend CONNECT"));
    QCOMPARE(sent.size(), 1);
    QVERIFY(!resent.isEmpty());
    const qint64 gap = resent.first() - sent.first();
    QVERIFY2(gap >= 5000 && gap < 5000 + TestTime::scaled(250), qPrintable(QString::number(gap)));
    // One resend in those five seconds.
    QCOMPARE(agent.log.count(QStringLiteral("Resend CONNECT")), 1);
}

void SessionDefaultsTest::pingsOneSecondApart()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QTRY_COMPARE_WITH_TIMEOUT(agent.state(), MainWindow::Connected, TestTime::scaled(10000));
    QList<qint64> at;
    for (int i = 0; i < 3; ++i) {
        QJsonObject ping;
        QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000, &ping), qPrintable(server.errorString()));
        at << timeOf(ping);
    }
    // A pong comes back at once; the next ping follows the pause.
    for (int i = 1; i < at.size(); ++i) {
        const qint64 gap = at.at(i) - at.at(i - 1);
        // As above: peer-side jitter of a few ms, against up to 50 ms early for a coarse timer.
        QVERIFY2(gap >= 990 && gap < 1000 + TestTime::scaled(150), qPrintable(QString::number(gap)));
    }
}

void SessionDefaultsTest::lowQualityAbove200ms_data()
{
    QTest::addColumn<int>("pongDelayMs");
    QTest::addColumn<int>("state");

    QTest::newRow("150 ms is good") << 150 << int(MainWindow::Connected);
    QTest::newRow("280 ms is low quality") << 280 << int(MainWindow::LowQuality);
}

void SessionDefaultsTest::lowQualityAbove200ms()
{
    QFETCH(int, pongDelayMs);
    QFETCH(int, state);

    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected"), QStringLiteral("--pong-delay"),
                           QString::number(pongDelayMs)}),
             qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QTRY_COMPARE_WITH_TIMEOUT(agent.state(), MainWindow::Connected, TestTime::scaled(10000));
    // Two pings answered: the state follows the last round trip.
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
    QCOMPARE(agent.state(), state);
    QCOMPARE(agent.log.count(QStringLiteral("low quality connection")) > 0, state == int(MainWindow::LowQuality));
}

void SessionDefaultsTest::deadLinkAfterThirtySeconds()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QTRY_COMPARE_WITH_TIMEOUT(agent.state(), MainWindow::Connected, TestTime::scaled(10000));
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor(isEvent(QStringLiteral("ping")), 3000), qPrintable(server.errorString()));
    // Silent from now: the next ping goes unanswered and the session arms its dead-link check
    // for what is left of the half minute since the server was last heard.
    QVERIFY2(server.command(cmd(QStringLiteral("silent"))), qPrintable(server.errorString()));
    QTimer *deadLink = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((deadLink = armedTimer(agent, 20000, 30000)) != nullptr, TestTime::scaled(5000));
    // Armed about one ping period after the last pong; read a moment later.
    QVERIFY2(deadLink->remainingTime() > 30000 - TestTime::scaled(3000) && deadLink->remainingTime() <= 30000,
             qPrintable(QString::number(deadLink->remainingTime())));
    QVERIFY(deadLink->isSingleShot());
    QCOMPARE(agent.log.count(QStringLiteral("no pong, connection lost")), 0);
}

QTEST_MAIN(SessionDefaultsTest)
#include "tst_sessiondefaults.moc"
