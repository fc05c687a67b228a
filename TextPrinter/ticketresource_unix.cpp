// Bounded reading of regular files with POSIX calls: the type is checked before the file is
// opened for reading, and again on the opened descriptor, so nothing blocks on a FIFO.
#include "ticketresource.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TicketResource {

namespace {

QString typeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

QString sameFileKey(const QString &canonicalPath)
{
    // File names are case-sensitive here: the canonical path is the file.
    return canonicalPath;
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *why)
{
    bytes->clear();
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::stat(native.constData(), &info) != 0)
        return refuse(why, QString::fromLocal8Bit(std::strerror(errno)));
    // Opening a serial device may change its lines and a FIFO without writer blocks: neither
    // is opened at all.
    if (!S_ISREG(info.st_mode))
        return refuse(why, typeName(info.st_mode));
    if (info.st_size > maxBytes)
        return refuse(why, QStringLiteral("%1 bytes, more than %2").arg(info.st_size).arg(maxBytes));

    // The name may have been swapped for a FIFO since: O_NONBLOCK keeps the open from waiting,
    // and the descriptor's own type is what counts.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(why, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return refuse(why, error);
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return refuse(why, typeName(opened.st_mode));
    }
    if (opened.st_size > maxBytes) {
        ::close(fd);
        return refuse(why, QStringLiteral("%1 bytes, more than %2").arg(opened.st_size).arg(maxBytes));
    }
    // One byte more than allowed tells a file that grew since.
    bytes->resize(int(opened.st_size) + 1);
    qint64 done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            bytes->clear();
            return refuse(why, error);
        }
        if (n == 0)
            break;
        done += n;
        if (done > maxBytes) {
            ::close(fd);
            bytes->clear();
            return refuse(why, QStringLiteral("more than %1 bytes").arg(maxBytes));
        }
    }
    ::close(fd);
    bytes->resize(int(done));
    return true;
}

} // namespace TicketResource
