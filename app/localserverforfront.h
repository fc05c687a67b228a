// Local WebSocket echo endpoint for the browser front end: listens on 127.0.0.1 only and
// sends every message back, unchanged and of the same kind, to the client that sent it.
#pragma once

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QWebSocketProtocol>

class BoundedWriteServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

class LocalServerForFront : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 45454;
    // Largest message (and frame) a client may send; a larger one closes that connection
    // with close code 1009, so no page can make the agent buffer without bound.
    static constexpr quint64 MaxIncomingMessageSize = 1024 * 1024;
    // Connections open at once. One more is closed right after its handshake (close code 1008,
    // "too many clients"); the clients already connected are not disturbed.
    static constexpr int MaxClients = 64;
    // Echoes waiting to be sent to one client. A burst already received may leave more than
    // this pending for a moment; a client is cut off when more stays pending and nothing of it
    // is sent for StalledEchoMs (it does not read).
    static constexpr qint64 MaxPendingOutgoingSize = 4 * 1024 * 1024;
    static constexpr int StalledEchoMs = 1000;
    // Bytes waiting to be sent to one client, and to all clients together, echoes and pongs
    // alike: checked as each is queued. A write that would pass either closes a client (for the
    // total, the one with the most pending), so the agent's memory for them stays bounded
    // whatever the clients do.
    static constexpr qint64 MaxBacklogSize = 16 * 1024 * 1024;
    static constexpr qint64 MaxTotalPendingSize = 32 * 1024 * 1024;
    // A connection that has not completed its opening handshake by then is closed.
    static constexpr int HandshakeTimeoutMs = 10000;
    // Port 0 picks a free port (for tests); the program uses the defaults.
    explicit LocalServerForFront(QObject *parent = nullptr, quint16 port = DefaultPort,
                                 int handshakeTimeoutMs = HandshakeTimeoutMs);
    ~LocalServerForFront() override;

    bool isListening() const;
    quint16 port() const { return m_port; }
    QUrl serverUrl() const;
    int clientCount() const { return m_clients.size(); }
    // Bytes accepted for sending and not yet handed to the system, over every connection still
    // served: what the bounds count. A client cut off holds its bytes only until its connection
    // is aborted, at the next turn of the event loop.
    qint64 pendingEchoBytes() const;

private slots:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();
    void closed();
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator);
    void onAcceptError(QAbstractSocket::SocketError socketError);
    void onServerError(QWebSocketProtocol::CloseCode closeCode);

private:
    void onNewTcpConnection();
    bool isClient(const QTcpSocket *socket) const;
    void refuse(QWebSocket *socket);
    void dropIfNotReading(QWebSocket *client);
    void checkBacklog(QWebSocket *client);
    void cutOff(QWebSocket *client, const char *why);

    // Per client with a backlog over MaxPendingOutgoingSize: bytes sent since the last check.
    struct Backlog
    {
        qint64 sent = 0;
        bool checkScheduled = false;
    };
    QHash<QWebSocket *, Backlog> m_backlogs;

    static constexpr qint64 RefusalLogMs = 10000;
    int m_refused = 0;                // connections refused since the last warning about it
    QElapsedTimer m_lastRefusalLog;

    QWebSocketServer *m_pWebSocketServer;
    // Listens in the WebSocket server's place and hands it each connection.
    BoundedWriteServer *m_tcpServer;
    quint16 m_port;
    int m_handshakeTimeoutMs;
    QList<QWebSocket *> m_clients;
};
