// Values in the INI file that the agent cannot use as written: a port that is no port, a
// printer kind or paper size it does not know, a group it never reads, an empty printer name on
// a system without a default printer. Each is said once, with what the agent does instead.
#pragma once

#include "printqueuelister.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The problems of the file iniFile and of the command line's settings (only "serverPort" is
// looked at there), as warning texts; nothing is logged. A missing or refused file has none.
QStringList configurationProblems(const QString &iniFile, const QVariantMap &commandLine,
                                  const PrintQueues &queues);

// Warns about each problem once (ConfigWarnings: the log, and the window's list of warnings)
// and returns them. The spooler is not asked: what needs its queues is checked by
// checkQueueConfiguration once they are known.
QStringList checkConfiguration(const QString &iniFile, const QVariantMap &commandLine);

// The same for the problems that need the system's queues (no default printer to print to).
QStringList checkQueueConfiguration(const QString &iniFile, const PrintQueues &queues);
