#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace tolvin::bench {

// Adds the median, 99th percentile and worst of per-event latencies (microseconds) to the
// benchmark's counters. Sorts `micros`.
void reportLatencies(benchmark::State& state, std::vector<double>& micros);

} // namespace tolvin::bench
