// Status word decoding tables of the spooler monitors.
#include "printerstatusnames.h"

#include "printertype.h"

namespace PrinterStatusNames {

const QVector<StatusBitName> &customTable()
{
    static const QVector<StatusBitName> table = {
        {0x10, "PRINTER_STATUS_NO_PAPER", false},
        {0x20000, "PRINTER_STATUS_LOW_PAPER", false},
        {0x800, "PRINTER_STATUS_TICKET_OUT", false},
        {0x400000, "PRINTER_STATUS_NO_COVER", false},
        {0x400, "PRINTER_STATUS_SPOOLING", false},
        {0x2000, "PRINTER_STATUS_OVER_TEMP", false},
        {0x40000, "PRINTER_STATUS_HLVOLT", false},
        {0x8, "PRINTER_STATUS_PAPER_JAM", false},
        {0x100000, "PRINTER_STATUS_CUT_ERROR", false},
        {0x2, "PRINTER_STATUS_RAM_ERROR", false},
        {0x80, "PRINTER_STATUS_OFFLINE", false},
    };
    return table;
}

const QVector<StatusBitName> &standardLevel2Table()
{
    static const QVector<StatusBitName> table = {
        {0x2, "PRINTER_STATUS_ERROR", false},
        {0x8, "PRINTER_STATUS_PAPER_JAM", false},
        {0x10, "PRINTER_STATUS_PAPER_OUT", false},
        {0x40, "PRINTER_STATUS_PAPER_PROBLEM", false},
        {0x800, "PRINTER_STATUS_OUTPUT_BIN_FULL", false},
        {0x1000, "PRINTER_STATUS_NOT_AVAILABLE", false},
        {0x40000, "PRINTER_STATUS_NO_TONER", false},
        {0x200000, "PRINTER_STATUS_OUT_OF_MEMORY", false},
        {0x80, "PRINTER_STATUS_OFFLINE", false},
        {0x400000, "PRINTER_STATUS_DOOR_OPEN", false},
    };
    return table;
}

const QVector<StatusBitName> &standardLevel6Table()
{
    static const QVector<StatusBitName> table = {
        {0x200, "PRINTER_STATUS_BUSY", false},
        {0x400000, "PRINTER_STATUS_DOOR_OPEN", true},
        {0x2, "PRINTER_STATUS_ERROR", true},
        {0x8000, "PRINTER_STATUS_INITIALIZING", false},
        {0x100, "PRINTER_STATUS_IO_ACTIVE", false},
        {0x20, "PRINTER_STATUS_MANUAL_FEED", false},
        {0x40000, "PRINTER_STATUS_NO_TONER", true},
        {0x1000, "PRINTER_STATUS_NOT_AVAILABLE", true},
        {0x80, "PRINTER_STATUS_OFFLINE", true},
        {0x200000, "PRINTER_STATUS_OUT_OF_MEMORY", true},
        {0x800, "PRINTER_STATUS_OUTPUT_BIN_FULL", true},
        {0x80000, "PRINTER_STATUS_PAGE_PUNT", false},
        {0x8, "PRINTER_STATUS_PAPER_JAM", true},
        {0x40, "PRINTER_STATUS_PAPER_PROBLEM", true},
        {0x1, "PRINTER_STATUS_PAUSED", false},
        {0x4, "PRINTER_STATUS_PENDING_DELETION", false},
        {0x1000000, "PRINTER_STATUS_POWER_SAVE", false},
        {0x400, "PRINTER_STATUS_PRINTING", false},
        {0x4000, "PRINTER_STATUS_PROCESSING", false},
        {0x800000, "PRINTER_STATUS_SERVER_UNKNOWN", false},
        {0x20000, "PRINTER_STATUS_TONER_LOW", false},
        {0x100000, "PRINTER_STATUS_USER_INTERVENTION", false},
        {0x2000, "PRINTER_STATUS_WAITING", false},
        {0x10000, "PRINTER_STATUS_WARMING_UP", false},
    };
    return table;
}

static void appendNames(QStringList &list, const QVector<StatusBitName> &table, quint32 word)
{
    for (const StatusBitName &entry : table) {
        if (!(word & entry.bit))
            continue;
        const QString name = QString::fromLatin1(entry.name);
        if (entry.onlyIfAbsent && list.contains(name))
            continue;
        list.append(name);
    }
}

QStringList customStatusList(quint32 level2Status)
{
    QStringList list;
    appendNames(list, customTable(), level2Status);
    return list;
}

QStringList standardStatusList(quint32 level2Status, quint32 level6Status)
{
    QStringList list;
    appendNames(list, standardLevel2Table(), level2Status);
    appendNames(list, standardLevel6Table(), level6Status);
    return list;
}

QStringList statusList(PrinterType printerType, quint32 level2Status, quint32 level6Status)
{
    if (printerType == Custom)
        return customStatusList(level2Status);
    return standardStatusList(level2Status, level6Status);
}

QString readyStatus()
{
    return QStringLiteral("PRINTER_STATUS_READY");
}

QString offlineStatus()
{
    return QStringLiteral("PRINTER_STATUS_OFFLINE");
}

const QStringList &severityOrder()
{
    // The server learns one name per change, so a printer with several conditions is reported by
    // the one that matters most to a person waiting for a ticket: first what stops every ticket and
    // needs a technician or the spooler (unreachable, broken), then what stops it and needs the
    // operator (paper, jam, cover, a paused queue), then what lets tickets through but needs
    // attention soon (low paper, toner), and last the states of normal work.
    static const QStringList order = {
        // Unusable: nothing can be printed.
        QStringLiteral("PRINTER_STATUS_OFFLINE"),
        QStringLiteral("PRINTER_STATUS_NOT_AVAILABLE"),
        QStringLiteral("PRINTER_STATUS_SERVER_UNKNOWN"),
        QStringLiteral("PRINTER_STATUS_PENDING_DELETION"),
        QStringLiteral("PRINTER_STATUS_ERROR"),
        QStringLiteral("PRINTER_STATUS_RAM_ERROR"),
        QStringLiteral("PRINTER_STATUS_OUT_OF_MEMORY"),
        QStringLiteral("PRINTER_STATUS_HLVOLT"),
        QStringLiteral("PRINTER_STATUS_OVER_TEMP"),
        // Stopped until someone at the kiosk acts.
        QStringLiteral("PRINTER_STATUS_PAPER_OUT"),
        QStringLiteral("PRINTER_STATUS_NO_PAPER"),
        QStringLiteral("PRINTER_STATUS_PAPER_JAM"),
        QStringLiteral("PRINTER_STATUS_DOOR_OPEN"),
        QStringLiteral("PRINTER_STATUS_NO_COVER"),
        QStringLiteral("PRINTER_STATUS_CUT_ERROR"),
        QStringLiteral("PRINTER_STATUS_NO_TONER"),
        QStringLiteral("PRINTER_STATUS_PAPER_PROBLEM"),
        QStringLiteral("PRINTER_STATUS_OUTPUT_BIN_FULL"),
        QStringLiteral("PRINTER_STATUS_USER_INTERVENTION"),
        QStringLiteral("PRINTER_STATUS_MANUAL_FEED"),
        QStringLiteral("PRINTER_STATUS_PAUSED"),
        QStringLiteral("PRINTER_STATUS_TICKET_OUT"),
        QStringLiteral("PRINTER_STATUS_PAGE_PUNT"),
        // Printing still works; attention needed soon.
        QStringLiteral("PRINTER_STATUS_LOW_PAPER"),
        QStringLiteral("PRINTER_STATUS_TONER_LOW"),
        QStringLiteral("PRINTER_STATUS_BATTERY_LOW"),
        QStringLiteral("PRINTER_STATUS_CASHDRAWER_OPEN"),
        // Normal work, for information.
        QStringLiteral("PRINTER_STATUS_POWER_SAVE"),
        QStringLiteral("PRINTER_STATUS_WARMING_UP"),
        QStringLiteral("PRINTER_STATUS_INITIALIZING"),
        QStringLiteral("PRINTER_STATUS_WAITING"),
        QStringLiteral("PRINTER_STATUS_PROCESSING"),
        QStringLiteral("PRINTER_STATUS_PRINTING"),
        QStringLiteral("PRINTER_STATUS_SPOOLING"),
        QStringLiteral("PRINTER_STATUS_IO_ACTIVE"),
        QStringLiteral("PRINTER_STATUS_BUSY"),
        QStringLiteral("PRINTER_STATUS_READY"),
    };
    return order;
}

QString reportedStatus(const QStringList &names)
{
    if (names.isEmpty())
        return readyStatus();
    const QStringList &order = severityOrder();
    QString worst;
    int worstRank = order.size() + 1;
    for (const QString &name : names) {
        const int at = order.indexOf(name);
        const int rank = at < 0 ? order.size() : at;
        if (rank < worstRank) {
            worst = name;
            worstRank = rank;
        }
    }
    return worst;
}

} // namespace PrinterStatusNames
