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
bool startsServerFrame(const QString &text, int at)
{
    static const QLatin1String commands[] = {QLatin1String("CONNECTED"), QLatin1String("MESSAGE"),
                                             QLatin1String("RECEIPT"), QLatin1String("ERROR")};
    for (const QLatin1String &command : commands) {
        if (!text.midRef(at, command.size()).startsWith(command))
            continue;
        const int end = at + command.size();
        if (text.midRef(end, 1) == QLatin1String("\n") || text.midRef(end, 2) == QLatin1String("\r\n"))
            return true;
    }
    return false;
}
} // namespace

QStringList serverMassage::splitFrames(const QString &text)
{
    QStringList frames;
    int start = 0;
    for (int nul = text.indexOf(QChar(u'\0')); nul >= 0; nul = text.indexOf(QChar(u'\0'), nul + 1)) {
        int next = nul + 1;
        while (next < text.size() && (text.at(next) == u'\n' || text.at(next) == u'\r'))
            ++next;
        if (next < text.size() && startsServerFrame(text, next)) {
            frames << text.mid(start, nul + 1 - start);
            start = nul + 1;
        }
    }
    frames << text.mid(start);
    return frames;
}
