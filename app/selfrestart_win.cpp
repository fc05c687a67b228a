// On Windows the restarted agent is a new, detached process, started while this one still runs;
// it waits for this one's lock, which is let go as this one ends.
#include "selfrestart.h"

#include "secretmask.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>

bool SelfRestart::startNewProcess(const QStringList &command, QString *reason)
{
    QProcess next;
    next.setProgram(command.first());
    next.setArguments(command.mid(1));
    qint64 pid = 0;
    if (next.startDetached(&pid)) {
        QStringList shown = next.arguments();
        for (QString &argument : shown)
            argument = withoutPassword(argument);
        qInfo() << "restart: started" << next.program() << shown << "pid" << pid;
        return true;
    }
    // A detached start reports no reason of its own.
    *reason = next.errorString();
    if (next.error() == QProcess::UnknownError)
        *reason = QFileInfo::exists(next.program()) ? QStringLiteral("the program cannot be executed")
                                                    : QStringLiteral("the program does not exist");
    return false;
}

int SelfRestart::replaceProcess(const QStringList &, int exitCode)
{
    return exitCode;
}
