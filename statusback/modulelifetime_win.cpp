// Library lifetime on Windows. Nothing may wait for a polling thread while the DLL is detached:
// that runs under the loader lock, which a thread needs in order to end (FreeLibrary would
// deadlock), and at process exit the threads have already been ended by the system (a wait would
// never return). Instead each polling thread holds a reference on the DLL and drops it with
// FreeLibraryAndExitThread, which frees the library and ends the thread without returning into
// code that may just have been unmapped.
#include "modulelifetime.h"

#include <windows.h>

#include <new>

namespace kvr {

struct LibraryThread::Native
{
    HANDLE thread;
};

namespace {

struct Start
{
    LibraryThread::Body body;
    void *context;
    HMODULE self;
};

DWORD WINAPI threadMain(void *parameter)
{
    const Start start = *static_cast<Start *>(parameter);
    delete static_cast<Start *>(parameter);
    start.body(start.context);
    FreeLibraryAndExitThread(start.self, 0);
}

} // namespace

LibraryThread::~LibraryThread()
{
    detach();
}

bool LibraryThread::start(Body body, void *context)
{
    // The reference is taken here, before the thread exists, not by the new thread: a caller
    // could return and call FreeLibrary before the new thread has run its first instruction.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(&threadMain)), &self))
        return false;
    Start *parameter = new (std::nothrow) Start{body, context, self};
    Native *native = new (std::nothrow) Native{nullptr};
    HANDLE thread = parameter && native ? CreateThread(nullptr, 0, threadMain, parameter, 0, nullptr)
                                        : nullptr;
    if (!thread) {
        delete parameter;
        delete native;
        FreeLibrary(self);  // the caller holds its own reference, so the library stays
        return false;
    }
    native->thread = thread;
    m_native = native;
    return true;
}

void LibraryThread::join()
{
    if (!m_native)
        return;
    WaitForSingleObject(m_native->thread, INFINITE);
    detach();
}

void LibraryThread::detach()
{
    if (!m_native)
        return;
    CloseHandle(m_native->thread);
    delete m_native;
    m_native = nullptr;
}

void stopPollingAtUnload(void (*)())
{
}

} // namespace kvr
