// The printer panel's settings as a value: the few keys an operator sets for each printer kind,
// what the panel shows for the settings in force, which lines a save writes, and whether the
// running printer takes them as they are or only after a restart.
#pragma once

#include "printertype.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class PrinterSettings
{
public:
    // The group a save writes into: the profile group that "Settings" in [Printer] names, whose
    // keys win over [Printer]'s, or else [Printer].
    static QString targetGroup(const QVariantMap &printerGroup);
    // The "printerType" value the panel writes for a kind.
    static QString kindName(PrinterType kind);
    // The panel's keys for a kind besides "printerType", in panel order.
    static QStringList keysFor(PrinterType kind);

    // The merged printer settings in force ([Printer] with its profile, "printerType" included).
    explicit PrinterSettings(const QVariantMap &inForce = QVariantMap());

    PrinterType kind() const { return m_kind; }
    // What the panel shows, by key: texts, and a bool for "UseBuffer". Numbers not set in the
    // file are empty text.
    QVariantMap panelValues() const;
    // Empty when every number the panel holds can be saved; otherwise what to correct, naming
    // the fields by their labels.
    static QString invalidValues(const QVariantMap &panel);
    // Empty unless the panel's left or right margin differs from the file's "margins", which
    // sets all four sides over the single ones, so a save of the side would not take effect.
    QString conflicts(const QVariantMap &panel) const;
    // The lines a save writes: the kind when it changed, and each key of the chosen kind whose
    // panel value differs from the value in force. An emptied number stays as the file has it.
    // A paper width brings the custom paper size with it.
    QVariantMap changes(const QVariantMap &panel) const;
    // Whether a printer of the running kind takes these changes through its settings command
    // (queue, paper, margins), or must be built anew (another kind, a serial port's name or
    // buffering, which a serial printer reads only when it starts).
    static bool needsRestart(PrinterType running, const QVariantMap &changes);

private:
    // The panel's name of a number field, for the operator.
    static QString fieldTitle(const QString &key);
    // A left or right margin as it prints: "margins" where set, else the side's own key.
    QString sideMargin(const QString &key) const;

    QVariantMap m_inForce;
    PrinterType m_kind = Typical;
};
