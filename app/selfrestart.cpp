// The restart's command line and its pending state, the same on every platform.
#include "selfrestart.h"

namespace {
const QString showOption = QStringLiteral("-showwindow");
QStringList g_pending;
} // namespace

QStringList SelfRestart::commandFor(const QStringList &original, bool windowShown)
{
    QStringList command;
    bool gui = false;
    for (int i = 0; i < original.size(); ++i) {
        const QString lower = original.at(i).toLower();
        // A window closed since the last restart is not shown again.
        if (i > 0 && lower == showOption)
            continue;
        gui = gui || (i > 0 && lower == QLatin1String("-gui"));
        command << original.at(i);
    }
    if (windowShown && !gui)
        command << showOption;
    return command;
}

bool SelfRestart::begin(const QStringList &command, QString *reason)
{
    if (command.isEmpty()) {
        *reason = QStringLiteral("no program to start");
        return false;
    }
    if (!startNewProcess(command, reason))
        return false;
    g_pending = command;
    return true;
}

bool SelfRestart::pending()
{
    return !g_pending.isEmpty();
}

QStringList SelfRestart::pendingCommand()
{
    return g_pending;
}

int SelfRestart::finish(int exitCode)
{
    if (!pending())
        return exitCode;
    const QStringList command = g_pending;
    g_pending.clear();
    return replaceProcess(command, exitCode);
}
