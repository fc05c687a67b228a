// A small test harness for the Windows test programs, which run under wine without Qt:
// named checks, a summary line "N passed, N failed" and a non-zero exit code on failure.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace wintest {

inline int &passedCount() { static int n = 0; return n; }
inline int &failedCount() { static int n = 0; return n; }

inline bool check(bool ok, const std::string &what, const char *file, int line)
{
    if (ok) {
        ++passedCount();
    } else {
        ++failedCount();
        std::printf("FAIL %s (%s:%d)\n", what.c_str(), file, line);
        std::fflush(stdout);
    }
    return ok;
}

inline std::string hex(std::uint64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

inline int summary()
{
    std::printf("%d passed, %d failed\n", passedCount(), failedCount());
    std::fflush(stdout);
    return failedCount() == 0 ? 0 : 1;
}

// Milliseconds from a monotonic clock.
inline std::uint64_t nowMs() { return GetTickCount64(); }

// Polls `done` every 10 ms until it holds or timeoutMs has passed.
template <typename Pred>
bool waitFor(Pred done, std::uint64_t timeoutMs)
{
    const std::uint64_t end = nowMs() + timeoutMs;
    while (!done()) {
        if (nowMs() >= end)
            return done();
        Sleep(10);
    }
    return true;
}

// The program's own folder as a Windows path, with a trailing backslash.
inline std::wstring programFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// The environment variable's value, or the empty string.
inline std::string env(const char *name)
{
    char buf[1024];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

} // namespace wintest

#define CHECK(cond, what) ::wintest::check((cond), (what), __FILE__, __LINE__)
#define CHECK_EQ(actual, expected, what)                                                         \
    do {                                                                                         \
        const auto a_ = (actual);                                                                \
        const auto e_ = (expected);                                                              \
        ::wintest::check(a_ == e_,                                                               \
                         std::string(what) + ": got " + ::wintest::hex(std::uint64_t(a_))        \
                             + ", expected " + ::wintest::hex(std::uint64_t(e_)),                \
                         __FILE__, __LINE__);                                                    \
    } while (0)
