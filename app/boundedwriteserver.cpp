// A connection past a bound is refused every later write and closed. The one whose write passed
// it is closed from the event loop, since that write runs inside the WebSocket layer's own
// processing of the connection; another one is closed at once, which frees its bytes at once.
#include "boundedwriteserver.h"

#include "boundedwritesocket.h"

#include <QDebug>
#include <QTimer>

BoundedWriteServer::BoundedWriteServer(qint64 perConnectionLimit, qint64 totalLimit, QObject *parent)
    : QTcpServer(parent), m_perConnectionLimit(perConnectionLimit), m_totalLimit(totalLimit)
{
}

void BoundedWriteServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new BoundedWriteSocket([this](BoundedWriteSocket *s, qint64 bytes) { return admit(s, bytes); }, this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    m_sockets.removeAll(nullptr);
    m_sockets << socket;
    addPendingConnection(socket);
}

qint64 BoundedWriteServer::pendingBytes() const
{
    qint64 pending = 0;
    for (const BoundedWriteSocket *socket : m_sockets) {
        if (socket && !socket->isRefusing())
            pending += socket->bytesToWrite();
    }
    return pending;
}

bool BoundedWriteServer::admit(BoundedWriteSocket *socket, qint64 bytes)
{
    if (socket->bytesToWrite() + bytes > m_perConnectionLimit) {
        cutOff(socket, socket, "the bytes waiting for it would pass the limit of", m_perConnectionLimit);
        return false;
    }
    // The connection that holds the most goes first: it is the one that reads least.
    while (pendingBytes() + bytes > m_totalLimit) {
        BoundedWriteSocket *largest = socket;
        qint64 largestPending = socket->bytesToWrite() + bytes;
        for (BoundedWriteSocket *other : qAsConst(m_sockets)) {
            if (other && !other->isRefusing() && other->bytesToWrite() > largestPending) {
                largest = other;
                largestPending = other->bytesToWrite();
            }
        }
        cutOff(largest, socket, "the bytes waiting for all clients together would pass the limit of", m_totalLimit);
        if (largest == socket)
            return false;
    }
    return true;
}

void BoundedWriteServer::cutOff(BoundedWriteSocket *socket, BoundedWriteSocket *writing, const char *why, qint64 limit)
{
    qWarning().nospace() << "Front client closed, " << why << " " << limit << " bytes: " << socket->bytesToWrite()
                         << " bytes pending for it, " << pendingBytes() << " for all clients";
    socket->refuseFromNowOn();
    if (socket == writing)
        QTimer::singleShot(0, socket, &QAbstractSocket::abort);
    else
        socket->abort();
}
