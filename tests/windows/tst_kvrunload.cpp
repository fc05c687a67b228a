// Ending a process, and unloading KvrStatusBack.dll, while the DLL's polling thread runs. Each
// row starts kvrstatusback_child in a mode, waits until the child's polling has run and then
// gives it 2 s to end with the expected exit code; a child that hangs is killed.
// Argument: a queue that wine's spooler lists.
#include "bidiwriterprocess.h"
#include "spoolertestsupport.h"
#include "wintest.h"

#include <string>

namespace {

using wintest::nowMs;

constexpr DWORD kReadyWaitMs = 20000;  // the child's start, open and first polling cycles
constexpr DWORD kEndLimitMs = 2000;
constexpr DWORD kBidiAndRawOnly = 0x800 | 0x1000;

struct Row
{
    const char *name;
    const wchar_t *program;
    const char *mode;
    DWORD exitCode;
};

const wchar_t *const kImported = L"kvrstatusback_child_imported.exe";
const wchar_t *const kLoaded = L"kvrstatusback_child_loaded.exe";

// The child's output goes where this program's goes.
void inheritStandardHandles(STARTUPINFOW &si)
{
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(si.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

void runRow(const Row &row, int index, const std::string &queue)
{
    const std::string what = row.name;
    const std::string eventName = "KvrUnloadReady" + std::to_string(GetCurrentProcessId()) + "_"
        + std::to_string(index);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    if (!CHECK(ready != nullptr, what + ": event created"))
        return;

    std::wstring commandLine = L"\"" + wintest::programFolder() + row.program + L"\" "
        + spoolertest::widen(row.mode) + L" \"" + spoolertest::widen(queue) + L"\" "
        + spoolertest::widen(eventName);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    inheritStandardHandles(si);
    PROCESS_INFORMATION pi = {};
    std::fflush(stdout);
    if (!CHECK(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &si, &pi) != FALSE,
               what + ": child starts")) {
        CloseHandle(ready);
        return;
    }
    CloseHandle(pi.hThread);

    HANDLE readyOrEnded[] = {ready, pi.hProcess};
    const DWORD first = WaitForMultipleObjects(2, readyOrEnded, FALSE, kReadyWaitMs);
    DWORD code = 0;
    if (first == WAIT_OBJECT_0) {
        const std::uint64_t t0 = nowMs();
        const bool ended = WaitForSingleObject(pi.hProcess, kEndLimitMs) == WAIT_OBJECT_0;
        const std::uint64_t took = nowMs() - t0;
        std::printf("%s: %s %llu ms after its polling ran\n", row.name, ended ? "ended" : "still running",
                    static_cast<unsigned long long>(took));
        if (CHECK(ended, what + ": the child ends within " + std::to_string(kEndLimitMs) + " ms")) {
            GetExitCodeProcess(pi.hProcess, &code);
            CHECK_EQ(code, row.exitCode, what + ": exit code");
        }
    } else if (first == WAIT_OBJECT_0 + 1) {
        GetExitCodeProcess(pi.hProcess, &code);
        CHECK(false, what + ": the child ended before its polling ran, exit code " + std::to_string(code));
    } else {
        CHECK(false, what + ": the child's polling did not run within " + std::to_string(kReadyWaitMs) + " ms");
    }
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string queue = argc > 1 ? argv[1] : std::string();
    if (!spoolertest::requireQueue(queue))
        return wintest::summary();
    // Two-way communication already on: the children's first read runs no read-back job.
    CHECK(spoolertest::editLevel2(queue, [](PRINTER_INFO_2W &info) { info.Attributes = kBidiAndRawOnly; }),
          "queue attributes set to bidi and raw only");
    BidiWriterProcess writer;
    if (!CHECK(writer.start(), "bidi_writer.exe starts"))
        return wintest::summary();
    // A status that the children hear at once, and one byte in area 1 reported on every cycle.
    CHECK(writer.command("create Global\\BIDI_" + queue) && writer.command("status 14 04 03 00 0")
              && writer.command("area 1 1 78"),
          "writer publishes the block");

    const Row rows[] = {
        {"imported DLL, return from main while polling", kImported, "return", 7},
        {"imported DLL, ExitProcess while polling", kImported, "exitprocess", 9},
        {"loaded DLL, return from main while polling", kLoaded, "return", 7},
        {"loaded DLL, FreeLibrary while polling", kLoaded, "freelibrary", 0},
        {"loaded DLL, FreeLibrary while polling, then the callback cancels", kLoaded, "freelibrary-cancel", 0},
        {"loaded DLL, unloaded after a cancel, loaded again, FreeLibrary while polling", kLoaded, "reload", 0},
    };
    int index = 0;
    for (const Row &row : rows)
        runRow(row, index++, queue);
    writer.stop();
    return wintest::summary();
}
