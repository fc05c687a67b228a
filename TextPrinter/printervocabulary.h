// The names the printer, its manager, the window and the server session share: printer commands,
// printer notices and the ticket payload, so that each is spelled in one place.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace PrinterCommand {
inline QString printTemplate() { return QStringLiteral("printtemplate"); }
inline QString printFormattedHtmlText() { return QStringLiteral("printformattedhtmltext"); }
inline QString printPlainText() { return QStringLiteral("printplaintext"); }
inline QString printPlainTextFile() { return QStringLiteral("printplaintextfile"); }
inline QString getPrinterSettings() { return QStringLiteral("getprintersettings"); }
inline QString setPrinterSettings() { return QStringLiteral("setprintersettings"); }
inline QString getJobsCount() { return QStringLiteral("getjobscount"); }
inline QString getStatus() { return QStringLiteral("getstatus"); }
} // namespace PrinterCommand

namespace PrinterNotice {
inline QString printerSettings() { return QStringLiteral("onPrinterSettings"); }
inline QString jobsCount() { return QStringLiteral("onJobsCount"); }
inline QString statusChanged() { return QStringLiteral("onStatusChanged"); }
inline QString jobsCountChanged() { return QStringLiteral("onJobsCountChanged"); }
} // namespace PrinterNotice

// The payload of the ticket commands ("printtemplate", "printformattedhtmltext"): a map with the
// ticket's HTML, an optional style sheet and, for a test ticket, the id its result is reported by.
struct TicketPayload
{
    QString htmlText;
    QString styleSheet;
    QString jobId;

    // Only the members that are set: a server ticket's payload is {"htmlText": ...} alone.
    QVariantMap toMap() const;
    static TicketPayload fromVariant(const QVariant &data);
    // Whether the payload carries a ticket text at all (an empty one counts).
    static bool hasHtmlText(const QVariant &data);
};
