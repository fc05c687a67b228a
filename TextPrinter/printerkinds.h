// Everything that differs between the printer kinds, in one table: the names "printerType"
// takes, whether the kind prints on a serial port or through the spooler, the rules of its
// content-length page, and for the serial kinds their head and wire format.
#pragma once

#include "printertype.h"

#include <QString>
#include <QStringList>
#include <QVector>

// How a serial kind's rows go on the wire.
enum class RasterLayout {
    None,        // not a serial kind: nothing is written
    RowPackets,  // one packet per row, top row first: lead zero bytes, the row, zero bytes to the packet's end
    TurnedBlock, // the whole image turned by 180 degrees, rows packed one after the other
};

// A serial printer's head and wire format; all zero for the spooler kinds.
struct SerialHead
{
    int dotsPerRow;       // printable dots of the head: the width tickets are laid out at
    int extraRows;        // white rows fed after each ticket
    bool marginRows;      // "topMargin" and "bottomMargin" become white rows around the ticket
    RasterLayout layout;
    int packetBytes;      // one row on the wire (a packet of RowPackets)
    int packetLead;       // zero bytes before a row's data in its packet
    bool twoStopBits;     // the line's stop bits: 2, otherwise 1

    int rowBytes() const { return dotsPerRow / 8; }
};

struct PrinterKind
{
    PrinterType type;
    QStringList names;         // "printerType" values, lower case
    bool serial;               // raster over a serial port; otherwise the spooler
    double feedMm;             // blank paper after each content-length ticket
    double bareLeftMarginMm;   // left margin of a job without feed and without left or right margin
    SerialHead head;
};

namespace PrinterKinds {

const QVector<PrinterKind> &table();
// The kind's row; a value outside the table is the typical printer's.
const PrinterKind &of(PrinterType type);
// The kind a "printerType" value names, trimmed and in any case; anything else is typical.
PrinterType fromName(const QString &value);
// The head a ticket of this kind is rendered for: a serial kind's own, the 80 mm one for the others.
const SerialHead &renderHead(PrinterType type);

} // namespace PrinterKinds
