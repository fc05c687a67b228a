// Byte bounds on the server connection that the WebSocket client itself lacks: the size of the
// handshake answer and the bytes waiting to be written (its automatic pongs included).
#pragma once

#include <QObject>
#include <QPointer>

class QSslSocket;
class QTcpSocket;
class QWebSocket;

class ServerLinkBounds : public QObject
{
    Q_OBJECT

public:
    // A handshake answer this long without its end: no server sends one, so the attempt is given up.
    static constexpr qint64 MaxHandshakeAnswer = 64 * 1024;
    // Bytes accepted for sending and not yet taken by the system. The agent itself sends small
    // frames; a backlog this large means the server stopped reading.
    static constexpr qint64 MaxPendingWrite = 8 * 1024 * 1024;

    explicit ServerLinkBounds(QWebSocket &socket, QObject *parent = nullptr);

    // Before QWebSocket::open: the handshake is read in pieces no larger than the bound.
    void beforeOpen();
    // After QWebSocket::open: watches the transport socket that open created.
    void afterOpen();
    // Checks the write backlog; called after each read and after each frame the agent sends.
    void checkPending();

    qint64 handshakeBytes() const { return m_received; }
    qint64 pendingWrite() const;

signals:
    // The connection passed a bound; it is to be dropped and opened again. Emitted once per
    // connection, from the event loop, never from inside the socket's own processing.
    void exceeded();

private:
    void countArrived();
    void afterProcessed();
    void onHandshakeDone();
    void trip();

    QWebSocket &m_socket;
    QPointer<QTcpSocket> m_transport;
    QSslSocket *m_ssl = nullptr;
    bool m_handshaking = false;
    bool m_tripped = false;
    qint64 m_received = 0;  // handshake bytes that arrived on the transport so far
    qint64 m_buffered = 0;  // bytes left in the transport's buffer after the socket last read it
};
