// Parser of received frames.
#include "servermassage.h"

serverMassage::serverMassage(const QString &text)
{
    // Heart-beats (bare end-of-lines) may come in front of the command. Dropped before the split,
    // so that two or more of them are not taken for the blank line that ends the headers.
    int start = 0;
    while (start < text.size() && (text.at(start) == u'\n' || text.at(start) == u'\r'))
        ++start;
    const QStringList parts = text.mid(start).split(QStringLiteral("\n\n"), Qt::KeepEmptyParts);

    const QString head = parts.first().trimmed();

    QString content;
    for (int i = 1; i < parts.size(); ++i) {
        QString part = parts.at(i).trimmed();
        part.remove(QChar(u'\0'));
        if (!part.isEmpty())
            content.append(part);
    }

    QStringList lines = head.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    if (!lines.isEmpty()) {
        command = lines.takeFirst();
        headers = lines;
        body = content;
    }
}

namespace {
const QLatin1String serverCommands[] = {QLatin1String("CONNECTED"), QLatin1String("MESSAGE"),
                                        QLatin1String("RECEIPT"), QLatin1String("ERROR")};

// The same rules for received text and for received bytes: they look only at ASCII characters.
bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}
bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool same(const QString &text, QLatin1String ascii)
{
    return text == ascii;
}
bool same(const QByteArray &bytes, QLatin1String ascii)
{
    return QLatin1String(bytes) == ascii;
}

template <typename Text>
int skipLineEnds(const Text &text, int at)
{
    while (at < text.size() && isLineEnd(text.at(at)))
        ++at;
    return at;
}

template <typename Text>
bool startsServerFrame(const Text &text, int at)
{
    for (const QLatin1String &command : serverCommands) {
        if (!same(text.mid(at, command.size()), command))
            continue;
        const int end = at + command.size();
        if (same(text.mid(end, 1), QLatin1String("\n")) || same(text.mid(end, 2), QLatin1String("\r\n")))
            return true;
    }
    return false;
}

template <typename Text>
QList<Text> split(const Text &text)
{
    QList<Text> frames;
    int start = 0;
    for (int nul = text.indexOf('\0'); nul >= 0; nul = text.indexOf('\0', nul + 1)) {
        const int next = skipLineEnds(text, nul + 1);
        if (next < text.size() && startsServerFrame(text, next)) {
            frames << text.mid(start, nul + 1 - start);
            start = nul + 1;
        }
    }
    frames << text.mid(start);
    return frames;
}
} // namespace

QStringList serverMassage::splitFrames(const QString &text)
{
    return split(text);
}

QList<QByteArray> serverMassage::splitFrames(const QByteArray &bytes)
{
    return split(bytes);
}

bool serverMassage::startsWithFrame(const QByteArray &bytes)
{
    return startsServerFrame(bytes, skipLineEnds(bytes, 0));
}

bool serverMassage::mayStartFrame(const QByteArray &bytes)
{
    const int at = skipLineEnds(bytes, 0);
    if (at == bytes.size())
        return false;
    if (startsServerFrame(bytes, at))
        return true;
    // No line end yet: the text so far, a lone carriage return allowed at its end, is the first
    // part of a command. Only the first line's first bytes matter: no command is longer than
    // "CONNECTED\r", so a longer line without its end is none (a kept frame can be megabytes).
    const int longest = 10;
    QByteArray head = bytes.mid(at, longest + 1);
    if (head.contains('\n') || head.size() > longest)
        return false;
    if (head.endsWith('\r'))
        head.chop(1);
    for (const QLatin1String &command : serverCommands) {
        if (head.size() <= command.size() && QLatin1String(head) == command.left(head.size()))
            return !head.isEmpty();
    }
    return false;
}
