// Tests own the INI file at the agent's real path inside their private XDG_CONFIG_DIRS.
#pragma once

#include "config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace IniFixture {

// Guards against a test ever touching the machine's real configuration.
inline bool pathIsPrivate()
{
    const QString dirs = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS"));
    return !dirs.isEmpty() && iniFilePath().startsWith(dirs.split(QLatin1Char(':')).first());
}

inline void requirePrivatePath()
{
    if (!pathIsPrivate())
        qFatal("XDG_CONFIG_DIRS must name a private folder (run the tests through ctest)");
}

inline void writeIni(const QByteArray &content)
{
    requirePrivatePath();
    const QString path = iniFilePath();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the test INI file %s", qPrintable(path));
    file.write(content);
}

inline QByteArray readIni()
{
    QFile file(iniFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void removeIni()
{
    requirePrivatePath();
    QFile::remove(iniFilePath());
}

} // namespace IniFixture
