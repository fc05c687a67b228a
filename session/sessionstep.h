// The server session's decisions as a pure function: (machine, event) -> (machine, actions). The
// session object turns socket notifications, received frames and timer time-outs into events and
// carries out the actions; everything it decides is here, without a socket, a timer or a clock.
#pragma once

#include "sessiontimings.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace SessionStep {

// Each state is also the index of its status bar text.
enum class State { NoConnection = 0, Connecting = 1, Connected = 2, LowQuality = 3, ConnectionError = 4 };

enum class Timer {
    Reconnect,    // next attempt after a disconnection
    Ping,         // pause between a pong and the next ping
    ConnectRetry, // CONNECT repeated until CONNECTED arrives (the only repeating one)
    PongLate,     // an unanswered ping older than the low-quality threshold
    PongTimeout,  // dead-link check while a ping is unanswered
    Open,         // no WebSocket handshake this long after opening
};
constexpr int timerCount = 6;

QString stateName(State state);
// The status bar text of the state.
QString stateText(State state);
QString timerName(Timer timer);
bool isRepeating(Timer timer);

// What the session knows between two events.
struct Machine
{
    State state = State::NoConnection;
    bool pingEnabled = true;       // the setting "ping"
    bool socketConnected = false;  // between the socket's connected and disconnected notifications
    // A close frame was sent or answered on the current connection: its close code is the
    // connection's own, not one left from an earlier connection.
    bool closeFrameSeen = false;
    // The dead-link watchdog: whether a ping waits for its pong, and whether this connection's
    // server answers pings at all.
    bool pingOutstanding = false;
    bool serverAnswersPings = false;
    int unansweredConnects = 0;    // CONNECT frames on this connection that no CONNECTED answered
    int subscriptionCounter = 0;   // the id of the next SUBSCRIBE; never reset
    // Counts attempts and disconnections, so a deferred "no connection" knows it is stale.
    quint64 attempt = 0;
    qint64 lastHeardMs = 0;        // when the server was last heard (any message or pong)
    unsigned activeTimers = 0;     // one bit per Timer

    bool isActive(Timer timer) const { return activeTimers & (1u << int(timer)); }
};

struct Event
{
    enum Kind {
        OpenRequested,  // the first attempt
        OpenReturned,   // open() or abort() of an attempt returned; `flag`: the socket is unconnected
        SocketOpened,
        SocketClosing,  // a close frame was sent or received
        SocketClosed,
        SocketError,    // `value`: the error the notification carried
        Heard,          // a text or binary message arrived
        Frame,          // `text`: the received frame's command
        TimerFired,
        Pong,           // `value`: the round trip in ms
        Settled,        // the deferred "no connection" of attempt `value`
        Leave,          // the leave sequence (save, shutdown)
        Rearm,          // after a save: the next attempt after the reconnect interval
        LinkBoundExceeded,
    };

    Kind kind;
    qint64 nowMs = 0;
    Timer timer = Timer::Reconnect;
    qint64 value = 0;
    bool flag = false;
    QString text;

    static Event at(Kind kind, qint64 nowMs) { return Event{kind, nowMs, Timer::Reconnect, 0, false, QString()}; }
};

struct Action
{
    enum Kind {
        EnterState,        // `state`
        OpenSocket,
        AbortSocket,       // `flag`: then report OpenReturned, as after open()
        CloseSocket,       // close code 1000 with the reason `text`
        SendConnect,
        SendSubscribe,     // id `value`
        SendUnsubscribe,   // id `value`
        SendSubscribedStatus,
        Ping,
        StartTimer,        // `timer` for `value` ms
        StopTimer,         // `timer`
        DeferNoConnection, // attempt `value`, one turn of the event loop later
        ResetFrames,       // the frame buffer starts afresh
        RelayDisconnected,
        LogConnected,
        LogDisconnected,   // `flag`: a close frame was seen
        LogSocketError,    // the error `value`
        LogFrame,          // `flag`: the line is kept whatever the rate
        LogPong,           // round trip `value`
        DecodeMessage,
        Log,               // `level` and `text`
    };

    Kind kind;
    State state = State::NoConnection;
    Timer timer = Timer::Reconnect;
    qint64 value = 0;
    bool flag = false;
    QtMsgType level = QtInfoMsg;
    QString text;

    bool operator==(const Action &other) const;
    // For test failures: "StartTimer Ping 1000", "EnterState Connected", "Log warning low quality connection".
    QString toString() const;
};

struct Result
{
    Machine machine;
    QList<Action> actions;
};

Result step(const SessionTimings &timings, Machine machine, const Event &event);

} // namespace SessionStep

Q_DECLARE_METATYPE(SessionStep::State)
