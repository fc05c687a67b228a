// System clock by default; an atomic function pointer so that the message handler, which runs
// on any thread, can read it without a lock.
#include "logclock.h"

#include <atomic>

namespace {

QDateTime systemNow()
{
    return QDateTime::currentDateTime();
}

std::atomic<LogClock::NowFunction> g_now{&systemNow};

} // namespace

QDateTime LogClock::now()
{
    return g_now.load(std::memory_order_acquire)();
}

void LogClock::setNowFunction(NowFunction function)
{
    g_now.store(function ? function : &systemNow, std::memory_order_release);
}
