// The one clock the logging code reads "now" from: line times, daily file names, the age of
// old log files and the midnight timer. Tests replace it to move across midnight at once.
#pragma once

#include <QDateTime>

namespace LogClock {

using NowFunction = QDateTime (*)();

// The current local date and time from the installed function (QDateTime::currentDateTime
// unless replaced).
QDateTime now();

// Installs the function now() calls; nullptr restores the system clock. Safe to call while
// other threads log.
void setNowFunction(NowFunction function);

} // namespace LogClock
