// Raster encoding for the serial receipt printers: a ticket's HTML becomes a one-bit image,
// and an image becomes the exact bytes the printer takes. Nothing here knows about ports.
#pragma once

#include "printertype.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

namespace VexoRaster {

constexpr int kWidth58 = 416;        // printable dots of the 58 mm head
constexpr int kWidth80 = 576;        // printable dots of the 80 mm head
constexpr int kExtraHeight58 = 100;  // white dots fed after a 58 mm ticket
constexpr int kPacketSize = 72;      // one 58 mm raster line on the wire
constexpr int kPacketLead = 19;      // zero bytes before the row data in a packet
constexpr int kRowBytes58 = kWidth58 / 8;

// Width in dots the ticket is laid out at for this kind.
int renderWidth(PrinterType kind);

// Lays the HTML out W dots wide at the fixed layout resolution (with an optional default style
// sheet), draws it on a white canvas and dithers it to one bit per dot (set bit = black). The
// 58 mm canvas is 100 dots taller than the document; other kinds get topMargin and bottomMargin
// white rows instead (each within 0 and 800). A ticket longer than 2 m is cut there, images
// larger than that are scaled down. Relative image paths are resolved against the working folder.
QImage ticketImage(PrinterType kind, const QString &htmlText, const QString &styleSheet,
                   int topMargin, int bottomMargin);

// The image in the port's bit order: one bit per dot, leftmost dot in the least significant bit.
QImage toPortFormat(const QImage &image);

// 58 mm: one 72-byte packet per image row (19 zero bytes, the row's 52 bytes, one zero byte).
QVector<QByteArray> packets58(const QImage &image);

// 80 mm: the whole image turned by 180 degrees, 8 dots a byte with the first dot in the least
// significant bit; a dot is black when 11 R + 16 G + 5 B < 32. Height x width / 8 bytes.
QByteArray block80(const QImage &image);

} // namespace VexoRaster
