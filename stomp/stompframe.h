// Outgoing STOMP frames: an ordered header list and a body, serialised to the bytes sent on the wire.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

// Headers in the order they were added; keys and values are raw bytes.
using StompHeaders = QList<QPair<QByteArray, QByteArray>>;

class StompFrame : public QObject
{
public:
    explicit StompFrame(QObject *parent = nullptr);
    ~StompFrame() override;

    // Replaces the value of a header whose key matches without regard to case (the header keeps
    // its place and its original key); otherwise appends the pair.
    void setHeader(const QByteArray &key, const QByteArray &value);
    void setHeaders(const StompHeaders &headers);
    StompHeaders headers() const { return m_headers; }

    void setBody(const QByteArray &body);
    QByteArray body() const { return m_body; }

    // Header lines, the blank line and the body; keys and values copied as they are.
    virtual QByteArray toByteArray() const;

    // STOMP 1.2 header escaping: backslash, line feed, carriage return and colon.
    static QByteArray escapeHeaderText(const QByteArray &text);

protected:
    // Header lines, the blank line and the body; with escape set, keys and values are escaped.
    QByteArray serialize(bool escape) const;

private:
    StompHeaders m_headers;
    QByteArray m_body;
};

class StompRequestFrame : public StompFrame
{
    Q_OBJECT
public:
    enum FrameType {
        None = 0,
        Connect = 1,
        Send = 2,
        Subscribe = 3,
        Unsubscribe = 4,
        Begin = 5,
        Commit = 6,
        Abort = 7,
        Ack = 8,
        Disconnect = 9,
    };
    Q_ENUM(FrameType)

    explicit StompRequestFrame(FrameType type = None, QObject *parent = nullptr);

    FrameType frameType() const { return m_type; }
    void setFrameType(FrameType type) { m_type = type; }

    // The command line followed by the frame; empty for None. Header keys and values are escaped
    // in every frame except CONNECT, whose headers STOMP leaves unescaped.
    QByteArray toByteArray() const override;

    // "CONNECT\n" and so on; empty for None and for values outside the enumeration.
    static QByteArray commandLine(FrameType type);

private:
    FrameType m_type;
};
