// The call's per-packet cost: RTP delivery among 20 video receive streams
// (the streams' own work left out) and RTCP fan-out to 20 streams.
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "call/test/call_test_fakes.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The streams use SSRCs 1000 to 1019.
constexpr int kDeliveryStreams = 20;

class TwentyStreams {
 public:
  // Logging is silenced so log output does not enter the timings. The harness member is built
  // before this body runs, with event logging turned off through Quiet().
  TwentyStreams() : harness(Quiet()) {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    for (uint32_t i = 0; i < kDeliveryStreams; ++i) {
      streams_.push_back(harness.call()->CreateVideoReceiveStream(
          call_test::CallHarness::VideoReceiveConfig(1000 + i)));
      harness.video_receive_streams.back()->record = false;
    }
  }
  // The streams are destroyed here, before the harness member itself, which members outlive the
  // destructor body.
  ~TwentyStreams() {
    for (VideoReceiveStream* stream : streams_) harness.call()->DestroyVideoReceiveStream(stream);
  }
  call_test::CallHarness harness;

 private:
  static call_test::CallHarness::Options Quiet() {
    call_test::CallHarness::Options options;
    options.log_events = false;
    return options;
  }

  std::vector<VideoReceiveStream*> streams_;
};

void BM_DeliverRtpAmong20Streams(benchmark::State& state) {
  TwentyStreams call;
  std::vector<rtc::CopyOnWriteBuffer> packets;
  // One packet per SSRC, sent round-robin so every stream's lookup is exercised.
  for (uint32_t i = 0; i < kDeliveryStreams; ++i) packets.push_back(call_test::RtpBytes(1000 + i, 1, 1000));
  size_t next = 0;
  for (auto _ : state) {
    const PacketReceiver::DeliveryStatus status = call.harness.call()->DeliverPacket(
        MediaType::VIDEO, packets[next], 1000000);
    benchmark::DoNotOptimize(status);
    next = (next + 1) % packets.size();
  }
}
BENCHMARK(BM_DeliverRtpAmong20Streams);

void BM_DeliverRtcpTo20Streams(benchmark::State& state) {
  TwentyStreams call;
  const rtc::CopyOnWriteBuffer report = call_test::RtcpReceiverReport(77);
  for (auto _ : state) {
    const PacketReceiver::DeliveryStatus status =
        call.harness.call()->DeliverPacket(MediaType::VIDEO, report, -1);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_DeliverRtcpTo20Streams);

}  // namespace
}  // namespace vrtc
