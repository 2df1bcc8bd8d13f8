/*
 * main() of the Google Benchmark binaries: runs the selected benchmarks
 * with the console reporter and exits non-zero when any case stopped with
 * an error (a set-up that failed, a request that went wrong) or when no
 * case ran at all, so that a broken benchmark cannot pass as a
 * measurement.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class FailCountingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &vecRuns) override
    {
        for (const Run &stRun : vecRuns) {
            m_u32Runs++;
            if (stRun.error_occurred) {
                m_u32Failed++;
                fprintf(stderr, "bench: %s failed: %s\n", stRun.benchmark_name().c_str(), stRun.error_message.c_str());
            }
        }
        ConsoleReporter::ReportRuns(vecRuns);
    }
    uint32_t m_u32Runs = 0;
    uint32_t m_u32Failed = 0;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    FailCountingReporter stReporter;
    const size_t ulRan = benchmark::RunSpecifiedBenchmarks(&stReporter);
    benchmark::Shutdown();
    if (ulRan == 0 || stReporter.m_u32Failed != 0) {
        fprintf(stderr, "bench: %u of %u runs failed, %zu benchmarks ran\n", stReporter.m_u32Failed,
                stReporter.m_u32Runs, ulRan);
        return 1;
    }
    return 0;
}
