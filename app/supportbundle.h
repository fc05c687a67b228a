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
