// Received STOMP frames across the WebSocket messages of one connection: a frame a server cuts
// off before its NUL is kept and completed by the messages that follow, up to a size limit.
#pragma once

#include <QByteArray>
#include <QList>

class StompFrameBuffer
{
public:
    // The largest server message and the largest frame spread over several messages, in bytes.
    static constexpr int DefaultLimit = 16 * 1024 * 1024;

    enum class DropReason {
        OverLimit,       // a frame spread over messages grew above the limit; the bytes seen so far
        RestOverLimit,   // the rest of that frame, skipped up to its NUL (or a new frame, or the end)
        NewFrameBegan,   // a kept beginning of a frame, ended by a message that starts a new frame
        Reset,           // a kept beginning of a frame when the connection ended
    };
    struct Drop
    {
        DropReason reason;
        qint64 bytes;
    };
    struct Result
    {
        // Each frame with its NUL and whatever followed it up to the next frame, in order. Bytes
        // that do not begin like a frame come out as they are, as one piece, as before.
        QList<QByteArray> frames;
        QList<Drop> drops;
    };

    explicit StompFrameBuffer(int limit = DefaultLimit);

    int limit() const { return m_limit; }

    // Takes one message's bytes (a text message as UTF-8). Everything given comes out again as a
    // frame, is counted in a drop, or is kept: pendingSize() plus skippedSize().
    Result append(const QByteArray &message);

    // Forgets what is kept, at the end of a connection; the drop that makes, if anything was kept.
    QList<Drop> reset();

    // The beginning of a frame waiting for its end.
    int pendingSize() const { return m_pending.size(); }
    // Bytes of a frame over the limit skipped so far and not yet reported as a drop.
    qint64 skippedSize() const { return m_skipped; }
    bool isSkipping() const { return m_skipping; }

private:
    void endSkipping(Result &result);

    int m_limit;
    QByteArray m_pending;
    bool m_skipping = false;
    qint64 m_skipped = 0;
};
