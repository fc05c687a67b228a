// Decoding of spooler status words into status names. Pure functions, shared by every
// spooler monitor whatever the platform delivers the words from.
#pragma once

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
// Chooses the table by the printer kind (a PrinterType value).
QStringList statusList(int printerType, quint32 level2Status, quint32 level6Status);

} // namespace PrinterStatusNames
