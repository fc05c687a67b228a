/*
 * Parses the value into two decimal numbers and compares them with what fstat reports for the
 * descriptor.
 */
#include "journalstream.h"

#include <QList>

#include <sys/stat.h>

bool isJournalStream(int fd, const QByteArray &journalStream)
{
    const QList<QByteArray> parts = journalStream.split(':');
    // An empty value splits into one empty part, so an unset variable ends here.
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts.at(0).toULongLong(&deviceOk);
    const qulonglong inode = parts.at(1).toULongLong(&inodeOk);
    struct stat info;
    if (!deviceOk || !inodeOk || fstat(fd, &info) != 0)
        return false;
    return qulonglong(info.st_dev) == device && qulonglong(info.st_ino) == inode;
}
