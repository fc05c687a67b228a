// On Windows the INI file is kept in the system's ANSI code page (windows-1251 on a
// Russian system), as the operators' editors write it, with lines ending in "\r\n".
#include "inicodec.h"

#include <QTextCodec>

QTextCodec *iniTextCodec()
{
    return QTextCodec::codecForLocale();
}

QByteArray iniLineEnd()
{
    return QByteArrayLiteral("\r\n");
}
