// Windows has no service manager that reads these notifications: the supervisor probes the
// agent with --status instead. NOTIFY_SOCKET is never set there, so this is not reached.
#include "servicenotifier.h"

#include <QString>

bool sendServiceNotification(const QByteArray &, const QByteArray &, QString *error)
{
    *error = QStringLiteral("no service manager notifications on Windows");
    return false;
}
