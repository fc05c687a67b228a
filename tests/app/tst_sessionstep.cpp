// The session's decisions without a socket or a timer: one row per (state, event), with the
// machine's facts before, the state after, the actions in their order and the facts after. Every
// row also checks that the machine's timer bits follow the timer actions it listed. The rows use
// the production intervals, so each of them is pinned by the behaviour it gives.
#include "sessionstep.h"

#include <QtTest>

using namespace SessionStep;

namespace {

State stateNamed(const QString &name)
{
    for (int i = 0; i <= int(State::ConnectionError); ++i) {
        if (stateName(State(i)) == name)
            return State(i);
    }
    qFatal("no state named %s", qPrintable(name));
}

Timer timerNamed(const QString &name)
{
    for (int i = 0; i < timerCount; ++i) {
        if (timerName(Timer(i)) == name)
            return Timer(i);
    }
    qFatal("no timer named %s", qPrintable(name));
}

unsigned bit(Timer timer)
{
    return 1u << int(timer);
}

// Facts: "socket", "ping off", "close frame seen", "outstanding", "answers pings",
// "unanswered N", "counter N", "attempt N", "heard N", "<Timer> active".
Machine machineWith(const QString &state, const QStringList &facts)
{
    Machine m;
    m.state = stateNamed(state);
    for (const QString &fact : facts) {
        const QStringList words = fact.split(QLatin1Char(' '));
        const qint64 number = words.last().toLongLong();
        if (fact == QLatin1String("socket"))
            m.socketConnected = true;
        else if (fact == QLatin1String("ping off"))
            m.pingEnabled = false;
        else if (fact == QLatin1String("close frame seen"))
            m.closeFrameSeen = true;
        else if (fact == QLatin1String("outstanding"))
            m.pingOutstanding = true;
        else if (fact == QLatin1String("answers pings"))
            m.serverAnswersPings = true;
        else if (words.first() == QLatin1String("unanswered"))
            m.unansweredConnects = int(number);
        else if (words.first() == QLatin1String("counter"))
            m.subscriptionCounter = int(number);
        else if (words.first() == QLatin1String("attempt"))
            m.attempt = quint64(number);
        else if (words.first() == QLatin1String("heard"))
            m.lastHeardMs = number;
        else if (words.last() == QLatin1String("active"))
            m.activeTimers |= bit(timerNamed(words.first()));
        else
            qFatal("unknown fact %s", qPrintable(fact));
    }
    return m;
}

bool holds(const Machine &m, const QString &fact)
{
    const QStringList words = fact.split(QLatin1Char(' '));
    const qint64 number = words.last().toLongLong();
    if (fact == QLatin1String("socket"))
        return m.socketConnected;
    if (fact == QLatin1String("no socket"))
        return !m.socketConnected;
    if (fact == QLatin1String("close frame seen"))
        return m.closeFrameSeen;
    if (fact == QLatin1String("no close frame seen"))
        return !m.closeFrameSeen;
    if (fact == QLatin1String("outstanding"))
        return m.pingOutstanding;
    if (fact == QLatin1String("not outstanding"))
        return !m.pingOutstanding;
    if (fact == QLatin1String("answers pings"))
        return m.serverAnswersPings;
    if (fact == QLatin1String("answers no pings"))
        return !m.serverAnswersPings;
    if (words.first() == QLatin1String("unanswered"))
        return m.unansweredConnects == number;
    if (words.first() == QLatin1String("counter"))
        return m.subscriptionCounter == number;
    if (words.first() == QLatin1String("attempt"))
        return m.attempt == quint64(number);
    if (words.first() == QLatin1String("heard"))
        return m.lastHeardMs == number;
    qFatal("unknown fact %s", qPrintable(fact));
}

// "opened", "closing", "closed", "error N", "heard", "frame CMD", "timer Name", "pong N",
// "settled N", "leave", "rearm", "bound exceeded", "open", "returned unconnected",
// "returned connecting"; the event happens at time `nowMs`.
Event eventFrom(const QString &text, qint64 nowMs)
{
    const int space = text.indexOf(QLatin1Char(' '));
    const QString head = space < 0 ? text : text.left(space);
    const QString rest = space < 0 ? QString() : text.mid(space + 1);
    static const QMap<QString, Event::Kind> kinds{
        {QStringLiteral("open"), Event::OpenRequested},   {QStringLiteral("returned"), Event::OpenReturned},
        {QStringLiteral("opened"), Event::SocketOpened},  {QStringLiteral("closing"), Event::SocketClosing},
        {QStringLiteral("closed"), Event::SocketClosed},  {QStringLiteral("error"), Event::SocketError},
        {QStringLiteral("heard"), Event::Heard},          {QStringLiteral("frame"), Event::Frame},
        {QStringLiteral("timer"), Event::TimerFired},     {QStringLiteral("pong"), Event::Pong},
        {QStringLiteral("settled"), Event::Settled},      {QStringLiteral("leave"), Event::Leave},
        {QStringLiteral("rearm"), Event::Rearm},          {QStringLiteral("bound"), Event::LinkBoundExceeded},
    };
    if (!kinds.contains(head))
        qFatal("unknown event %s", qPrintable(text));
    Event e = Event::at(kinds.value(head), nowMs);
    if (e.kind == Event::Frame)
        e.text = rest;
    else if (e.kind == Event::TimerFired)
        e.timer = timerNamed(rest);
    else if (e.kind == Event::OpenReturned)
        e.flag = rest == QLatin1String("unconnected");
    else if (!rest.isEmpty())
        e.value = rest.toLongLong();
    return e;
}

// The disconnection path, which several events share; its last action names the attempt.
QStringList disconnection(bool closeFrameSeen, int attempt)
{
    return {QStringLiteral("StopTimer Open"), QStringLiteral("LogDisconnected ") + (closeFrameSeen ? "true" : "false"),
            QStringLiteral("ResetFrames"), QStringLiteral("StopTimer ConnectRetry"), QStringLiteral("RelayDisconnected"),
            QStringLiteral("StopTimer PongTimeout"), QStringLiteral("StopTimer PongLate"),
            QStringLiteral("StartTimer Reconnect 3000"), QStringLiteral("DeferNoConnection %1").arg(attempt)};
}

const QStringList attempt{QStringLiteral("EnterState Connecting"), QStringLiteral("OpenSocket"),
                          QStringLiteral("StartTimer Open 10000")};
const QStringList stopWatchdog{QStringLiteral("StopTimer PongTimeout"), QStringLiteral("StopTimer PongLate")};

} // namespace

class SessionStepTest : public QObject
{
    Q_OBJECT

private slots:
    void step_data();
    void step();
};

void SessionStepTest::step_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("event");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("after");

    const QStringList none;

    // Opening and its failures.
    QTest::newRow("first attempt") << "NoConnection" << none << "open" << 0ll << "Connecting" << attempt
                                   << QStringList{"attempt 1", "no socket"};
    QTest::newRow("reconnect time-out: the next attempt")
        << "NoConnection" << QStringList{"Reconnect active", "attempt 4"} << "timer Reconnect" << 0ll << "Connecting"
        << attempt << QStringList{"attempt 5"};
    QTest::newRow("address rejected at once: the disconnection path")
        << "ConnectionError" << QStringList{"Open active", "attempt 1"} << "returned unconnected" << 0ll
        << "ConnectionError" << disconnection(false, 2) << QStringList{"attempt 2"};
    QTest::newRow("rejected, but the socket already reported its disconnection")
        << "ConnectionError" << QStringList{"Reconnect active"} << "returned unconnected" << 0ll << "ConnectionError"
        << none << none;
    QTest::newRow("attempt under way") << "Connecting" << QStringList{"Open active"} << "returned connecting" << 0ll
                                       << "Connecting" << none << none;
    QTest::newRow("no handshake in time: aborted, then as rejected")
        << "Connecting" << QStringList{"Open active"} << "timer Open" << 0ll << "Connecting"
        << QStringList{"Log warning no answer from server, connection attempt aborted", "AbortSocket true"} << none;
    QTest::newRow("open time-out after the connection: nothing")
        << "Connecting" << QStringList{"socket"} << "timer Open" << 0ll << "Connecting" << none << none;
    QTest::newRow("a byte bound passed: aborted")
        << "Connected" << QStringList{"socket"} << "bound exceeded" << 0ll << "Connected"
        << QStringList{"AbortSocket true"} << none;
    QTest::newRow("socket error") << "Connecting" << none << "error 1" << 0ll << "ConnectionError"
                                  << QStringList{"LogSocketError 1", "EnterState ConnectionError"} << none;

    // The STOMP handshake.
    QTest::newRow("socket connected, pings on")
        << "Connecting" << QStringList{"Open active", "outstanding", "answers pings", "close frame seen"} << "opened"
        << 700ll << "Connecting"
        << QStringList{"StopTimer Open", "ResetFrames", "LogConnected"} + stopWatchdog
               + QStringList{"StartTimer Ping 1000", "SendConnect", "Log info Send CONNECT",
                             "StartTimer ConnectRetry 5000"}
        << QStringList{"socket", "unanswered 1", "heard 700", "not outstanding", "answers no pings",
                       "no close frame seen"};
    QTest::newRow("socket connected, pings off")
        << "Connecting" << QStringList{"ping off"} << "opened" << 0ll << "Connecting"
        << QStringList{"StopTimer Open", "ResetFrames", "LogConnected"} + stopWatchdog
               + QStringList{"SendConnect", "Log info Send CONNECT", "StartTimer ConnectRetry 5000"}
        << QStringList{"socket"};
    QTest::newRow("CONNECTED answers CONNECT")
        << "Connecting" << QStringList{"socket", "unanswered 2", "ConnectRetry active"} << "frame CONNECTED" << 0ll
        << "Connected"
        << QStringList{"LogFrame true", "StopTimer ConnectRetry", "SendSubscribe 0", "EnterState Connected",
                       "SendSubscribedStatus"}
        << QStringList{"counter 1", "unanswered 0"};
    QTest::newRow("second CONNECTED: the next id, its line counted")
        << "Connected" << QStringList{"socket", "counter 1"} << "frame CONNECTED" << 0ll << "Connected"
        << QStringList{"LogFrame false", "StopTimer ConnectRetry", "SendSubscribe 1", "EnterState Connected",
                       "SendSubscribedStatus"}
        << QStringList{"counter 2"};
    QTest::newRow("CONNECTED after an ERROR frame")
        << "ConnectionError" << QStringList{"socket", "counter 5", "unanswered 1"} << "frame CONNECTED" << 0ll
        << "Connected"
        << QStringList{"LogFrame true", "StopTimer ConnectRetry", "SendSubscribe 5", "EnterState Connected",
                       "SendSubscribedStatus"}
        << QStringList{"counter 6"};
    QTest::newRow("CONNECT resent") << "Connecting" << QStringList{"socket", "unanswered 1", "ConnectRetry active"}
                                    << "timer ConnectRetry" << 0ll << "Connecting"
                                    << QStringList{"SendConnect", "Log info Resend CONNECT"}
                                    << QStringList{"unanswered 2"};
    QTest::newRow("third CONNECT unanswered: connection given up")
        << "Connecting" << QStringList{"socket", "unanswered 3", "ConnectRetry active"} << "timer ConnectRetry" << 0ll
        << "Connecting"
        << QStringList{"StopTimer ConnectRetry",
                       "Log warning no CONNECTED in answer to 3 CONNECT frames, connection given up",
                       "CloseSocket \"no answer to CONNECT\""}
        << QStringList{"unanswered 3"};

    // Frames.
    QTest::newRow("MESSAGE: decoded, its line kept") << "Connected" << QStringList{"socket"} << "frame MESSAGE" << 0ll
                                                     << "Connected" << QStringList{"LogFrame true", "DecodeMessage"}
                                                     << none;
    QTest::newRow("ERROR frame") << "Connected" << QStringList{"socket", "counter 1"} << "frame ERROR" << 0ll
                                 << "ConnectionError" << QStringList{"LogFrame false", "EnterState ConnectionError"}
                                 << QStringList{"socket", "counter 1"};
    QTest::newRow("ERROR before CONNECTED: CONNECT still repeated")
        << "Connecting" << QStringList{"socket", "unanswered 1", "ConnectRetry active"} << "frame ERROR" << 0ll
        << "ConnectionError" << QStringList{"LogFrame false", "EnterState ConnectionError"}
        << QStringList{"unanswered 1"};
    QTest::newRow("command with a carriage return matches nothing")
        << "Connecting" << QStringList{"socket", "unanswered 1"} << "frame CONNECTED\r" << 0ll << "Connecting"
        << QStringList{"LogFrame false"} << QStringList{"unanswered 1", "counter 0"};
    QTest::newRow("RECEIPT: the line only") << "Connected" << QStringList{"socket"} << "frame RECEIPT" << 0ll
                                            << "Connected" << QStringList{"LogFrame false"} << none;
    QTest::newRow("a message heard") << "Connected" << QStringList{"heard 5"} << "heard" << 900ll << "Connected" << none
                                     << QStringList{"heard 900"};

    // Pings and pongs.
    QTest::newRow("ping while connected: deadline from the last sign of life")
        << "Connected" << QStringList{"socket", "heard 600"} << "timer Ping" << 1000ll << "Connected"
        << QStringList{"Ping", "StartTimer PongLate 201", "StartTimer PongTimeout 29600"}
        << QStringList{"outstanding"};
    QTest::newRow("ping with checks off: the ping alone")
        << "LowQuality" << QStringList{"socket", "ping off"} << "timer Ping" << 0ll << "LowQuality"
        << QStringList{"Ping"} << QStringList{"not outstanding"};
    QTest::newRow("ping time-out before the subscription: the chain ends")
        << "Connecting" << QStringList{"socket"} << "timer Ping" << 0ll << "Connecting" << none
        << QStringList{"not outstanding"};
    QTest::newRow("pong of 200 ms is good")
        << "Connected" << QStringList{"outstanding"} << "pong 200" << 50ll << "Connected"
        << stopWatchdog + QStringList{"LogPong 200", "StartTimer Ping 1000"}
        << QStringList{"not outstanding", "answers pings", "heard 50"};
    QTest::newRow("pong of 201 ms is low quality")
        << "Connected" << none << "pong 201" << 0ll << "LowQuality"
        << stopWatchdog + QStringList{"LogPong 201", "EnterState LowQuality", "Log warning low quality connection",
                                      "StartTimer Ping 1000"}
        << none;
    QTest::newRow("slow pong again: shown again, warned again")
        << "LowQuality" << none << "pong 900" << 0ll << "LowQuality"
        << stopWatchdog + QStringList{"LogPong 900", "EnterState LowQuality", "Log warning low quality connection",
                                      "StartTimer Ping 1000"}
        << none;
    QTest::newRow("fast pong after a slow one")
        << "LowQuality" << none << "pong 10" << 0ll << "Connected"
        << stopWatchdog + QStringList{"LogPong 10", "EnterState Connected", "StartTimer Ping 1000"} << none;
    QTest::newRow("fast pong after an error leaves the error")
        << "ConnectionError" << none << "pong 10" << 0ll << "ConnectionError"
        << stopWatchdog + QStringList{"LogPong 10", "StartTimer Ping 1000"} << none;
    QTest::newRow("slow pong after an error: low quality")
        << "ConnectionError" << none << "pong 300" << 0ll << "LowQuality"
        << stopWatchdog + QStringList{"LogPong 300", "EnterState LowQuality", "Log warning low quality connection",
                                      "StartTimer Ping 1000"}
        << none;
    QTest::newRow("pong late: low quality before it comes")
        << "Connected" << QStringList{"outstanding", "PongLate active"} << "timer PongLate" << 0ll << "LowQuality"
        << QStringList{"EnterState LowQuality"} << QStringList{"outstanding"};
    QTest::newRow("pong late but already answered") << "Connected" << none << "timer PongLate" << 0ll << "Connected"
                                                    << none << none;
    QTest::newRow("dead-link deadline, a message heard since the ping")
        << "Connected" << QStringList{"outstanding", "answers pings", "heard 20000"} << "timer PongTimeout" << 30000ll
        << "Connected" << QStringList{"StartTimer PongTimeout 20000"} << QStringList{"outstanding"};
    QTest::newRow("dead link: nothing heard for the whole limit")
        << "Connected" << QStringList{"socket", "outstanding", "answers pings", "heard 1000"} << "timer PongTimeout"
        << 31000ll << "Connected"
        << QStringList{"Log warning no pong, connection lost: nothing heard from the server for 30000 ms",
                       "AbortSocket false"}
        << none;
    QTest::newRow("server that never answered a ping: not checked")
        << "Connected" << QStringList{"socket", "outstanding"} << "timer PongTimeout" << 40000ll << "Connected"
        << QStringList{"Log warning server answers no pings, connection not checked"}
        << QStringList{"not outstanding"};
    QTest::newRow("dead-link deadline after the pong came") << "Connected" << none << "timer PongTimeout" << 40000ll
                                                            << "Connected" << none << none;

    // Disconnection, the deferred "no connection", leaving.
    QTest::newRow("close frame seen") << "Connected" << QStringList{"socket"} << "closing" << 0ll << "Connected" << none
                                      << QStringList{"close frame seen"};
    QTest::newRow("disconnected after a close frame")
        << "Connected" << QStringList{"socket", "close frame seen", "unanswered 1", "attempt 3", "ConnectRetry active"}
        << "closed" << 0ll << "Connected" << disconnection(true, 4)
        << QStringList{"no socket", "no close frame seen", "unanswered 0", "attempt 4"};
    QTest::newRow("disconnected with the reconnect timer running: started again")
        << "ConnectionError" << QStringList{"Reconnect active", "attempt 1"} << "closed" << 0ll << "ConnectionError"
        << disconnection(false, 2) << none;
    QTest::newRow("deferred no connection of the last attempt")
        << "ConnectionError" << QStringList{"attempt 2"} << "settled 2" << 0ll << "NoConnection"
        << QStringList{"EnterState NoConnection"} << none;
    QTest::newRow("deferred no connection overtaken by an attempt")
        << "Connecting" << QStringList{"attempt 3"} << "settled 2" << 0ll << "Connecting" << none << none;
    QTest::newRow("leave while subscribed")
        << "Connected" << QStringList{"socket", "counter 3", "outstanding", "attempt 7"} << "leave" << 0ll
        << "NoConnection"
        << QStringList{"SendUnsubscribe 2"} + stopWatchdog + QStringList{"EnterState NoConnection", "CloseSocket \"\""}
        << QStringList{"attempt 8", "not outstanding"};
    QTest::newRow("leave at low quality before any subscription")
        << "LowQuality" << QStringList{"socket"} << "leave" << 0ll << "NoConnection"
        << stopWatchdog + QStringList{"EnterState NoConnection", "CloseSocket \"\""} << none;
    QTest::newRow("leave while connecting, no socket")
        << "Connecting" << QStringList{"counter 2"} << "leave" << 0ll << "NoConnection"
        << stopWatchdog + QStringList{"EnterState NoConnection"} << none;
    QTest::newRow("after a save: the next attempt one interval later")
        << "NoConnection" << QStringList{"ConnectRetry active"} << "rearm" << 0ll << "NoConnection"
        << QStringList{"StopTimer ConnectRetry", "StartTimer Reconnect 3000"} << none;
    QTest::newRow("after a save with an attempt already due")
        << "NoConnection" << QStringList{"Reconnect active"} << "rearm" << 0ll << "NoConnection"
        << QStringList{"StopTimer ConnectRetry"} << none;
}

void SessionStepTest::step()
{
    QFETCH(QString, from);
    QFETCH(QStringList, given);
    QFETCH(QString, event);
    QFETCH(qint64, nowMs);
    QFETCH(QString, to);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, after);

    const Machine before = machineWith(from, given);
    const Event e = eventFrom(event, nowMs);
    const Result result = SessionStep::step(SessionTimings(), before, e);

    QStringList listed;
    for (const Action &action : result.actions)
        listed << action.toString();
    QCOMPARE(listed, actions);
    QCOMPARE(stateName(result.machine.state), to);
    for (const QString &fact : after)
        QVERIFY2(holds(result.machine, fact), qPrintable(fact));

    // The timer bits are what the listed actions leave: a fired single-shot timer is over, then
    // each start and stop in turn.
    unsigned expected = before.activeTimers;
    if (e.kind == Event::TimerFired && !isRepeating(e.timer))
        expected &= ~bit(e.timer);
    for (const Action &action : result.actions) {
        if (action.kind == Action::StartTimer)
            expected |= bit(action.timer);
        else if (action.kind == Action::StopTimer)
            expected &= ~bit(action.timer);
    }
    QCOMPARE(result.machine.activeTimers, expected);
    // A state entered is the state the machine is left in.
    for (const Action &action : result.actions) {
        if (action.kind == Action::EnterState)
            QCOMPARE(stateName(action.state), stateName(result.machine.state));
    }
}

QTEST_APPLESS_MAIN(SessionStepTest)
#include "tst_sessionstep.moc"
