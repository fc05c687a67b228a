// One agent per configuration: a second one started with the same configuration folder (an
// autostart and a manual start) would print every ticket twice. A lock file in that folder
// holds a lock the operating system drops with its holder, so the lock of an agent that died
// (killed, crashed, power lost) is simply free again, whichever account held it.
#pragma once

#include "filelock.h"

#include <QString>

#include <memory>

class InstanceLock
{
public:
    // A lock file in folder; when the folder cannot hold it (missing, or not writable for this
    // user), one in the temporary folder named after the folder. The folder is never created.
    // baseName names the lock file (<baseName>.lock): the supervisor holds one of its own.
    explicit InstanceLock(const QString &folder, const QString &baseName = QStringLiteral("VortaDevService"));

    // Waits up to waitMs for a running agent to end (the restart from the window starts the
    // new process while the old one is still leaving).
    bool acquire(int waitMs);
    // The running agent as far as its lock file tells: "pid N on host H".
    QString holder() const;
    QString fileName() const { return m_fileName; }

private:
    bool tryOnce();

    QString m_fallbackName;
    QString m_fileName;
    std::unique_ptr<FileLock> m_lock;
};
