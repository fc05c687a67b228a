// SIGINT rather than SIGTERM: Debian's Chromium removes its /tmp/org.chromium.Chromium.* folder
// when it ends on SIGINT or SIGHUP, and leaves it behind on SIGTERM as on SIGKILL (measured).
#include "browserend.h"

#include <QProcess>

#include <csignal>

void requestBrowserEnd(QProcess &process)
{
    if (process.processId() > 0)
        ::kill(pid_t(process.processId()), SIGINT);
}
