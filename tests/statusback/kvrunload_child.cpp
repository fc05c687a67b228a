// Child program of tst_kvrunload: loads the status module with dlopen, lets it poll a real
// shared status block, then unloads it (dlclose) or ends the process (exit) while it polls, and
// checks that the polling thread was stopped and joined first and never calls back afterwards.
//   kvrunload_child LIBRARY dlclose|exit QUEUE      prints "ok ..." / "FAIL ..." lines, exit 0 on success
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> g_dataCalls{0};
int g_failures = 0;
std::atomic<pid_t> g_pollerTid{0};  // the thread that calls back
std::string g_blockName;

void check(bool ok, const char *what)
{
    std::printf("%s %s\n", ok ? "ok" : "FAIL", what);
    if (!ok)
        ++g_failures;
}

bool pollerAlive()
{
    const std::string task = "/proc/self/task/" + std::to_string(g_pollerTid.load());
    return g_pollerTid != 0 && access(task.c_str(), F_OK) == 0;
}

void onStatus(uint32_t) {}
void onData(const uint8_t *, uint32_t, uint32_t)
{
    g_pollerTid = pid_t(syscall(SYS_gettid));
    ++g_dataCalls;
}

// Registered before the library is loaded, so it runs after the library's own exit handlers.
void afterLibraryExit()
{
    check(!pollerAlive(), "exit: the polling thread has ended once the library's handlers ran");
    const int before = g_dataCalls;
    usleep(200000);
    check(g_dataCalls == before, "exit: no callback after the library stopped polling");
    shm_unlink(g_blockName.c_str());
    std::fflush(stdout);
    _exit(g_failures ? 1 : 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const std::string mode = argv[2];
    g_blockName = std::string("/BIDI_") + argv[3];

    // A block with a data area, so every polling cycle calls back.
    const int fd = shm_open(g_blockName.c_str(), O_CREAT | O_RDWR, 0600);
    if (fd < 0 || ftruncate(fd, 332) != 0)
        return 3;
    auto *block = static_cast<uint8_t *>(mmap(nullptr, 332, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (block == MAP_FAILED)
        return 3;
    block[0] = 0x14;
    block[8] = 'x';
    block[320] = 1;

    if (mode == "exit")
        std::atexit(afterLibraryExit);
    void *library = dlopen(argv[1], RTLD_NOW);
    check(library != nullptr, "dlopen");
    if (!library)
        return 1;
    auto open = reinterpret_cast<int32_t (*)(const char *)>(dlsym(library, "BidiOpenMonPrinter"));
    auto setCallbacks = reinterpret_cast<int32_t (*)(void (*)(uint32_t), void (*)(const uint8_t *, uint32_t, uint32_t))>(
        dlsym(library, "BidiSetCallBackFunction"));
    check(open && open(argv[3]) == 1, "open the printer");
    check(setCallbacks && setCallbacks(onStatus, onData) == 1, "set the callbacks");
    for (int i = 0; i < 400 && g_dataCalls < 3; ++i)
        usleep(5000);
    check(g_dataCalls >= 3, "polling runs");
    check(pollerAlive() && g_pollerTid != pid_t(syscall(SYS_gettid)), "a polling thread calls back");

    if (mode == "exit")
        std::exit(3);  // afterLibraryExit decides the exit code

    check(dlclose(library) == 0, "dlclose");
    check(!pollerAlive(), "dlclose: the polling thread was joined before dlclose returned");
    const int before = g_dataCalls;
    usleep(200000);
    check(g_dataCalls == before, "dlclose: no callback after dlclose");
    shm_unlink(g_blockName.c_str());
    return g_failures ? 1 : 0;
}
