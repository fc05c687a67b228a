// Outside text as the log takes it: escaped, cut to its bound after escaping, never splitting a
// surrogate pair or an escape, and streamed in quotes without a second escaping.
#include "loggedtext.h"

#include <QtTest>

namespace {
// The note a cut text ends with. It gives the length before escaping and counts toward the bound
// itself: 21 characters plus the digits, so 24 for note(301).
QString note(int length)
{
    return QStringLiteral("... cut, characters: %1").arg(length);
}
} // namespace

class TstLoggedText : public QObject
{
    Q_OBJECT

private slots:
    void cut_data();
    void cut();
    void streamedOnceEscaped();
};

void TstLoggedText::cut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("most");
    QTest::addColumn<QString>("expected");

    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, a surrogate pair
    QTest::newRow("short text whole") << QStringLiteral("CONNECTED") << 100 << QStringLiteral("CONNECTED");
    QTest::newRow("line ends and tab") << QStringLiteral("a\nb\r\tc") << 100 << QStringLiteral("a\\nb\\r\\tc");
    QTest::newRow("other control characters") << QStringLiteral("a") + QChar(1) + QChar(0x1b) + QChar(0x7f) + QStringLiteral("b")
                                              << 100 << QStringLiteral("a\\u0001\\u001b\\u007fb");
    QTest::newRow("quote and backslash") << QStringLiteral("say \"hi\\\"") << 100 << QStringLiteral("say \\\"hi\\\\\\\"");
    QTest::newRow("Cyrillic and a printable pair kept") << QStringLiteral("Талон ") + smile << 100
                                                        << QStringLiteral("Талон ") + smile;
    QTest::newRow("lone surrogate escaped") << QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y") << 100
                                            << QStringLiteral("x\\ud800y");
    // One character outside the 16-bit range is two QChars but becomes a single escape with eight
    // digits.
    QTest::newRow("unprintable pair escaped whole") << QString::fromUcs4(U"\U000E0001") << 100 << QStringLiteral("\\U000e0001");
    QTest::newRow("line separator escaped") << QString(QChar(0x2028)) << 100 << QStringLiteral("\\u2028");

    QTest::newRow("exactly at the bound, whole") << QString(300, u'x') << 300 << QString(300, u'x');
    // 276 letters and the 24 characters of the note make exactly 300.
    QTest::newRow("one over the bound, cut to it")
        << QString(301, u'x') << 300 << QString(300 - note(301).size(), u'x') + note(301);
    // The note takes 23 of 60 characters; the 37 left hold six escapes of 6, and the one character
    // over stays unused, so the result has 59.
    QTest::newRow("escapes count toward the bound")
        << QString(60, QChar(1)) << 60 << QStringLiteral("\\u0001").repeated((60 - note(60).size()) / 6) + note(60);
    // 100 less 25 for the note and 40 letters leaves 35: seventeen two-character escapes, with one
    // place unused.
    QTest::newRow("an escape is not split at the bound")
        << QString(40, u'x') + QString(1000, u'\n') << 100
        << QString(40, u'x') + QStringLiteral("\\n").repeated((100 - note(1040).size() - 40) / 2) + note(1040);
    // The room left for text before the note: 50 - 24 = 26. Both pair rows build a text of 200
    // QChars, so that note(200) fits them.
    const int budget = 50 - note(200).size();
    // 25 letters leave one place, too few for the pair's two halves, so the result ends up at 49.
    QTest::newRow("a pair across the bound is dropped whole")
        << QString(budget - 1, u'x') + smile + QString(200 - budget - 1, u'y') << 50
        << QString(budget - 1, u'x') + note(200);
    // 24 letters and the pair fill the 26 places exactly.
    QTest::newRow("a pair ending at the bound stays")
        << QString(budget - 2, u'x') + smile + QString(200 - budget, u'y') << 50
        << QString(budget - 2, u'x') + smile + note(200);
    QTest::newRow("a bound below the minimum is raised to it")
        << QString(100, u'x') << 5 << QString(LoggedText::MinimumChars - note(100).size(), u'x') + note(100);
    // The note takes 29 characters here, which leaves 1971, room for 328 escapes of 6.
    QTest::newRow("15 MB of control characters") << QString(15 * 1000 * 1000, QChar(1)) << 2000
                                                 << QStringLiteral("\\u0001").repeated((2000 - note(15000000).size()) / 6)
                                                        + note(15000000);
}

void TstLoggedText::cut()
{
    QFETCH(QString, text);
    QFETCH(int, most);
    QFETCH(QString, expected);
    const QString logged = LoggedText::cut(text, most);
    QCOMPARE(logged, expected);
    // On every row: within the bound, one line, nothing unprintable left.
    QVERIFY(logged.size() <= qMax(most, int(LoggedText::MinimumChars)));
    // Checked per QChar, which covers control characters only; what becomes of surrogates and
    // separators rests on the comparison above.
    for (const QChar c : logged)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f, qPrintable(logged));
    // Building the object must give the same text as the static function.
    QCOMPARE(LoggedText(text, most).toString(), logged);
}

void TstLoggedText::streamedOnceEscaped()
{
    QCOMPARE(LoggedText::DefaultChars, 300);
    QString out;
    // The temporary stream ends with the statement, so its text is complete in out afterwards. The
    // space at the end of the expected text is the one the stream puts after every item.
    QDebug(&out) << "error:" << LoggedText(QStringLiteral("a\"b\nc")) << 7 << QStringLiteral("after");
    // The debug stream's own quoting would have doubled every backslash; what follows keeps its quotes.
    QCOMPARE(out, QStringLiteral("error: \"a\\\"b\\nc\" 7 \"after\" "));
}

QTEST_GUILESS_MAIN(TstLoggedText)
#include "tst_loggedtext.moc"
