// On Linux the kiosk browser is the chromium found on PATH; programs have no extension.
#include "platformdefaults.h"

#include <QStandardPaths>

QString defaultBrowserPath()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/chromium") : found;
}

QString browserProgramFilter()
{
    return QStringLiteral("Файлы программ (*)");
}

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
