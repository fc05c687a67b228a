// How the status module's polling threads relate to the loaded library: a thread keeps the
// library's code in memory while it runs, and the threads still running when the library is
// unloaded or the process exits are stopped where that can be done safely.
#ifndef KVR_MODULELIFETIME_H
#define KVR_MODULELIFETIME_H

namespace kvr {

// A thread that holds the library loaded from before it starts until its very last instruction,
// so that unloading the library meanwhile never unmaps code the thread is running.
class LibraryThread
{
public:
    using Body = void (*)(void *context);

    LibraryThread() = default;
    ~LibraryThread();  // lets a thread that was neither joined nor detached run on
    LibraryThread(const LibraryThread &) = delete;
    LibraryThread &operator=(const LibraryThread &) = delete;

    // Runs body(context) on a new thread. False when no thread could be started.
    bool start(Body body, void *context);
    // Waits until the thread has ended.
    void join();
    void detach();

private:
    struct Native;
    Native *m_native = nullptr;
};

// Has stopAll run once when the library is unloaded or the process exits, where the polling
// threads still run at that moment and can be waited for (dlclose and exit() on Linux). Does
// nothing on Windows: there a FreeLibrary never unloads the library under a running polling
// thread, and at process exit the threads have been ended before the library is detached.
void stopPollingAtUnload(void (*stopAll)());

} // namespace kvr

#endif
