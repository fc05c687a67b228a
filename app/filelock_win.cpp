// LockFileEx locks end with the handle, and so with the process. The locked byte lies far past
// the holder's note, so other processes can still read the note while the lock is held.
#include "filelock.h"

#include <windows.h>

namespace {
const DWORD kLockOffsetHigh = 1; // the byte at 4 GiB: never part of the note

QString lastError()
{
    wchar_t *text = nullptr;
    const DWORD code = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

HANDLE openShared(const QString &fileName, DWORD access)
{
    return CreateFileW(reinterpret_cast<const wchar_t *>(fileName.utf16()), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
} // namespace

bool FileLock::tryLock()
{
    return m_locked || tryLockOnce();
}

// The file stays when the lock ends: another process may have it open, and nothing is ever
// locked on a file that is gone.
bool FileLock::tryLockOnce()
{
    m_error.clear();
    bool writable = true;
    HANDLE file = openShared(m_fileName, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        writable = false;
        file = openShared(m_fileName, GENERIC_READ);
    }
    if (file == INVALID_HANDLE_VALUE) {
        m_error = lastError();
        return false;
    }
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            m_error = lastError();
        CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<qintptr>(file);
    m_writable = writable;
    m_locked = true;
    return true;
}

void FileLock::unlock()
{
    if (!m_locked)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // releases the lock
    m_handle = -1;
    m_locked = false;
}

QByteArray FileLock::readNote(int maxBytes) const
{
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(m_fileName.utf16()), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    QByteArray note(maxBytes, '\0');
    DWORD got = 0;
    if (!ReadFile(file, note.data(), DWORD(maxBytes), &got, nullptr))
        got = 0;
    CloseHandle(file);
    note.resize(int(got));
    return note;
}

void FileLock::writeNote(const QByteArray &note)
{
    if (!m_locked || !m_writable)
        return;
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(file))
        WriteFile(file, note.constData(), DWORD(note.size()), &written, nullptr);
    FlushFileBuffers(file);
}
