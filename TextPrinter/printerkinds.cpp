// The printer kinds table.
#include "printerkinds.h"

namespace PrinterKinds {

const QVector<PrinterKind> &table()
{
    // The typical spooler printer is a receipt printer on a roll: 8 mm of feed let the ticket be
    // torn off. The other spooler kinds cut or present the ticket themselves; printed without
    // any margin, their first column would fall on the head's edge, hence 1 mm on the left.
    static const QVector<PrinterKind> kinds = {
        {Typical, {QStringLiteral("typical")}, false, 8.0, 0.0},
        {Custom, {QStringLiteral("custom")}, false, 0.0, 1.0},
        {PosTerminal, {QStringLiteral("posterminal")}, false, 0.0, 1.0},
        {Kavrin, {QStringLiteral("kavrin")}, false, 0.0, 1.0},
        {Vexo58, {QStringLiteral("vexo"), QStringLiteral("vexo58")}, true, 0.0, 0.0},
        {Vexo80, {QStringLiteral("vexo80")}, true, 0.0, 0.0},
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

} // namespace PrinterKinds
