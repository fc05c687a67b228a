// The printer state names the server receives, in words for the operator.
#pragma once

#include <QString>

// The Russian text for a status name ("PRINTER_STATUS_NO_PAPER": "Нет бумаги"); a name outside
// the vocabulary is shown as it is.
QString printerStatusText(const QString &name);
