// Reading and line-by-line editing of the INI file.
#include "inifile.h"

#include "configwarnings.h"
#include "inicodec.h"
#include "qtinivalue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QTextCodec>

namespace {

const QByteArray utf8Bom("\xEF\xBB\xBF");

QByteArray lineEndOf(const QByteArray &raw)
{
    if (raw.endsWith("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (raw.endsWith('\n'))
        return QByteArrayLiteral("\n");
    return QByteArray();
}

} // namespace

QTextCodec *IniFile::codec() const
{
    // A byte-order mark says UTF-8 whatever the system's own encoding is.
    return m_utf8 ? QTextCodec::codecForName("UTF-8") : iniTextCodec();
}

QString IniFile::encodingName() const
{
    if (m_bom)
        return QStringLiteral("UTF-8 (byte-order mark)");
    if (m_utf8)
        return QStringLiteral("UTF-8 (no byte-order mark)");
    return iniTextCodecName() + QStringLiteral(", the system's encoding ")
        + (m_ascii ? QStringLiteral("(plain ASCII)") : QStringLiteral("(not valid UTF-8)"));
}

namespace {

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

bool IniFile::looksLikeUtf8(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return false;
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

namespace {

// Why a file may not be read (or written over), and the same in Russian in shown; empty when
// it may.
QString refusalOf(const QFileInfo &info, QString *shown = nullptr)
{
    QString text;
    QString russian;
    if (!info.isFile()) {
        text = QStringLiteral("it is not a plain file");
        russian = QStringLiteral("это не обычный файл");
    } else if (info.size() > IniFile::MaxFileSize) {
        text = QStringLiteral("it is %1 bytes, more than the limit of %2 bytes").arg(info.size()).arg(IniFile::MaxFileSize);
        russian = QStringLiteral("в нём %1 байт, больше предела в %2 байт").arg(info.size()).arg(IniFile::MaxFileSize);
    }
    if (shown)
        *shown = russian;
    return text;
}

} // namespace

bool IniFile::load(const QString &fileName, QString *error)
{
    setContent(QByteArray());
    const QFileInfo info(fileName);
    if (!info.exists())
        return true;
    QString shownRefusal;
    QString refusal = refusalOf(info, &shownRefusal);
    QByteArray bytes;
    if (refusal.isEmpty()) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = file.errorString();
            return false;
        }
        // Read no further than the limit, should the file grow meanwhile.
        bytes = file.read(MaxFileSize + 1);
        if (bytes.size() > MaxFileSize) {
            refusal = QStringLiteral("it is more than the limit of %1 bytes").arg(MaxFileSize);
            shownRefusal = QStringLiteral("он больше предела в %1 байт").arg(MaxFileSize);
        }
    }
    const QString shownName = QDir::toNativeSeparators(fileName);
    if (!refusal.isEmpty()) {
        ConfigWarnings::instance()->error(
            QStringLiteral("settings file %1 is not read: %2; the built-in defaults are used, and the agent "
                           "does not save over it")
                .arg(shownName, refusal),
            QStringLiteral("Файл настроек %1 не прочитан: %2; используются встроенные значения, и программа не "
                           "сохраняет поверх него")
                .arg(shownName, shownRefusal));
        if (error)
            *error = refusal;
        return false;
    }
    setContent(bytes);
    ConfigWarnings::instance()->note(QStringLiteral("settings file %1 read as %2").arg(shownName, encodingName()));
    // Where the system's own encoding is UTF-8 (Linux), a file in another encoding (a copy of
    // a Windows kiosk's windows-1251 file) would read with its non-ASCII letters lost.
    if (!m_utf8 && !m_ascii && iniTextCodec()->mibEnum() == 106) {
        int line = 1;
        for (const Line &each : qAsConst(m_lines)) {
            if (!isAscii(each.raw) && !looksLikeUtf8(each.raw))
                break;
            ++line;
        }
        ConfigWarnings::instance()->warn(
            QStringLiteral("settings file %1 is not valid UTF-8 (line %2 is the first that is not): its non-ASCII "
                           "characters cannot be read; save the file as UTF-8")
                .arg(shownName)
                .arg(line),
            QStringLiteral("Файл настроек %1 не в кодировке UTF-8 (первая такая строка — %2): буквы кроме латинских "
                           "в нём не прочитать; сохраните файл в UTF-8")
                .arg(shownName)
                .arg(line));
    }
    return true;
}

void IniFile::setContent(const QByteArray &bytes)
{
    m_lines.clear();
    m_modified = false;
    m_lineEnd.clear();
    m_oversized = bytes.size() > MaxFileSize;
    const QByteArray &taken = m_oversized ? QByteArray() : bytes;
    m_bom = taken.startsWith(utf8Bom);
    m_ascii = isAscii(taken);
    m_utf8 = m_bom || (!m_ascii && looksLikeUtf8(taken));
    int pos = 0;
    while (pos < taken.size()) {
        const int newline = taken.indexOf('\n', pos);
        const int end = newline < 0 ? taken.size() : newline + 1;
        const QByteArray raw = taken.mid(pos, end - pos);
        if (m_lineEnd.isEmpty())
            m_lineEnd = lineEndOf(raw);
        m_lines.append(makeLine(raw, pos == 0));
        pos = end;
    }
    // New lines follow the file's own line ends; a file without any gets the platform's.
    if (m_lineEnd.isEmpty())
        m_lineEnd = iniLineEnd();
}

QByteArray IniFile::content() const
{
    QByteArray bytes;
    for (const Line &line : m_lines)
        bytes += line.raw;
    return bytes;
}

IniFile::Line IniFile::makeLine(const QByteArray &raw, bool first) const
{
    Line line;
    line.raw = raw;
    QByteArray body = raw.left(raw.size() - lineEndOf(raw).size());
    if (first && m_bom)
        body.remove(0, utf8Bom.size());
    const QString text = codec()->toUnicode(body).trimmed();
    if (text.isEmpty() || text.front() == QLatin1Char(';') || text.front() == QLatin1Char('#'))
        return line;
    if (text.front() == QLatin1Char('[')) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            line.kind = Kind::Group;
            line.name = text.mid(1, close - 1).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        }
        return line;
    }
    const int equals = text.indexOf(QLatin1Char('='));
    const QString key = text.left(equals).trimmed();
    if (equals < 0 || key.isEmpty())
        return line;
    line.kind = Kind::Entry;
    line.name = QString(key).replace(QLatin1Char('\\'), QLatin1Char('/'));
    line.value = text.mid(equals + 1).trimmed();
    return line;
}

QVector<QPair<int, QString>> IniFile::groupLines(const QString &group) const
{
    QVector<QPair<int, QString>> result;
    const QString wanted = QString(group).replace(QLatin1Char('\\'), QLatin1Char('/'));
    bool inGroup = false;
    QString prefix;
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines.at(i);
        if (line.kind == Kind::Group) {
            inGroup = line.name.compare(wanted, Qt::CaseInsensitive) == 0;
            prefix.clear();
            if (!inGroup && line.name.size() > wanted.size() && line.name.at(wanted.size()) == QLatin1Char('/')
                && line.name.startsWith(wanted, Qt::CaseInsensitive)) {
                inGroup = true;
                prefix = line.name.mid(wanted.size() + 1) + QLatin1Char('/');
            }
        } else if (line.kind == Kind::Entry && inGroup) {
            result.append({i, prefix});
        }
    }
    return result;
}

bool IniFile::hasGroup(const QString &group) const
{
    for (const Line &line : m_lines) {
        if (line.kind == Kind::Group && line.name.compare(group, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList IniFile::groupNames() const
{
    QStringList names;
    for (const Line &line : m_lines) {
        if (line.kind == Kind::Group && !names.contains(line.name, Qt::CaseInsensitive))
            names << line.name;
    }
    return names;
}

QVariantMap IniFile::group(const QString &group, QStringList *undecodableKeys, QVector<RepeatedKey> *repeatedKeys) const
{
    struct Seen
    {
        int line;        // index of the line that is used
        QString key;     // as written there
        int repeat = -1; // its entry in repeatedKeys, once it is written again
    };
    QVariantMap values;
    QHash<QString, Seen> seen; // by the key in lower case
    for (const auto &entry : groupLines(group)) {
        const Line &line = m_lines.at(entry.first);
        const QString key = entry.second + line.name;
        const auto found = seen.find(key.toLower());
        if (found != seen.end()) {
            if (repeatedKeys) {
                if (found->repeat < 0) {
                    found->repeat = repeatedKeys->size();
                    repeatedKeys->append({{found->key}, {found->line + 1}});
                }
                RepeatedKey &repeated = (*repeatedKeys)[found->repeat];
                repeated.spellings.append(key);
                repeated.lines.append(entry.first + 1);
            }
            continue;
        }
        seen.insert(key.toLower(), {entry.first, key});
        bool undecodable = false;
        const QVariant value = readValue(line.value, &undecodable);
        if (undecodable) {
            if (undecodableKeys)
                undecodableKeys->append(key);
            continue;
        }
        values.insert(key, value);
    }
    return values;
}

int IniFile::findEntry(const QString &group, const QString &key) const
{
    for (const auto &entry : groupLines(group)) {
        if ((entry.second + m_lines.at(entry.first).name).compare(key, Qt::CaseInsensitive) == 0)
            return entry.first;
    }
    return -1;
}

QVariant IniFile::value(const QString &group, const QString &key) const
{
    const int index = findEntry(group, key);
    return index < 0 ? QVariant() : readValue(m_lines.at(index).value);
}

void IniFile::setValue(const QString &group, const QString &key, const QVariant &value)
{
    const QString text = value.type() == QVariant::Bool ? QString::fromLatin1(value.toBool() ? "true" : "false")
                                                        : value.toString();
    const QByteArray written = codec()->fromUnicode(valueText(text));
    m_modified = true;

    const int existing = findEntry(group, key);
    if (existing >= 0) {
        // The key as written, and the blanks around "=", stay.
        const QByteArray &raw = m_lines.at(existing).raw;
        int start = raw.indexOf('=') + 1;
        while (start < raw.size() && (raw.at(start) == ' ' || raw.at(start) == '\t'))
            ++start;
        m_lines[existing] = makeLine(raw.left(start) + written + lineEndOf(raw), existing == 0);
        return;
    }

    const QByteArray newLine = codec()->fromUnicode(key) + '=' + written + m_lineEnd;
    int header = -1;
    for (int i = 0; i < m_lines.size() && header < 0; ++i) {
        if (m_lines.at(i).kind == Kind::Group && m_lines.at(i).name.compare(group, Qt::CaseInsensitive) == 0)
            header = i;
    }
    auto terminate = [this](int index) {
        if (index >= 0 && lineEndOf(m_lines.at(index).raw).isEmpty())
            m_lines[index] = makeLine(m_lines.at(index).raw + m_lineEnd, index == 0);
    };
    if (header >= 0) {
        // After the group's last key: comments further down may belong to the next group.
        int after = header;
        for (int i = header + 1; i < m_lines.size() && m_lines.at(i).kind != Kind::Group; ++i) {
            if (m_lines.at(i).kind == Kind::Entry)
                after = i;
        }
        terminate(after);
        m_lines.insert(after + 1, makeLine(newLine, false));
        return;
    }
    const int last = m_lines.size() - 1;
    terminate(last);
    QByteArray lastBody = last >= 0 ? m_lines.at(last).raw : QByteArray();
    if (last == 0 && m_bom)
        lastBody.remove(0, utf8Bom.size());
    if (!lastBody.trimmed().isEmpty())
        m_lines.append(makeLine(m_lineEnd, false));
    m_lines.append(makeLine('[' + codec()->fromUnicode(group) + ']' + m_lineEnd, m_lines.isEmpty()));
    m_lines.append(makeLine(newLine, false));
}

QString IniFile::text() const
{
    QByteArray bytes = content();
    if (m_bom)
        bytes.remove(0, utf8Bom.size());
    return codec()->toUnicode(bytes).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QByteArray IniFile::encodeText(const QString &text) const
{
    QString normalised = QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (m_lineEnd == "\r\n")
        normalised.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return (m_bom ? utf8Bom : QByteArray()) + codec()->fromUnicode(normalised);
}

QVariant IniFile::readValue(const QString &raw, bool *undecodable)
{
    QVariant value;
    bool failed = false;
    if (QtIniValue::decode(raw, &value, &failed)) {
        if (undecodable)
            *undecodable = failed;
        return value;
    }
    if (undecodable)
        *undecodable = false;
    // As the Windows profile functions do: one pair of enclosing quotes is dropped.
    if (raw.size() >= 2 && (raw.front() == QLatin1Char('"') || raw.front() == QLatin1Char('\''))
        && raw.back() == raw.front())
        return raw.mid(1, raw.size() - 2);
    return raw;
}

QString IniFile::valueText(const QString &value)
{
    auto readsAs = [&value](const QString &text) {
        // As a line of the file gives it: trimmed.
        const QVariant read = readValue(text.trimmed());
        return read.type() == QVariant::String && read.toString() == value;
    };
    const bool breaksLine = value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
    if (!breaksLine && readsAs(value))
        return value;
    const QString escaped = QtIniValue::escaped(value);
    if (readsAs(escaped) || breaksLine)
        return escaped;
    return value;
}

bool IniFile::writeAtomically(const QString &fileName, const QByteArray &bytes, QString *error)
{
    const QFileInfo existing(fileName);
    if (existing.exists() && !refusalOf(existing).isEmpty()) {
        *error = QStringLiteral("the file is not replaced: ") + refusalOf(existing);
        return false;
    }
    if (bytes.size() > MaxFileSize) {
        *error = QStringLiteral("the text is %1 bytes, more than the limit of %2 bytes").arg(bytes.size()).arg(MaxFileSize);
        return false;
    }
    QSaveFile file(fileName);
    // Unbuffered: a buffered write that fails only when the file is closed (a full disk) is
    // not noticed by the rename that follows, which then puts an empty file in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
