// On Linux the local 8-bit encoding of configuration files is UTF-8, and lines end in "\n".
#include "inicodec.h"

#include <QTextCodec>

QTextCodec *iniTextCodec()
{
    return QTextCodec::codecForName("UTF-8");
}

QByteArray iniLineEnd()
{
    return QByteArrayLiteral("\n");
}

QString iniTextCodecName()
{
    return QStringLiteral("UTF-8");
}
