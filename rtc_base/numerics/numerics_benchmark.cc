/*
 * Google Benchmark timings for per-packet RateStatistics updates and for
 * HistogramPercentileCounter adds and percentile queries.
 */
#include <cstdint>

#include "benchmark/benchmark.h"
#include "rtc_base/numerics/histogram_percentile_counter.h"
#include "rtc_base/rate_statistics.h"

namespace {

// One packet: Update then Rate, as receive statistics do per packet.
void BM_RateStatisticsUpdateAndRate(benchmark::State& state) {
  vrtc::RateStatistics stats(1000, 8000.0f);
  int64_t now_ms = 0;
  for (auto _ : state) {
    stats.Update(1200, now_ms);
    benchmark::DoNotOptimize(stats.Rate(now_ms));
    // Time moves 1 ms per iteration, so every Update lands at a new time.
    now_ms += 1;
  }
}
BENCHMARK(BM_RateStatisticsUpdateAndRate);

void BM_PercentileCounterAddAndPercentile(benchmark::State& state) {
  rtc::HistogramPercentileCounter counter(1000);
  uint32_t value = 0;
  for (auto _ : state) {
    counter.Add(value % 1500);  // one third in the long tail
    value += 7;
    // value advances by 7, which is odd, so its low eight bits return to zero once every 256 adds.
    if ((value & 0xff) == 0)
      benchmark::DoNotOptimize(counter.GetPercentile(0.95f));
  }
}
BENCHMARK(BM_PercentileCounterAddAndPercentile);

void BM_PercentileCounterGetPercentile(benchmark::State& state) {
  rtc::HistogramPercentileCounter counter(1000);
  // Prefills 100000 samples, 67000 of them below 1000. The 95th percentile rank, 94999, therefore
  // lies in the map, and each query walks the whole array and then the map.
  for (uint32_t v = 0; v < 100000; ++v)
    counter.Add(v % 1500);
  for (auto _ : state)
    benchmark::DoNotOptimize(counter.GetPercentile(0.95f));
}
BENCHMARK(BM_PercentileCounterGetPercentile);

}  // namespace

