// Text from outside (frames, headers, JSON keys, client data) as it goes into the log: control
// and other unprintable characters (line and paragraph separators too) escaped, and cut so that the escaped form stays within a
// stated number of characters. A megabyte of U+0001 costs the log the bound, not six megabytes.
#pragma once

#include <QDebug>
#include <QString>

class LoggedText
{
public:
    // What most outside texts are cut to when the caller names no bound.
    static constexpr int DefaultChars = 300;
    // The smallest bound that still leaves room for the cut note of any text.
    static constexpr int MinimumChars = 40;

    explicit LoggedText(const QString &text, int most = DefaultChars) : m_text(cut(text, most)) {}

    // The escaped text, at most `most` characters (MinimumChars at least) including the note
    // "... cut, characters: N" (N the original length) that ends a text that had to be cut.
    // Escapes: backslash and double quote get a backslash, line feed, carriage return and tab
    // become \n, \r, \t, other unprintable characters \uXXXX (\UXXXXXXXX beyond the basic
    // plane). A surrogate pair or an escape is never split. Costs at most in proportion to
    // `most`, whatever the length of text.
    static QString cut(const QString &text, int most);

    const QString &toString() const { return m_text; }
    int size() const { return m_text.size(); }

private:
    QString m_text;
};

// Written in double quotes like any other text in a log line, without a second escaping.
QDebug operator<<(QDebug debug, const LoggedText &text);
