// The processes a test started, found through /proc: the descendants of a child, the processes
// whose command line names a folder of the test (a browser profile), and their orderly end.
#pragma once

#include "testtime.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace ProcessTree {

inline QList<pid_t> allPids()
{
    QList<pid_t> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (number && pid > 0)
            pids << pid_t(pid);
    }
    return pids;
}

// Fields of /proc/PID/stat after the command name: state first, then the parent's pid.
inline QList<QByteArray> statFields(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

// Running, not merely a zombie its parent has not reaped yet.
inline bool isAlive(pid_t pid)
{
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    const QList<QByteArray> fields = statFields(pid);
    return !fields.isEmpty() && fields.first() != "Z" && fields.first() != "X";
}

inline QList<pid_t> descendants(pid_t root)
{
    QHash<pid_t, pid_t> parentOf;
    for (pid_t pid : allPids()) {
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1)
            parentOf.insert(pid, pid_t(fields.at(1).toInt()));
    }
    QList<pid_t> found;
    QSet<pid_t> wanted{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
            if (wanted.contains(it.value()) && !wanted.contains(it.key())) {
                wanted.insert(it.key());
                found << it.key();
                grew = true;
            }
        }
    }
    return found;
}

// Live processes other than this one whose command line holds needle.
inline QList<pid_t> withArgument(const QByteArray &needle)
{
    QList<pid_t> found;
    if (needle.isEmpty())
        return found;
    for (pid_t pid : allPids()) {
        if (pid == ::getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle) && isAlive(pid))
            found << pid;
    }
    return found;
}

// SIGTERM to each, then SIGKILL to those still alive after graceMs (scaled for load).
inline void end(const QList<pid_t> &pids, int graceMs = 3000)
{
    QList<pid_t> alive;
    for (pid_t pid : pids) {
        if (isAlive(pid) && ::kill(pid, SIGTERM) == 0)
            alive << pid;
    }
    QDeadlineTimer deadline(TestTime::scaled(graceMs));
    while (!alive.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(20);
        for (int i = alive.size() - 1; i >= 0; --i) {
            if (!isAlive(alive.at(i)))
                alive.removeAt(i);
        }
    }
    for (pid_t pid : qAsConst(alive))
        ::kill(pid, SIGKILL);
}

} // namespace ProcessTree
