/*
 * Turns recorded latencies into benchmark counters and drives Google Benchmark from its
 * initialisation to its shutdown.
 */
#include "BenchSupport.h"

#include <algorithm>

namespace tolvin::bench {

void reportLatencies(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 200 samples the index is 198, the second largest value; with 30 it is 29, the maximum
    // itself.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

int runBenchmarks(int* argc, char** argv)
{
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tolvin::bench
