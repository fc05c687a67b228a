// The status module: one printer per process, read on demand or watched by a polling thread
// that reports status changes and the block's data areas through callbacks.
#include "kvrstatusback.h"

#include "ansiname.h"
#include "modulelifetime.h"
#include "sharedblock.h"
#include "spooler.h"
#include "statusblock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRetrySleep = 100ms;   // between attempts to open a missing block
constexpr auto kPollSleep = 25ms;     // between cycles of the polling thread
constexpr auto kCancelWait = 1000ms;  // longest wait for the polling thread to notice a cancel
constexpr std::size_t kNameBytes = 255;
constexpr uint32_t kInitialRetries = kvr::kRetriesSerialPort;

struct Poller
{
    kvr::LibraryThread thread;
    uint64_t generation = 0;
    bool finished = false;
};

// Process-wide state. Every field is guarded by `mutex`; no lock is held while reading the
// block, talking to the spooler or calling back. Only cancelling, closing and replacing the
// callbacks stop the polling threads, and where the platform allows it the library's unload.
struct Module
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string printerName;  // kept after closing
    bool open = false;
    BidiStatusCallback statusCallback = nullptr;
    BidiDataCallback dataCallback = nullptr;
    // Bumped whenever callbacks are cleared or replaced: a polling thread of an older
    // generation stops at its next check and never calls back again.
    uint64_t generation = 0;
    int callbacksRunning = 0;
    std::list<Poller> pollers;
    uint32_t retryCount = kInitialRetries;
};

thread_local Poller *t_poller = nullptr;

void stopAllPolling();

// Never destroyed: a polling thread may still use the state while the library is unloaded or
// the process ends, and its destruction must not have to wait for one.
Module &module()
{
    static Module *const instance = [] {
        Module *m = new Module;
        kvr::stopPollingAtUnload(stopAllPolling);
        return m;
    }();
    return *instance;
}

// Joins the threads that have ended. Called with the lock held.
void reapPollers(Module &m)
{
    for (auto it = m.pollers.begin(); it != m.pollers.end();) {
        if (it->finished && &*it != t_poller) {
            it->thread.join();
            it = m.pollers.erase(it);
        } else {
            ++it;
        }
    }
}

// Closes the printer and ends every polling thread but the calling one, without a time limit.
void stopAllPolling()
{
    Module &m = module();
    std::unique_lock<std::mutex> lock(m.mutex);
    m.open = false;
    m.statusCallback = nullptr;
    m.dataCallback = nullptr;
    ++m.generation;
    // A thread inside a read finishes it (at most the retry bound) and then ends by itself.
    m.changed.wait(lock, [&m] {
        return std::all_of(m.pollers.begin(), m.pollers.end(),
                           [](const Poller &p) { return p.finished || &p == t_poller; });
    });
    for (Poller &p : m.pollers) {
        if (&p == t_poller)
            p.thread.detach();
        else
            p.thread.join();
    }
    m.pollers.clear();
}

uint32_t retryCount()
{
    Module &m = module();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.retryCount;
}

void prepareQueue(const std::string &printerName)
{
    const uint32_t retries = kvr::prepareQueue(printerName);
    if (retries == 0)
        return;
    Module &m = module();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.retryCount = retries;
}

std::string currentName()
{
    Module &m = module();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.printerName;
}

bool readBlock(uint8_t *block)
{
    Module &m = module();
    const std::string name = currentName();
    // The queue is prepared on every read, also while closed.
    prepareQueue(name);
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (!m.open)
            return false;
    }
    const std::string mappingName = kvr::blockName(name);
    kvr::SharedBlock shared;
    bool opened = shared.open(mappingName);
    const uint32_t retries = retryCount();
    for (uint32_t i = 0; !opened && i < retries; ++i) {
        opened = shared.open(mappingName);
        if (!opened)
            std::this_thread::sleep_for(kRetrySleep);
    }
    return opened && shared.copyTo(block);
}

uint32_t readStatus()
{
    uint8_t block[kvr::kBlockSize];
    return readBlock(block) ? kvr::decodeStatus(block) : kvr::kStatusReadFailed;
}

// Runs a callback of the given generation unless it has been cancelled meanwhile.
template <typename Call>
bool callBack(uint64_t generation, Call call)
{
    Module &m = module();
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (generation != m.generation || !call.isSet(m))
            return false;
        call.take(m);
        ++m.callbacksRunning;
    }
    call.run();
    std::lock_guard<std::mutex> lock(m.mutex);
    --m.callbacksRunning;
    m.changed.notify_all();
    return true;
}

struct StatusCall
{
    uint32_t status;
    BidiStatusCallback callback = nullptr;
    bool isSet(const Module &m) const { return m.statusCallback != nullptr; }
    void take(const Module &m) { callback = m.statusCallback; }
    void run() const { callback(status); }
};

struct DataCall
{
    const uint8_t *data;
    uint32_t length;
    uint32_t area;
    BidiDataCallback callback = nullptr;
    bool isSet(const Module &m) const { return m.dataCallback != nullptr; }
    void take(const Module &m) { callback = m.dataCallback; }
    void run() const { callback(data, length, area); }
};

bool keepPolling(uint64_t generation)
{
    Module &m = module();
    std::lock_guard<std::mutex> lock(m.mutex);
    return generation == m.generation && m.statusCallback && m.open;
}

void poll(uint64_t generation)
{
    prepareQueue(currentName());
    uint32_t last = readStatus();
    if (last != 0 && last != kvr::kStatusReadFailed)
        callBack(generation, StatusCall{last});

    uint8_t block[kvr::kBlockSize];
    while (keepPolling(generation)) {
        if (!readBlock(block)) {
            std::this_thread::sleep_for(kPollSleep);
            continue;
        }
        const uint32_t status = kvr::decodeStatus(block);
        if (status != last && callBack(generation, StatusCall{status}))
            last = status;
        for (int area = 1; area <= kvr::kAreaCount; ++area) {
            const uint32_t length = kvr::areaLength(block, area);
            if (length == 0)
                continue;
            const uint8_t *data = kvr::areaData(block, area);
            const std::vector<uint8_t> copy(data, data + length);
            callBack(generation, DataCall{copy.data(), length, uint32_t(area)});
        }
        std::this_thread::sleep_for(kPollSleep);
    }
}

void pollThread(void *context)
{
    Poller *self = static_cast<Poller *>(context);
    t_poller = self;
    try {
        poll(self->generation);
    } catch (...) {
        // Out of memory while copying a data area: the polling ends.
    }
    Module &m = module();
    std::lock_guard<std::mutex> lock(m.mutex);
    self->finished = true;
    m.changed.notify_all();
}

// Clears both callbacks. When they were set, waits until no callback runs any more and, for at
// most kCancelWait, until the polling threads have ended.
void cancelCallbacks()
{
    Module &m = module();
    std::unique_lock<std::mutex> lock(m.mutex);
    const bool hadCallbacks = m.statusCallback || m.dataCallback;
    m.statusCallback = nullptr;
    m.dataCallback = nullptr;
    ++m.generation;
    // A callback that cancels runs on a polling thread: it must not wait for itself.
    if (!hadCallbacks || t_poller)
        return;
    m.changed.wait(lock, [&m] { return m.callbacksRunning == 0; });
    m.changed.wait_for(lock, kCancelWait, [&m] {
        return std::all_of(m.pollers.begin(), m.pollers.end(), [](const Poller &p) { return p.finished; });
    });
    reapPollers(m);
}

int32_t openWithName(const std::string &name, bool (*enumerate)())
{
    Module &m = module();
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.printerName = name;
    }
    if (!enumerate())
        return 0;
    std::lock_guard<std::mutex> lock(m.mutex);
    m.open = true;
    return 1;
}

} // namespace

namespace {

int32_t setCallbacks(BidiStatusCallback statusCallback, BidiDataCallback dataCallback)
{
    Module &m = module();
    bool hadCallbacks;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (!m.open)
            return 0;
        hadCallbacks = m.statusCallback || m.dataCallback;
    }
    if (hadCallbacks)
        cancelCallbacks();

    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.open)  // closed by another thread meanwhile
        return 0;
    reapPollers(m);
    m.statusCallback = statusCallback;
    m.dataCallback = dataCallback;
    const uint64_t generation = ++m.generation;
    try {
        auto it = m.pollers.emplace(m.pollers.end());
        it->generation = generation;
        if (!it->thread.start(pollThread, &*it))
            m.pollers.erase(it);
    } catch (...) {
        // No thread: the callbacks stay stored, as a caller that checks only the result expects.
    }
    return 1;
}

} // namespace

extern "C" {

int32_t BidiOpenMonPrinter(const char *printerName)
{
    try {
        return openWithName(kvr::cutAnsi(printerName ? printerName : "", kNameBytes),
                            kvr::enumerateLocalPrinters);
    } catch (...) {
        return 0;
    }
}

int32_t BidiOpenMonPrinterW(const KvrWChar *printerName)
{
    try {
        std::string name;
        if (!kvr::utf16ToAnsi(printerName, kNameBytes, name)) {
            // An unusable name monitors nothing: no earlier printer stays open under it.
            Module &m = module();
            std::lock_guard<std::mutex> lock(m.mutex);
            m.printerName.clear();
            m.open = false;
            return 0;
        }
        return openWithName(name, kvr::enumerateLocalPrintersW);
    } catch (...) {
        return 0;
    }
}

int32_t BidiCloseMonPrinter(void)
{
    try {
        cancelCallbacks();
        Module &m = module();
        std::lock_guard<std::mutex> lock(m.mutex);
        m.open = false;
    } catch (...) {
    }
    return 1;
}

int32_t BidiGetStatus(void)
{
    try {
        return int32_t(readStatus());
    } catch (...) {
        return int32_t(kvr::kStatusReadFailed);
    }
}


int32_t BidiSetCallBackFunction(BidiStatusCallback statusCallback, BidiDataCallback dataCallback)
{
    try {
        return setCallbacks(statusCallback, dataCallback);
    } catch (...) {
        return 0;
    }
}

int32_t BidiSetStatusBackFunction(BidiStatusCallback statusCallback)
{
    return BidiSetCallBackFunction(statusCallback, nullptr);
}

int32_t BidiCancelStatusBack(void)
{
    try {
        cancelCallbacks();
    } catch (...) {
    }
    return 1;
}

int32_t BidiCancelCallBackFunction(void)
{
    return BidiCancelStatusBack();
}

} // extern "C"
