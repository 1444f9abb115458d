// Cost of turning one 30 KB delta frame into RTP packets (packetizing,
// extensions, statistics, enqueueing), with and without Reed-Solomon FEC.
// Reported per frame and per packet produced. A 30 fps, 2 Mbit/s layer sends
// about 8 KB frames, so 30 KB frames at 30 fps overstate its cost fourfold.
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rs_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Separate SSRCs for the media stream and the RS FEC stream; both are passed to the RS FEC sender
// below.
constexpr uint32_t kVideoSenderSsrc = 0x1111;
constexpr uint32_t kRsFecSsrc = 0x3333;
constexpr size_t kFrameSize = 30000;

// Counts enqueued packets instead of keeping them, so memory stays flat however many iterations
// run; each batch is destroyed when the by-value vector goes out of scope.
class CountingPacer : public RtpPacketSender {
 public:
  void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override {
    count += packets.size();
  }
  size_t count = 0;
};

void BM_SendVideoDeltaFrame(benchmark::State& state) {
  // Arg(0) and Arg(1) below give the two runs: 0 without Reed-Solomon FEC, 1 with it.
  const bool with_rs_fec = state.range(0) != 0;
  test::SimulatedClock clock(1000000);
  auto global = VexoGlobalConfig::CreateForTesting();
  rtp_test::RecordingTransport transport;
  CountingPacer pacer;
  RTPSender::Configuration config;
  config.clock = &clock;
  config.local_media_ssrc = kVideoSenderSsrc;
  config.outgoing_transport = &transport;
  config.paced_sender = &pacer;
  config.global_config = global.get();
  RTPSender rtp_sender(config);
  rtp_sender.RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 3);
  PlayoutDelayOracle oracle;
  RSfecSender::Settings settings;
  settings.optimize_level = 1;
  // Built in both runs but only wired into the video sender when with_rs_fec is set, so setup is
  // identical and only the send path differs.
  RSfecSender rs_fec(118, kRsFecSsrc, kVideoSenderSsrc, "", "", std::vector<RtpExtension>{},
                     absl::Span<const RtpExtensionSize>(), nullptr, &clock, settings);
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock;
  video_config.rtp_sender = &rtp_sender;
  video_config.playout_delay_oracle = &oracle;
  video_config.global_config = global.get();
  if (with_rs_fec) video_config.rs_fec_sender = &rs_fec;
  RTPSenderVideo video(video_config);
  FecProtectionParams params;
  params.fec_rate = 51;  // 20 %
  // The same parameters for delta and key frames, so the frame type does not change the
  // protection.
  video.SetFecParameters(params, params);

  std::vector<uint8_t> payload(kFrameSize);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  RTPVideoHeader header;
  header.frame_type = VideoFrameType::kVideoFrameDelta;
  header.video_timing.flags = 0xFF;
  uint32_t timestamp = 0;
  // Each iteration moves the RTP timestamp 3000 ticks (33.3 ms of the 90 kHz video clock) and the
  // clock 33 ms, so the frames look like a steady 30 fps stream.
  for (auto _ : state) {
    timestamp += 3000;
    clock.AdvanceMs(33);
    bool sent = video.SendVideo(96, kVideoCodecGeneric, timestamp, clock.NowMs(), payload,
                                nullptr, header, int64_t{100}, absl::nullopt);
    // Keeps the result alive so the call cannot be optimized away.
    benchmark::DoNotOptimize(sent);
  }
  // Total packets enqueued divided by frames sent, e.g. 40 packets over 2 iterations gives 20.
  state.counters["packets_per_frame"] =
      static_cast<double>(pacer.count) / static_cast<double>(state.iterations());
  // kIsRate divides the packet count by elapsed time and kInvert turns that into seconds per
  // packet.
  state.counters["per_packet"] = benchmark::Counter(
      static_cast<double>(pacer.count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SendVideoDeltaFrame)->Arg(0)->Arg(1);

}  // namespace
}  // namespace vrtc
