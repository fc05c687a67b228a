// A TCP socket that asks before it queues bytes to write, so that a peer that does not read
// cannot make it hold more than its owner allows.
#pragma once

#include <QTcpSocket>

#include <functional>

class BoundedWriteSocket : public QTcpSocket
{
    Q_OBJECT

public:
    // True when bytes more may be queued on socket.
    using Admit = std::function<bool(BoundedWriteSocket *socket, qint64 bytes)>;

    explicit BoundedWriteSocket(Admit admit, QObject *parent = nullptr);

    // Every later write is refused: the bytes after a refused write would make no sense to the
    // peer, so a socket refused once is only waiting to be closed.
    void refuseFromNowOn() { m_refusing = true; }
    bool isRefusing() const { return m_refusing; }

protected:
    qint64 writeData(const char *data, qint64 len) override;

private:
    Admit m_admit;
    bool m_refusing = false;
};
