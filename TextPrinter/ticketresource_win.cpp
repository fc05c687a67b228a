// Bounded reading of regular files with the Windows API: device names (CON, COM1, \\.\...) and
// pipes are refused by the handle's file type, folders by their attributes.
#include "ticketresource.h"

#include <QDir>

#include <windows.h>

namespace TicketResource {

namespace {

bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

QString lastError()
{
    // GetLastError() holds the code of the latest failing call on this thread, so this must run
    // before another API call can replace it.
    return QStringLiteral("Windows error %1").arg(GetLastError());
}

} // namespace

QString sameFileKey(const QString &canonicalPath)
{
    // NTFS and FAT find "C:/Logo.PNG" under "c:/logo.png": one file, whatever the case.
    return canonicalPath.toCaseFolded();
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *why)
{
    bytes->clear();
    const QString native = QDir::toNativeSeparators(path);
    // After the separators are converted, one test covers "//server/share", "\\server\share" and
    // "\\.\COM1".
    if (native.startsWith(QLatin1String("\\\\")))
        return refuse(why, QStringLiteral("not a local file"));
    // Points into native, which must stay alive and unchanged until the file is open.
    const auto wide = reinterpret_cast<const wchar_t *>(native.utf16());
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(wide, GetFileExInfoStandard, &attributes))
        return refuse(why, lastError());
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return refuse(why, QStringLiteral("a folder"));
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return refuse(why, QStringLiteral("a device"));

    // Other programs may keep writing to the file while it is read, so its size can still change
    // after it is measured.
    const HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return refuse(why, lastError());
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return refuse(why, QStringLiteral("not a regular file"));
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart > maxBytes) {
        CloseHandle(file);
        return refuse(why, QStringLiteral("more than %1 bytes").arg(maxBytes));
    }
    // The spare byte exposes growth: a file measured at exactly maxBytes that has grown fills it,
    // and done then exceeds the limit.
    bytes->resize(int(size.QuadPart) + 1);
    qint64 done = 0;
    while (done < bytes->size()) {
        DWORD n = 0;
        if (!ReadFile(file, bytes->data() + done, DWORD(bytes->size() - done), &n, nullptr)) {
            // Taken before CloseHandle(), which could overwrite the error code.
            const QString error = lastError();
            CloseHandle(file);
            bytes->clear();
            return refuse(why, error);
        }
        // A successful read of no bytes is the end of the file.
        if (n == 0)
            break;
        done += n;
        if (done > maxBytes) {
            CloseHandle(file);
            bytes->clear();
            return refuse(why, QStringLiteral("more than %1 bytes").arg(maxBytes));
        }
    }
    CloseHandle(file);
    // Drops the spare byte, and more if the file shrank meanwhile.
    bytes->resize(int(done));
    return true;
}

} // namespace TicketResource
