// The bounds on a ticket's layout: the pass over the HTML (what it cuts, refuses and lets
// through unchanged, real tickets with sloppy HTML included), the pass over the parsed document
// (tables within tables, weighted volume, over-long words), and every hostile shape found so far
// printed the way the printers print it, each within the time and memory a ticket may take.
#include "printerbase.h"
#include "printengine.h"
#include "printlogcapture.h"
#include "residentmemory.h"
#include "testimages.h"
#include "testtime.h"
#include "ticketbounds.h"
#include "ticketdocument.h"
#include "vexoraster.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

namespace {

QString repeated(const QString &piece, int times)
{
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

QString nestedTables(int depth, const QString &inner = QStringLiteral("x"))
{
    return repeated(QStringLiteral("<table><tr><td>"), depth) + inner + repeated(QStringLiteral("</td></tr></table>"), depth);
}

// What the server sends: a logo, a few lines, a table of a few rows, a barcode string.
QString realTicket()
{
    return QStringLiteral("<html><head><style>td { padding: 2px } .big { font-size: 20pt }</style></head><body>"
                          "<p align=center><img src=\"%1\"></p>"
                          "<p class=big align=center><b>A017</b></p>"
                          "<p>Окно 3, терапевт. Ожидайте вызова на табло.</p>"
                          "<table width=100% border=1><tr><th>Услуга</th><th>Время</th></tr>"
                          "<tr><td>Приём</td><td>10:15</td></tr><tr><td>Анализы</td><td>10:40</td></tr></table>"
                          "<p><font face=\"Code 39\">*0170315*</font></p></body></html>")
        .arg(TestImages::pngDataUri(TestImages::filled(64, 32)));
}

constexpr qint64 kTicketMemoryKb = 256 * 1024;
constexpr int kTicketLayoutMs = 2000;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps up to 256 MB of freed blocks in quarantine (its default).
constexpr qint64 kBuildExtraKb = 256 * 1024;
#else
constexpr qint64 kBuildExtraKb = 0;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
// The sanitizer builds are unoptimised and instrumented: the scan runs 20 to 85 times slower
// there (measured on 8 Mi characters under AddressSanitizer: end tags 2 915 ms against 132 ms,
// attribute names 3 982 ms against 47 ms; under ThreadSanitizer end tags 11 261 ms).
constexpr int kBuildSlowdown = 30;
#else
constexpr int kBuildSlowdown = 1;
#endif
// A ticket's 2 s hold in this build: the layout runs in the toolkit, which no sanitizer build
// instruments, but the raster, the dithering and the scans around it are instrumented (a ticket
// measured at 2 109 ms under ThreadSanitizer on a loaded machine).
constexpr qint64 kTicketHoldMs = kTicketLayoutMs * (kBuildSlowdown > 1 ? 3 : 1);

// Resets the kernel's high-water mark of this process (clear_refs 5), so that a row's peak is
// its own, not that of the rows before it (their freed memory the process keeps counts, which
// only makes the bound stricter).
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

class TestTicketBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void scan_data();
    void scan();
    void scanCutsWhereTheBoundIs_data();
    void scanCutsWhereTheBoundIs();
    void scanIsLinear_data();
    void scanIsLinear();

    void document_data();
    void document();
    void longWordsAreBrokenInvisibly();

    void hostileTicket_data();
    void hostileTicket();

    void boundsStayPut();

private:
    qint64 m_idleKb = 0;  // resident after the first ticket
};

void TestTicketBounds::initTestCase()
{
    // A first ticket loads fonts and the print plug-in, as the agent's first ticket does: they are
    // not what a ticket costs.
    QTemporaryDir out;
    PrinterBase printer(Typical, {{QStringLiteral("outputFile"), out.path()}});
    QVERIFY(printer.start());
    printer.printFormattedHtmlText(realTicket(), QString());
    QVERIFY(!VexoRaster::ticketImage(Vexo58, realTicket(), QString(), 0, 0).isNull());
    m_idleKb = residentKb();
    QVERIFY(m_idleKb > 0);
}

void TestTicketBounds::scan_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<QString>("refusal");  // a pattern; empty: not refused
    QTest::addColumn<int>("mostNesting");  // the scan must not nest deeper than this
    QTest::addColumn<int>("leastNesting");  // ... nor less deep: it never counts fewer than the parser

    QTest::newRow("a real ticket") << realTicket() << QString() << QString() << 6 << 4;
    QTest::newRow("a real ticket with its style sheet") << realTicket() << QStringLiteral("p, td { margin: 0 }")
                                                        << QString() << 6 << 4;
    // Sloppy HTML the parser closes by itself must not look deep.
    QTest::newRow("paragraphs never closed") << repeated(QStringLiteral("<p>line"), 1900) << QString() << QString() << 1 << 1;
    QTest::newRow("paragraphs closing bold never closed") << repeated(QStringLiteral("<p><b>line"), 900) << QString()
                                                           << QString() << 2 << 2;
    QTest::newRow("cells and rows never closed")
        << QStringLiteral("<table>") + repeated(QStringLiteral("<tr><td>a<td>b"), 600) << QString() << QString() << 3 << 3;
    QTest::newRow("list items never closed") << QStringLiteral("<ul>") + repeated(QStringLiteral("<li>item"), 1900)
                                             << QString() << QString() << 2 << 2;
    QTest::newRow("definition lists never closed") << QStringLiteral("<dl>") + repeated(QStringLiteral("<dt>a<dd>b"), 900)
                                                   << QString() << QString() << 3 << 2;
    QTest::newRow("self-closed and empty elements") << repeated(QStringLiteral("<div/><br><img src=x><hr><meta a=b>"), 350)
                                                    << QString() << QString() << 1 << 0;
    QTest::newRow("comments and declarations") << QStringLiteral("<!DOCTYPE html>") + repeated(QStringLiteral("<!-- <div> -->"), 1000)
                                               << QString() << QString() << 0 << 0;
    // Cells outside rows get a table and a row from the parser: three levels for one tag.
    QTest::newRow("a cell outside any table") << QStringLiteral("<td>x") << QString() << QString() << 3 << 3;
    QTest::newRow("a row outside any table") << QStringLiteral("<tr>x") << QString() << QString() << 2 << 2;

    QTest::newRow("257 nested divs") << repeated(QStringLiteral("<div>"), 257) << QString()
                                     << QStringLiteral("^more than 256 elements nested$") << 257 << 257;
    QTest::newRow("256 nested divs") << repeated(QStringLiteral("<div>"), 256) << QString() << QString() << 256 << 256;
    QTest::newRow("100 000 nested bold") << repeated(QStringLiteral("<b>"), 100000) << QString()
                                         << QStringLiteral("^more than 256 elements nested$") << 257 << 257;
    QTest::newRow("nested divs behind a quoted '>'") << QStringLiteral("<p title=\"a > b\">") + repeated(QStringLiteral("<div>"), 300)
                                                     << QString() << QStringLiteral("elements nested") << 257 << 257;
    QTest::newRow("paragraphs named by character references, never closed")
        << repeated(QStringLiteral("<&#112;>x<&#x50;>y"), 900) << QString() << QString() << 1 << 1;
    QTest::newRow("end tags of elements never opened close nothing")
        << repeated(QStringLiteral("<div></span></i>"), 300) << QString() << QStringLiteral("elements nested") << 257 << 257;
    // The parser would close the table here; the scan keeps it, so it never counts fewer.
    QTest::newRow("an end tag across an open table closes nothing")
        << repeated(QStringLiteral("<b><table><tr><td></b>"), 100) << QString() << QStringLiteral("elements nested") << 257 << 257;

    QTest::newRow("501 selectors in the default style sheet") << QStringLiteral("<p>x") << repeated(QStringLiteral("p,"), 501)
                                                              << QStringLiteral("^style sheets of more than 500 selectors$") << 1 << 0;
    QTest::newRow("500 selectors in the default style sheet") << QStringLiteral("<p>x") << repeated(QStringLiteral("p,"), 500)
                                                              << QString() << 1 << 1;
    QTest::newRow("501 rules in a style element")
        << QStringLiteral("<style>") + repeated(QStringLiteral(".a{color:red}"), 501) + QStringLiteral("</style>")
        << QString() << QStringLiteral("^style sheets of more than 500 selectors$") << 1 << 1;
    QTest::newRow("braces in text outside style elements are text") << repeated(QStringLiteral("{a,b}"), 1000) << QString()
                                                                   << QString() << 0 << 0;
}

void TestTicketBounds::scan()
{
    QFETCH(QString, html);
    QFETCH(QString, styleSheet);
    QFETCH(QString, refusal);
    QFETCH(int, mostNesting);
    QFETCH(int, leastNesting);
    const TicketBounds::HtmlScan scan = TicketBounds::scanHtml(html, styleSheet);
    if (refusal.isEmpty())
        QVERIFY2(scan.refusal.isEmpty(), qPrintable(scan.refusal));
    else
        QVERIFY2(QRegularExpression(refusal).match(scan.refusal).hasMatch(), qPrintable(scan.refusal));
    QVERIFY2(scan.nesting <= mostNesting && scan.nesting >= leastNesting, qPrintable(QString::number(scan.nesting)));
    QVERIFY(scan.cuts.isEmpty());
    if (refusal.isEmpty())
        QCOMPARE(scan.html, html);
}

void TestTicketBounds::scanCutsWhereTheBoundIs_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("keptChars");  // -1: nothing cut
    QTest::addColumn<QString>("cut");

    const int elements = TicketBounds::kMaxElements;
    const int text = TicketBounds::kMaxTextChars;
    QTest::newRow("as many elements as allowed") << repeated(QStringLiteral("<br>"), elements) << -1 << QString();
    QTest::newRow("one element more") << repeated(QStringLiteral("<br>"), elements + 1) << elements * 4
                                      << QStringLiteral("more than 2000 elements");
    QTest::newRow("as many images as allowed") << repeated(QStringLiteral("<img src=x>"), TicketBounds::kMaxImages) << -1
                                               << QString();
    QTest::newRow("one image more") << repeated(QStringLiteral("<img src=x>"), TicketBounds::kMaxImages + 1)
                                    << TicketBounds::kMaxImages * 11 << QStringLiteral("more than 500 images");
    QTest::newRow("end tags are no elements") << repeated(QStringLiteral("<b>x</b>"), elements) + QStringLiteral("</b></i>")
                                              << -1 << QString();
    QTest::newRow("as much text as allowed") << QString(text, QLatin1Char('a')) << -1 << QString();
    QTest::newRow("one character more") << QString(text + 1, QLatin1Char('a')) << text
                                        << QStringLiteral("more than 200000 characters of text");
    QTest::newRow("a reference is one character") << repeated(QStringLiteral("&amp;"), text) << -1 << QString();
    QTest::newRow("cut before a reference, not inside it") << repeated(QStringLiteral("&amp;"), text + 1) << text * 5
                                                           << QStringLiteral("characters of text");
    QTest::newRow("a '&' that starts no reference is one character")
        << repeated(QStringLiteral("& "), text / 2) + QStringLiteral("x") << text << QStringLiteral("characters of text");
    QTest::newRow("16 MiB of text") << QString(8 * 1024 * 1024, QLatin1Char('a')) << text << QStringLiteral("characters of text");
}

void TestTicketBounds::scanCutsWhereTheBoundIs()
{
    QFETCH(QString, html);
    QFETCH(int, keptChars);
    QFETCH(QString, cut);
    const TicketBounds::HtmlScan scan = TicketBounds::scanHtml(html);
    QVERIFY(scan.refusal.isEmpty());
    // What the scan counts never goes beyond the bound it cut at.
    QVERIFY(scan.elements <= TicketBounds::kMaxElements);
    QVERIFY(scan.images <= TicketBounds::kMaxImages);
    QVERIFY(scan.textChars <= TicketBounds::kMaxTextChars);
    if (keptChars < 0) {
        QVERIFY2(scan.cuts.isEmpty(), qPrintable(scan.cuts.join(QLatin1Char(';'))));
        QCOMPARE(scan.html, html);
    } else {
        QCOMPARE(scan.cuts.size(), 1);
        QVERIFY2(scan.cuts.first().contains(cut), qPrintable(scan.cuts.first()));
        QCOMPARE(scan.html.size(), keptChars);
        QVERIFY(html.startsWith(scan.html));
    }
}

void TestTicketBounds::scanIsLinear_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("piece");
    // Shapes that run through the whole HTML without reaching a bound: each is scanned at 1 Mi
    // and at 8 Mi characters, and the larger may take no more than 8 times as long, with room
    // for noise.
    QTest::newRow("end tags that close nothing") << QStringLiteral("<b>") << QStringLiteral("</i>");
    QTest::newRow("comments") << QString() << QStringLiteral("<!-- c -->");
    QTest::newRow("declarations") << QString() << QStringLiteral("<!d>");
    QTest::newRow("references in an attribute value") << QStringLiteral("<img alt=\"") << QStringLiteral("&amp;x");
    QTest::newRow("a long element name") << QStringLiteral("<") << QStringLiteral("a");
    QTest::newRow("attribute names") << QStringLiteral("<img ") << QStringLiteral("a ");
    QTest::newRow("single-quoted values with escapes") << QStringLiteral("<img ") << QStringLiteral("a='\\'' ");
    QTest::newRow("an unterminated comment") << QStringLiteral("<!--") << QStringLiteral("-- >");
}

void TestTicketBounds::scanIsLinear()
{
    QFETCH(QString, prefix);
    QFETCH(QString, piece);
    const auto timeOf = [&](int chars) {
        const QString html = prefix + repeated(piece, chars / piece.size());
        QElapsedTimer timer;
        timer.start();
        const TicketBounds::HtmlScan scan = TicketBounds::scanHtml(html);
        const qint64 elapsed = qMax<qint64>(1, timer.elapsed());
        // Nothing was cut: the whole text was scanned.
        return scan.cuts.isEmpty() && scan.refusal.isEmpty() ? elapsed : -1;
    };
    // The instrumented builds scan an eighth as much: linear is linear, and the runs stay short.
    const int smallChars = kBuildSlowdown > 1 ? 128 * 1024 : 1024 * 1024;
    QVERIFY(timeOf(smallChars) > 0);  // warm
    const qint64 small = timeOf(smallChars);
    const qint64 large = timeOf(8 * smallChars);
    QVERIFY(small > 0 && large > 0);
    QVERIFY2(large <= 8 * small * 3 + TestTime::scaled(50), qPrintable(QStringLiteral("%1 ms, %2 ms").arg(small).arg(large)));
    // The scan of a whole 16 MiB message takes a small part of a ticket's 2 s (132 ms measured
    // for 8 Mi characters in the release build).
    QVERIFY2(large <= TestTime::scaled(1000) * kBuildSlowdown, qPrintable(QString::number(large)));
}

void TestTicketBounds::document_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("refusal");  // a pattern; empty: not refused
    QTest::addColumn<int>("tableNesting");

    QTest::newRow("a real ticket") << realTicket() << QString() << 1;
    QTest::newRow("tables 8 deep") << nestedTables(8) << QString() << 8;
    QTest::newRow("tables 9 deep") << nestedTables(9) << QStringLiteral("^tables nested more than 8 deep$") << 9;
    QTest::newRow("tables 20 deep") << nestedTables(20) << QStringLiteral("^tables nested more than 8 deep$") << 9;
    // The parser makes a table of every cell outside a row: 9 bytes a level.
    QTest::newRow("cells outside rows 20 deep") << repeated(QStringLiteral("<td></tr>"), 20) + QStringLiteral("x")
                                                << QStringLiteral("^tables nested more than 8 deep$") << 9;
    // The parser moves such a cell up to the outer row, out of the inner table.
    QTest::newRow("a table inside a table's own cell list") << repeated(QStringLiteral("<table><td>"), 10) << QString() << 1;
    QTest::newRow("text 6 tables deep within the weight") << nestedTables(6, QString(6000, QLatin1Char('a'))) << QString() << 6;
    QTest::newRow("text 6 tables deep beyond the weight")
        << nestedTables(6, repeated(QStringLiteral("aaaaaaa "), 1000)) << QStringLiteral("^more than 400000 characters .2 times") << 6;
    QTest::newRow("paragraphs 6 tables deep beyond the weight")
        << nestedTables(6, repeated(QStringLiteral("<p>x</p>"), 200)) << QStringLiteral("^more than 8000 paragraphs and cells") << 6;
    QTest::newRow("a wide row at the top within the weight")
        << QStringLiteral("<table><tr>") + repeated(QStringLiteral("<td>x"), 3000) << QString() << 1;
}

void TestTicketBounds::document()
{
    QFETCH(QString, html);
    QFETCH(QString, refusal);
    QFETCH(int, tableNesting);
    TicketDocument document;
    document.setHtml(html);
    const TicketBounds::DocumentCheck check = TicketBounds::checkDocument(&document);
    QCOMPARE(check.tableNesting, tableNesting);
    if (!refusal.isEmpty()) {
        QVERIFY2(QRegularExpression(refusal).match(check.refusal).hasMatch(), qPrintable(check.refusal));
        return;
    }
    QVERIFY2(check.refusal.isEmpty(), qPrintable(check.refusal));
    // What is let through lays out in time.
    QElapsedTimer timer;
    timer.start();
    document.setTextWidth(576);
    QVERIFY(document.size().height() > 0);
    QVERIFY2(timer.elapsed() <= TestTime::scaled(kTicketHoldMs), qPrintable(QString::number(timer.elapsed())));
}

void TestTicketBounds::longWordsAreBrokenInvisibly()
{
    // A barcode-like word of 1 200 characters gets two breaks, a Cyrillic word of 500 none, a
    // run of emoji none inside a pair, and the laid-out text is the same without them.
    const QString emoji = repeated(QString::fromUcs4(U"\U0001F600"), 400);
    TicketDocument document;
    document.setHtml(QStringLiteral("<p>%1</p><p>%2</p><p>%3</p><p>%4</p>")
                         .arg(QString(1200, QLatin1Char('7')), QString(500, QChar(0x0416)), emoji,
                              repeated(QStringLiteral("short words "), 200)));
    const TicketBounds::DocumentCheck check = TicketBounds::checkDocument(&document);
    QVERIFY(check.refusal.isEmpty());
    QCOMPARE(check.wordBreaks, 2 + 0 + 1);
    const QStringList blocks = document.toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(blocks.size(), 4);
    QCOMPARE(blocks.at(0), QString(500, QLatin1Char('7')) + QChar(0x200B) + QString(500, QLatin1Char('7')) + QChar(0x200B)
                               + QString(200, QLatin1Char('7')));
    QCOMPARE(blocks.at(1), QString(500, QChar(0x0416)));
    QCOMPARE(blocks.at(2).size(), emoji.size() + 1);
    QCOMPARE(QString(blocks.at(2)).remove(QChar(0x200B)), emoji);
    QVERIFY(!blocks.at(2).at(blocks.at(2).indexOf(QChar(0x200B)) + 1).isLowSurrogate());
    // The break does not show: the paragraph is as wide as before, only wrapped where it could not fit anyway.
    QTextDocument plain;
    plain.setDefaultFont(document.defaultFont());
    plain.setHtml(QStringLiteral("<p>%1</p>").arg(QString(1200, QLatin1Char('7'))));
    plain.setTextWidth(100000);
    QTextDocument broken;
    broken.setDefaultFont(document.defaultFont());
    broken.setPlainText(blocks.at(0));
    broken.setTextWidth(100000);
    QCOMPARE(broken.idealWidth(), plain.idealWidth());
}

void TestTicketBounds::hostileTicket_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<QStringList>("warnings");  // the bounds logged, one pattern each
    QTest::addColumn<bool>("printed");     // false: refused, nothing printed

    const QString refused = QStringLiteral("^ticket not printed: ");
    const QString cut = QStringLiteral("^ticket cut: ");
    const QString broken = QStringLiteral("^ticket words longer than 500 characters broken: ");
    const QString marks = QStringLiteral("^ticket combining marks beyond 16 on one character dropped: ");
    const QStringList deepTables{refused + "tables nested more than 8 deep$"};
    const QStringList deepElements{refused + "more than 256 elements nested$"};
    const QStringList manyElements{cut + "more than 2000 elements "};
    const QStringList manySelectors{refused + "style sheets of more than 500 selectors$"};
    // Measured before the bounds: 1.5 s, 23 s and more than 100 s.
    QTest::newRow("tables 16 deep") << nestedTables(16) << QString() << deepTables << false;
    QTest::newRow("tables 20 deep") << nestedTables(20) << QString() << deepTables << false;
    QTest::newRow("tables 24 deep, never closed") << repeated(QStringLiteral("<table><tr><td>"), 24) << QString() << deepTables
                                                  << false;
    QTest::newRow("cells outside rows 30 deep") << repeated(QStringLiteral("<td></tr>"), 30) + QStringLiteral("x") << QString()
                                                << deepTables << false;
    QTest::newRow("text 7 tables deep") << nestedTables(7, QString(5000, QLatin1Char('a'))) << QString()
                                        << QStringList{refused + "more than 400000 characters"} << false;
    QTest::newRow("tables 5 deep, as printed") << nestedTables(5, QStringLiteral("<b>A017</b>")) << QString() << QStringList()
                                               << true;
    // 107 s before: quadratic in the word's length.
    QTest::newRow("one word of 2 M characters") << QString(2 * 1000 * 1000, QLatin1Char('a')) << QString()
                                                << QStringList{cut + "more than 200000 characters of text ", broken + "399 breaks$"}
                                                << true;
    QTest::newRow("one word of 200 000 references") << repeated(QStringLiteral("&amp;"), 200000) << QString()
                                                    << QStringList{broken + "399 breaks$"} << true;
    QTest::newRow("a word of 20 000 characters in a narrow cell")
        << QStringLiteral("<table><tr><td width=1>") + QString(20000, QLatin1Char('a')) << QString()
        << QStringList{broken + "39 breaks$"} << true;
    QTest::newRow("a character with 100 000 combining marks") << QStringLiteral("a") + QString(100000, QChar(0x0301))
                                                              << QString() << QStringList{marks + "99984$"} << true;
    QTest::newRow("a character with 50 000 combining marks outside the first plane")
        << QStringLiteral("a") + repeated(QString::fromUcs4(U"\U0001D167"), 50000) << QString() << QStringList{marks + "49984$"}
        << true;
    QTest::newRow("10 000 characters with 20 marks each, no space")
        << repeated(QStringLiteral("a") + QString(20, QChar(0x0301)), 9000) << QString()
        << QStringList{marks + "36000$", broken} << true;
    // 10 s and 39 s before.
    QTest::newRow("40 000 nested divs") << repeated(QStringLiteral("<div>"), 40000) + QStringLiteral("x") << QString()
                                        << deepElements << false;
    QTest::newRow("100 000 nested bold") << repeated(QStringLiteral("<b>"), 100000) + QStringLiteral("x") << QString()
                                         << deepElements << false;
    QTest::newRow("254 nested lists") << repeated(QStringLiteral("<ul><li>"), 127) + QStringLiteral("x") << QString()
                                      << QStringList() << true;
    // Each sibling costs the parser more than the one before.
    QTest::newRow("20 000 images") << repeated(QStringLiteral("<img src=\"%1\">").arg(TestImages::pngDataUri(TestImages::filled(2, 2))), 20000)
                                   << QString()
                                   << QStringList{cut + "more than 500 images "} << true;
    QTest::newRow("20 000 items of one list") << QStringLiteral("<ul>") + repeated(QStringLiteral("<li>x"), 20000) << QString()
                                              << manyElements << true;
    QTest::newRow("20 000 preformatted paragraphs") << repeated(QStringLiteral("<pre>x</pre>"), 20000) << QString()
                                                    << manyElements << true;
    QTest::newRow("200 000 line breaks") << repeated(QStringLiteral("x<br>"), 200000) << QString() << manyElements << true;
    QTest::newRow("100 000 paragraphs") << repeated(QStringLiteral("<p>x</p>"), 100000) << QString() << manyElements << true;
    QTest::newRow("20 000 table rows") << QStringLiteral("<table>") + repeated(QStringLiteral("<tr><td>x<td>y"), 20000)
                                       << QString() << manyElements << true;
    QTest::newRow("16 MiB of words") << repeated(QStringLiteral("abcdefg "), 2 * 1024 * 1024) << QString()
                                     << QStringList{cut + "more than 200000 characters of text "} << true;
    QTest::newRow("10 000 rules against 2 000 paragraphs")
        << QStringLiteral("<style>") + repeated(QStringLiteral(".c p{color:red}"), 10000) + QStringLiteral("</style>")
               + repeated(QStringLiteral("<p>x</p>"), 1998)
        << QString() << manySelectors << false;
    QTest::newRow("a default style sheet of 10 000 rules") << repeated(QStringLiteral("<p>x</p>"), 1998)
                                                            << repeated(QStringLiteral(".c p{color:red}"), 10000) << manySelectors
                                                            << false;
    QTest::newRow("500 rules against 2 000 paragraphs")
        << QStringLiteral("<style>") + repeated(QStringLiteral(".c p{color:red}"), 499) + QStringLiteral("</style>")
               + repeated(QStringLiteral("<p>x</p>"), 1998)
        << QString() << QStringList() << true;
}

void TestTicketBounds::hostileTicket()
{
    QFETCH(QString, html);
    QFETCH(QString, styleSheet);
    QFETCH(QStringList, warnings);
    QFETCH(bool, printed);

    QTemporaryDir out;
    PrinterBase printer(Typical, {{QStringLiteral("outputFile"), out.path()}, {QStringLiteral("pageSize"), QStringLiteral("Custom")},
                                  {QStringLiteral("customWidth"), 80}});
    QVERIFY(printer.start());
    QVERIFY(resetPeak());
    // AddressSanitizer's allocator gives back nothing the rows before freed, so there a row is
    // measured from its own start.
    const qint64 startKb = kBuildExtraKb > 0 ? residentKb() : m_idleKb;
    const auto boundLines = [](const PrintLogCapture &log) {
        QStringList bounds;
        for (const QString &line : log.messages(QtWarningMsg))
            if (line.startsWith(QLatin1String("ticket ")))
                bounds << line;
        return bounds;
    };
    // Each bound reached is logged once, and nothing else is.
    const auto expectWarnings = [&](const QStringList &logged) {
        QVERIFY2(logged.size() == warnings.size(), qPrintable(logged.join(QLatin1Char('\n'))));
        for (int i = 0; i < warnings.size(); ++i)
            QVERIFY2(QRegularExpression(warnings.at(i)).match(logged.at(i)).hasMatch(), qPrintable(logged.at(i)));
    };

    // The spooler page: the hostile ticket, then a real one, which prints.
    {
        PrintLogCapture log;
        QElapsedTimer timer;
        timer.start();
        printer.printFormattedHtmlText(html, styleSheet);
        const qint64 elapsed = timer.elapsed();
        qInfo("spooler page: %lld ms, peak %lld MB above the baseline", elapsed, (peakResidentKb() - startKb) / 1024);
        QVERIFY2(elapsed <= TestTime::scaled(kTicketHoldMs), qPrintable(QString::number(elapsed)));
        expectWarnings(boundLines(log));
        QCOMPARE(!printer.engine().lastOutputFile().isEmpty(), printed);
    }
    const QString hostileFile = printer.engine().lastOutputFile();
    printer.printFormattedHtmlText(realTicket(), QString());
    QVERIFY(QFileInfo(printer.engine().lastOutputFile()).size() > 0);
    QVERIFY(printer.engine().lastOutputFile() != hostileFile);

    // The serial raster, both heads.
    for (const PrinterType kind : {Vexo58, Vexo80}) {
        PrintLogCapture log;
        QElapsedTimer timer;
        timer.start();
        const QImage image = VexoRaster::ticketImage(kind, html, styleSheet, 0, 0);
        const qint64 elapsed = timer.elapsed();
        qInfo("raster %d: %lld ms, peak %lld MB above the baseline", int(kind), elapsed, (peakResidentKb() - startKb) / 1024);
        QVERIFY2(elapsed <= TestTime::scaled(kTicketHoldMs), qPrintable(QString::number(elapsed)));
        QStringList logged = boundLines(log);
        // The raster also says where a ticket longer than the paper is cut.
        logged.erase(std::remove_if(logged.begin(), logged.end(),
                                    [](const QString &line) { return line.contains(QLatin1String("dots is longer than")); }),
                     logged.end());
        expectWarnings(logged);
        QCOMPARE(!image.isNull(), printed);
        QVERIFY(!VexoRaster::ticketImage(kind, realTicket(), QString(), 0, 0).isNull());
    }
    QVERIFY2(peakResidentKb() - startKb <= kTicketMemoryKb * kResidentPerUsedByte + kBuildExtraKb,
             qPrintable(QStringLiteral("%1 MB").arg((peakResidentKb() - startKb) / 1024)));
}

void TestTicketBounds::boundsStayPut()
{
    // docs/limits.md states these; a change must change the documentation too.
    QCOMPARE(TicketBounds::kMaxElements, 2000);
    QCOMPARE(TicketBounds::kMaxImages, 500);
    QCOMPARE(TicketBounds::kMaxCombiningMarks, 16);
    QCOMPARE(TicketBounds::kMaxTextChars, 200000);
    QCOMPARE(TicketBounds::kMaxNesting, 256);
    QCOMPARE(TicketBounds::kMaxStyleSelectors, 500);
    QCOMPARE(TicketBounds::kMaxTableNesting, 8);
    QCOMPARE(TicketBounds::kTableCostFactor, 2);
    QCOMPARE(TicketBounds::kMaxLayoutChars, qint64(400000));
    QCOMPARE(TicketBounds::kMaxLayoutBlocks, qint64(8000));
    QCOMPARE(TicketBounds::kMaxWordChars, 500);
}

QTEST_MAIN(TestTicketBounds)
#include "tst_ticketbounds.moc"
