// Bounds on a ticket before it is laid out. The toolkit's rich-text layout takes time that
// doubles with every level of tables within tables, grows with the square of a word's length
// and of the nesting of elements, and cannot be interrupted; so the HTML is measured and cut in
// one pass linear in its size before it is parsed, and the parsed document is measured (and its
// over-long words broken) before anything asks for its layout.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QTextDocument;

namespace TicketBounds {

// Cut: the HTML ends before the start tag or the character of text beyond these.
constexpr int kMaxElements = 2000;     // start tags
constexpr int kMaxImages = 500;        // <img> tags: each costs the parser more than the one before
constexpr int kMaxTextChars = 200000;  // characters of text (an entity counts as one)
// Refused: nothing of the ticket is printed.
constexpr int kMaxNesting = 256;         // elements open at once
constexpr int kMaxStyleSelectors = 500;  // selectors of the style sheets (every ',' and '{')
constexpr int kMaxTableNesting = 8;      // tables within tables in the parsed document
// Each level of tables around a character or a paragraph multiplies what laying it out costs
// by about this (measured 1.7 to 2 for plain, sized and spanned cells, text and paragraphs).
constexpr int kTableCostFactor = 2;
constexpr qint64 kMaxLayoutChars = 400000;  // characters, each weighted by the tables around it
constexpr qint64 kMaxLayoutBlocks = 8000;   // paragraphs and cells, weighted the same way
// Broken: a run of more characters than this without a break opportunity gets a zero-width
// space before its next character that is no combining mark, so the line breaker never scans
// much more than this many characters for a break.
constexpr int kMaxWordChars = 500;
// Dropped: combining marks beyond this many on one character (no script stacks more; the line
// breaker cannot break before a mark, so endless marks would be one endless word).
constexpr int kMaxCombiningMarks = 16;

// What the pass over the HTML found.
struct HtmlScan
{
    QString html;         // the HTML to parse: the ticket, cut where a cut bound was reached
    QString refusal;      // empty, or the bound that refuses the ticket, as logged
    QStringList cuts;     // the cut bounds reached, as logged
    int elements = 0;     // start tags up to the cut
    int images = 0;
    int textChars = 0;    // characters of text up to the cut
    int nesting = 0;      // most elements open at once, as the toolkit's parser nests them
    int styleSelectors = 0;
};

// One pass over the HTML (and the default style sheet), linear in their sizes whatever their
// shape; it follows the toolkit's parser where that parser closes or opens elements implicitly,
// and where it cannot follow exactly it keeps elements open (it never counts fewer tables).
HtmlScan scanHtml(const QString &html, const QString &styleSheet = QString());

// What the pass over the parsed document found.
struct DocumentCheck
{
    QString refusal;
    int tableNesting = 0;
    qint64 layoutChars = 0;
    qint64 layoutBlocks = 0;
    int wordBreaks = 0;    // zero-width spaces inserted
    int marksDropped = 0;  // combining marks beyond kMaxCombiningMarks removed
};

// Measures the parsed document, linear in its size, and (unless it is refused) breaks runs
// longer than kMaxWordChars and drops combining marks beyond kMaxCombiningMarks.
DocumentCheck checkDocument(QTextDocument *document);

// The ticket's road into a document: the scan, the default style sheet and the HTML, the
// document check; every bound reached is logged once as a warning. False when the ticket is
// refused: the document is then empty and must not be printed.
bool setTicketHtml(QTextDocument *document, const QString &html, const QString &styleSheet);

} // namespace TicketBounds
