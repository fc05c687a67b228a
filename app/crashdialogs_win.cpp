// The error mode drops the system's fault and critical-error boxes (inherited by the processes
// the agent starts); Windows Error Reporting still records the crash but shows no UI; the C
// runtime's abort() neither prints its box nor asks for a report. The process then ends with
// its exception code, which the supervisor logs. abort() (a fatal message of the toolkit) would
// still show the C runtime's box: SIGABRT ends the process at once with code 134 instead, as a
// Unix abort reads (128 + SIGABRT).
#include "crashdialogs.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>

namespace {
// werapi.h's WER_FAULT_REPORTING_NO_UI; WerSetFlags is looked up, as not every SDK declares it.
const DWORD werFaultReportingNoUi = 0x20;
using WerSetFlagsFunction = HRESULT(WINAPI *)(DWORD);
const int abortExitCode = 134;

void onAbort(int)
{
    std::_Exit(abortExitCode);
}
} // namespace

void suppressCrashDialogs()
{
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        const auto werSetFlags =
            reinterpret_cast<WerSetFlagsFunction>(reinterpret_cast<void *>(GetProcAddress(kernel, "WerSetFlags")));
        if (werSetFlags)
            werSetFlags(werFaultReportingNoUi);
    }
    std::signal(SIGABRT, onAbort);
}
