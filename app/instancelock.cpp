#include "instancelock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

namespace {
const int noteLimitBytes = 512; // what is read of another holder's note
const int retryMs = 50;
} // namespace

InstanceLock::InstanceLock(const QString &folder, const QString &baseName)
    : m_fallbackName(QDir::temp().filePath(
          QStringLiteral("%1-%2.lock")
              .arg(baseName, QLatin1String(QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha1)
                                     .toHex()
                                     .left(12)))))
{
    const QFileInfo info(folder);
    m_fileName = info.isDir() && info.isWritable() ? QDir(folder).filePath(baseName + QLatin1String(".lock")) : m_fallbackName;
    m_lock = std::make_unique<FileLock>(m_fileName);
}

bool InstanceLock::tryOnce()
{
    if (m_lock->tryLock())
        return true;
    if (m_lock->error().isEmpty() || m_fileName == m_fallbackName)
        return false;
    // The folder looked writable but would not take the file (access rules the file system's
    // flags do not show): that says nothing about another agent.
    m_fileName = m_fallbackName;
    m_lock = std::make_unique<FileLock>(m_fileName);
    return m_lock->tryLock();
}

bool InstanceLock::acquire(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    bool got = tryOnce();
    while (!got && !deadline.hasExpired()) {
        QThread::msleep(quint64(qMin<qint64>(retryMs, qMax<qint64>(1, deadline.remainingTime()))));
        got = tryOnce();
    }
    if (got) {
        // The format QLockFile writes: pid, application, host.
        m_lock->writeNote(QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                          + QCoreApplication::applicationName().toUtf8() + '\n'
                          + QSysInfo::machineHostName().toUtf8() + '\n');
    }
    return got;
}

QString InstanceLock::holder() const
{
    const QList<QByteArray> lines = m_lock->readNote(noteLimitBytes).split('\n');
    bool isNumber = false;
    const qint64 pid = lines.value(0).toLongLong(&isNumber);
    if (!isNumber || pid <= 0 || lines.size() < 3)
        return QStringLiteral("unknown process");
    return QStringLiteral("pid %1 on host %2").arg(pid).arg(QString::fromUtf8(lines.at(2)).left(255));
}
