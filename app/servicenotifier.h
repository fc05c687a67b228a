// Tells the service manager (systemd, in the user unit) that the agent is up and that its event
// loop still turns: "READY=1" once the loop runs, then "WATCHDOG=1" at half the interval the
// unit's WatchdogSec= gives. The messages are datagrams to $NOTIFY_SOCKET; without that
// variable, or without $WATCHDOG_USEC for the heartbeat, nothing is sent.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class ServiceNotifier : public QObject
{
    Q_OBJECT

public:
    // From the environment the service manager gave the process.
    explicit ServiceNotifier(QObject *parent = nullptr);
    // The socket and the watchdog interval given (0: no heartbeat).
    ServiceNotifier(const QByteArray &socketPath, qint64 watchdogUsec, QObject *parent = nullptr);

    // "READY=1" as soon as the event loop runs, then the heartbeat.
    void start();
    // No more heartbeats: the service manager then ends and restarts the agent.
    void stopHeartbeat();

    bool enabled() const { return !m_socketPath.isEmpty(); }
    int heartbeatIntervalMs() const { return m_heartbeat.interval(); }
    bool heartbeatRunning() const { return m_heartbeat.isActive(); }

private:
    void send(const QByteArray &message);

    QByteArray m_socketPath;
    QTimer m_heartbeat;
    bool m_failureLogged = false;
};

// The platform's part: one datagram to the socket (servicenotify_unix.cpp / _win.cpp).
bool sendServiceNotification(const QByteArray &socketPath, const QByteArray &message, QString *error);
