// Raster encoding for the serial receipt printers: a ticket's HTML becomes a one-bit image,
// and an image becomes the exact bytes the printer takes. Nothing here knows about ports; the
// heads' sizes and wire formats are rows of the kinds table (printerkinds.h).
#pragma once

#include "printerkinds.h"
#include "printertype.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

class QTextDocument;

namespace VexoRaster {

// Width in dots the ticket is laid out at for this kind.
int renderWidth(PrinterType kind);

// Lays the HTML out as wide as the kind's head (the 80 mm one for spooler kinds) at the fixed
// layout resolution (with an optional default style sheet), draws it on a white canvas and
// dithers it, once, to the port format (see toPortFormat). The 58 mm canvas is 100 dots taller
// than the document; other kinds get topMargin and bottomMargin white rows instead (each within
// 0 and 800). A ticket longer than 2 m is cut there, images larger than that are scaled down.
// Relative image paths are resolved against the working folder.
QImage ticketImage(PrinterType kind, const QString &htmlText, const QString &styleSheet,
                   int topMargin, int bottomMargin);

// Draws the laid-out document's first height rows on white paper, bandRows rows at a time, and
// dithers them to the port format: the dots of drawing it whole and converting with
// toPortFormat, with at most width x bandRows x 4 bytes of drawing held at once.
constexpr int kBandRows = 256;
QImage drawDithered(QTextDocument *document, int width, int height, int bandRows = kBandRows);

// The image in the port's bit order: one bit per dot, leftmost dot in the least significant bit,
// a set bit black. An image already in that form is returned as it is, without a conversion.
QImage toPortFormat(const QImage &image);

// One packet per image row in the head's RowPackets layout (see SerialHead).
QVector<QByteArray> rowPackets(const QImage &image, const SerialHead &head);
// The whole image turned by 180 degrees, 8 dots a byte with the first dot in the least
// significant bit; a dot is black when 11 R + 16 G + 5 B < 32. Height x width / 8 bytes.
QByteArray turnedBlock(const QImage &image);

// 58 mm: one 72-byte packet per image row (19 zero bytes, the row's 52 bytes, one zero byte).
QVector<QByteArray> packets58(const QImage &image);
// 80 mm: the turned block.
QByteArray block80(const QImage &image);

} // namespace VexoRaster
