// Runs the registered benchmarks and turns their correctness checks into the exit status: a
// benchmark that ends with SkipWithError (bytes missing at the far end, no PDF page, a frame that
// no longer parses) fails the program, as does a filter that selects nothing. Google Benchmark
// itself only notes such errors in its output and still exits with 0.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace BenchCheck {

class FailureCountingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &reports) override
    {
        for (const Run &run : reports) {
            if (run.error_occurred) {
                ++failures;
                std::fprintf(stderr, "benchmark check failed: %s: %s\n", run.benchmark_name().c_str(),
                             run.error_message.c_str());
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }
    int failures = 0;
};

inline int runChecked(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    FailureCountingReporter reporter;
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (ran == 0) {
        std::fprintf(stderr, "no benchmark matched the filter\n");
        return 1;
    }
    return reporter.failures == 0 ? 0 : 1;
}

} // namespace BenchCheck
