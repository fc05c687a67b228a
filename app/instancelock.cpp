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
{
    QDir().mkpath(folder);
    if (QFileInfo(folder).isWritable()) {
        m_fileName = QDir(folder).filePath(lockName);
    } else {
        const QByteArray key = QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
        m_fileName = QDir::temp().filePath(QStringLiteral("VortaDevService-%1.lock").arg(QLatin1String(key)));
    }
    m_lock = makeLock(m_fileName);
}

bool InstanceLock::acquire(int waitMs)
{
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
