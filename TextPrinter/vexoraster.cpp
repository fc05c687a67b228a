// Rendering of tickets into one-bit images and the two raster byte layouts of the serial printers.
#include "vexoraster.h"

#include "rasterdither.h"
#include "ticketbounds.h"
#include "ticketdocument.h"
#include "ticketlayout.h"

#include <QDebug>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QTextDocument>
#include <QTextImageFormat>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace VexoRaster {

namespace {

bool isBlackForBlock80(QRgb c)
{
    return 11 * qRed(c) + 16 * qGreen(c) + 5 * qBlue(c) < 32;
}

bool setBitIsBlack(const QImage &lsb)
{
    return lsb.colorCount() == 2 && qGray(lsb.color(1)) <= qGray(lsb.color(0));
}

// The 80 mm printer takes margins as white rows around the rendering; copying whole rows keeps
// the dithered dots exactly as they are.
QImage addMargins(const QImage &mono, int topMargin, int bottomMargin)
{
    topMargin = qBound(0, topMargin, TicketLayout::kMaxMarginDots);
    bottomMargin = qBound(0, bottomMargin, TicketLayout::kMaxMarginDots);
    const int height = topMargin + mono.height() + bottomMargin;
    if (height <= 0 || mono.isNull())
        return QImage();
    QImage result(mono.width(), height, mono.format());
    result.setColorTable(mono.colorTable());
    result.fill(0u);  // the port format's white
    const int bytes = mono.bytesPerLine();
    for (int y = 0; y < mono.height(); ++y) {
        const int target = y + topMargin;
        if (target >= 0 && target < height)
            std::memcpy(result.scanLine(target), mono.constScanLine(y), size_t(bytes));
    }
    return result;
}

// Jobs run one after another, each on a free pool thread while the caller goes on (or at once,
// without a pool or a free thread of it); no job is left running when the object goes.
class OrderedJobs
{
public:
    explicit OrderedJobs(QThreadPool *pool) : m_pool(pool) {}
    ~OrderedJobs() { waitForAllBut(0); }
    OrderedJobs(const OrderedJobs &) = delete;
    OrderedJobs &operator=(const OrderedJobs &) = delete;

    // Starts job after the one before it has ended; at most two are started and not waited for.
    void start(std::function<void()> job)
    {
        if (!m_pool) {
            job();
            return;
        }
        m_started.push_back(std::make_shared<QSemaphore>());
        const std::shared_ptr<QSemaphore> before = m_started.size() > 1 ? m_started[m_started.size() - 2] : nullptr;
        const std::shared_ptr<QSemaphore> done = m_started.back();
        const auto run = [job = std::move(job), before, done] {
            if (before) {
                before->acquire();
                before->release();
            }
            job();
            done->release();
        };
        // Never queued behind other work: with no pool thread free, it runs here and now.
        if (!m_pool->tryStart(run))
            run();
    }

    // Waits until no more than pending of the started jobs are still to end.
    void waitForAllBut(size_t pending)
    {
        while (m_started.size() > pending) {
            // Released again: a job started after this one may still be waiting for it.
            m_started.front()->acquire();
            m_started.front()->release();
            m_started.pop_front();
        }
    }

private:
    QThreadPool *m_pool;
    std::deque<std::shared_ptr<QSemaphore>> m_started;
};

} // namespace

int renderWidth(PrinterType kind)
{
    return PrinterKinds::renderHead(kind).dotsPerRow;
}

QImage ticketImage(PrinterType kind, const QString &htmlText, const QString &styleSheet,
                   int topMargin, int bottomMargin)
{
    const SerialHead &head = PrinterKinds::renderHead(kind);
    const int width = head.dotsPerRow;

    TicketDocument document;
    document.setTextWidth(width);
    if (!TicketBounds::setTicketHtml(&document, htmlText, styleSheet))
        return QImage();
    document.secureImages();
    bool imagesBounded = false;
    TicketLayout::editImages(&document, [&](QTextImageFormat &format) {
        // A dot is a layout pixel here: the longest ticket is kMaxTicketDots of them.
        const bool changed = TicketLayout::boundImageFormat(format, TicketLayout::kMaxTicketDots);
        imagesBounded = imagesBounded || changed;
        return changed;
    });
    if (imagesBounded)
        qWarning() << "ticket image larger than" << TicketLayout::kMaxTicketDots << "dots: scaled down to it";

    const int paper = TicketLayout::kMaxTicketDots - head.extraRows;
    const TicketLayout::Extent extent = TicketLayout::layOutUpTo(&document, paper);
    const double laidOut = extent.height + head.extraRows;
    const int height = int(qMin(laidOut, double(TicketLayout::kMaxTicketDots)));
    // Not laid out whole, the ticket is at least as long as what was.
    if (laidOut > TicketLayout::kMaxTicketDots)
        qWarning() << (extent.whole ? "ticket of" : "ticket of at least") << qRound(laidOut) << "dots is longer than"
                   << TicketLayout::kMaxTicketDots << "dots (" << TicketLayout::kMaxTicketMm << "mm): cut there";
    if (height <= 0)
        return QImage();

    const QImage mono = drawDithered(&document, width, height);
    if (!head.marginRows)
        return mono;
    return addMargins(mono, topMargin, bottomMargin);
}

QImage drawDithered(QTextDocument *document, int width, int height, int bandRows)
{
    if (width <= 0 || height <= 0 || bandRows <= 0)
        return QImage();
    QImage mono(width, height, QImage::Format_MonoLSB);
    if (mono.isNull())
        return mono;
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // No widget: the printer object lives on a thread of its own. One band of the page at a
    // time, each drawn with only what lies on it. The dithering of a band, which must go in
    // order, runs on a pool thread while the next band is drawn into the other canvas.
    const int bandHeight = qMin(bandRows, height);
    // Two bands gain nothing worth a thread's wake-up: the second one of a short ticket is
    // often a few rows.
    const bool overlapped = height > 2 * bandHeight;
    QImage bands[2] = {QImage(width, bandHeight, QImage::Format_RGB32),
                       overlapped ? QImage(width, bandHeight, QImage::Format_RGB32) : QImage()};
    if (bands[0].isNull() || (overlapped && bands[1].isNull()))
        return QImage();
    // Taken here, on the drawing thread: the pool thread only writes through them.
    uchar *const monoBits = mono.bits();
    const qsizetype monoStride = mono.bytesPerLine();
    DiffusionDither dither(width);
    OrderedJobs jobs(overlapped ? QThreadPool::globalInstance() : nullptr);
    for (int top = 0, index = 0; top < height; top += bandHeight, index = overlapped ? index ^ 1 : 0) {
        const int rows = qMin(bandHeight, height - top);
        QImage &band = bands[index];
        // The band this canvas held two bands ago must be dithered before it is drawn over.
        jobs.waitForAllBut(1);
        band.fill(Qt::white);
        {
            QPainter painter(&band);
            painter.translate(0, -top);
            document->drawContents(&painter, QRectF(0, top, width, rows));
        }
        const uchar *const drawnBits = band.constBits();
        const qsizetype drawnStride = band.bytesPerLine();
        jobs.start([&dither, drawnBits, drawnStride, monoBits, monoStride, top, rows] {
            std::vector<const QRgb *> drawnRows(static_cast<size_t>(rows));
            std::vector<uchar *> monoRows(static_cast<size_t>(rows));
            for (int y = 0; y < rows; ++y) {
                drawnRows[size_t(y)] = reinterpret_cast<const QRgb *>(drawnBits + y * drawnStride);
                monoRows[size_t(y)] = monoBits + (top + y) * monoStride;
            }
            dither.addRows(drawnRows.data(), monoRows.data(), rows);
        });
    }
    jobs.waitForAllBut(0);
    return mono;
}

QImage toPortFormat(const QImage &image)
{
    if (image.format() == QImage::Format_MonoLSB && setBitIsBlack(image))
        return image;
    QImage lsb = image.convertToFormat(QImage::Format_MonoLSB);
    // The printer reads a set bit as black, whatever colour table the image came with.
    if (lsb.colorCount() == 2 && !setBitIsBlack(lsb)) {
        lsb.invertPixels();
        lsb.setColorTable({lsb.color(1), lsb.color(0)});
    }
    return lsb;
}

QVector<QByteArray> rowPackets(const QImage &image, const SerialHead &head)
{
    const QImage lsb = toPortFormat(image);
    const int dots = qMin(lsb.width(), head.dotsPerRow);
    const int fullBytes = dots / 8;
    const int restBits = dots % 8;

    QVector<QByteArray> packets;
    packets.reserve(lsb.height());
    for (int y = 0; y < lsb.height(); ++y) {
        QByteArray packet(head.packetBytes, '\0');
        const uchar *row = lsb.constScanLine(y);
        std::memcpy(packet.data() + head.packetLead, row, size_t(fullBytes));
        // Padding bits past the image's right edge are undefined in the image data.
        if (restBits)
            packet[head.packetLead + fullBytes] = char(row[fullBytes] & ((1u << restBits) - 1));
        packets.append(packet);
    }
    return packets;
}

QByteArray turnedBlock(const QImage &image)
{
    const QImage lsb = toPortFormat(image);
    const qint64 width = lsb.width();
    const qint64 size = width * lsb.height() / 8;
    QByteArray data(int(size), '\0');
    if (size == 0 || lsb.colorCount() < 2)
        return data;

    const uint black[2] = {isBlackForBlock80(lsb.color(0)) ? 1u : 0u, isBlackForBlock80(lsb.color(1)) ? 1u : 0u};
    char *out = data.data();
    if (width % 8 == 0) {
        // Rows of whole bytes: each byte of the image becomes one byte of the block, its dots
        // in the other order, so a table of the 256 bytes does it.
        uchar turned[256];
        for (uint v = 0; v < 256; ++v) {
            uint byte = 0;
            for (int j = 0; j < 8; ++j)
                byte |= black[(v >> j) & 1] << (7 - j);
            turned[v] = uchar(byte);
        }
        const int rowBytes = int(width / 8);
        qint64 k = 0;
        for (int y = 0; y < lsb.height(); ++y) {
            const uchar *row = lsb.constScanLine(y);
            for (int b = 0; b < rowBytes; ++b, ++k)
                out[size - 1 - k] = char(turned[row[b]]);
        }
        return data;
    }
    // Groups of 8 dots run on across row ends; the last group of the image is sent first. The
    // dots are walked in order with the row pointer kept, not located one by one: this loop is
    // a large part of the agent's work on each 80 mm ticket.
    const uchar *row = lsb.constScanLine(0);
    int x = 0;
    int y = 0;
    for (qint64 k = 0; k < size; ++k) {
        uint byte = 0;
        for (int j = 0; j < 8; ++j) {
            byte |= black[(row[x >> 3] >> (x & 7)) & 1] << (7 - j);
            if (++x == width) {
                x = 0;
                if (++y < lsb.height())
                    row = lsb.constScanLine(y);
            }
        }
        out[size - 1 - k] = char(byte);
    }
    return data;
}

QVector<QByteArray> packets58(const QImage &image)
{
    return rowPackets(image, PrinterKinds::of(Vexo58).head);
}

QByteArray block80(const QImage &image)
{
    return turnedBlock(image);
}

} // namespace VexoRaster
