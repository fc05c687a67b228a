// The buffer that joins frames across messages, on arbitrary messages: the input is cut into
// messages at each 0xFF byte (never part of UTF-8 text), and the limit is small so that frames
// above it come up often. Every byte given must come out as a frame, be counted in a drop, or
// still be kept; what is kept never exceeds the limit; every frame but the last of one message
// ends in its NUL.
#include "fuzzsupport.h"
#include "stompframebuffer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    // The first byte picks the limit, from 1 to 256 bytes.
    const int limit = input.isEmpty() ? 64 : 1 + (uchar(input.at(0)));
    StompFrameBuffer buffer(limit);

    qint64 in = 0;
    qint64 out = 0;
    const auto count = [&out](const QList<StompFrameBuffer::Drop> &drops) {
        for (const StompFrameBuffer::Drop &drop : drops) {
            if (drop.bytes < 0)
                FuzzSupport::fail("negative drop");
            out += drop.bytes;
        }
    };
    for (const QByteArray &message : input.mid(1).split('\xff')) {
        in += message.size();
        const StompFrameBuffer::Result result = buffer.append(message);
        for (const QByteArray &frame : result.frames)
            out += frame.size();
        count(result.drops);
        if (buffer.pendingSize() > limit)
            FuzzSupport::fail("kept more than the limit");
        if (buffer.pendingSize() > 0 && buffer.isSkipping())
            FuzzSupport::fail("keeping and skipping at once");
        if (out + buffer.pendingSize() + buffer.skippedSize() != in)
            FuzzSupport::fail("bytes lost or added");
        for (int i = 0; i + 1 < result.frames.size(); ++i) {
            if (!result.frames.at(i).endsWith('\0'))
                FuzzSupport::fail("a frame other than the last handed on without its NUL");
        }
    }
    count(buffer.reset());
    if (out != in || buffer.pendingSize() != 0 || buffer.isSkipping() || buffer.skippedSize() != 0)
        FuzzSupport::fail("reset left something behind");
    return 0;
}
