// Windows spooler reader: printer information levels 2 and 6 through the spooler API, and
// the list of local and connected printers.
#include "spoolerqueue.h"

#include <windows.h>
#include <winspool.h>

#include <vector>

namespace {

std::string toUtf8(const wchar_t *wide)
{
    if (!wide || !*wide)
        return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(length - 1));
    return utf8;
}

class WinSpoolerQueue : public SpoolerQueue
{
public:
    ~WinSpoolerQueue() override { close(); }

    bool open(const std::string &name) override
    {
        close();
        const std::wstring wideName = toWide(name);
        HANDLE handle = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(wideName.c_str()), &handle, nullptr))
            return false;
        m_handle = handle;
        m_level2.assign(neededSize(2), 0);
        m_level6.assign(neededSize(6), 0);
        return true;
    }

    bool read(SpoolerReading &reading) override
    {
        if (!m_handle)
            return false;
        // Both levels are read before either result counts.
        const bool level2Read = readLevel(2, m_level2);
        const bool level6Read = readLevel(6, m_level6);
        if (!level2Read || !level6Read)
            return false;
        const auto *info2 = reinterpret_cast<const PRINTER_INFO_2W *>(m_level2.data());
        const auto *info6 = reinterpret_cast<const PRINTER_INFO_6 *>(m_level6.data());
        reading.level2Status = info2->Status;
        reading.level6Status = info6->dwStatus;
        reading.jobs = static_cast<int>(info2->cJobs);
        return true;
    }

    void close() override
    {
        if (m_handle)
            ClosePrinter(m_handle);
        m_handle = nullptr;
        m_level2.clear();
        m_level6.clear();
    }

private:
    static std::wstring toWide(const std::string &utf8)
    {
        if (utf8.empty())
            return std::wstring();
        const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
        return wide;
    }

    DWORD neededSize(DWORD level)
    {
        DWORD needed = 0;
        GetPrinterW(m_handle, level, nullptr, 0, &needed);
        return needed;
    }

    // The level-2 information holds strings (comment, location, ...) that can grow while the
    // queue is watched; a buffer that became too small is grown and the read made once more,
    // so the monitor does not stop for good on an edited printer comment.
    bool readLevel(DWORD level, std::vector<BYTE> &buffer)
    {
        DWORD needed = 0;
        if (GetPrinterW(m_handle, level, buffer.empty() ? nullptr : buffer.data(),
                        static_cast<DWORD>(buffer.size()), &needed))
            return true;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size())
            return false;
        buffer.assign(needed, 0);
        return GetPrinterW(m_handle, level, buffer.data(), needed, &needed) != FALSE;
    }

    HANDLE m_handle = nullptr;
    std::vector<BYTE> m_level2;
    std::vector<BYTE> m_level6;
};

} // namespace

std::unique_ptr<SpoolerQueue> createSpoolerQueue()
{
    return std::unique_ptr<SpoolerQueue>(new WinSpoolerQueue());
}

SpoolerQueueNames listSpoolerQueues()
{
    SpoolerQueueNames queues;
    // The printers the toolkit lists: local ones and connections, by level 4 (names only).
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &returned);
    // A printer added between the two calls makes the buffer short: asked again a few times.
    for (int attempt = 0; attempt < 3 && needed > 0; ++attempt) {
        std::vector<BYTE> buffer(needed);
        if (EnumPrintersW(flags, nullptr, 4, buffer.data(), needed, &needed, &returned)) {
            const auto *info = reinterpret_cast<const PRINTER_INFO_4W *>(buffer.data());
            for (DWORD i = 0; i < returned; ++i)
                queues.names.push_back(toUtf8(info[i].pPrinterName));
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    DWORD length = 0;
    GetDefaultPrinterW(nullptr, &length);
    if (length > 0) {
        std::vector<wchar_t> name(length);
        if (GetDefaultPrinterW(name.data(), &length))
            queues.defaultName = toUtf8(name.data());
    }
    return queues;
}
