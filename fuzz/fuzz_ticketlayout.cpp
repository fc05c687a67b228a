// A ticket's HTML on its whole road through the printers: the bounds, the parser, the image
// sizing, the layout and the drawing, on a spooler page printed to a file and on both serial
// rasters. fuzz/run gives this target a time and a memory limit per input derived from what a
// ticket may take, so any shape that gets past the bounds and still lays out slowly, or big,
// is a finding.
//
// Input: one byte choosing the printer (even: spooler page, odd: the 58 mm and then the 80 mm
// raster), then the HTML, then optionally a NUL and a default style sheet.
#include "fuzzsupport.h"
#include "printengine.h"
#include "printerbase.h"
#include "ticketbounds.h"
#include "vexoraster.h"

#include <QFile>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

namespace {

PrinterBase *printer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::application<QGuiApplication>(argc, argv);
    FuzzSupport::silenceLog();
    FuzzSupport::usePrivateConfiguration();
    const QVariantMap settings{{QStringLiteral("outputFile"), FuzzSupport::privateFolder() + QStringLiteral("/tickets")},
                               {QStringLiteral("pageSize"), QStringLiteral("Custom")},
                               {QStringLiteral("customWidth"), 80}};
    printer = new PrinterBase(Typical, settings);
    if (!printer->start())
        FuzzSupport::fail("printer does not start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool raster = data[0] & 1;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, int(size) - 1);
    const int nul = rest.indexOf('\0');
    const QString html = QString::fromUtf8(nul < 0 ? rest : rest.left(nul));
    const QString styleSheet = nul < 0 ? QString() : QString::fromUtf8(rest.mid(nul + 1));

    const TicketBounds::HtmlScan scan = TicketBounds::scanHtml(html, styleSheet);
    if (!html.startsWith(scan.html) || (scan.cuts.isEmpty() && scan.refusal.isEmpty() && scan.html != html))
        FuzzSupport::fail("the scan keeps the ticket's beginning, and all of it when nothing is cut");
    if (scan.elements > TicketBounds::kMaxElements || scan.textChars > TicketBounds::kMaxTextChars
        || scan.images > TicketBounds::kMaxImages)
        FuzzSupport::fail("the scan lets through no more than its bounds");

    if (raster) {
        for (const PrinterType kind : {Vexo58, Vexo80}) {
            const QImage image = VexoRaster::ticketImage(kind, html, styleSheet, 0, 0);
            if (!scan.refusal.isEmpty() && !image.isNull())
                FuzzSupport::fail("a refused ticket gives no image");
            if (!image.isNull() && image.width() != VexoRaster::renderWidth(kind))
                FuzzSupport::fail("the image is as wide as the head");
        }
    } else {
        printer->printFormattedHtmlText(html, styleSheet);
        // A run prints millions of tickets: each file goes once it is written, so a file that
        // exists now was printed by this input.
        const QString file = printer->engine().lastOutputFile();
        const bool printed = !file.isEmpty() && QFile::exists(file);
        if (printed && !scan.refusal.isEmpty())
            FuzzSupport::fail("a refused ticket prints nothing");
        if (printed && !QFile::remove(file))
            FuzzSupport::fail("the printed file cannot be removed");
    }
    // The printer thread's event loop, which the engine leaves its document copy to: without
    // it every page printed here would stay allocated.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}
