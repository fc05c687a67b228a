// A TCP server whose connections hold a bounded number of bytes waiting to be written: per
// connection, and over all of them together. The bound is checked as the bytes are queued, so
// whatever writes them (echoes, the WebSocket layer's automatic pongs) stays within it.
#pragma once

#include <QList>
#include <QPointer>
#include <QTcpServer>

class BoundedWriteSocket;

class BoundedWriteServer : public QTcpServer
{
    Q_OBJECT

public:
    BoundedWriteServer(qint64 perConnectionLimit, qint64 totalLimit, QObject *parent = nullptr);

    // Bytes waiting on the connections that still accept writes.
    qint64 pendingBytes() const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    bool admit(BoundedWriteSocket *socket, qint64 bytes);
    void cutOff(BoundedWriteSocket *socket, BoundedWriteSocket *writing, const char *why, qint64 limit);

    const qint64 m_perConnectionLimit;
    const qint64 m_totalLimit;
    // Guarded: the WebSocket layer disconnects every signal of a socket it releases, its
    // destruction included.
    QList<QPointer<BoundedWriteSocket>> m_sockets;
};
