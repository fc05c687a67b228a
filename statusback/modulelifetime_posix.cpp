// Library lifetime on Linux: the polling threads are ordinary std::threads, and since they still
// run while static destructors do (at exit() and at dlclose), they are stopped and joined then.
#include "modulelifetime.h"

#include <thread>

namespace kvr {

struct LibraryThread::Native
{
    std::thread thread;
};

LibraryThread::~LibraryThread()
{
    detach();
}

bool LibraryThread::start(Body body, void *context)
{
    try {
        m_native = new Native{std::thread(body, context)};
        return true;
    } catch (...) {
        return false;
    }
}

void LibraryThread::join()
{
    if (!m_native)
        return;
    m_native->thread.join();
    delete m_native;
    m_native = nullptr;
}

void LibraryThread::detach()
{
    if (!m_native)
        return;
    m_native->thread.detach();
    delete m_native;
    m_native = nullptr;
}

void stopPollingAtUnload(void (*stopAll)())
{
    // Destroyed with this library's statics: after main returns, or when the last dlclose
    // unloads it, and before its code is unmapped.
    struct AtUnload
    {
        void (*stop)();
        ~AtUnload() { stop(); }
    };
    static AtUnload atUnload{stopAll};
}

} // namespace kvr
