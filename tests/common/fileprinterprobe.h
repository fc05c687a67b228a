// The printing part of an agent in a probe program: a printer manager whose printer writes its
// tickets into a folder (a custom printer with outputFile), ending quickly when asked to stop.
#pragma once

#include "config.h"
#include "printermanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The settings file names the output folder; false when it cannot be written.
inline bool writeFilePrinterSettings(const char *outputFolder)
{
    QDir().mkpath(QFileInfo(iniFilePath()).path());
    QFile ini(iniFilePath());
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    ini.write("[Printer]\nprinterType=custom\noutputFile=" + QFile::encodeName(QString::fromLocal8Bit(outputFolder)) + "\n");
    return true;
}

inline void endQuickly(PrinterManager &manager)
{
    PrinterManager::BacklogLimits limits;
    limits.printOnAtEndMs = 100;
    limits.inHandAtEndMs = 200;
    manager.setBacklogLimits(limits);
}
