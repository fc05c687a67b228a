#include "instancelock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace {
const QString lockName = QStringLiteral("VortaDevService.lock");

std::unique_ptr<QLockFile> makeLock(const QString &fileName)
{
    auto lock = std::make_unique<QLockFile>(fileName);
    // Only a dead owner makes a lock stale: an agent runs for months, its lock file stays old.
    lock->setStaleLockTime(0);
    return lock;
}
} // namespace

InstanceLock::InstanceLock(const QString &folder)
    : m_fallbackName(QDir::temp().filePath(
          QStringLiteral("VortaDevService-%1.lock")
              .arg(QLatin1String(QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha1)
                                     .toHex()
                                     .left(12)))))
{
    QDir().mkpath(folder);
    m_fileName = QFileInfo(folder).isWritable() ? QDir(folder).filePath(lockName) : m_fallbackName;
    m_lock = makeLock(m_fileName);
}

bool InstanceLock::acquire(int waitMs)
{
    if (m_lock->tryLock(waitMs))
        return true;
    if (m_lock->error() == QLockFile::LockFailedError || m_fileName == m_fallbackName)
        return false;
    // The folder looked writable but would not take the file (access rules the file system's
    // flags do not show): that says nothing about another agent.
    m_fileName = m_fallbackName;
    m_lock = makeLock(m_fileName);
    return m_lock->tryLock(waitMs);
}

QString InstanceLock::holder() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!m_lock->getLockInfo(&pid, &host, &application))
        return QStringLiteral("unknown process");
    return QStringLiteral("pid %1 on host %2").arg(pid).arg(host);
}
