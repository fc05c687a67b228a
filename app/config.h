// Where the agent's INI file lives and how one group of it is read and written.
// Every subsystem goes through these helpers, so all of them use one text encoding.
#pragma once

#include <QString>
#include <QVariantMap>

class QTextCodec;

QString organizationFolder();
QString configurationFolder();
QString iniFilePath();

// The system's local 8-bit encoding used for the INI file everywhere it is read or
// written (windows-1251 on a Russian Windows, UTF-8 on Linux).
QTextCodec *iniTextCodec();

QVariantMap readIniGroup(const QString &fileName, const QString &group);
void writeIniGroup(const QString &fileName, const QString &group, const QVariantMap &values);
