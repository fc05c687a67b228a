// Received-frame parser on arbitrary text: it must never crash, and the parts it returns keep
// the promises of its header (a body without NULs, trimmed; a command without line feeds). The
// split into frames loses and adds nothing, and every piece but the last ends in a NUL.
#include "fuzzsupport.h"
#include "servermassage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const serverMassage message(text);

    if (message.body.contains(QChar(u'\0')))
        FuzzSupport::fail("body keeps a NUL");
    if (message.command.contains(QLatin1Char('\n')))
        FuzzSupport::fail("command spans lines");
    for (const QString &header : message.headers) {
        if (header.contains(QLatin1Char('\n')))
            FuzzSupport::fail("header spans lines");
    }
    if (message.command.isEmpty() && !message.headers.isEmpty())
        FuzzSupport::fail("headers without a command");
    if (message.body.size() > text.size())
        FuzzSupport::fail("body longer than the frame");

    const QStringList frames = serverMassage::splitFrames(text);
    if (frames.isEmpty() || frames.join(QString()) != text)
        FuzzSupport::fail("split frames do not make up the text");
    for (int i = 0; i + 1 < frames.size(); ++i) {
        if (!frames.at(i).endsWith(QChar(u'\0')))
            FuzzSupport::fail("a frame split off without its NUL");
    }
    return 0;
}
