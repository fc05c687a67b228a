// Drawing a ticket band by band and dithering it row by row: the same dots as drawing the whole
// ticket on one canvas and converting it with the toolkit, and a layout that stops at the paper's
// end of a ticket that goes on beyond it.
#include "rasterdither.h"
#include "testimages.h"
#include "ticketbounds.h"
#include "ticketdocument.h"
#include "ticketlayout.h"
#include "vexoraster.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QSemaphore>
#include <QTextBlock>
#include <QTextLayout>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The dots of a one-bit image, padding bits past the right edge left out.
QByteArray dotsOf(const QImage &mono)
{
    QByteArray dots;
    const int full = mono.width() / 8;
    const int rest = mono.width() % 8;
    for (int y = 0; y < mono.height(); ++y) {
        const uchar *row = mono.constScanLine(y);
        dots.append(reinterpret_cast<const char *>(row), full);
        if (rest)
            dots.append(char(row[full] & ((1u << rest) - 1)));
    }
    return dots;
}

QImage noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            image.setPixel(x, y, qRgb(int(seed >> 24), int((seed >> 16) & 0xff), int((seed >> 8) & 0xff)));
        }
    return image;
}

QImage greyRamp(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / qMax(1, width - 1), y * 255 / qMax(1, height - 1), 128));
    return image;
}

// White paper with grey patches and white rows between them: rows that receive an error from
// above although they are white themselves.
QImage patches(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(3, 2, width / 2, 5), QColor(200, 200, 200));
    painter.fillRect(QRect(width / 3, 12, width / 3, 9), QColor(90, 140, 60));
    painter.fillRect(QRect(0, height - 4, width, 1), QColor(254, 254, 254));
    return image;
}

// A ticket with what tickets have: a colour logo drawn scaled, large and small text, a bordered
// table and a grey box, so a band border runs through glyphs, borders and a scaled image.
QString ticketHtml()
{
    QImage logo(97, 41, QImage::Format_RGB32);
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            logo.setPixel(x, y, qRgb(x * 2, 255 - y * 5, (x * y) % 256));
    QString html = QStringLiteral("<p align=\"center\"><img src=\"%1\" width=\"300\" height=\"120\"></p>"
                                  "<p align=\"center\"><span style=\"font-size:48pt; font-weight:bold\">А-042</span></p>"
                                  "<p>Пройдите к окну 7, услуга «консультации».</p>")
                       .arg(TestImages::pngDataUri(logo));
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\">");
    for (int row = 0; row < 12; ++row)
        html += QStringLiteral("<tr><td>%1</td><td>Консультации</td><td>%2</td></tr>").arg(row).arg(row * 7);
    html += QStringLiteral("</table>") + TestImages::boxHtml(200, 33, QColor(128, 128, 128));
    return html;
}

QString paragraphs(int count)
{
    QString html;
    for (int i = 0; i < count; ++i)
        html += QStringLiteral("<p>Талон А-%1: пройдите к окну %2, ожидание %3 мин.</p>").arg(i).arg(1 + i % 12).arg(i % 40);
    return html;
}

std::unique_ptr<TicketDocument> laidOut(const QString &html, int width)
{
    auto document = std::make_unique<TicketDocument>();
    document->setTextWidth(width);
    if (!TicketBounds::setTicketHtml(document.get(), html, QString()))
        return nullptr;
    document->secureImages();
    return document;
}

// The reference: the whole height drawn on one canvas and converted by the toolkit.
QImage drawnWhole(QTextDocument *document, int width, int height)
{
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        document->drawContents(&painter);
    }
    return canvas.convertToFormat(QImage::Format_MonoLSB);
}

} // namespace

class TestBandDrawing : public QObject
{
    Q_OBJECT

private slots:
    void ditherIsTheToolkits_data();
    void ditherIsTheToolkits();

    void bandsDrawTheWholeTicket_data();
    void bandsDrawTheWholeTicket();
    void bandsDrawnWithNoPoolThreadFree();

    void layoutStopsAtTheLimit_data();
    void layoutStopsAtTheLimit();
    void longTicketIsCutWithoutLayingOutTheRest();
    void droppingTheRestKeepsThePaper_data();
    void droppingTheRestKeepsThePaper();
    void pageCountWithoutPageHeight_data();
    void pageCountWithoutPageHeight();
};

void TestBandDrawing::ditherIsTheToolkits_data()
{
    QTest::addColumn<QImage>("image");
    QTest::newRow("noise, 80 mm") << noise(576, 40, 7);
    QTest::newRow("noise, 58 mm") << noise(416, 40, 99);
    QTest::newRow("noise, width not whole bytes") << noise(13, 30, 5);
    QTest::newRow("noise, one dot wide") << noise(1, 20, 3);
    QTest::newRow("grey ramp") << greyRamp(576, 64);
    QTest::newRow("grey patches on white paper") << patches(576, 30);
    QTest::newRow("white paper") << patches(576, 30).copy(0, 22, 576, 4);
}

void TestBandDrawing::ditherIsTheToolkits()
{
    QFETCH(QImage, image);
    const QImage expected = image.convertToFormat(QImage::Format_MonoLSB);
    QImage mono(image.size(), QImage::Format_MonoLSB);
    mono.fill(0xffu);  // every bit the dither leaves must be cleared by it
    // In calls of 1 to 7 rows, so the error crosses from call to call at every row.
    DiffusionDither dither(image.width());
    int y = 0;
    for (int count = 1; y < image.height(); count = count % 7 + 1) {
        count = qMin(count, image.height() - y);
        std::vector<const QRgb *> rows;
        std::vector<uchar *> outs;
        for (int i = 0; i < count; ++i) {
            rows.push_back(reinterpret_cast<const QRgb *>(image.constScanLine(y + i)));
            outs.push_back(mono.scanLine(y + i));
        }
        dither.addRows(rows.data(), outs.data(), count);
        y += count;
    }
    QCOMPARE(expected.color(1), qRgb(0, 0, 0));
    QCOMPARE(dotsOf(mono), dotsOf(expected));
}

void TestBandDrawing::bandsDrawTheWholeTicket_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bandRows");
    // Bands of one row, of a prime number of rows (so the borders fall everywhere), the
    // agent's own band and one band for the whole ticket.
    for (int width : {576, 416})
        for (int band : {1, 7, 61, VexoRaster::kBandRows, 100000})
            QTest::addRow("%d dots wide, bands of %d rows", width, band) << width << band;
}

void TestBandDrawing::bandsDrawTheWholeTicket()
{
    QFETCH(int, width);
    QFETCH(int, bandRows);
    const auto document = laidOut(ticketHtml(), width);
    QVERIFY(document);
    const int height = int(document->size().height()) + 17;  // white paper below the content too
    QVERIFY(height > 300);
    const QImage banded = VexoRaster::drawDithered(document.get(), width, height, bandRows);
    const QImage whole = drawnWhole(document.get(), width, height);
    QCOMPARE(banded.size(), whole.size());
    QCOMPARE(banded.format(), QImage::Format_MonoLSB);
    QCOMPARE(banded.color(1), qRgb(0, 0, 0));
    QCOMPARE(dotsOf(banded), dotsOf(whole));
    // The drawing is there at all: the box alone is 200 x 33 black dots after dithering grey.
    QVERIFY(dotsOf(banded).count('\0') < dotsOf(banded).size() * 9 / 10);
}

void TestBandDrawing::bandsDrawnWithNoPoolThreadFree()
{
    // The one thread of the pool held by other work: the bands are dithered on the drawing
    // thread instead, without waiting for the pool (a wait would never end here) and with the
    // same dots.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore started;
    QSemaphore release;
    pool->start([&] {
        started.release();
        release.acquire();
    });
    started.acquire();
    const auto document = laidOut(ticketHtml(), 576);
    QVERIFY(document);
    const int height = int(document->size().height());
    const QImage banded = VexoRaster::drawDithered(document.get(), 576, height, 61);
    release.release();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    QCOMPARE(dotsOf(banded), dotsOf(drawnWhole(document.get(), 576, height)));
}

void TestBandDrawing::layoutStopsAtTheLimit_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<double>("limit");
    QTest::addColumn<bool>("whole");
    QTest::newRow("short text") << paragraphs(5) << 2000.0 << true;
    QTest::newRow("long text") << paragraphs(400) << 2000.0 << false;
    QTest::newRow("an image taller than the limit") << TestImages::boxHtml(10, 3000) << 2000.0 << true;
    QTest::newRow("a table taller than the limit") << QStringLiteral("<table border=\"1\">%1</table><p>end</p>")
                                                          .arg(QStringLiteral("<tr><td>row</td></tr>").repeated(200))
                                                   << 2000.0 << false;
}

void TestBandDrawing::layoutStopsAtTheLimit()
{
    QFETCH(QString, html);
    QFETCH(double, limit);
    QFETCH(bool, whole);
    const auto document = laidOut(html, 576);
    QVERIFY(document);
    const TicketLayout::Extent extent = TicketLayout::layOutUpTo(document.get(), limit);
    QCOMPARE(extent.whole, whole);
    // Whole: the document's height; stopped: beyond the limit, within the document.
    const auto reference = laidOut(html, 576);
    const double full = reference->size().height();
    if (whole)
        QCOMPARE(extent.height, full);
    else
        QVERIFY2(extent.height > limit && extent.height <= full,
                 qPrintable(QStringLiteral("%1 of %2 at a limit of %3").arg(extent.height).arg(full).arg(limit)));
}

void TestBandDrawing::longTicketIsCutWithoutLayingOutTheRest()
{
    // 1 500 paragraphs are about 20 000 dots: the ticket is cut at 16 000 and its last
    // paragraph never laid out.
    const QString html = paragraphs(1500);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("^ticket of at least 160[0-9][0-9] dots is longer than 16000 dots .* cut there$")));
    const QImage image = VexoRaster::ticketImage(Vexo80, html, QString(), 0, 0);
    QCOMPARE(image.height(), 16000);

    const auto document = laidOut(html, 576);
    QVERIFY(document);
    const TicketLayout::Extent extent = TicketLayout::layOutUpTo(document.get(), 16000);
    QVERIFY(!extent.whole);
    QCOMPARE(document->lastBlock().layout()->lineCount(), 0);
    // Drawing the paper lays out nothing more.
    const QImage drawn = VexoRaster::drawDithered(document.get(), 576, 16000);
    QCOMPARE(drawn.height(), 16000);
    QCOMPARE(document->lastBlock().layout()->lineCount(), 0);
    QCOMPARE(dotsOf(drawn), dotsOf(image));
}

void TestBandDrawing::droppingTheRestKeepsThePaper_data()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("paragraphs") << paragraphs(400);
    QTest::newRow("paragraphs, then a table") << paragraphs(150) + QStringLiteral("<table border=\"1\">%1</table><p>end</p>")
                                                                       .arg(QStringLiteral("<tr><td>row</td></tr>").repeated(50));
    QTest::newRow("a table, then paragraphs") << QStringLiteral("<table border=\"1\">%1</table>")
                                                     .arg(QStringLiteral("<tr><td>row</td></tr>").repeated(150))
                                                     + paragraphs(200);
}

void TestBandDrawing::droppingTheRestKeepsThePaper()
{
    // What lies above the limit is drawn as before once the rest is gone; the rest is gone.
    QFETCH(QString, html);
    html += QStringLiteral("<p>LAST</p>");
    const double limit = 2000;
    const auto whole = laidOut(html, 576);
    const auto cut = laidOut(html, 576);
    QVERIFY(whole && cut);
    const TicketLayout::Extent extent = TicketLayout::layOutUpTo(cut.get(), limit);
    QVERIFY(!extent.whole);
    TicketLayout::dropBeyond(cut.get(), extent);
    QVERIFY(whole->toPlainText().contains(QLatin1String("LAST")));
    QVERIFY(!cut->toPlainText().contains(QLatin1String("LAST")));
    QVERIFY(cut->characterCount() < whole->characterCount());
    QVERIFY(cut->size().height() > limit);
    QCOMPARE(dotsOf(VexoRaster::drawDithered(cut.get(), 576, int(limit))),
             dotsOf(VexoRaster::drawDithered(whole.get(), 576, int(limit))));
}

void TestBandDrawing::pageCountWithoutPageHeight_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<double>("pageHeight");  // negative: none
    QTest::newRow("long, no page height") << paragraphs(400) << -1.0;
    QTest::newRow("long, pages of 500") << paragraphs(400) << 500.0;
    QTest::newRow("short, pages of 500") << paragraphs(3) << 500.0;
}

void TestBandDrawing::pageCountWithoutPageHeight()
{
    // The count is the toolkit's own, with or without a page height.
    QFETCH(QString, html);
    QFETCH(double, pageHeight);
    const auto counted = laidOut(html, 576);
    const auto reference = laidOut(html, 576);
    QVERIFY(counted && reference);
    if (pageHeight > 0) {
        counted->setPageSize(QSizeF(576, pageHeight));
        reference->setPageSize(QSizeF(576, pageHeight));
    }
    const int pages = TicketLayout::pageCount(counted.get());
    QCOMPARE(pages, reference->pageCount());
    if (pageHeight < 0)
        QCOMPARE(counted->lastBlock().layout()->lineCount(), 0);  // counted without a layout
    else
        QCOMPARE(pages > 1, html.size() > 1000);
}

QTEST_MAIN(TestBandDrawing)
#include "tst_banddrawing.moc"
