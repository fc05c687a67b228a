// Escaping and cutting of outside text for the log.
#include "loggedtext.h"

namespace {

// Appends the escaped form of the character (or surrogate pair) at i and returns the index of
// the next one.
int appendEscaped(QString &out, const QString &text, int i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        const uint code = QChar::surrogateToUcs4(c, text.at(i + 1));
        if (QChar::isPrint(code))
            out.append(c).append(text.at(i + 1));
        else
            out.append(QStringLiteral("\\U%1").arg(code, 8, 16, QLatin1Char('0')));
        return i + 2;
    }
    switch (c.unicode()) {
    case u'\\': out.append(QLatin1String("\\\\")); break;
    case u'"': out.append(QLatin1String("\\\"")); break;
    case u'\n': out.append(QLatin1String("\\n")); break;
    case u'\r': out.append(QLatin1String("\\r")); break;
    case u'\t': out.append(QLatin1String("\\t")); break;
    default:
        // Line and paragraph separators count as printable, but break lines in many viewers.
        if (c.isPrint() && !c.isSurrogate() && c.category() != QChar::Separator_Line
            && c.category() != QChar::Separator_Paragraph)
            out.append(c);
        else
            out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    return i + 1;
}

} // namespace

QString LoggedText::cut(const QString &text, int most)
{
    most = qMax(most, int(MinimumChars));
    const QString note = QStringLiteral("... cut, characters: %1").arg(text.size());
    const int budget = most - note.size();
    QString out;
    out.reserve(qMin(text.size(), most) + 10);
    int fitting = 0; // length of out at the last item boundary within budget
    for (int i = 0; i < text.size();) {
        i = appendEscaped(out, text, i);
        if (out.size() <= budget)
            fitting = out.size();
        if (out.size() > most) {
            out.truncate(fitting);
            return out + note;
        }
    }
    return out;
}

QDebug operator<<(QDebug debug, const LoggedText &text)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << QLatin1Char('"') + text.toString() + QLatin1Char('"');
    return debug;
}
