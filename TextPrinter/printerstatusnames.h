// The status vocabulary: decoding of spooler status words into status names, and the one name
// a list of names is reported to the server as. Pure functions, shared by every printer kind.
#pragma once

#include "printertype.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct StatusBitName
{
    quint32 bit;
    const char *name;
    bool onlyIfAbsent;  // appended only when the list does not hold the name yet
};

namespace PrinterStatusNames {

// The decoding tables, in the order their names are appended.
const QVector<StatusBitName> &customTable();
const QVector<StatusBitName> &standardLevel2Table();
const QVector<StatusBitName> &standardLevel6Table();

// Names for a printer of the "Custom" kind: only the level-2 word is decoded.
QStringList customStatusList(quint32 level2Status);
// Names for every other kind: the level-2 word first, then the level-6 word.
QStringList standardStatusList(quint32 level2Status, quint32 level6Status);
// Chooses the table by the printer kind.
QStringList statusList(PrinterType printerType, quint32 level2Status, quint32 level6Status);

// The names a printer reports when nothing is wrong, and when it cannot be reached at all.
QString readyStatus();
QString offlineStatus();

// Every status name, from the most severe (the printer cannot print) to the least (information).
const QStringList &severityOrder();
// The one name a status list is reported as: its most severe name, "ready" for an empty list.
// Names outside the vocabulary rank below every known name.
QString reportedStatus(const QStringList &names);

} // namespace PrinterStatusNames
