// Joining frames across messages. The split into frames is the parser's (serverMassage), so one
// message holding whole frames comes out exactly as it did before anything was kept.
#include "stompframebuffer.h"

#include "servermassage.h"

StompFrameBuffer::StompFrameBuffer(int limit)
    : m_limit(limit)
{
}

void StompFrameBuffer::endSkipping(Result &result)
{
    result.drops << Drop{DropReason::RestOverLimit, m_skipped};
    m_skipping = false;
    m_skipped = 0;
}

StompFrameBuffer::Result StompFrameBuffer::append(const QByteArray &message)
{
    Result result;
    QByteArray data = message;

    if (m_skipping) {
        if (serverMassage::startsWithFrame(data)) {
            endSkipping(result);
        } else {
            const int nul = data.indexOf('\0');
            if (nul < 0) {
                m_skipped += data.size();
                return result;
            }
            // The heart-beats after the frame's NUL go with it, as they do in a split.
            int end = nul + 1;
            while (end < data.size() && (data.at(end) == '\n' || data.at(end) == '\r'))
                ++end;
            m_skipped += end;
            endSkipping(result);
            data.remove(0, end);
            if (data.isEmpty())
                return result;
        }
    }

    // A server that starts a new frame has given up the one it left unfinished.
    if (!m_pending.isEmpty() && serverMassage::startsWithFrame(data)) {
        result.drops << Drop{DropReason::NewFrameBegan, m_pending.size()};
        m_pending.clear();
    }

    // More of a kept frame and still no end: appended in place, so that a frame sent in many
    // small messages costs each message its own length, not the length of all before it.
    if (!m_pending.isEmpty() && !data.contains('\0') && serverMassage::startsWithFrame(m_pending)) {
        if (qint64(m_pending.size()) + data.size() > m_limit) {
            result.drops << Drop{DropReason::OverLimit, qint64(m_pending.size()) + data.size()};
            m_pending.clear();
            m_skipping = true;
        } else {
            m_pending.append(data);
        }
        return result;
    }

    const bool continues = !m_pending.isEmpty();
    if (continues) {
        data.prepend(m_pending);
        m_pending.clear();
    }

    QList<QByteArray> pieces = serverMassage::splitFrames(data);
    data.clear();
    QByteArray last = pieces.takeLast();
    // The split knows a next frame only by its whole command line; a message may end earlier,
    // inside it ("...\0MESS"). That beginning is kept apart from the frame before it.
    const int lastNul = last.lastIndexOf('\0');
    if (lastNul >= 0 && lastNul + 1 < last.size() && serverMassage::mayStartFrame(last.mid(lastNul + 1))) {
        pieces << last.left(lastNul + 1);
        last.remove(0, lastNul + 1);
    }
    const bool lastIsIncomplete = !last.contains('\0') && serverMassage::mayStartFrame(last);

    // The frame that began in an earlier message is bounded as a whole.
    if (continues) {
        QByteArray &joined = pieces.isEmpty() ? last : pieces.first();
        if (joined.size() > m_limit) {
            result.drops << Drop{DropReason::OverLimit, joined.size()};
            if (pieces.isEmpty()) {
                if (lastIsIncomplete)
                    m_skipping = true;
                return result;
            }
            pieces.removeFirst();
        }
    }
    result.frames = pieces;

    if (!lastIsIncomplete) {
        result.frames << last;
    } else if (last.size() > m_limit) {
        result.drops << Drop{DropReason::OverLimit, last.size()};
        m_skipping = true;
    } else {
        m_pending = last;
    }
    return result;
}

QList<StompFrameBuffer::Drop> StompFrameBuffer::reset()
{
    QList<Drop> drops;
    if (!m_pending.isEmpty())
        drops << Drop{DropReason::Reset, m_pending.size()};
    if (m_skipping)
        drops << Drop{DropReason::RestOverLimit, m_skipped};
    m_pending.clear();
    m_skipping = false;
    m_skipped = 0;
    return drops;
}
