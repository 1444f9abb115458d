// The loss tracker per transport-feedback batch (about 100 ms of a 50
// packet-per-second stream plus other streams' numbers), and the receiver
// report weighting against a flood of invented sources.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/internal/channel_send_observers.h"
#include "audio/transport_feedback_packet_loss_tracker.h"

namespace vrtc {
namespace {

void BM_TrackerPerFeedbackBatch(benchmark::State& state) {
  TransportFeedbackPacketLossTracker tracker(15000, 50, 40);
  std::mt19937 rng(3);
  uint16_t seq = 0;
  int64_t now_ms = 0;
  std::vector<PacketFeedback> batch(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (PacketFeedback& feedback : batch) {
      now_ms += 20;
      tracker.OnPacketAdded(seq, now_ms);
      feedback.sequence_number = seq++;
      feedback.arrival_time_ms = rng() % 10 == 0 ? -1 : now_ms + 30;
    }
    tracker.OnPacketFeedbackVector(batch);
    benchmark::DoNotOptimize(tracker.GetPacketLossRate());
    benchmark::DoNotOptimize(tracker.GetRecoverablePacketLossRate());
  }
}
BENCHMARK(BM_TrackerPerFeedbackBatch)->Arg(5)->Arg(50);

// The most blocks one RTCP packet of 1500 bytes can carry (each 24 bytes),
// all from different sources.
void BM_ReceiverReportLossFlood(benchmark::State& state) {
  voe::ReceiverReportLossRate loss;
  ReportBlockList blocks(62);
  uint32_t ssrc = 0;
  for (auto _ : state) {
    for (RTCPReportBlock& block : blocks) {
      block.source_ssrc = ssrc++;
      block.extended_highest_sequence_number += 7;
      block.fraction_lost = 9;
    }
    benchmark::DoNotOptimize(loss.OnReportBlocks(blocks));
  }
}
BENCHMARK(BM_ReceiverReportLossFlood);

}  // namespace
}  // namespace vrtc
