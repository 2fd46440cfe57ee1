#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace tolvin::bench {

// Adds the median, 99th percentile and worst of per-event latencies (microseconds) to the
// benchmark's counters. Sorts `micros`.
void reportLatencies(benchmark::State& state, std::vector<double>& micros);

// Runs the benchmarks the command line selects; the exit status for main (1 on an unknown
// argument). Call it once the application object is set up.
int runBenchmarks(int* argc, char** argv);

} // namespace tolvin::bench
