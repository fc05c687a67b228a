// The printer kinds table.
#include "printerkinds.h"

namespace PrinterKinds {

namespace {

constexpr SerialHead kNoHead {0, 0, false, RasterLayout::None, 0, 0, false};

} // namespace

const QVector<PrinterKind> &table()
{
    // The typical spooler printer is a receipt printer on a roll: 8 mm of feed let the ticket be
    // torn off. The other spooler kinds cut or present the ticket themselves; printed without
    // any margin, their first column would fall on the head's edge, hence 1 mm on the left.
    // Both serial heads take rows of 576 dots, 72 bytes, leftmost dot in the least significant
    // bit: the 58 mm head's 416 dots lie in dots 152 to 567 of its 72-byte packet.
    static const QVector<PrinterKind> kinds = {
        {Typical, {QStringLiteral("typical")}, false, 8.0, 0.0, kNoHead},
        {Custom, {QStringLiteral("custom")}, false, 0.0, 1.0, kNoHead},
        {PosTerminal, {QStringLiteral("posterminal")}, false, 0.0, 1.0, kNoHead},
        {Kavrin, {QStringLiteral("kavrin")}, false, 0.0, 1.0, kNoHead},
        {Vexo58, {QStringLiteral("vexo"), QStringLiteral("vexo58")}, true, 0.0, 0.0,
         {416, 100, false, RasterLayout::RowPackets, 72, 19, true}},
        {Vexo80, {QStringLiteral("vexo80")}, true, 0.0, 0.0,
         {576, 0, true, RasterLayout::TurnedBlock, 72, 0, false}},
    };
    return kinds;
}

const PrinterKind &of(PrinterType type)
{
    for (const PrinterKind &kind : table())
        if (kind.type == type)
            return kind;
    return table().first();
}

PrinterType fromName(const QString &value)
{
    const QString name = value.trimmed().toLower();
    for (const PrinterKind &kind : table())
        if (kind.names.contains(name))
            return kind.type;
    return Typical;
}

const SerialHead &renderHead(PrinterType type)
{
    const PrinterKind &kind = of(type);
    return kind.serial ? kind.head : of(Vexo80).head;
}

} // namespace PrinterKinds
