// Costs of the send-side estimators per transport-wide feedback report and
// per packet, and of a peer's largest reports. Goal: well under 100 us per
// 100-packet report (20 reports a second).
#include <stdint.h>

#include <vector>

#include "benchmark/benchmark.h"
#include "modules/congestion_controller/vrtc_cc/bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/delay_based_bwe.h"
#include "modules/congestion_controller/vrtc_cc/loss_based_bwe.h"
#include "modules/congestion_controller/vrtc_cc/test/feedback_fuzz_target.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

const vrtc_cc_test::NoTrials kTrials;

// `count` packets sent 1 ms apart from `first_send_ms`, received 40 ms
// later with a slowly growing queue; every tenth lost when `lossy`.
TransportPacketsFeedback Report(int64_t first_send_ms, int64_t first_sequence, int count,
                                bool lossy) {
  TransportPacketsFeedback feedback;
  for (int i = 0; i < count; ++i) {
    PacketResult packet;
    packet.sent_packet.send_time = Timestamp::Millis(first_send_ms + i);
    packet.sent_packet.size = DataSize::Bytes(1200);
    packet.sent_packet.sequence_number = first_sequence + i;
    if (!lossy || i % 10 != 0)
      packet.receive_time = Timestamp::Millis(first_send_ms + i + 40 + i / 20);
    feedback.packet_feedbacks.push_back(packet);
  }
  feedback.feedback_time = Timestamp::Millis(first_send_ms + count + 60);
  return feedback;
}

void BM_DelayBasedBwePer100PacketReport(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  DelayBasedBwe bwe(&kTrials, nullptr, nullptr);
  int64_t send_ms = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    const TransportPacketsFeedback feedback = Report(send_ms, 1, 100, false);
    send_ms += 100;
    state.ResumeTiming();
    benchmark::DoNotOptimize(bwe.IncomingPacketFeedbackVector(
        feedback, DataRate::BitsPerSec(800000), absl::nullopt, absl::nullopt, false));
  }
}
BENCHMARK(BM_DelayBasedBwePer100PacketReport);

void BM_LossBasedBwePer100PacketReport(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock;
  LossBasedBwe bwe(&kTrials, nullptr, LossBasedBweSettings(), &clock);
  int64_t send_ms = 100000;
  int64_t sequence = 1;
  for (auto _ : state) {
    state.PauseTiming();
    // One report every 300 ms so that every report takes a sample.
    const TransportPacketsFeedback feedback = Report(send_ms, sequence, 100, true);
    send_ms += 300;
    sequence += 100;
    clock.SetMs(send_ms);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        bwe.Update(feedback, TimeDelta::Zero(), DataRate::BitsPerSec(800000), absl::nullopt));
  }
}
BENCHMARK(BM_LossBasedBwePer100PacketReport);

void BM_ThroughputEstimatorPerPacket(benchmark::State& state) {
  BitrateEstimator estimator(&kTrials);
  int64_t now_us = 100000000;
  for (auto _ : state) {
    now_us += 1300;
    estimator.Update(Timestamp::Micros(now_us), DataSize::Bytes(1200), false);
    benchmark::DoNotOptimize(estimator.bitrate());
  }
}
BENCHMARK(BM_ThroughputEstimatorPerPacket);

// The largest report a peer can send (a feedback message names at most
// 65535 packets), all the estimators together, per report.
void BM_AllEstimatorsOnAdversarialInput(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::vector<uint8_t> data;
  // Reports of 63 probe packets each, lost and received in turn, with
  // extreme receive times.
  for (int report = 0; report < 1000; ++report) {
    data.push_back(63);
    for (int i = 0; i < 63; ++i) {
      data.push_back(static_cast<uint8_t>((i % 2 ? 0x80 : 0x00) | 0x01));
      data.push_back(0);
      data.push_back(0xff);
      for (int b = 0; b < 4; ++b)
        data.push_back(static_cast<uint8_t>(i * 37 + b * 91));
    }
    data.push_back(0);
  }
  for (auto _ : state)
    vrtc_cc_test::RunFeedbackFuzzInput(data.data(), data.size());
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AllEstimatorsOnAdversarialInput)->Unit(benchmark::kMillisecond);

void BM_LossBasedBweLargestReport(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock;
  LossBasedBwe bwe(&kTrials, nullptr, LossBasedBweSettings(), &clock);
  int64_t send_ms = 100000;
  int64_t sequence = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const TransportPacketsFeedback feedback = Report(send_ms, sequence, 65535, true);
    send_ms += 300;
    sequence += 65535;
    clock.SetMs(send_ms);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        bwe.Update(feedback, TimeDelta::Zero(), DataRate::BitsPerSec(800000), absl::nullopt));
  }
}
BENCHMARK(BM_LossBasedBweLargestReport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrtc
