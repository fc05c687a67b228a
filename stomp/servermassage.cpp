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
