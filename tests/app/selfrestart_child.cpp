// Stands in for the agent around its restart, in the order main keeps: the instance lock and the
// termination request are set up, the restart is asked for, the application object and the lock
// are let go, and the process is replaced. Each run appends "<pid> <open descriptors> [arg]..."
// to the file RECORDER_OUT names; a run whose command line already carries "-showwindow" (the
// restarted one) waits for a termination request instead and then exits 0.
#include "instancelock.h"
#include "selfrestart.h"
#include "shutdownsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <unistd.h>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    {
        QFile out(QString::fromLocal8Bit(qgetenv("RECORDER_OUT")));
        if (!out.open(QIODevice::Append))
            return 2;
        QByteArray line = QByteArray::number(getpid()) + ' '
            + QByteArray::number(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
        for (int i = 1; i < arguments.size(); ++i)
            line += " [" + arguments.at(i).toLocal8Bit() + ']';
        out.write(line + '\n');
    }
    int exitCode = 0;
    {
        QCoreApplication app(argc, argv);
        InstanceLock lock(QString::fromLocal8Bit(qgetenv("LOCK_FOLDER")));
        if (!lock.acquire(2000))
            return 3;
        quitOnTerminationRequest();
        if (!arguments.contains(QStringLiteral("-showwindow"))) {
            QString reason;
            if (!SelfRestart::begin(SelfRestart::commandFor(arguments, true), &reason))
                return 4;
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
        exitCode = app.exec();
    }
    return SelfRestart::finish(exitCode);
}
