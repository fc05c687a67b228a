// The agent's server session: one WebSocket connection, the STOMP handshake and subscription,
// reconnection, the link-quality and dead-link checks, commands from the server and the printer
// status events sent back. Its decisions are SessionStep::step; this object carries them out on
// the socket, the frame buffer, the timers and the status relay. Everything runs on one thread.
#pragma once

#include "printerstatusrelay.h"
#include "servercommand.h"
#include "servermassage.h"
#include "serverlinkbounds.h"
#include "sessionstep.h"
#include "stompframebuffer.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QVariant>
#include <QWebSocket>

class SessionTimerSource;

class ServerSession : public QObject
{
    Q_OBJECT

public:
    using State = SessionStep::State;

    // Without a timer source the session makes real timers of its own; a source given stays the
    // caller's and must outlive the session.
    explicit ServerSession(SessionTimerSource *timers = nullptr, QObject *parent = nullptr);
    ~ServerSession() override;

    // The values in force (defaults completed) of serverUrl, serverPort, DevID, useSSL and ping;
    // read by the next URL, channel, connection and status event.
    void setSettings(const QMap<QString, QVariant> &settings);
    QString getServerAdres();
    QString getSubPath();
    // The first connection attempt.
    void open();
    // UNSUBSCRIBE when subscribed, "no connection", close with code 1000.
    void leave();
    // The leave sequence at shutdown: afterwards nothing the socket or a timer reports is acted
    // on, so nothing opens the connection again.
    void end();
    // After a save: the URL and channel again, the next attempt after the reconnect interval.
    void restart();
    void sendFrame(QByteArray frame);
    // The printer's status list: a status event when the server is to learn of it.
    void printerStatus(const QStringList &names);

    static QString stateText(State state);

    // Read access for the window, the status report and tests.
    State state() const { return m_machine.state; }
    QString serverUrl() const { return m_serverUrl; }
    QString subscriptionChannel() const { return m_subPath; }
    // When the current subscription was made; null when there is none.
    QDateTime subscribedSince() const { return m_subscribedSince; }
    // Since when there has been no subscription (since the start, or since the last one ended);
    // null while subscribed.
    QDateTime unsubscribedSince() const { return m_subscribedSince.isValid() ? QDateTime() : m_unsubscribedSince; }
    // When the last message came from the server on any connection; null before the first.
    QDateTime lastFrameAt() const { return m_lastFrameAt; }
    // Attempts made by the reconnect timer since the start (the first attempt not counted).
    int reconnects() const { return m_reconnects; }
    // The link quality as the status bar shows it while subscribed; empty otherwise.
    QString linkQuality() const;
    const QWebSocket &socket() const { return m_socket; }

    // The socket's and the timers' notifications under the names the window's slots have; public
    // so that the window can forward those slots.
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onTextMessageReceived(QString message);
    void onBinaryMessageReceived(QByteArray data);
    void onBytesWritten(qint64 bytes);
    void onTimerReconnect();
    void onTimerStomConnect();
    void testPing();
    void pong_(quint64 elapsedTime, const QByteArray &payload);

signals:
    void stateChanged(SessionStep::State state);
    // A decoded server command, for the printer manager.
    void commandReceived(ServerCommand command);

private:
    void onAboutToClose();
    void abortAttempt();
    // One event with what its actions may need besides the machine: the received frame, the
    // pong's payload.
    struct Input
    {
        SessionStep::Event event;
        serverMassage frame;
        QByteArray payload;
    };
    void handle(const Input &input);
    void handle(const SessionStep::Event &event) { handle(Input{event, serverMassage(), QByteArray()}); }
    void apply(const SessionStep::Action &action, const Input &input);
    void fired(SessionStep::Timer timer);
    SessionStep::Event eventNow(SessionStep::Event::Kind kind) const;
    // A message arrived: the server is alive; its line, at most at the rate of such lines.
    void heard(const char *line, int size, const char *unit);
    void textMessageProcessing(const QString &text);
    // Bytes of one message; text, when it came as a text message, is the same message decoded.
    void processReceived(QByteArray bytes, const QString &text);
    void openSocket();
    void logFrame(const serverMassage &frame, bool keep);
    void logDisconnected(bool closeFrameSeen);
    void logSocketError(QAbstractSocket::SocketError error);
    void logDrops(const QList<StompFrameBuffer::Drop> &drops);
    void sendStatusEvent(const QString &status);
    QVariant setting(const QString &key) const;

    QWebSocket m_socket;
    ServerLinkBounds m_linkBounds{m_socket};
    SessionTimerSource *m_timers;
    SessionStep::Machine m_machine;
    // Events that arrive while another one's actions run (the socket reports some synchronously)
    // wait for them to finish, so that each step sees the machine its predecessor left.
    QQueue<Input> m_pending;
    bool m_handling = false;
    bool m_ended = false;
    QMap<QString, QVariant> m_settings;
    QString m_serverUrl;
    QString m_subPath;
    // Frames spread over several messages of the current connection.
    StompFrameBuffer m_frameBuffer;
    PrinterStatusRelay m_statusRelay;
    QDateTime m_subscribedSince;
    QDateTime m_unsubscribedSince = QDateTime::currentDateTime();
    QDateTime m_lastFrameAt;
    int m_reconnects = 0;
};
