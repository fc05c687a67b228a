// Renders a ticket file as the serial printer of a kind does and prints the display's logical
// resolution and a digest of the bytes the port would get, so a test can run it on displays of
// different resolutions. Usage: vexo_render_probe vexo58|vexo80 ticket.html
#include "printervexo.h"
#include "ticketlayout.h"
#include "vexoraster.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QTextStream>

int main(int argc, char **argv)
{
    TicketLayout::useLayoutResolution();  // as the agent's own start does
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const PrinterType kind = args.at(1) == QLatin1String("vexo58") ? Vexo58 : Vexo80;
    QFile file(args.at(2));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray html = file.readAll();

    const QImage image = PrinterVexo::renderTicket(kind, {}, QString::fromUtf8(html), QString());
    // What printBitmap writes for the kind.
    const QImage lsb = VexoRaster::toPortFormat(image);
    QByteArray bytes;
    if (kind == Vexo58) {
        for (const QByteArray &packet : VexoRaster::packets58(lsb))
            bytes += packet;
    } else {
        bytes = VexoRaster::block80(lsb);
    }
    QTextStream out(stdout);
    out << "dpi " << qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()) << '\n';
    out << "rows " << image.height() << '\n';
    out << "bytes " << QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() << '\n';
    return 0;
}
