// The video RTP sender with its callers on their own threads: frames on an
// "encoder" thread, FEC parameters from a controller thread, rate and packet
// info queries from a statistics thread. Run under TSan to check the FEC
// and statistics locks.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

TEST(RtpSenderVideoThreadedTest, FramesFecUpdatesAndQueriesOnTheirOwnThreads) {
  test::SimulatedClock clock(1000000);
  auto global = VexoGlobalConfig::CreateForTesting();
  rtp_test::RecordingTransport transport;
  rtp_test::RecordingPacer pacer;
  RTPSender::Configuration config;
  config.clock = &clock;
  config.local_media_ssrc = 0x1234;
  config.outgoing_transport = &transport;
  config.paced_sender = &pacer;
  config.global_config = global.get();
  RTPSender rtp_sender(config);
  PlayoutDelayOracle oracle;
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock;
  video_config.rtp_sender = &rtp_sender;
  video_config.playout_delay_oracle = &oracle;
  video_config.global_config = global.get();
  // RED and ULPFEC are on so the controller thread's SetFecParameters affects what the encoder
  // thread produces, and packet infos are kept so the statistics thread's lookups read state the
  // encoder thread writes.
  video_config.red_payload_type = 116;
  video_config.ulpfec_payload_type = 117;
  video_config.need_rtp_packet_infos = true;
  RTPSenderVideo video(video_config);

  constexpr int kFrames = 300;
  std::atomic<bool> done{false};
  std::thread encoder([&] {
    std::vector<uint8_t> payload(4000, 7);
    RTPVideoHeader header;
    header.frame_type = VideoFrameType::kVideoFrameDelta;
    header.video_timing.flags = 0xFF;
    // The clock moves only 1 ms per frame, so the 300 frames span 300 ms of simulated time.
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_TRUE(video.SendVideo(96, kVideoCodecGeneric, 3000u * i, clock.NowMs(), payload,
                                  nullptr, header, int64_t{50}, absl::nullopt));
      clock.AdvanceMs(1);
    }
    // Set only after the last frame; the controller and statistics loops keep racing the encoder
    // until then.
    done = true;
  });
  std::thread controller([&] {
    int rate = 0;
    while (!done) {
      FecProtectionParams params;
      params.fec_rate = rate;
      params.max_fec_frames = 1;
      video.SetFecParameters(params, params);
      // Steps by 17 modulo 256 (0, 17, ..., 255, 16, 33, ...), so the protection rate keeps
      // changing between frames.
      rate = (rate + 17) % 256;
      std::this_thread::yield();
    }
  });
  std::thread stats([&] {
    // The result is not checked; only the concurrent access to the sent-packet record matters.
    const uint16_t numbers[] = {1, 2, 3};
    while (!done) {
      video.VideoBitrateSent();
      video.FecOverheadRate();
      video.PacketizationOverheadBps();
      video.GetSentRtpPacketInfos(numbers);
      // Empties the pacer's record from this thread while the encoder thread keeps adding to it.
      pacer.Take();
      std::this_thread::yield();
    }
  });
  // The encoder is joined first; its done flag is what ends the other two loops.
  encoder.join();
  controller.join();
  stats.join();
  // Read after all threads have stopped: frames were sent, so some video rate must be on record.
  EXPECT_GT(video.VideoBitrateSent(), 0u);
}

}  // namespace
}  // namespace vrtc
