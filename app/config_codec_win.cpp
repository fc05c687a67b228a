// On Windows the INI file is kept in the system's ANSI code page (windows-1251 on a
// Russian system), as the operators' editors write it, with lines ending in "\r\n".
#include "inicodec.h"

#include <QTextCodec>

#include <windows.h>

QTextCodec *iniTextCodec()
{
    return QTextCodec::codecForLocale();
}

QByteArray iniLineEnd()
{
    return QByteArrayLiteral("\r\n");
}

QString iniTextCodecName()
{
    // The toolkit calls the locale's codec "System"; the log names the code page.
    return QStringLiteral("windows-%1").arg(GetACP());
}
