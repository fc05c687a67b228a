// The two passes that bound a ticket's layout: over the HTML text before the toolkit parses it,
// and over the parsed document before anything lays it out.
#include "ticketbounds.h"

#include <QDebug>
#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QVector>

namespace TicketBounds {

namespace {

constexpr QChar kZeroWidthSpace(0x200B);

bool isParserSpace(QChar c)
{
    return c.isSpace() && c != QChar::ParagraphSeparator;
}

// Elements after which the toolkit's parser opens no child: the next element is a sibling.
bool isVoid(const QString &name)
{
    return name == QLatin1String("img") || name == QLatin1String("br") || name == QLatin1String("hr")
           || name == QLatin1String("meta");
}

bool isTable(const QString &name)
{
    return name == QLatin1String("table");
}

// Where a paragraph stops looking for an open paragraph to close. A superset of the parser's
// block elements: stopping early keeps elements open, which never counts less.
bool stopsParagraphSearch(const QString &name)
{
    static const QStringList blocks{"address", "blockquote", "body", "center", "dd", "div", "dl", "dt", "h1", "h2",
                                    "h3", "h4", "h5", "h6", "hr", "html", "li", "ol", "p", "pre", "td", "th",
                                    "ul", "table", "tr", "tbody", "thead", "tfoot", "caption"};
    return blocks.contains(name);
}

// The parents the parser allows an element in; any parent for the others.
bool allowedIn(const QString &name, const QString &parent)
{
    if (name == QLatin1String("td") || name == QLatin1String("th"))
        return parent == QLatin1String("tr");
    if (name == QLatin1String("tr"))
        return parent == QLatin1String("table") || parent == QLatin1String("thead") || parent == QLatin1String("tbody")
               || parent == QLatin1String("tfoot");
    if (name == QLatin1String("thead") || name == QLatin1String("tbody") || name == QLatin1String("tfoot")
        || name == QLatin1String("caption"))
        return parent == QLatin1String("table");
    if (name == QLatin1String("dd"))
        return parent == QLatin1String("dt") || parent == QLatin1String("dl");
    if (name == QLatin1String("dt"))
        return parent == QLatin1String("dl");
    return true;
}

// The elements open at the scan's position, as the toolkit's parser nests them. Every
// operation is constant time, amortised over the pushes: the positions of the open elements of
// each name are kept, so no search walks the stack.
class OpenElements
{
public:
    int size() const { return m_names.size(); }
    int tables() const { return m_at.value(QStringLiteral("table")).size(); }
    bool inStyle() const { return m_styles > 0; }
    int count(const QString &name) const { return m_at.value(name).size(); }
    const QString &top() const { return m_names.constLast(); }

    void push(const QString &name)
    {
        m_at[name].append(m_names.size());
        m_names.append(name);
        m_styles += name == QLatin1String("style") ? 1 : 0;
        if (stopsParagraphSearch(name))
            m_blocks.append(m_names.size() - 1);
    }

    void pop()
    {
        const int index = m_names.size() - 1;
        QVector<int> &at = m_at[m_names.constLast()];
        at.removeLast();
        m_styles -= m_names.constLast() == QLatin1String("style") ? 1 : 0;
        if (!m_blocks.isEmpty() && m_blocks.constLast() == index)
            m_blocks.removeLast();
        m_names.removeLast();
    }

    // Index of the innermost open element of that name, -1 when none.
    int innermost(const QString &name) const
    {
        const auto it = m_at.constFind(name);
        return it == m_at.constEnd() || it->isEmpty() ? -1 : it->constLast();
    }
    int innermostTable() const { return innermost(QStringLiteral("table")); }
    int innermostBlock() const { return m_blocks.isEmpty() ? -1 : m_blocks.constLast(); }
    const QString &at(int index) const { return m_names.at(index); }

    // Closes the elements above index (exclusive: the one at index stays open).
    void popAbove(int index)
    {
        while (m_names.size() > index + 1)
            pop();
    }

private:
    QVector<QString> m_names;
    QVector<int> m_blocks;
    QHash<QString, QVector<int>> m_at;
    int m_styles = 0;
};

class HtmlScanner
{
public:
    HtmlScanner(const QString &html, HtmlScan *result) : m_s(html), m_n(html.size()), m_result(result) {}

    void run()
    {
        while (m_pos < m_n && m_result->refusal.isEmpty()) {
            const QChar c = m_s.at(m_pos);
            if (c == QLatin1Char('<')) {
                if (!tag())
                    return;
            } else if (!text())
                return;
        }
    }

    int cutAt() const { return m_cut; }

private:
    bool has(QChar c, int ahead = 0) const { return m_pos + ahead < m_n && m_s.at(m_pos + ahead) == c; }

    void eatSpace()
    {
        while (m_pos < m_n && isParserSpace(m_s.at(m_pos)))
            ++m_pos;
    }

    // After '&': where the parser goes on, and what it makes of the entity for element names
    // (numeric references decoded as the parser does; a named one stands as a character that is
    // no letter, which is all names need). A reference whose body holds anything but letters,
    // digits, '#' and '+' is never resolved: the parser goes on after the '&' alone.
    // The ';' ending the reference at m_pos, or -1 when the '&' stands alone.
    int entityEnd() const
    {
        const int from = m_pos + 1;
        int end = from;
        while (end < m_n && end - from < 9) {
            const ushort c = m_s.at(end).unicode();
            if (c == ';')
                break;
            const bool body = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '+';
            if (!body)
                break;
            ++end;
        }
        return end < m_n && m_s.at(end) == QLatin1Char(';') && end > from ? end : -1;
    }

    QString entity(int *next) const
    {
        const int from = m_pos + 1;
        const int end = entityEnd();
        if (end < 0) {
            *next = from;
            return QStringLiteral("&");
        }
        *next = end + 1;
        QStringView body = QStringView(m_s).mid(from, end - from);
        if (body.size() > 1 && body.at(0) == QLatin1Char('#')) {
            body = body.mid(1);
            int base = 10;
            if (body.at(0).toLower() == QLatin1Char('x')) {
                body = body.mid(1);
                base = 16;
            }
            bool ok = false;
            const uint code = body.toString().toUInt(&ok, base);
            if (ok)
                return QString::fromUcs4(&code, 1);
        }
        return QString(QChar(0xFFFD));
    }

    // The parser's word: double-quoted (with references), single-quoted (a backslash keeps a
    // quote), or up to space, '=', '<', '>' or "/>".
    QString word(bool keep = true)
    {
        QString w;
        m_keep = keep;
        if (has(QLatin1Char('"'))) {
            ++m_pos;
            while (m_pos < m_n) {
                const QChar c = m_s.at(m_pos);
                if (c == QLatin1Char('"')) {
                    ++m_pos;
                    break;
                }
                appendChar(&w);
            }
        } else if (has(QLatin1Char('\''))) {
            ++m_pos;
            while (m_pos < m_n) {
                const QChar c = m_s.at(m_pos++);
                if (c == QLatin1Char('\'') && m_s.at(m_pos - 2) != QLatin1Char('\\'))
                    break;
                if (m_keep && w.size() < 64)
                    w += c;
            }
        } else {
            while (m_pos < m_n) {
                const QChar c = m_s.at(m_pos);
                if (c == QLatin1Char('>') || (c == QLatin1Char('/') && has(QLatin1Char('>'), 1)) || c == QLatin1Char('<')
                    || c == QLatin1Char('=') || c.isSpace())
                    break;
                appendChar(&w);
            }
        }
        return w;
    }

    // Names are short and only names are kept; other words only need the position.
    void appendChar(QString *w)
    {
        const bool keep = m_keep && w->size() < 64;
        if (m_s.at(m_pos) == QLatin1Char('&')) {
            if (keep) {
                int next = 0;
                *w += entity(&next);
                m_pos = next;
            } else {
                const int end = entityEnd();
                m_pos = end < 0 ? m_pos + 1 : end + 1;
            }
        } else {
            if (keep)
                *w += m_s.at(m_pos);
            ++m_pos;
        }
    }

    // Whether the word read from start on held a character (not "", '' or a stop at once).
    bool wordHadChars(int start) const
    {
        const QChar first = m_s.at(start);
        const int used = m_pos - start;
        if (first == QLatin1Char('"') || first == QLatin1Char('\''))
            return !(used <= 1 || (used == 2 && m_s.at(start + 1) == first));
        return used != 0;
    }

    void attributes()
    {
        while (m_pos < m_n) {
            eatSpace();
            if (m_pos >= m_n || has(QLatin1Char('>')) || has(QLatin1Char('/')))
                break;
            const int start = m_pos;
            word(false);
            if (!wordHadChars(start))
                break;
            eatSpace();
            if (has(QLatin1Char('='))) {
                ++m_pos;
                eatSpace();
                word(false);
            }
        }
    }

    bool tag()
    {
        const int start = m_pos;
        ++m_pos;
        eatSpace();
        if (has(QLatin1Char('!'))) {
            ++m_pos;
            if (has(QLatin1Char('-')) && has(QLatin1Char('-'), 1)) {
                const int end = m_s.indexOf(QLatin1String("-->"), m_pos + 2);
                m_pos = end < 0 ? m_n : end + 3;
            } else {
                skipPast(QLatin1Char('>'));
            }
            return true;
        }
        if (has(QLatin1Char('/'))) {
            ++m_pos;
            const QString name = word().toLower().trimmed();
            skipPast(QLatin1Char('>'));
            close(name);
            return true;
        }
        const QString name = word().toLower();
        if (m_result->elements >= kMaxElements) {
            cut(start, QStringLiteral("more than %1 elements").arg(kMaxElements));
            return false;
        }
        const bool image = name == QLatin1String("img");
        if (image && m_result->images >= kMaxImages) {
            cut(start, QStringLiteral("more than %1 images").arg(kMaxImages));
            return false;
        }
        ++m_result->elements;
        m_result->images += image ? 1 : 0;
        if (m_pos < m_n && m_s.at(m_pos).isSpace())
            attributes();
        bool closed = false;
        while (m_pos < m_n && m_s.at(m_pos) != QLatin1Char('>')) {
            closed = closed || m_s.at(m_pos) == QLatin1Char('/');
            ++m_pos;
        }
        ++m_pos;
        if (!name.isEmpty())
            open(name, closed);
        return true;
    }

    void skipPast(QChar c)
    {
        const int end = m_s.indexOf(c, m_pos);
        m_pos = end < 0 ? m_n : end + 1;
    }

    bool text()
    {
        if (m_result->textChars >= kMaxTextChars) {
            cut(m_pos, QStringLiteral("more than %1 characters of text").arg(kMaxTextChars));
            return false;
        }
        ++m_result->textChars;
        const QChar c = m_s.at(m_pos);
        if (m_open.inStyle() && (c == QLatin1Char('{') || c == QLatin1Char(',')))
            countSelector();
        if (c == QLatin1Char('&')) {
            const int end = entityEnd();
            m_pos = end < 0 ? m_pos + 1 : end + 1;
        } else {
            ++m_pos;
        }
        return true;
    }

    void countSelector()
    {
        if (++m_result->styleSelectors > kMaxStyleSelectors)
            m_result->refusal = QStringLiteral("style sheets of more than %1 selectors").arg(kMaxStyleSelectors);
    }

    void cut(int at, const QString &why)
    {
        m_cut = at;
        m_result->cuts << why;
    }

    // An end tag closes the innermost open element of its name and everything inside it, as in
    // the parser, except that only "</table>" closes a table here: where this scan keeps an
    // element the parser has already closed, another end tag could otherwise close a table the
    // parser still has open.
    void close(const QString &name)
    {
        const int at = m_open.innermost(name);
        if (at < 0)
            return;
        if (!isTable(name) && m_open.innermostTable() > at)
            return;
        m_open.popAbove(at - 1);
    }

    void open(const QString &name, bool closed)
    {
        // The parser puts a table around a cell outside any row, and around a row outside any table.
        if (name == QLatin1String("td") && m_open.count(QStringLiteral("tr")) == 0) {
            push(QStringLiteral("table"));
            push(QStringLiteral("tr"));
        } else if (name == QLatin1String("tr") && m_open.tables() == 0) {
            push(QStringLiteral("table"));
        }
        // A paragraph closes an open paragraph and the inline elements inside it.
        if (name == QLatin1String("p")) {
            const int block = m_open.innermostBlock();
            if (block >= 0 && m_open.at(block) == QLatin1String("p") && block > m_open.innermostTable())
                m_open.popAbove(block);
        }
        if ((name == QLatin1String("p") || name == QLatin1String("li")) && m_open.size() > 0 && m_open.top() == name)
            m_open.pop();
        // Elements only allowed in some parents go up to one; never across a table here.
        while (m_open.size() > 0 && !allowedIn(name, m_open.top()) && !isTable(m_open.top()))
            m_open.pop();
        if (!closed && !isVoid(name))
            push(name);
    }

    void push(const QString &name)
    {
        m_open.push(name);
        if (m_open.size() > m_result->nesting) {
            m_result->nesting = m_open.size();
            if (m_result->nesting > kMaxNesting)
                m_result->refusal = QStringLiteral("more than %1 elements nested").arg(kMaxNesting);
        }
    }

    const QString &m_s;
    const int m_n;
    HtmlScan *m_result;
    int m_pos = 0;
    int m_cut = -1;
    bool m_keep = true;
    OpenElements m_open;
};

// A run of characters the line breaker cannot break; spaces, zero-width spaces and images end it.
bool endsRun(QChar c)
{
    return c.isSpace() || c == kZeroWidthSpace || c == QChar::ObjectReplacementCharacter;
}

class DocumentWalk
{
public:
    explicit DocumentWalk(DocumentCheck *result) : m_result(result) {}

    void frame(QTextFrame *frame, int tables, qint64 weight)
    {
        for (auto it = frame->begin(); !it.atEnd() && m_result->refusal.isEmpty(); ++it) {
            if (QTextFrame *child = it.currentFrame()) {
                const bool table = qobject_cast<QTextTable *>(child) != nullptr;
                const int inner = tables + (table ? 1 : 0);
                if (inner > m_result->tableNesting)
                    m_result->tableNesting = inner;
                if (inner > kMaxTableNesting) {
                    m_result->refusal = QStringLiteral("tables nested more than %1 deep").arg(kMaxTableNesting);
                    return;
                }
                this->frame(child, inner, table ? weight * kTableCostFactor : weight);
            } else {
                block(it.currentBlock(), weight);
            }
        }
    }

    // In document order: with remove 0 a zero-width space goes in at position, otherwise that
    // many characters from position on are dropped.
    struct Edit
    {
        int position;
        int remove;
    };
    QVector<Edit> edits;

private:
    void block(const QTextBlock &block, qint64 weight)
    {
        m_result->layoutBlocks += weight;
        m_result->layoutChars += weight * block.length();
        if (m_result->layoutBlocks > kMaxLayoutBlocks)
            m_result->refusal = QStringLiteral("more than %1 paragraphs and cells (%2 times for each table around them)")
                                    .arg(kMaxLayoutBlocks).arg(kTableCostFactor);
        else if (m_result->layoutChars > kMaxLayoutChars)
            m_result->refusal = QStringLiteral("more than %1 characters (%2 times for each table around them)")
                                    .arg(kMaxLayoutChars).arg(kTableCostFactor);
        if (!m_result->refusal.isEmpty())
            return;
        const QString text = block.text();
        const int at = block.position();
        int run = 0;
        int marks = 0;
        for (int i = 0; i < text.size();) {
            const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
            const uint code = width == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
            const bool mark = QChar::isMark(code);
            marks = mark ? marks + 1 : 0;
            if (marks > kMaxCombiningMarks) {
                if (!edits.isEmpty() && edits.constLast().remove > 0 && edits.constLast().position + edits.constLast().remove == at + i)
                    edits.last().remove += width;
                else
                    edits.append({at + i, width});
                ++m_result->marksDropped;
            } else if (endsRun(text.at(i))) {
                run = 0;
            } else {
                if (run >= kMaxWordChars && !mark) {
                    edits.append({at + i, 0});
                    ++m_result->wordBreaks;
                    run = 0;
                }
                run += width;
            }
            i += width;
        }
    }

    DocumentCheck *m_result;
};

} // namespace

HtmlScan scanHtml(const QString &html, const QString &styleSheet)
{
    HtmlScan result;
    for (const QChar c : styleSheet) {
        if ((c == QLatin1Char('{') || c == QLatin1Char(',')) && ++result.styleSelectors > kMaxStyleSelectors) {
            result.refusal = QStringLiteral("style sheets of more than %1 selectors").arg(kMaxStyleSelectors);
            return result;
        }
    }
    HtmlScanner scanner(html, &result);
    scanner.run();
    result.html = scanner.cutAt() < 0 ? html : html.left(scanner.cutAt());
    return result;
}

DocumentCheck checkDocument(QTextDocument *document)
{
    DocumentCheck result;
    DocumentWalk walk(&result);
    walk.frame(document->rootFrame(), 0, 1);
    if (!result.refusal.isEmpty()) {
        result.wordBreaks = 0;
        result.marksDropped = 0;
        return result;
    }
    if (walk.edits.isEmpty())
        return result;
    // From the end, so earlier positions stay where they were; one edit, one change signal.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (int i = walk.edits.size() - 1; i >= 0; --i) {
        const auto &edit = walk.edits.at(i);
        cursor.setPosition(edit.position);
        if (edit.remove > 0) {
            cursor.setPosition(edit.position + edit.remove, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        } else {
            cursor.insertText(QString(kZeroWidthSpace));
        }
    }
    cursor.endEditBlock();
    return result;
}

bool setTicketHtml(QTextDocument *document, const QString &html, const QString &styleSheet)
{
    const HtmlScan scan = scanHtml(html, styleSheet);
    if (!scan.refusal.isEmpty()) {
        qWarning().noquote() << "ticket not printed:" << scan.refusal;
        return false;
    }
    for (const QString &cut : scan.cuts)
        qWarning().noquote() << QStringLiteral("ticket cut: %1 (%2 of %3 characters of HTML kept)")
                                    .arg(cut).arg(scan.html.size()).arg(html.size());
    document->setUndoRedoEnabled(false);
    if (!styleSheet.isEmpty())
        document->setDefaultStyleSheet(styleSheet);
    document->setHtml(scan.html);
    const DocumentCheck check = checkDocument(document);
    if (!check.refusal.isEmpty()) {
        qWarning().noquote() << "ticket not printed:" << check.refusal;
        document->clear();
        return false;
    }
    if (check.marksDropped > 0)
        qWarning().noquote() << "ticket combining marks beyond" << kMaxCombiningMarks << "on one character dropped:"
                             << check.marksDropped;
    if (check.wordBreaks > 0)
        qWarning().noquote() << "ticket words longer than" << kMaxWordChars << "characters broken:" << check.wordBreaks
                             << "breaks";
    return true;
}

} // namespace TicketBounds
