// An exclusive lock on a file that the operating system drops with the process holding it
// (flock on Linux, LockFileEx on Windows), so a crashed or killed holder leaves nothing to clean
// up, whoever it ran as.
#pragma once

#include <QByteArray>
#include <QString>

class FileLock
{
public:
    explicit FileLock(const QString &fileName);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Opens (creating it when missing, readable by every account) and takes the lock without
    // waiting. False when another holder has it or the file cannot be opened; see error().
    bool tryLock();
    // Lets go; on Linux the file is removed as well when it is still the one we locked.
    void unlock();
    bool isLocked() const { return m_locked; }
    // Why the last tryLock failed: empty when another holder has the lock.
    QString error() const { return m_error; }

    // The holder's note at the start of the file (at most maxBytes), and writing our own while
    // we hold the lock. Writing fails quietly when the file is another account's and read-only
    // for us: the lock itself is what counts.
    QByteArray readNote(int maxBytes) const;
    void writeNote(const QByteArray &note);

private:
    bool tryLockOnce();

    QString m_fileName;
    QString m_error;
    bool m_locked = false;
    qintptr m_handle = -1;
    bool m_writable = false;
    bool m_removedMeanwhile = false;
};
