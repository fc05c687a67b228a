// Shared by the fault tests: numbered tickets as print events, and the ticket numbers found in
// the PDF files a print-to-file printer leaves behind.
#pragma once

#include "e2esupport.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>

namespace Faults {

inline QString ticketBody(int number)
{
    return E2e::printBody(QStringLiteral("<html><body><p>TICKET-%1-END</p></body></html>").arg(number));
}

// How often each ticket number was printed into folder; -1 counts files that hold no number.
inline QMap<int, int> printedTickets(const QString &folder)
{
    static const QRegularExpression number(QStringLiteral("TICKET-(\\d+)-END"));
    QMap<int, int> counts;
    for (const QString &pdf : E2e::pdfFiles(folder)) {
        const QRegularExpressionMatch m = number.match(E2e::pdfText(pdf));
        counts[m.hasMatch() ? m.captured(1).toInt() : -1] += 1;
    }
    return counts;
}

inline int fileCount(const QString &folder)
{
    return E2e::pdfFiles(folder).size();
}

} // namespace Faults
