// The window's words for how a test ticket went: where it really went, the job's own
// outcome, and the printer's state beside it.
#pragma once

#include "printjobresult.h"

#include <QString>

// statusName is the printer's state after the job (a "PRINTER_STATUS_" name, or empty);
// unsavedPanel says the panel holds changes that the ticket was not printed with.
QString testPrintReport(const PrintJobResult &job, const QString &statusName, bool unsavedPanel);
