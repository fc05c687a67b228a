// The program started again with its own command line, as the window's restart asks. On Linux
// the new program replaces this process once the agent has left (the process id stays, so a
// supervising script or systemd unit keeps it); on Windows a new process is started at once and
// waits for this one's lock.
#pragma once

#include <QString>
#include <QStringList>

namespace SelfRestart {

// The command line the new agent gets: the original one (program first); when the window is
// shown now, without "-gui" having shown it, with "-showwindow" so the new agent shows it too.
QStringList commandFor(const QStringList &original, bool windowShown);

// While the agent still runs: false, with the reason, when the program cannot be started; the
// agent then goes on. Otherwise the restart is pending.
bool begin(const QStringList &command, QString *reason);
bool pending();
QStringList pendingCommand();

// Last in main, once the window, its channel and its lock are gone: a pending restart replaces
// the process where the platform does so. Returns the exit code to leave with.
int finish(int exitCode);

// The platform's part (selfrestart_unix.cpp / selfrestart_win.cpp).
bool startNewProcess(const QStringList &command, QString *reason);
int replaceProcess(const QStringList &command, int exitCode);

} // namespace SelfRestart
