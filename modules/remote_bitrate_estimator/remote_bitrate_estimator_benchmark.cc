// Per-packet cost of receive-side congestion control: the delay-based core
// (grouping, Kalman filter, detector), the absolute-send-time estimator's
// IncomingPacket, the feedback proxy's IncomingPacket, one periodic feedback
// of 100 packets, and the worst a peer can ask of the proxy: a feedback
// request over the full 32,768-number window. The budget: 5,000 packets/s
// within 1 % of a core is 2 us a packet.
#include <stdint.h>

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/remote_bitrate_estimator/inter_arrival.h"
#include "modules/remote_bitrate_estimator/overuse_detector.h"
#include "modules/remote_bitrate_estimator/overuse_estimator.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"
#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"
#include "modules/remote_bitrate_estimator/test/recording_observers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

class DroppingFeedbackSender : public TransportFeedbackSenderInterface {
 public:
  bool SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) override {
    sent += packets.size();
    return true;
  }
  size_t sent = 0;
};

class NullObserver : public RemoteBitrateObserver, public ReceiveSideBweObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>&, uint32_t) override {}
};

// Three packets per 33 ms frame, as video at about 1 Mbps.
void BM_DelayCorePerPacket(benchmark::State& state) {
  const pacing_test::FixedTrials trials{};
  InterArrival inter_arrival(450, 1.0 / 90, true);
  OveruseEstimator estimator{OverUseDetectorOptions()};
  OveruseDetector detector(&trials);
  int64_t packet = 0;
  for (auto _ : state) {
    const int64_t frame = packet / 3;
    const int64_t arrival_ms = 1000 + frame * 33 + packet % 3 + (frame % 7);
    uint32_t ts_delta = 0;
    int64_t t_delta = 0;
    int size_delta = 0;
    if (inter_arrival.ComputeDeltas(static_cast<uint32_t>(frame * 2970), arrival_ms, arrival_ms, 1200,
                                    &ts_delta, &t_delta, &size_delta)) {
      const double ts_delta_ms = ts_delta / 90.0;
      estimator.Update(t_delta, ts_delta_ms, size_delta, detector.State(), arrival_ms);
      detector.Detect(estimator.offset(), ts_delta_ms, estimator.num_of_deltas(), arrival_ms);
    }
    ++packet;
  }
  benchmark::DoNotOptimize(detector.State());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DelayCorePerPacket);

void BM_AbsSendTimeIncomingPacket(benchmark::State& state) {
  const pacing_test::FixedTrials trials{};
  rtp_test::SimulatedClock clock(1000000);
  NullObserver observer;
  RemoteBitrateEstimatorAbsSendTime estimator(&observer, &observer, &clock, &trials);
  ParsedRtpHeader header;
  header.ssrc = 1;
  header.extension.has_absolute_send_time = true;
  int64_t packet = 0;
  for (auto _ : state) {
    const int64_t send_ms = packet / 3 * 33 + packet % 3;
    header.extension.absolute_send_time = bwe_test::AbsSendTime(send_ms);
    clock.AdvanceMs(packet % 3 == 0 ? 33 - 2 : 1);
    estimator.IncomingPacket(clock.NowMs(), 1200, header);
    ++packet;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AbsSendTimeIncomingPacket);

// The proxy with its Process every 100 ms (500 packets at 5,000 packets/s).
void BM_ProxyIncomingPacket(benchmark::State& state) {
  const pacing_test::FixedTrials trials{};
  rtp_test::SimulatedClock clock(1000000);
  DroppingFeedbackSender sender;
  RemoteEstimatorProxy proxy(&clock, &sender, &trials);
  ParsedRtpHeader header;
  header.ssrc = 1;
  header.extension.has_transport_sequence_number = true;
  uint16_t seq = 0;
  int64_t arrival_us = 1000000000;
  for (auto _ : state) {
    header.extension.transport_sequence_number = seq++;
    arrival_us += 200;
    proxy.IncomingPacket(arrival_us / 1000, 1200, header);
    if (seq % 500 == 0) proxy.Process();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProxyIncomingPacket);

// One periodic feedback of 100 packets: building and sending it.
void BM_Feedback100Packets(benchmark::State& state) {
  const pacing_test::FixedTrials trials{};
  rtp_test::SimulatedClock clock(1000000);
  DroppingFeedbackSender sender;
  RemoteEstimatorProxy proxy(&clock, &sender, &trials);
  ParsedRtpHeader header;
  header.ssrc = 1;
  header.extension.has_transport_sequence_number = true;
  uint16_t seq = 0;
  int64_t arrival_ms = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) {
      header.extension.transport_sequence_number = seq++;
      proxy.IncomingPacket(arrival_ms++, 1200, header);
    }
    state.ResumeTiming();
    proxy.Process();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Feedback100Packets);

// A peer's request for the whole window: 32,768 numbers, every other one
// received, answered in packets of at most 1,200 bytes. Cost per request.
void BM_AdversarialFeedbackRequest(benchmark::State& state) {
  const pacing_test::FixedTrials trials{};
  rtp_test::SimulatedClock clock(1000000);
  DroppingFeedbackSender sender;
  RemoteEstimatorProxy proxy(&clock, &sender, &trials);
  proxy.SetSendPeriodicFeedback(false);
  ParsedRtpHeader header;
  header.ssrc = 1;
  header.extension.has_transport_sequence_number = true;
  uint16_t seq = 0;
  int64_t arrival_ms = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    // Requests erase what they reported: refill the window.
    for (int i = 0; i < 16383; ++i) {
      header.extension.transport_sequence_number = seq;
      seq += 2;
      proxy.IncomingPacket(arrival_ms++, 1200, header);
    }
    header.extension.transport_sequence_number = seq;
    seq += 2;
    header.extension.feedback_request = FeedbackRequest{true, 32767};
    state.ResumeTiming();
    proxy.IncomingPacket(arrival_ms++, 1200, header);
    header.extension.feedback_request = absl::nullopt;
  }
  state.counters["feedback_packets"] =
      benchmark::Counter(static_cast<double>(sender.sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AdversarialFeedbackRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vrtc
