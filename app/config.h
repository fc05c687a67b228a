// Where the agent's INI file lives and how one group of it is read and written.
// Every subsystem goes through these helpers, so all of them use one text encoding.
#pragma once

#include "inicodec.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

QString organizationFolder();
QString configurationFolder();
QString iniFilePath();

// The keys the agent reads in its groups "Common", "Log" and "Printer" (the printer profile
// group has the keys of "Printer"); empty for any other group.
QStringList iniGroupKeys(const QString &group);

// One entry per key of the group (group names and keys compared without regard to case, the
// first occurrence winning), each value the text after its "=" as written. Keys that match
// knownKeys only without regard to case are returned under the known spelling; both those and
// keys not in knownKeys get a warning. The two-argument form takes iniGroupKeys(group).
QVariantMap readIniGroup(const QString &fileName, const QString &group);
QVariantMap readIniGroup(const QString &fileName, const QString &group, const QStringList &knownKeys);

// Sets the keys whose values differ from the file's, rewriting only their lines (a missing
// file is created). false, with a warning naming the file and the reason, when the file could
// not be read or replaced.
bool writeIniGroup(const QString &fileName, const QString &group, const QVariantMap &values,
                   QString *error = nullptr);

namespace Config {
// The warnings the configuration produced so far (a file refused, unknown groups and keys,
// values the agent cannot use), each once, in the order logged; see ConfigWarnings for the
// signal that announces later ones.
QStringList warnings();
} // namespace Config

// Whether a value read from the file already means what a new value means (a check box's
// state and the text "true" or "false" of the same meaning compare equal).
bool sameIniValue(const QVariant &current, const QVariant &wanted);
