// Per-packet costs of the jitter buffer's bookkeeping, and what a peer can
// make the NACK tracker cost with half-range sequence jumps.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_coding/neteq/cross_correlation.h"
#include "modules/audio_coding/neteq/delay_manager.h"
#include "modules/audio_coding/neteq/delay_peak_detector.h"
#include "modules/audio_coding/neteq/histogram.h"
#include "modules/audio_coding/neteq/nack_tracker.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace {

void BM_HistogramAddAndQuantile(benchmark::State& state) {
  vrtc::Histogram histogram(100, 32745, 2.0);
  histogram.Reset();
  int index = 0;
  for (auto _ : state) {
    histogram.Add(index);
    benchmark::DoNotOptimize(histogram.Quantile(998579896));
    index = (index + 7) % 23;
  }
}
BENCHMARK(BM_HistogramAddAndQuantile);

void BM_DelayManagerUpdate(benchmark::State& state) {
  vrtc::TickTimer tick_timer;
  vrtc::StatisticsCalculator stats;
  vrtc::DelayPeakDetector peaks(&tick_timer, false);
  auto manager = vrtc::DelayManager::Create(200, 0, true, &peaks, &tick_timer, &stats);
  manager->SetPacketAudioLength(20);
  std::mt19937 rng(1);
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    tick_timer.Increment(1 + rng() % 3);
    benchmark::DoNotOptimize(manager->Update(seq, ts, 48000));
    ++seq;
    ts += 960;
  }
}
BENCHMARK(BM_DelayManagerUpdate);

// A stream that loses nine packets in ten keeps about 450 entries (the
// limit is 500 numbers behind the newest).
std::unique_ptr<vrtc::NackTracker> TrackerWithFullList(uint16_t* seq, uint32_t* ts) {
  auto nack = vrtc::NackTracker::Create(2);
  for (int i = 0; i < 100; ++i) {
    nack->UpdateLastReceivedPacket(*seq, *ts);
    *seq = static_cast<uint16_t>(*seq + 10);
    *ts += 10 * 960;
  }
  return nack;
}

// One received packet and one decoding, as the jitter buffer reports them
// per packet.
void BM_NackTrackerUpdateWith500(benchmark::State& state) {
  uint16_t seq = 0;
  uint32_t ts = 0;
  auto nack = TrackerWithFullList(&seq, &ts);
  uint16_t decoded = static_cast<uint16_t>(seq - 600);
  for (auto _ : state) {
    nack->UpdateLastReceivedPacket(seq, ts);
    nack->UpdateLastDecodedPacket(decoded, static_cast<uint32_t>(decoded) * 960);
    seq = static_cast<uint16_t>(seq + 10);
    ts += 10 * 960;
    decoded = static_cast<uint16_t>(decoded + 10);
  }
  state.counters["entries"] = static_cast<double>(nack->size());
}
BENCHMARK(BM_NackTrackerUpdateWith500);

void BM_NackTrackerGetNackListWith500(benchmark::State& state) {
  uint16_t seq = 0;
  uint32_t ts = 0;
  auto nack = TrackerWithFullList(&seq, &ts);
  for (auto _ : state) benchmark::DoNotOptimize(nack->GetNackList(100));
  state.counters["entries"] = static_cast<double>(nack->size());
}
BENCHMARK(BM_NackTrackerGetNackListWith500);

// Sequence numbers that jump by just under half the range at every packet:
// each is a gap of 32766 numbers, of which at most 500 are kept.
void BM_NackTrackerHalfRangeJumps(benchmark::State& state) {
  auto nack = vrtc::NackTracker::Create(2);
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    nack->UpdateLastReceivedPacket(seq, ts);
    seq = static_cast<uint16_t>(seq + 32767);
    ts += 32767u * 960;
  }
  state.counters["entries"] = static_cast<double>(nack->size());
}
BENCHMARK(BM_NackTrackerHalfRangeJumps);

void BM_CrossCorrelationWithAutoShift(benchmark::State& state) {
  std::mt19937 rng(2);
  std::vector<int16_t> s1(60);
  std::vector<int16_t> s2(200);
  for (int16_t& s : s1) s = static_cast<int16_t>(rng());
  for (int16_t& s : s2) s = static_cast<int16_t>(rng());
  std::vector<int32_t> out(54);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vrtc::CrossCorrelationWithAutoShift(s1.data(), &s2[100], 60, 54, -1, out.data()));
  }
}
BENCHMARK(BM_CrossCorrelationWithAutoShift);

}  // namespace
