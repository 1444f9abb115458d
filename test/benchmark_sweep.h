// Size sweeps for benchmarks that CTest also runs as a smoke run.
//
// Benchmarks run two ways: by hand in an optimised build, where the figures
// come from, and once briefly by CTest (in CI under the sanitizers) so that
// they keep building and running. A benchmark whose point is a sweep over
// sizes (minutes of simulated traffic, tens of thousands of hostile frames)
// shows a flat or bounded cost only at its large sizes, which take minutes
// when instrumented; CTest sets NORVANE_BENCHMARK_SMOKE, and the smoke run
// keeps the sizes up to a limit.
//
//   BENCHMARK(BM_InsertAfterMinutes)->Apply([](benchmark::internal::Benchmark* b) {
//     test::AddSweepArgs(b, {1, 5, 30}, /*smoke_limit=*/5);
//   });
//   // Sizes crossed with kinds, as ArgsProduct({{1000, 30000}, {0, 1, 2}}):
//   test::AddSweepArgs(b, {1000, 30000}, /*smoke_limit=*/1000, {0, 1, 2});

#ifndef TEST_BENCHMARK_SWEEP_H_
#define TEST_BENCHMARK_SWEEP_H_

#include "benchmark/benchmark.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace test {

inline bool IsBenchmarkSmokeRun() {
  const char* value = std::getenv("NORVANE_BENCHMARK_SMOKE");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Registers each of `sizes` (crossed with `kinds` when given), leaving out
// the sizes above `smoke_limit` in a smoke run.
inline void AddSweepArgs(benchmark::internal::Benchmark* benchmark,
                         std::initializer_list<int64_t> sizes, int64_t smoke_limit,
                         std::initializer_list<int64_t> kinds = {}) {
  const bool smoke = IsBenchmarkSmokeRun();
  for (int64_t size : sizes) {
    if (smoke && size > smoke_limit) continue;
    if (kinds.size() == 0) {
      benchmark->Arg(size);
      continue;
    }
    for (int64_t kind : kinds) benchmark->Args({size, kind});
  }
}

// In a smoke run, one run of `iterations` iterations rather than the runs of
// growing length the library makes to fill its minimum time: a benchmark
// whose set-up outside the timed loop (a warm-up, a pre-roll, a fixture)
// costs far more than its iterations would redo that set-up for every run.
// The figures of a run by hand are unchanged.
inline void SetSmokeIterations(benchmark::internal::Benchmark* benchmark, int64_t iterations) {
  if (IsBenchmarkSmokeRun()) benchmark->Iterations(iterations);
}

}  // namespace test

#endif  // TEST_BENCHMARK_SWEEP_H_
