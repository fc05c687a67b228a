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
    // A missing file loads as empty; false (with the reason) only when it exists and cannot be read.
    bool load(const QString &fileName, QString *error = nullptr);
    void setContent(const QByteArray &bytes);
    QByteArray content() const;

    // Group names and keys compare without regard to case; the first occurrence of a key wins.
    // Keys of sub-groups ("[Printer/sub]" or "sub\key=") are named "sub/key".
    QVariantMap group(const QString &group, QStringList *undecodableKeys = nullptr) const;
    QVariant value(const QString &group, const QString &key) const;

    // Rewrites the value of the key's line, or adds the key at the end of its group (and the
    // group at the end of the file).
    void setValue(const QString &group, const QString &key, const QVariant &value);
    bool isModified() const { return m_modified; }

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
    // half written; false with the reason when any step fails.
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
    QByteArray m_lineEnd;
    bool m_modified = false;
};
