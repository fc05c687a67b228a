// The agent's INI file as its bytes. Values are read the way the Windows profile functions
// read them (the text after the first "=", trimmed), and edits rewrite only the lines they
// change, so comments, order, spacing, line ends and encoding stay as the operator left them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <QVector>

class QTextCodec;

class IniFile
{
public:
    // Larger files are neither read nor written over: a configuration is a few kilobytes, and a
    // file of hundreds of megabytes (a log written into it by mistake) would hold the start-up
    // for minutes.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    // A missing file loads as empty; false (with the reason) when it exists and cannot be read,
    // is no plain file, or is larger than MaxFileSize (said once in the log, as an error).
    bool load(const QString &fileName, QString *error = nullptr);
    void setContent(const QByteArray &bytes);
    QByteArray content() const;

    // Group names and keys compare without regard to case; the first occurrence of a key wins.
    // Keys of sub-groups ("[Printer/sub]" or "sub\key=") are named "sub/key".
    bool hasGroup(const QString &group) const;
    // The group headers of the file as written, in file order, each once.
    QStringList groupNames() const;
    // A key written more than once in a group: its spelling and line (1 for the file's first)
    // at each place, the first being the one whose value is used.
    struct RepeatedKey
    {
        QStringList spellings;
        QVector<int> lines;
    };
    QVariantMap group(const QString &group, QStringList *undecodableKeys = nullptr,
                      QVector<RepeatedKey> *repeatedKeys = nullptr) const;
    QVariant value(const QString &group, const QString &key) const;

    // Rewrites the value of the key's line, or adds the key at the end of its group (and the
    // group at the end of the file).
    void setValue(const QString &group, const QString &key, const QVariant &value);
    bool isModified() const { return m_modified; }

    // Whether the bytes are read as UTF-8: a byte-order mark, or text that is valid UTF-8 and
    // holds non-ASCII characters (what Notepad writes); otherwise the system's ANSI code page
    // (iniTextCodec). Values set and texts encoded later keep that encoding.
    bool isUtf8() const { return m_utf8; }
    // The encoding and why it was chosen, for the log: "UTF-8 (byte-order mark)", "UTF-8 (no
    // byte-order mark)", or "windows-1251, the system's encoding (plain ASCII)" (or "(not valid
    // UTF-8)").
    QString encodingName() const;
    // Content above MaxFileSize given to setContent is not taken: the file then reads as empty.
    bool isOversized() const { return m_oversized; }
    // Whether bytes are valid UTF-8 with at least one non-ASCII character.
    static bool looksLikeUtf8(const QByteArray &bytes);

    // The whole text for an editor (without a byte-order mark, lines ending in "\n"), and such a
    // text turned back into bytes in this file's encoding, line ends and byte-order mark.
    QString text() const;
    QByteArray encodeText(const QString &text) const;

    // The text the INI file holds for one value: the value itself where it reads back exactly,
    // otherwise the toolkit's escaped form of it.
    static QString valueText(const QString &value);
    // How one value's text (after the "=") reads.
    static QVariant readValue(const QString &raw, bool *undecodable = nullptr);

    // Writes a temporary file beside fileName and renames it over it, so the file is never
    // half written; false with the reason when any step fails, when fileName is a file larger
    // than MaxFileSize (one that was not read is never replaced) or bytes are.
    static bool writeAtomically(const QString &fileName, const QByteArray &bytes, QString *error);

private:
    enum class Kind { Other, Group, Entry };
    struct Line
    {
        QByteArray raw; // with its line end
        Kind kind = Kind::Other;
        QString name;   // group name, or the key with "\" as "/"
        QString value;  // the trimmed text after "="
    };

    QTextCodec *codec() const;
    void parse();
    Line makeLine(const QByteArray &raw, bool first) const;
    // Lines of the group with a key prefix for sub-groups: (line index, prefix).
    QVector<QPair<int, QString>> groupLines(const QString &group) const;
    int findEntry(const QString &group, const QString &key) const;

    QVector<Line> m_lines;
    bool m_bom = false;
    bool m_utf8 = false;
    bool m_ascii = true;
    bool m_oversized = false;
    QByteArray m_lineEnd;
    bool m_modified = false;
};
