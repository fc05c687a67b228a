/*
 * Puts the owner's admit callback in front of QTcpSocket's write queue; after one refusal each
 * later write fails with -1 without asking again.
 */
#include "boundedwritesocket.h"

#include <utility>

BoundedWriteSocket::BoundedWriteSocket(Admit admit, QObject *parent)
    : QTcpSocket(parent), m_admit(std::move(admit))
{
}

qint64 BoundedWriteSocket::writeData(const char *data, qint64 len)
{
    if (!m_refusing && !m_admit(this, len))
        m_refusing = true;
    if (m_refusing) {
        setErrorString(tr("Write refused: the bytes waiting to be sent are at their limit"));
        return -1;
    }
    return QTcpSocket::writeData(data, len);
}
