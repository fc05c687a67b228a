// The session's transitions. Each event's actions are listed in the order the session carries
// them out; the order is part of the contract (CONNECT is sent before its retry timer starts, the
// state is shown before the status event that follows a subscription).
#include "sessionstep.h"

namespace SessionStep {

namespace {

class Builder
{
public:
    Builder(const SessionTimings &timings, const Machine &machine)
        : t(timings), m(machine)
    {
    }

    void add(Action::Kind kind) { actions.append(Action{kind, State::NoConnection, Timer::Reconnect, 0, false, QtInfoMsg, {}}); }
    void add(Action::Kind kind, qint64 value)
    {
        add(kind);
        actions.last().value = value;
    }
    void flagged(Action::Kind kind, bool flag)
    {
        add(kind);
        actions.last().flag = flag;
    }
    void enter(State state)
    {
        m.state = state;
        add(Action::EnterState);
        actions.last().state = state;
    }
    void start(Timer timer, qint64 ms)
    {
        m.activeTimers |= 1u << int(timer);
        add(Action::StartTimer, ms);
        actions.last().timer = timer;
    }
    void stop(Timer timer)
    {
        m.activeTimers &= ~(1u << int(timer));
        add(Action::StopTimer);
        actions.last().timer = timer;
    }
    void log(QtMsgType level, const QString &text)
    {
        add(Action::Log);
        actions.last().level = level;
        actions.last().text = text;
    }
    void close(const QString &reason)
    {
        add(Action::CloseSocket);
        actions.last().text = reason;
    }

    bool subscribed() const { return m.state == State::Connected || m.state == State::LowQuality; }

    void openConnection()
    {
        ++m.attempt;
        enter(State::Connecting);
        add(Action::OpenSocket);
        // A server that accepts the connection but never answers the handshake must not keep
        // the agent waiting for ever.
        start(Timer::Open, t.openTimeoutMs);
    }

    // A ping sent on this connection can no longer be answered; its deadline must not abort the
    // next connection.
    void stopWatchdog()
    {
        m.pingOutstanding = false;
        stop(Timer::PongTimeout);
        stop(Timer::PongLate);
    }

    void connected(qint64 nowMs)
    {
        stop(Timer::Open);
        m.socketConnected = true;
        m.closeFrameSeen = false;
        add(Action::ResetFrames);
        add(Action::LogConnected);
        stopWatchdog();
        m.serverAnswersPings = false;
        m.lastHeardMs = nowMs;
        if (m.pingEnabled)
            start(Timer::Ping, t.pingMs);
        add(Action::SendConnect);
        m.unansweredConnects = 1;
        log(QtInfoMsg, QStringLiteral("Send CONNECT"));
        start(Timer::ConnectRetry, t.connectRetryMs);
    }

    void disconnected()
    {
        stop(Timer::Open);
        m.socketConnected = false;
        flagged(Action::LogDisconnected, m.closeFrameSeen);
        m.closeFrameSeen = false;
        add(Action::ResetFrames);
        m.unansweredConnects = 0;
        stop(Timer::ConnectRetry);
        add(Action::RelayDisconnected);
        stopWatchdog();
        start(Timer::Reconnect, t.reconnectMs);
        // The socket reports a failed attempt's disconnection before its error; the status bar
        // shows them in their real order, error first, so "no connection" stays up for the wait.
        add(Action::DeferNoConnection, qint64(++m.attempt));
    }

    void frame(const QString &command)
    {
        // Every ticket and every CONNECTED that answers our CONNECT keep their line; other frames
        // are counted beyond their rate.
        const bool answersConnect = command == QLatin1String("CONNECTED") && m.unansweredConnects > 0;
        flagged(Action::LogFrame, command == QLatin1String("MESSAGE") || answersConnect);
        if (command == QLatin1String("CONNECTED")) {
            stop(Timer::ConnectRetry);
            m.unansweredConnects = 0;
            add(Action::SendSubscribe, m.subscriptionCounter++);
            enter(State::Connected);
            // Whatever changed while the link was down, the server learns the printer's state now.
            add(Action::SendSubscribedStatus);
        } else if (command == QLatin1String("MESSAGE")) {
            add(Action::DecodeMessage);
        } else if (command == QLatin1String("ERROR")) {
            enter(State::ConnectionError);
        }
    }

    void connectRetry()
    {
        // A server that accepted the WebSocket but answers no CONNECT would hold the agent on
        // this connection for ever; another connection may reach one that works.
        if (m.unansweredConnects >= t.connectAttempts) {
            stop(Timer::ConnectRetry);
            log(QtWarningMsg, QStringLiteral("no CONNECTED in answer to %1 CONNECT frames, connection given up")
                                  .arg(m.unansweredConnects));
            // The disconnection that follows schedules the next attempt as usual.
            close(QStringLiteral("no answer to CONNECT"));
            return;
        }
        add(Action::SendConnect);
        ++m.unansweredConnects;
        log(QtInfoMsg, QStringLiteral("Resend CONNECT"));
    }

    void ping(qint64 nowMs)
    {
        if (!subscribed())
            return;
        add(Action::Ping);
        // A server that stops answering without closing TCP would otherwise leave the session
        // shown as connected, and every status event sent meanwhile lost, until TCP gives up.
        if (!m.pingEnabled)
            return;
        m.pingOutstanding = true;
        start(Timer::PongLate, t.lowQualityMs + 1);
        start(Timer::PongTimeout, qMax<qint64>(0, t.deadLinkMs - (nowMs - m.lastHeardMs)));
    }

    void pong(qint64 nowMs, qint64 elapsedMs)
    {
        stopWatchdog();
        m.lastHeardMs = nowMs;
        m.serverAnswersPings = true;
        add(Action::LogPong, elapsedMs);
        if (elapsedMs > t.lowQualityMs) {
            enter(State::LowQuality);
            log(QtWarningMsg, QStringLiteral("low quality connection"));
        } else if (m.state == State::LowQuality) {
            enter(State::Connected);
        }
        start(Timer::Ping, t.pingMs);
    }

    void pongTimeout(qint64 nowMs)
    {
        if (!m.pingOutstanding)
            return;
        const qint64 silence = nowMs - m.lastHeardMs;
        if (silence < t.deadLinkMs) {
            // A message arrived after the ping: the server is alive, the pong merely late.
            start(Timer::PongTimeout, t.deadLinkMs - silence);
            return;
        }
        if (!m.serverAnswersPings) {
            // Pongs are the only sign of life an idle server gives. One that has answered none on
            // this connection gives the check nothing to go by: dropping it would drop a working
            // link every few seconds, so it is left to TCP.
            log(QtWarningMsg, QStringLiteral("server answers no pings, connection not checked"));
            m.pingOutstanding = false;
            return;
        }
        log(QtWarningMsg, QStringLiteral("no pong, connection lost: nothing heard from the server for %1 ms").arg(silence));
        // The disconnection that follows schedules the next attempt as usual.
        flagged(Action::AbortSocket, false);
    }

    void timerFired(Timer timer, qint64 nowMs)
    {
        if (!isRepeating(timer))
            m.activeTimers &= ~(1u << int(timer));
        switch (timer) {
        case Timer::Reconnect:
            openConnection();
            break;
        case Timer::ConnectRetry:
            connectRetry();
            break;
        case Timer::Ping:
            ping(nowMs);
            break;
        case Timer::PongLate:
            // The round trip already exceeds the threshold, whenever the pong comes.
            if (m.pingOutstanding && m.state == State::Connected)
                enter(State::LowQuality);
            break;
        case Timer::PongTimeout:
            pongTimeout(nowMs);
            break;
        case Timer::Open:
            if (m.socketConnected)
                break;
            log(QtWarningMsg, QStringLiteral("no answer from server, connection attempt aborted"));
            // Without an established connection the socket may report no disconnection; the
            // next attempt is scheduled from OpenReturned then.
            flagged(Action::AbortSocket, true);
            break;
        }
    }

    void leave()
    {
        // A pong can mark the link as low quality before anything was subscribed; there is then
        // no subscription to end.
        if (subscribed() && m.subscriptionCounter > 0)
            add(Action::SendUnsubscribe, m.subscriptionCounter - 1);
        stopWatchdog();
        ++m.attempt;
        enter(State::NoConnection);
        if (m.socketConnected)
            close(QString());
    }

    const SessionTimings &t;
    Machine m;
    QList<Action> actions;
};

} // namespace

namespace {
// By state: the name tests and logs use, the status bar text.
const char *const stateNames[] = {"NoConnection", "Connecting", "Connected", "LowQuality", "ConnectionError"};
const char *const stateTexts[] = {"Нет соединения", "Попытка подключения", "Подключено к серверу",
                                  "Низкое качество связи", "Ошибка подключения"};
const char *const timerNames[] = {"Reconnect", "Ping", "ConnectRetry", "PongLate", "PongTimeout", "Open"};
static_assert(sizeof(timerNames) / sizeof(*timerNames) == timerCount, "a name for every timer");
} // namespace

QString stateName(State state)
{
    return QLatin1String(stateNames[int(state)]);
}

QString stateText(State state)
{
    return QString::fromUtf8(stateTexts[int(state)]);
}

QString timerName(Timer timer)
{
    return QLatin1String(timerNames[int(timer)]);
}

bool isRepeating(Timer timer)
{
    return timer == Timer::ConnectRetry;
}

bool Action::operator==(const Action &other) const
{
    return toString() == other.toString();
}

QString Action::toString() const
{
    static const char *const names[] = {
        "EnterState", "OpenSocket", "AbortSocket", "CloseSocket", "SendConnect", "SendSubscribe", "SendUnsubscribe",
        "SendSubscribedStatus", "Ping", "StartTimer", "StopTimer", "DeferNoConnection", "ResetFrames",
        "RelayDisconnected", "LogConnected", "LogDisconnected", "LogSocketError", "LogFrame", "LogPong",
        "DecodeMessage", "Log"};
    QString out = QLatin1String(names[kind]);
    switch (kind) {
    case EnterState:
        return out + QLatin1Char(' ') + stateName(state);
    case StartTimer:
        return out + QLatin1Char(' ') + timerName(timer) + QLatin1Char(' ') + QString::number(value);
    case StopTimer:
        return out + QLatin1Char(' ') + timerName(timer);
    case SendSubscribe:
    case SendUnsubscribe:
    case DeferNoConnection:
    case LogSocketError:
    case LogPong:
        return out + QLatin1Char(' ') + QString::number(value);
    case AbortSocket:
    case LogDisconnected:
    case LogFrame:
        return out + (flag ? QLatin1String(" true") : QLatin1String(" false"));
    case CloseSocket:
        return out + QStringLiteral(" \"") + text + QLatin1Char('"');
    case Log:
        return out + (level == QtWarningMsg ? QLatin1String(" warning ") : QLatin1String(" info ")) + text;
    default:
        return out;
    }
}

Result step(const SessionTimings &timings, Machine machine, const Event &event)
{
    Builder b(timings, machine);
    switch (event.kind) {
    case Event::OpenRequested:
        b.openConnection();
        break;
    case Event::OpenReturned:
        // An address the socket rejects at once (invalid, or an unknown scheme), or an attempt
        // aborted before it connected, gives no disconnection of its own, and only the
        // disconnection path schedules the next attempt.
        if (event.flag && !b.m.isActive(Timer::Reconnect))
            b.disconnected();
        break;
    case Event::SocketOpened:
        b.connected(event.nowMs);
        break;
    case Event::SocketClosing:
        b.m.closeFrameSeen = true;
        break;
    case Event::SocketClosed:
        b.disconnected();
        break;
    case Event::SocketError:
        b.add(Action::LogSocketError, event.value);
        b.enter(State::ConnectionError);
        break;
    case Event::Heard:
        b.m.lastHeardMs = event.nowMs;
        break;
    case Event::Frame:
        b.frame(event.text);
        break;
    case Event::TimerFired:
        b.timerFired(event.timer, event.nowMs);
        break;
    case Event::Pong:
        b.pong(event.nowMs, event.value);
        break;
    case Event::Settled:
        if (quint64(event.value) == b.m.attempt)
            b.enter(State::NoConnection);
        break;
    case Event::Leave:
        b.leave();
        break;
    case Event::Rearm:
        b.stop(Timer::ConnectRetry);
        if (!b.m.isActive(Timer::Reconnect))
            b.start(Timer::Reconnect, timings.reconnectMs);
        break;
    case Event::LinkBoundExceeded:
        b.flagged(Action::AbortSocket, true);
        break;
    }
    return Result{b.m, b.actions};
}

} // namespace SessionStep
