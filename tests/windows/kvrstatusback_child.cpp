// A program that ends, or unloads KvrStatusBack.dll, while the DLL's polling thread runs; started
// and timed by tst_kvrunload. Built twice: with the DLL imported, and loading it with LoadLibrary.
//   kvrstatusback_child_{imported,loaded}.exe MODE QUEUE EVENT
// Opens QUEUE, whose block the parent publishes, sets both callbacks and waits until they have
// been called. Then signals the named event EVENT and does what MODE says:
//   return              returns 7 from main
//   exitprocess         calls ExitProcess(9)
//   freelibrary         (loaded) FreeLibrary; the polling goes on and keeps the DLL loaded
//   freelibrary-cancel  (loaded) FreeLibrary, then the data callback cancels: the DLL goes away
//                       once its polling thread has ended
//   reload              (loaded) before the event: cancel, FreeLibrary (the DLL goes away at
//                       once), load it again and poll again; after it: FreeLibrary while polling
// The FreeLibrary modes return 0 when their checks pass. Returns 2 without signalling when the
// polling could not be brought up.
#include "kvrstatusback.h"
#include "wintest.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

using wintest::waitFor;

constexpr std::uint32_t kPublishedStatus = 0x154;  // the parent's block: 14 04 03 00, online
constexpr std::uint64_t kPollingWaitMs = 10000;
constexpr std::uint64_t kAfterUnloadWaitMs = 1000;
const wchar_t *const kDllName = L"KvrStatusBack.dll";

struct Api
{
    decltype(&BidiOpenMonPrinter) open = nullptr;
    decltype(&BidiGetStatus) getStatus = nullptr;
    decltype(&BidiSetCallBackFunction) setCallbacks = nullptr;
    decltype(&BidiCancelStatusBack) cancel = nullptr;
};

Api g_api;
std::atomic<int> g_statusCalls{0};
std::atomic<int> g_dataCalls{0};
std::atomic<bool> g_cancelInCallback{false};

void onStatus(std::uint32_t) { ++g_statusCalls; }

void onData(const std::uint8_t *, std::uint32_t, std::uint32_t)
{
    ++g_dataCalls;
    // The module allows a callback to cancel; the thread then ends after this call.
    if (g_cancelInCallback.exchange(false))
        g_api.cancel();
}

bool dllLoaded() { return GetModuleHandleW(kDllName) != nullptr; }

#ifdef KVR_CHILD_IMPORTS_DLL
HMODULE loadApi()
{
    g_api = {BidiOpenMonPrinter, BidiGetStatus, BidiSetCallBackFunction, BidiCancelStatusBack};
    return GetModuleHandleW(kDllName);
}
#else
template <typename Function>
bool resolve(HMODULE dll, const char *name, Function &f)
{
    f = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
    return CHECK(f != nullptr, std::string("GetProcAddress finds ") + name);
}

HMODULE loadApi()
{
    HMODULE dll = LoadLibraryW(kDllName);
    if (!CHECK(dll != nullptr, "LoadLibrary KvrStatusBack.dll"))
        return nullptr;
    const bool all = resolve(dll, "BidiOpenMonPrinter", g_api.open)
        && resolve(dll, "BidiGetStatus", g_api.getStatus)
        && resolve(dll, "BidiSetCallBackFunction", g_api.setCallbacks)
        && resolve(dll, "BidiCancelStatusBack", g_api.cancel);
    return all ? dll : nullptr;
}
#endif

// Opens the queue, sets both callbacks and waits until the polling thread has called them.
bool startPolling(const std::string &queue)
{
    g_statusCalls = 0;
    g_dataCalls = 0;
    const int32_t opened = g_api.open(queue.c_str());
    if (!CHECK(opened == 1, "BidiOpenMonPrinter gives " + std::to_string(opened)))
        return false;
    CHECK_EQ(g_api.getStatus(), int32_t(kPublishedStatus), "BidiGetStatus reads the parent's block");
    const int32_t set = g_api.setCallbacks(onStatus, onData);
    if (!CHECK(set == 1, "BidiSetCallBackFunction gives " + std::to_string(set)))
        return false;
    return CHECK(waitFor([] { return g_statusCalls >= 1 && g_dataCalls >= 3; }, kPollingWaitMs),
                 "the polling thread calls back (status " + std::to_string(g_statusCalls) + ", data "
                     + std::to_string(g_dataCalls) + " calls)");
}

// The part of "reload" before the event: the DLL unloads at once after a cancel, and a new load
// starts from a fresh state.
bool unloadAndLoadAgain(HMODULE &dll, const std::string &queue)
{
    CHECK_EQ(g_api.cancel(), 1, "BidiCancelStatusBack");
    CHECK(FreeLibrary(dll) != FALSE, "FreeLibrary after cancelling");
    dll = nullptr;
    if (!CHECK(!dllLoaded(), "the DLL is unloaded at once: the cancel waited for its thread"))
        return false;
    dll = loadApi();
    if (!dll)
        return false;
    CHECK_EQ(g_api.getStatus(), 1024, "a new load has no printer open");
    return startPolling(queue);
}

bool signal(const char *eventName)
{
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    if (!CHECK(event != nullptr, std::string("the parent's event ") + eventName + " opens"))
        return false;
    SetEvent(event);
    CloseHandle(event);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::printf("usage: %s MODE QUEUE EVENT\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string queue = argv[2];
    HMODULE dll = loadApi();
    if (!dll || !startPolling(queue))
        return 2;
    if (mode == "reload" && !unloadAndLoadAgain(dll, queue))
        return 2;
    if (wintest::failedCount() != 0 || !signal(argv[3]))
        return 2;

    if (mode == "return")
        return 7;
    if (mode == "exitprocess")
        ExitProcess(9);

    if (mode == "freelibrary" || mode == "reload") {
        CHECK(FreeLibrary(dll) != FALSE, "FreeLibrary while polling");
        CHECK(dllLoaded(), "the polling thread keeps the DLL loaded");
        const int before = g_dataCalls;
        CHECK(waitFor([before] { return g_dataCalls >= before + 3; }, kAfterUnloadWaitMs),
              "the polling goes on after FreeLibrary");
    } else if (mode == "freelibrary-cancel") {
        CHECK(FreeLibrary(dll) != FALSE, "FreeLibrary while polling");
        g_cancelInCallback = true;
        CHECK(waitFor([] { return !dllLoaded(); }, kAfterUnloadWaitMs),
              "the DLL is unloaded once its polling thread has ended");
        CHECK(!g_cancelInCallback, "the data callback cancelled");
    } else {
        std::printf("unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("child, %s: ", mode.c_str());
    return wintest::summary();
}
