// The printer kinds the agent knows; the INI setting "printerType" selects one.
#pragma once

#include <QMetaType>

enum PrinterType {
    Typical = 0,
    Custom = 1,
    Vexo58 = 2,
    Vexo80 = 3,
    PosTerminal = 4,
    Kavrin = 5
};

Q_DECLARE_METATYPE(PrinterType)
