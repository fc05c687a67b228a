// The toolkit's INI value forms, written and recognised exactly as its INI writer produces them.
#include "qtinivalue.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <new>

namespace {

bool isHexDigit(ushort ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Byte arrays and serialised variants are written without the file's text encoding: every
// character from 0x7f up is an escape there.
bool isBinaryForm(const QString &text)
{
    return text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("));
}

QString escapedString(const QString &text)
{
    const bool useCodec = !isBinaryForm(text);
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const ushort ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // After a numeric escape a digit would be taken into it.
        if (escapeNextIfDigit && isHexDigit(ch)) {
            out += QLatin1String("\\x") + QString::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case 0:
            out += QLatin1String("\\0");
            escapeNextIfDigit = true;
            break;
        case '\a': out += QLatin1String("\\a"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\v': out += QLatin1String("\\v"); break;
        case '"':
        case '\\':
            out += QLatin1Char('\\');
            out += c;
            break;
        default:
            if (ch <= 0x1f || (ch >= 0x7f && !useCodec)) {
                out += QLatin1String("\\x") + QString::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                out += c;
            }
        }
    }
    if (needsQuotes || (!out.isEmpty() && (out.front() == QLatin1Char(' ') || out.back() == QLatin1Char(' '))))
        out = QLatin1Char('"') + out + QLatin1Char('"');
    return out;
}

// Undoes the escapes the writer produces; anything the writer never writes fails.
bool unescaped(const QString &raw, QString *text)
{
    QStringRef body(&raw);
    if (raw.size() >= 2 && raw.front() == QLatin1Char('"') && raw.back() == QLatin1Char('"'))
        body = raw.midRef(1, raw.size() - 2);
    QString out;
    const int n = body.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = body.at(i);
        if (c == QLatin1Char('"'))
            return false;
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= n)
            return false;
        const ushort e = body.at(i).unicode();
        switch (e) {
        case 'a': out += QLatin1Char('\a'); break;
        case 'b': out += QLatin1Char('\b'); break;
        case 'f': out += QLatin1Char('\f'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'v': out += QLatin1Char('\v'); break;
        case '"':
        case '\\':
            out += QChar(e);
            break;
        case 'x':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
            const bool hex = e == 'x';
            int j = hex ? i + 1 : i;
            uint value = 0;
            while (j < n) {
                const ushort d = body.at(j).unicode();
                if (hex ? !isHexDigit(d) : (d < '0' || d > '7'))
                    break;
                value = value * (hex ? 16 : 8) + uint(QString(QChar(d)).toUInt(nullptr, 16));
                if (value > 0xffff)
                    return false;
                ++j;
            }
            if (j == i + 1 && hex)
                return false;
            out += QChar(ushort(value));
            i = j - 1;
            break;
        }
        default:
            return false;
        }
    }
    *text = out;
    return true;
}

QVariant fromToolkitString(const QString &s, bool *undecodable)
{
    if (s.startsWith(QLatin1Char('@')) && s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(s.mid(11, s.size() - 12).toLatin1());
        if (s.startsWith(QLatin1String("@Variant("))) {
            const QByteArray bytes = s.mid(9, s.size() - 10).toLatin1();
            QDataStream stream(bytes);
            stream.setVersion(QDataStream::Qt_4_0);
            QVariant result;
            // A damaged element count makes the decoder ask for an impossible amount of
            // memory, which it reports by throwing.
            try {
                stream >> result;
            } catch (const std::bad_alloc &) {
                *undecodable = true;
                return QVariant();
            }
            return result;
        }
        const QStringList args = s.mid(s.indexOf(QLatin1Char('(')) + 1).chopped(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (s.startsWith(QLatin1String("@Rect(")) && args.size() == 4)
            return QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt());
        if (s.startsWith(QLatin1String("@Size(")) && args.size() == 2)
            return QSize(args[0].toInt(), args[1].toInt());
        if (s.startsWith(QLatin1String("@Point(")) && args.size() == 2)
            return QPoint(args[0].toInt(), args[1].toInt());
        if (s == QLatin1String("@Invalid()"))
            return QVariant();
    }
    if (s.startsWith(QLatin1String("@@")))
        return s.mid(1);
    return s;
}

} // namespace

namespace QtIniValue {

QString escaped(const QString &value)
{
    return escapedString(value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value);
}

bool decode(const QString &raw, QVariant *value, bool *undecodable)
{
    *undecodable = false;
    // Anything else reads the same either way, apart from commas, which the toolkit would
    // take as a list separator and which are kept here.
    if (!raw.startsWith(QLatin1Char('"')) && !raw.startsWith(QLatin1Char('@')) && !raw.contains(QLatin1Char('\\')))
        return false;
    QString text;
    if (!unescaped(raw, &text))
        return false;
    // Control characters come only from escapes, and a hand-written path such as C:\temp
    // would otherwise read with a tab in it; the agent never writes them in a text.
    if (!isBinaryForm(text)) {
        for (const QChar c : qAsConst(text)) {
            if (c.unicode() < 0x20)
                return false;
        }
    }
    if (escapedString(text) != raw)
        return false;
    *value = fromToolkitString(text, undecodable);
    return true;
}

} // namespace QtIniValue
