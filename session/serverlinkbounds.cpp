// The WebSocket client reads its handshake answer line by line until the answer ends, keeping
// every header line, and writes a pong for each ping straight to its transport socket, with no
// bound and no signal. Both are watched here on the transport socket itself.
#include "serverlinkbounds.h"

#include <QDebug>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

ServerLinkBounds::ServerLinkBounds(QWebSocket &socket, QObject *parent)
    : QObject(parent), m_socket(socket)
{
    connect(&m_socket, &QWebSocket::connected, this, &ServerLinkBounds::onHandshakeDone);
}

void ServerLinkBounds::beforeOpen()
{
    // The transport socket then takes at most this much at a time: a line without an end fills
    // it and stops there, instead of growing until the open time-out.
    m_socket.setReadBufferSize(MaxHandshakeAnswer);
}

void ServerLinkBounds::afterOpen()
{
    if (m_transport)
        disconnect(m_transport, nullptr, this, nullptr);
    m_transport.clear();
    m_ssl = nullptr;
    m_received = 0;
    m_buffered = 0;
    m_tripped = false;
    m_handshaking = false;
    // open() replaces the transport socket with a new child; the old one, released later, is
    // still listed before it.
    const QList<QTcpSocket *> transports = m_socket.findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    if (transports.isEmpty())
        return;
    m_transport = transports.last();
    m_ssl = qobject_cast<QSslSocket *>(m_transport.data());
    m_handshaking = true;
    // The client reads the transport in a slot queued on readyRead when open() made the socket.
    // The direct slot sees what arrived before the client reads it; the queued one, connected
    // later, runs right after the client's read and sees what the client left.
    connect(m_transport, &QIODevice::readyRead, this, &ServerLinkBounds::countArrived, Qt::DirectConnection);
    connect(m_transport, &QIODevice::readyRead, this, &ServerLinkBounds::afterProcessed, Qt::QueuedConnection);
}

void ServerLinkBounds::countArrived()
{
    if (!m_handshaking || !m_transport)
        return;
    const qint64 available = m_transport->bytesAvailable();
    m_received += qMax<qint64>(0, available - m_buffered);
    m_buffered = available;
}

void ServerLinkBounds::afterProcessed()
{
    if (!m_transport || m_tripped)
        return;
    m_buffered = m_transport->bytesAvailable();
    if (m_handshaking) {
        if (m_received >= MaxHandshakeAnswer) {
            qWarning().noquote() << QStringLiteral("server handshake answer reached the limit of %1 bytes without its end, "
                                                   "connection attempt aborted").arg(MaxHandshakeAnswer);
            trip();
        }
        return;
    }
    // The pongs to the pings just read are queued by now.
    checkPending();
}

void ServerLinkBounds::onHandshakeDone()
{
    m_handshaking = false;
    // Frames are read whole, up to the message limit: the transport must be able to hold one.
    m_socket.setReadBufferSize(0);
}

qint64 ServerLinkBounds::pendingWrite() const
{
    // Over TLS the client's bytes are encrypted as they are written and wait in a second buffer.
    return m_socket.bytesToWrite() + (m_ssl ? m_ssl->encryptedBytesToWrite() : 0);
}

void ServerLinkBounds::checkPending()
{
    if (m_tripped || !m_transport || m_handshaking)
        return;
    const qint64 pending = pendingWrite();
    if (pending <= MaxPendingWrite)
        return;
    qWarning().noquote() << QStringLiteral("%1 bytes waiting to be sent to the server, above the limit of %2 bytes: the "
                                           "server does not read, connection dropped and opened again")
                                .arg(pending).arg(MaxPendingWrite);
    trip();
}

void ServerLinkBounds::trip()
{
    m_tripped = true;
    // Not for a connection opened since.
    QTimer::singleShot(0, this, [this] {
        if (m_tripped)
            emit exceeded();
    });
}
