// The send channel's threads at once: capture (frames and mute), RTCP
// (reports in, statistics), the worker (bitrate, FEC and configuration, start
// and stop) and the encoder queue the channel runs itself.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio/audio_frame.h"
#include "api/call/transport.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "audio/channel_send.h"
#include "audio/fake_audio_coding_module_for_testing.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace voe {
namespace {

// Counts sent packets only. The counters are atomic because sends can come from several threads at
// once.
class RtpRtcpCountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override {
    ++rtp;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override {
    ++rtcp;
    return true;
  }
  std::atomic<int> rtp{0};
  std::atomic<int> rtcp{0};
};

// Checks only that some frame reached the coding module. Its purpose is to run capture, RTCP and
// worker calls against one channel concurrently.
TEST(ChannelSendThreadedTest, CaptureRtcpAndWorkerThreadsAtOnce) {
  std::unique_ptr<TaskQueueFactory> factory = CreateDefaultTaskQueueFactory();
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  RtpRtcpCountingTransport transport;
  ChannelSend::Dependencies deps;
  deps.clock = Clock::SystemInstance();
  deps.task_queue_factory = factory.get();
  deps.rtp_transport = &transport;
  deps.ssrc = 777;
  deps.fec_ssrc = 778;
  deps.global_config = global.get();
  auto acm = std::make_unique<::test::PassThroughAudioCodingModule>();
  ::test::PassThroughAudioCodingModule* fake_acm = acm.get();
  deps.audio_coding = std::move(acm);
  ChannelSend channel(std::move(deps));
  channel.SetEncoder(96, std::make_unique<::test::RecordingL16Encoder>(96, 48000, 1));
  channel.SetSendAudioLevelIndicationStatus(true, 1);
  // Sending starts before the threads, so the first burst of frames can be encoded.
  channel.StartSend(32000);

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // capture
    // 480 samples at 48 kHz is one 10 ms mono frame.
    std::vector<int16_t> samples(480, 1000);
    // At least 300 frames, then on until one has reached the encoder: on a
    // loaded machine the worker's stop/start can catch every frame of the
    // first burst still queued, and a stop drops what is queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 300 || (fake_acm->frames.load() == 0 &&
                                std::chrono::steady_clock::now() < deadline);
         ++i) {
      auto frame = std::make_unique<AudioFrame>();
      frame->UpdateFrame(0, samples.data(), 480, 48000, AudioFrame::kNormalSpeech,
                         AudioFrame::kVadActive, 1);
      channel.ProcessAndEncodeAudio(std::move(frame));
      // Every 50th frame toggles mute: frames 0, 100 and 200 mute, and 50, 150 and 250 unmute.
      if (i % 50 == 0) channel.SetInputMute(i % 100 == 0);
    }
    // Ends the RTCP and worker loops.
    done = true;
  });
  threads.emplace_back([&] {  // RTCP
    uint32_t highest = 100;
    while (!done) {
      rtcp::ReportBlock block;
      block.SetMediaSsrc(777);
      // The extended sequence number rises by 10 per report, starting at 110, so every report
      // covers new packets.
      block.SetExtHighestSeqNum(highest += 10);
      block.SetFractionLost(20);
      rtcp::ReceiverReport rr;
      rr.SetSenderSsrc(999);
      rr.AddReportBlock(block);
      rr.Build(1500, [&](absl::Span<const uint8_t> bytes) {
        channel.ReceivedRTCPPacket(bytes.data(), bytes.size());
      });
      channel.GetRTCPStatistics();
      channel.GetLastAudioLevel();
      rtcp::BurstLossLengthEstimate estimate;
      estimate.media_ssrc = 777;
      estimate.burst_loss_length_before_recovery = 2;
      channel.OnFecBurstLossLength(estimate);
    }
  });
  threads.emplace_back([&] {  // worker
    int round = 0;
    while (!done) {
      AllocatedRateUpdate update;
      // The target bitrate cycles from 24000 to 33000 bps in steps of 1000.
      update.target_bitrate = DataRate::BitsPerSec(24000 + 1000 * (round % 10));
      update.packet_loss_ratio = 0.05;
      channel.OnBitrateAllocation(update);
      channel.SetAudioFecLevel(round % 3 == 0 ? 0 : 100);
      channel.SetFecHighLoss(round % 2 == 0);
      channel.OnRecoverableUplinkPacketLossRate(0.1f);
      channel.GetBitrate();
      channel.GetTotalSentBitrate();
      // Rounds 10, 30, 50 and so on stop and restart the channel. -1 keeps the previous bitrate.
      if (round % 20 == 10) {
        channel.StopSend();
        channel.StartSend(-1);
      }
      ++round;
    }
  });
  // All threads are joined before the final stop, so none touches the channel during it.
  for (std::thread& t : threads) t.join();
  channel.StopSend();
  EXPECT_GT(fake_acm->frames.load(), 0);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc
