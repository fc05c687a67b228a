// The Windows print spooler (winspool): listing the printers and switching a queue to
// two-way communication, with one read-back job that starts the driver's channel.
#include "spooler.h"

#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <vector>

namespace kvr {

namespace {

constexpr DWORD kInitialiseWaitMs = 1000;
constexpr DWORD kJobsToCount = 1000;

template <typename Enumerate>
bool enumerateTwice(Enumerate enumerate)
{
    DWORD needed = 0, returned = 0;
    if (enumerate(nullptr, 0, &needed, &returned))
        return true;  // no printers at all
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return false;
    std::vector<BYTE> buffer(needed);
    return enumerate(buffer.data(), needed, &needed, &returned) != FALSE;
}

bool queueHoldsJobs(HANDLE printer)
{
    DWORD needed = 0, returned = 0;
    if (EnumJobsA(printer, 0, kJobsToCount, 3, nullptr, 0, &needed, &returned))
        return returned > 0;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return false;
    std::vector<BYTE> buffer(needed);
    if (!EnumJobsA(printer, 0, kJobsToCount, 3, buffer.data(), needed, &needed, &returned))
        return false;
    return returned > 0;
}

void runInitialiseJob(HANDLE printer)
{
    char docName[] = "Initialize";
    char dataType[] = "RAW";
    DOC_INFO_1A doc = {docName, nullptr, dataType};
    if (StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc))) {
        if (StartPagePrinter(printer)) {
            BYTE answer[32] = {};
            DWORD read = 0;
            ReadPrinter(printer, answer, sizeof answer, &read);
            EndPagePrinter(printer);
        }
        EndDocPrinter(printer);
    }
    // The driver needs a moment to publish the block after the first read-back.
    Sleep(kInitialiseWaitMs);
}

} // namespace

bool enumerateLocalPrinters()
{
    return enumerateTwice([](LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
        return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer, size, needed, returned);
    });
}

bool enumerateLocalPrintersW()
{
    return enumerateTwice([](LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer, size, needed, returned);
    });
}

uint32_t prepareQueue(const std::string &printerName)
{
    std::vector<char> name(printerName.begin(), printerName.end());
    name.push_back('\0');
    PRINTER_DEFAULTSA defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (!OpenPrinterA(name.data(), &printer, &defaults))
        return 0;

    DWORD needed = 0;
    GetPrinterA(printer, 2, nullptr, 0, &needed);
    if (needed == 0) {
        ClosePrinter(printer);
        return 0;
    }
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterA(printer, 2, buffer.data(), needed, &needed)) {
        ClosePrinter(printer);
        return 0;
    }
    auto *info = reinterpret_cast<PRINTER_INFO_2A *>(buffer.data());

    bool switchedOn = false;
    if (!(info->Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI)) {
        info->Attributes = PRINTER_ATTRIBUTE_ENABLE_BIDI | PRINTER_ATTRIBUTE_RAW_ONLY;
        SetPrinterA(printer, 2, buffer.data(), 0);  // without rights the queue stays as it is
        switchedOn = true;
    }
    const uint32_t retries = info->pPortName && std::strstr(info->pPortName, "COM")
        ? kRetriesSerialPort : kRetriesOtherPort;

    // The read-back job is needed only right after switching, and must not disturb waiting jobs.
    if (switchedOn && !queueHoldsJobs(printer))
        runInitialiseJob(printer);
    ClosePrinter(printer);
    return retries;
}

bool queueExists(const std::string &printerName)
{
    std::vector<char> name(printerName.begin(), printerName.end());
    name.push_back('\0');
    HANDLE printer = nullptr;
    if (!OpenPrinterA(name.data(), &printer, nullptr))
        return false;
    ClosePrinter(printer);
    return true;
}

} // namespace kvr
