// Costs of the engine's NACK tracker with a full list of 500 entries: the
// per-packet updates, the list query, and the cost a peer can force with
// sequence numbers that jump by almost half the range at every packet.
#include <memory>

#include "benchmark/benchmark.h"
#include "modules/audio_coding/neteq/nack_tracker.h"

namespace vrtc {
namespace ovelo {
namespace {

// Every tenth packet received, so the list holds 500 missing numbers.
std::unique_ptr<NackTracker> TrackerWithFullList(uint16_t* seq, uint32_t* ts) {
  auto nack = std::make_unique<NackTracker>();
  nack->UpdateSampleRate(48000);
  for (int i = 0; i < 60; ++i) {
    nack->UpdateLastReceivedPacket(*seq, *ts);
    *seq = static_cast<uint16_t>(*seq + 10);
    *ts += 10 * 960;
  }
  return nack;
}

void BM_OveloNackTrackerUpdateWith500(benchmark::State& state) {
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
  state.counters["entries"] = static_cast<double>(nack->Entries().size());
}
BENCHMARK(BM_OveloNackTrackerUpdateWith500);

void BM_OveloNackTrackerGetNackListWith500(benchmark::State& state) {
  uint16_t seq = 0;
  uint32_t ts = 0;
  auto nack = TrackerWithFullList(&seq, &ts);
  for (auto _ : state) benchmark::DoNotOptimize(nack->GetNackList(100));
  state.counters["entries"] = static_cast<double>(nack->Entries().size());
}
BENCHMARK(BM_OveloNackTrackerGetNackListWith500);

// Each packet is a gap of 32766 numbers, of which at most 500 are kept.
void BM_OveloNackTrackerHalfRangeJumps(benchmark::State& state) {
  NackTracker nack;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    nack.UpdateLastReceivedPacket(seq, ts);
    seq = static_cast<uint16_t>(seq + 32767);
    ts += 32767u * 960;
  }
  state.counters["entries"] = static_cast<double>(nack.Entries().size());
}
BENCHMARK(BM_OveloNackTrackerHalfRangeJumps);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
