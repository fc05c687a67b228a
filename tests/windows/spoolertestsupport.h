// Spooler helpers for the Windows tests: the queues that wine's spooler lists (from the private
// cupsd of the test run), and direct access to a queue's level-2 information.
#pragma once

#include "wintest.h"

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

namespace spoolertest {

inline std::wstring widen(const std::string &s)
{
    if (s.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

// True when EnumPrintersW lists a local queue of this name.
inline bool spoolerLists(const std::string &queue)
{
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
    if (needed == 0)
        return false;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned))
        return false;
    const auto *info = reinterpret_cast<const PRINTER_INFO_2W *>(buffer.data());
    const std::wstring wanted = widen(queue);
    for (DWORD i = 0; i < returned; ++i) {
        if (info[i].pPrinterName && wanted == info[i].pPrinterName)
            return true;
    }
    return false;
}

// Fails the run with a hint when the spooler does not list the queue.
inline bool requireQueue(const std::string &queue)
{
    const bool listed = !queue.empty() && spoolerLists(queue);
    CHECK(listed, "wine's spooler lists the queue \"" + queue
                      + "\" (run through tools/wine-tests, which starts a private cupsd with it)");
    return listed;
}

// Reads level 2 with an administrator's handle, lets `edit` change it and writes it back.
template <typename Edit>
bool editLevel2(const std::string &queue, Edit edit)
{
    const std::wstring name = widen(queue);
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, &defaults))
        return false;
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    bool ok = needed > 0 && GetPrinterW(printer, 2, buffer.data(), needed, &needed);
    if (ok) {
        auto *info = reinterpret_cast<PRINTER_INFO_2W *>(buffer.data());
        info->pSecurityDescriptor = nullptr;  // leave the queue's security as it is
        edit(*info);
        ok = SetPrinterW(printer, 2, buffer.data(), 0) != FALSE;
    }
    ClosePrinter(printer);
    return ok;
}

// The queue's attribute word, or 0xFFFFFFFF when it cannot be read.
inline DWORD attributes(const std::string &queue)
{
    const std::wstring name = widen(queue);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, nullptr))
        return 0xFFFFFFFF;
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    DWORD result = 0xFFFFFFFF;
    if (needed > 0 && GetPrinterW(printer, 2, buffer.data(), needed, &needed))
        result = reinterpret_cast<const PRINTER_INFO_2W *>(buffer.data())->Attributes;
    ClosePrinter(printer);
    return result;
}

} // namespace spoolertest
