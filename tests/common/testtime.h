// Time bounds of the tests, scaled for the machine they run on. A bound that says "this must
// happen within N ms" is written as TestTime::scaled(N): on a small or busy machine it stretches
// by one factor, so the suite measures the agent and not the scheduler. Lower bounds (a timer
// must not fire early) are never scaled.
//
//   VDS_TEST_TIME_FACTOR=3 ctest ...      every upper bound three times as long
//
// Without the variable the factor is 1 where the process may use four CPUs or more, and 2 on
// fewer (a 2-core CI machine, or a run pinned with taskset).
#pragma once

#include <QString>
#include <QtGlobal>

#include <cmath>
#include <sched.h>

namespace TestTime {

inline double defaultScale()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1.0;
    return CPU_COUNT(&set) >= 4 ? 1.0 : 2.0;
}

inline double scale()
{
    static const double factor = [] {
        bool ok = false;
        const double fromEnvironment = qEnvironmentVariable("VDS_TEST_TIME_FACTOR").toDouble(&ok);
        if (ok && fromEnvironment > 0 && std::isfinite(fromEnvironment))
            return fromEnvironment;
        return defaultScale();
    }();
    return factor;
}

// An upper time bound in milliseconds, stretched by the factor.
inline int scaled(int ms)
{
    return int(std::lround(ms * scale()));
}

inline qint64 scaled(qint64 ms)
{
    return qint64(std::llround(double(ms) * scale()));
}

} // namespace TestTime
