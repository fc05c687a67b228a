// On Windows the INI file is kept in the system's ANSI code page (windows-1251 on a
// Russian system), as the operators' editors write it.
#include "config.h"

#include <QTextCodec>

QTextCodec *iniTextCodec()
{
    return QTextCodec::codecForLocale();
}
