// The support bundle: one zip an operator carries to support on a USB stick, with the last days'
// logs, the settings file without its passwords, the version and the printers and ports the
// system offers.
#pragma once

#include "secretmask.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

using ZipEntries = QList<QPair<QString, QByteArray>>;

// Writes a zip archive (deflated entries) at path; false with the reason in error.
bool writeZip(const QString &path, const ZipEntries &entries, QString *error);

struct SupportBundleInput
{
    QString logFolder;
    QString logFileName;   // the daily files are yyyy-MM-dd-<logFileName>.log
    int days = 7;          // today and the days before it
    QDate today;
    QString settingsPath;  // the INI file
    QString version;
    QStringList printers;  // the spooler's queues
    QString defaultPrinter;
    QStringList ports;     // serial ports, one line each
};

// The bundle's entries: logs/<file> for each daily log of the last days, VortaDevService.ini
// (its bytes as they are, passwords masked; see secretmask.h), version.txt, printers.txt and ports.txt.
ZipEntries supportBundleEntries(const SupportBundleInput &input);

// This agent's bundle: its logs and settings file, the spooler's last answer (asking it here
// would hold the caller while it hangs), this system's serial ports and the program's version.
class SupportBundle
{
public:
    // queues: the spooler's last answer, or null when it has not answered yet.
    SupportBundle(const QString &logFolder, const QString &logFileName, const QString &settingsPath,
                  const QStringList *queues, const QString &defaultQueue);

    const SupportBundleInput &input() const { return m_input; }
    // Writes VortaDevService-support-<deviceId>-<yyyyMMdd-HHmmss>.zip into folder, its path into
    // path, and logs it; false with the reason in error.
    bool save(const QString &folder, const QString &deviceId, QString *path, QString *error) const;

private:
    SupportBundleInput m_input;
};
