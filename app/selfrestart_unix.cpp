// On Linux the restarted agent is this process with a new image (execv): the same process id,
// parent and parent-death signal, so tools/run-agent and a systemd unit keep control of it.
#include "selfrestart.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

bool SelfRestart::startNewProcess(const QStringList &command, QString *reason)
{
    // Checked now, while the agent can still go on; the image is replaced only after it left.
    const QFileInfo program(command.first());
    if (!program.exists())
        *reason = QStringLiteral("the program does not exist");
    else if (!program.isFile() || !program.isExecutable())
        *reason = QStringLiteral("the program cannot be executed");
    else
        return true;
    return false;
}

int SelfRestart::replaceProcess(const QStringList &command, int exitCode)
{
    std::vector<QByteArray> encoded;
    for (const QString &argument : command)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    // The log has gone with the window: the console (or the journal) is what is left.
    std::fprintf(stderr, "VortaDevService: restart: cannot execute %s: %s\n", argv.front(), std::strerror(errno));
    return exitCode == 0 ? 1 : exitCode;
}
