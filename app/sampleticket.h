// The window's test ticket: what a real ticket carries (Cyrillic text, a number, the date and
// time, the device), sized for the paper width.
#pragma once

#include <QDateTime>
#include <QString>

// The paper width a printer setting stands for: the serial kinds by their head, the spooler
// kinds by their custom width; 80 mm when nothing says.
double sampleTicketWidthMm(const QString &printerType, const QString &customWidth);

// The ticket as the server would send it: HTML for "printtemplate".
QString sampleTicketHtml(const QString &deviceId, double paperWidthMm, const QDateTime &now);
