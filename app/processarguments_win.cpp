// On Windows the arguments are split from the wide command line by the platform and passed
// through the system's 8-bit code page, as a console-less program receives them.
#include "commandline.h"

#include <QString>

#include <windows.h>
#include <shellapi.h>

std::optional<QStringList> processArguments(int, char **)
{
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::nullopt;
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << QString::fromLocal8Bit(QString::fromWCharArray(wide[i]).toLocal8Bit());
    LocalFree(wide);
    return arguments;
}
