// Holds or tries the single-instance lock for a configuration folder in a process of its own,
// so a test can run it as another account and kill it as a crash would.
//   instancelock_child hold <folder>   says "held" once it has the lock, then waits to be killed
//   instancelock_child try <folder>    exits 0 when it got the lock, 1 when not
#include "instancelock.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    InstanceLock lock(args.at(2));
    const bool got = lock.acquire(0);
    if (args.at(1) == QLatin1String("try"))
        return got ? 0 : 1;
    if (!got)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}
