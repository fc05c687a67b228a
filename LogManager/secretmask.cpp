// The masking rule for passwords shown outside the settings file.
#include "secretmask.h"

#include <QStringList>

namespace {

const QString mask = QStringLiteral("***");

// ASCII blanks only: the byte form looks at Latin-1 text, where U+0085 and U+00A0 stand for
// bytes of other letters (in windows-1251 and inside UTF-8 sequences), not for blanks.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')
        || c == QLatin1Char('\v') || c == QLatin1Char('\f');
}

QString asciiTrimmed(const QString &text)
{
    int start = 0;
    int end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool endsAddress(QChar c)
{
    return isBlank(c) || c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')
        || c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// Masks the password of the user information in [start, end of the authority); returns where the
// authority ends.
int maskAuthority(QString &text, int start)
{
    int end = start;
    while (end < text.size() && !endsAddress(text.at(end)))
        ++end;
    if (end == start)
        return end;
    const int at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start)
        return end;
    const int colon = text.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return end;
    text.replace(colon + 1, at - colon - 1, mask);
    return end - (at - colon - 1) + mask.size();
}

} // namespace

QString withoutPassword(const QString &text)
{
    QString result = text;
    const QLatin1String schemeEnd("://");
    if (!result.contains(schemeEnd)) {
        // An address without a scheme (user:password@host): each blank-separated word of the text;
        // an option's value ("--proxy-server=user:pw@host") starts after its "=".
        int pos = 0;
        while (pos < result.size()) {
            while (pos < result.size() && isBlank(result.at(pos)))
                ++pos;
            int wordStart = pos;
            if (pos < result.size() && result.at(pos) == QLatin1Char('-')) {
                int equals = pos;
                while (equals < result.size() && !isBlank(result.at(equals)) && result.at(equals) != QLatin1Char('='))
                    ++equals;
                if (equals < result.size() && result.at(equals) == QLatin1Char('='))
                    wordStart = equals + 1;
            }
            pos = maskAuthority(result, wordStart);
            while (pos < result.size() && !isBlank(result.at(pos)))
                ++pos;
        }
        return result;
    }
    int from = 0;
    for (int scheme = result.indexOf(schemeEnd, from); scheme >= 0; scheme = result.indexOf(schemeEnd, from))
        from = maskAuthority(result, scheme + schemeEnd.size());
    return result;
}

bool isSecretKey(const QString &key)
{
    return key.contains(QLatin1String("pass"), Qt::CaseInsensitive);
}

QVariant maskedValue(const QString &key, const QVariant &value)
{
    if (value.type() == QVariant::String) {
        if (isSecretKey(key))
            return asciiTrimmed(value.toString()).isEmpty() ? value : QVariant(mask);
        return withoutPassword(value.toString());
    }
    if (value.type() == QVariant::StringList) {
        QStringList items = value.toStringList();
        for (QString &item : items)
            item = isSecretKey(key) && !asciiTrimmed(item).isEmpty() ? mask : withoutPassword(item);
        return items;
    }
    if (value.type() == QVariant::ByteArray)
        return maskedValue(key, QString::fromLatin1(value.toByteArray())).toString().toLatin1();
    return value;
}

QVariantMap maskedSettings(const QVariantMap &settings)
{
    QVariantMap masked;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        masked.insert(it.key(), maskedValue(it.key(), it.value()));
    return masked;
}

QString maskedSettingsText(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        const QString trimmed = asciiTrimmed(line);
        if (equals < 0 || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const QString key = line.left(equals);
        QString value = line.mid(equals + 1);
        const bool carriageReturn = value.endsWith(QLatin1Char('\r'));
        if (carriageReturn)
            value.chop(1);
        if (isSecretKey(key) && !asciiTrimmed(value).isEmpty())
            value = mask;
        else
            value = withoutPassword(value);
        line = key + QLatin1Char('=') + value + (carriageReturn ? QStringLiteral("\r") : QString());
    }
    return lines.join(QLatin1Char('\n'));
}

QByteArray maskedSettingsBytes(const QByteArray &bytes)
{
    // Latin-1 maps each byte to one character and back, so the bytes that are not masked return
    // exactly as they came.
    return maskedSettingsText(QString::fromLatin1(bytes)).toLatin1();
}
