// Fixed-resolution layout, image loading and the bounds of ticket geometry.
#include "ticketlayout.h"

#include "ticketresource.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QUrl>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace TicketLayout {

void useLayoutResolution()
{
    // The toolkit lays out documents without a device of their own, and converts point sizes,
    // at this resolution; widgets keep their screen's. A layout device of 96 dpi instead would
    // not do: the toolkit then scales images, margins and borders by its resolution over the
    // display's.
    static_assert(kDpi == 96, "the toolkit's fixed layout resolution is 96 dpi");
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
}

QFont ticketFont()
{
    QFont font;
    font.setFamily(QStringLiteral("Tahoma"));
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(kTicketFontPoints);
    return font;
}

QImage loadImage(QTextDocument *document, const QString &name, QString *why)
{
    QString reason;
    const QImage image = TicketResource::image(name, document ? document->baseUrl() : QUrl(), &reason);
    if (why)
        *why = reason;
    return image;
}

LoggedText logExcerpt(const QString &text)
{
    return LoggedText(text, kLoggedTicketChars);
}

void editImages(QTextDocument *document, const std::function<bool(QTextImageFormat &)> &edit)
{
    struct ImageAt
    {
        int position;
        int length;
        QTextImageFormat format;
    };
    // Collected first and merged afterwards: merging formats joins and splits fragments.
    QVector<ImageAt> images;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            if (edit(format))
                images.append({fragment.position(), fragment.length(), format});
        }
    }
    // Each image keeps its own size: the merge covers the image's own characters only, so
    // two images in one paragraph do not end up with the size of the last one.
    for (const ImageAt &image : images) {
        QTextCursor cursor(document);
        cursor.setPosition(image.position);
        cursor.setPosition(image.position + image.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(image.format);
    }
}

bool boundImageFormat(QTextImageFormat &format, int maxPixels)
{
    double w = format.width();
    double h = format.height();
    bool changed = false;
    // A size that is no number at all counts as not given.
    if (!std::isfinite(w) && format.hasProperty(QTextFormat::ImageWidth)) {
        format.clearProperty(QTextFormat::ImageWidth);
        w = 0;
        changed = true;
    }
    if (!std::isfinite(h) && format.hasProperty(QTextFormat::ImageHeight)) {
        format.clearProperty(QTextFormat::ImageHeight);
        h = 0;
        changed = true;
    }
    const double largest = std::max(w, h);
    if (!(largest > maxPixels))
        return changed;
    const double scale = maxPixels / largest;
    format.setWidth(w > 0 ? std::floor(w * scale) : w);
    format.setHeight(h > 0 ? std::floor(h * scale) : h);
    return true;
}

Extent layOutUpTo(QTextDocument *document, double limit)
{
    // The toolkit lays a document out lazily, as far as the position asked about; the bounds of
    // the document's top-level paragraphs and tables, taken in order, lay it out only down to
    // the first one that reaches past the limit. (A table is laid out whole.)
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // Laid-out paragraphs keep their shaped text, so drawing them does not shape it again.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    double reached = 0;
    for (QTextFrame::iterator it = document->rootFrame()->begin(); !it.atEnd(); ++it) {
        const QRectF bounds = it.currentFrame() ? layout->frameBoundingRect(it.currentFrame())
                                                : layout->blockBoundingRect(it.currentBlock());
        reached = std::max(reached, bounds.bottom());
        // Past the limit with more to come; the last part's bounds have laid out the whole.
        QTextFrame::iterator next = it;
        if (reached > limit && !(++next).atEnd()) {
            const int rest = next.currentFrame() ? next.currentFrame()->firstCursorPosition().position() - 1
                                                 : next.currentBlock().position();
            return {reached, false, rest};
        }
    }
    return {document->size().height(), true, document->characterCount() - 1};
}

void dropBeyond(QTextDocument *document, const Extent &extent)
{
    if (extent.whole)
        return;
    document->setUndoRedoEnabled(false);
    // Within an edit block: a cursor that moves outside one lays out the block it lands in
    // to find its place on the line, and with it everything above.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(extent.restPosition);
    cursor.setPosition(document->characterCount() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

int pageCount(QTextDocument *document)
{
    if (document->pageSize().height() < 0)
        return 1;
    return document->pageCount();
}

double bounded(const QString &key, const QVariant &value, double minimum, double maximum, double fallback)
{
    if (!value.isValid() || value.toString().trimmed().isEmpty())
        return fallback;
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number)) {
        qWarning().noquote() << QStringLiteral("printer setting %1=%2 is not a number: %3 used")
                                    .arg(key, value.toString()).arg(fallback);
        return fallback;
    }
    if (number < minimum || number > maximum) {
        const double clamped = std::min(std::max(number, minimum), maximum);
        qWarning().noquote() << QStringLiteral("printer setting %1=%2 is outside %3..%4: %5 used")
                                    .arg(key, value.toString()).arg(minimum).arg(maximum).arg(clamped);
        return clamped;
    }
    return number;
}

double boundedSetting(const QVariantMap &settings, const QString &key, double minimum, double maximum, double fallback)
{
    return bounded(key, settings.value(key), minimum, maximum, fallback);
}

} // namespace TicketLayout
