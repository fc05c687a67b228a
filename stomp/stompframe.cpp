// Serialisation of outgoing STOMP frames.
#include "stompframe.h"

StompFrame::StompFrame(QObject *parent)
    : QObject(parent)
{
}

StompFrame::~StompFrame() = default;

void StompFrame::setHeader(const QByteArray &key, const QByteArray &value)
{
    const QByteArray lowerKey = key.toLower();
    for (auto &header : m_headers) {
        if (header.first.toLower() == lowerKey) {
            header.second = value;
            return;
        }
    }
    m_headers.append(qMakePair(key, value));
}

void StompFrame::setHeaders(const StompHeaders &headers)
{
    m_headers = headers;
}

void StompFrame::setBody(const QByteArray &body)
{
    m_body = body;
}

QByteArray StompFrame::toByteArray() const
{
    return serialize(false);
}

QByteArray StompFrame::escapeHeaderText(const QByteArray &text)
{
    QByteArray escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': escaped.append("\\\\"); break;
        case '\n': escaped.append("\\n"); break;
        case '\r': escaped.append("\\r"); break;
        case ':': escaped.append("\\c"); break;
        default: escaped.append(c); break;
        }
    }
    return escaped;
}

QByteArray StompFrame::serialize(bool escape) const
{
    QByteArray frame;
    for (const auto &header : m_headers) {
        frame.append(escape ? escapeHeaderText(header.first) : header.first);
        frame.append(':');
        frame.append(escape ? escapeHeaderText(header.second) : header.second);
        frame.append('\n');
    }
    frame.append('\n');
    frame.append(m_body);
    return frame;
}

StompRequestFrame::StompRequestFrame(FrameType type, QObject *parent)
    : StompFrame(parent)
    , m_type(type)
{
}

QByteArray StompRequestFrame::commandLine(FrameType type)
{
    switch (type) {
    case None: break;
    case Connect: return QByteArrayLiteral("CONNECT\n");
    case Send: return QByteArrayLiteral("SEND\n");
    case Subscribe: return QByteArrayLiteral("SUBSCRIBE\n");
    case Unsubscribe: return QByteArrayLiteral("UNSUBSCRIBE\n");
    case Begin: return QByteArrayLiteral("BEGIN\n");
    case Commit: return QByteArrayLiteral("COMMIT\n");
    case Abort: return QByteArrayLiteral("ABORT\n");
    case Ack: return QByteArrayLiteral("ACK\n");
    case Disconnect: return QByteArrayLiteral("DISCONNECT\n");
    }
    return QByteArray();
}

QByteArray StompRequestFrame::toByteArray() const
{
    const QByteArray command = commandLine(m_type);
    if (command.isEmpty())
        return QByteArray();
    return command + serialize(m_type != Connect);
}
