#include "platformdefaults.h"

QString defaultBrowserPath()
{
    return QStringLiteral("C:/Program Files (x86)/Google/Chrome/Application/chrome.exe");
}

QString browserProgramFilter()
{
    return QStringLiteral("Файлы программ (*.exe)");
}

// A Windows desktop session always has one.
bool displayAvailable()
{
    return true;
}
