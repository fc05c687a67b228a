#include "instancechannel.h"

QString InstanceChannel::placeForAccount(const QString &baseName)
{
    // A pipe name; the pipe itself admits only this account (QLocalServer::UserAccessOption).
    return baseName;
}
