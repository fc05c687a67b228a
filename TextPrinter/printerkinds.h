// Everything that differs between the printer kinds, in one table: the names "printerType"
// takes, whether the kind prints on a serial port or through the spooler, and the rules of its
// content-length page.
#pragma once

#include "printertype.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct PrinterKind
{
    PrinterType type;
    QStringList names;         // "printerType" values, lower case
    bool serial;               // raster over a serial port; otherwise the spooler
    double feedMm;             // blank paper after each content-length ticket
    double bareLeftMarginMm;   // left margin of a job without feed and without left or right margin
};

namespace PrinterKinds {

const QVector<PrinterKind> &table();
// The kind's row; a value outside the table is the typical printer's.
const PrinterKind &of(PrinterType type);
// The kind a "printerType" value names, trimmed and in any case; anything else is typical.
PrinterType fromName(const QString &value);

} // namespace PrinterKinds
