// flock() locks belong to the open file description: they end with the process, and two
// descriptors of one process exclude each other as two processes do. A holder that ends in order
// removes the file; a holder that got the lock on a file removed meanwhile holds nothing and
// tries again, so two holders never lock two different files of one name.
#include "filelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool pathIsFile(const QByteArray &path, const struct stat &held)
{
    struct stat now {};
    return ::lstat(path.constData(), &now) == 0 && sameFile(now, held);
}
} // namespace

bool FileLock::tryLock()
{
    if (m_locked)
        return true;
    // The file can be removed by its last holder between our open and our lock: then once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (tryLockOnce())
            return true;
        if (!m_error.isEmpty() || !m_removedMeanwhile)
            return false;
    }
    return false;
}

bool FileLock::tryLockOnce()
{
    m_error.clear();
    m_removedMeanwhile = false;
    const QByteArray path = QFile::encodeName(m_fileName);
    // O_NOFOLLOW: in a shared temporary folder another account could plant a link.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool writable = fd >= 0;
    if (fd >= 0) {
        struct stat st {};
        // A file we just created gets read access for every account despite the umask, so an
        // agent of another account can take the lock over once we are gone.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid())
            ::fchmod(fd, 0644);
    } else if (errno == EACCES || errno == EPERM) {
        // Another account's lock file: flock needs only read access.
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (!pathIsFile(path, st)) {
        m_removedMeanwhile = true;
        ::close(fd);
        return false;
    }
    m_handle = fd;
    m_writable = writable;
    m_locked = true;
    return true;
}

void FileLock::unlock()
{
    if (!m_locked)
        return;
    // Removed while still locked, so nobody locks it after us; a waiting holder that had it open
    // sees it is gone and opens the name anew. Another account's file in a shared folder stays.
    const QByteArray path = QFile::encodeName(m_fileName);
    struct stat held {};
    if (::fstat(int(m_handle), &held) == 0 && pathIsFile(path, held))
        ::unlink(path.constData());
    ::close(int(m_handle)); // releases the lock
    m_handle = -1;
    m_locked = false;
}

QByteArray FileLock::readNote(int maxBytes) const
{
    const int fd = ::open(QFile::encodeName(m_fileName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray note;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        note.resize(maxBytes);
        const ssize_t got = ::pread(fd, note.data(), size_t(maxBytes), 0);
        note.resize(got > 0 ? int(got) : 0);
    }
    ::close(fd);
    return note;
}

void FileLock::writeNote(const QByteArray &note)
{
    if (!m_locked || !m_writable)
        return;
    const int fd = int(m_handle);
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, note.constData(), size_t(note.size()), 0) == note.size())
        ::fsync(fd);
}
