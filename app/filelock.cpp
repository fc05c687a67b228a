// What the lock is on every platform; taking and dropping it are the platform's
// (filelock_unix.cpp, filelock_win.cpp).
#include "filelock.h"

FileLock::FileLock(const QString &fileName)
    : m_fileName(fileName)
{
}

FileLock::~FileLock()
{
    unlock();
}
