// The receive channel under its real threads at once: one delivering thread,
// the playout thread, the worker's statistics and the module's RTCP work.
// Meant to run under the thread sanitizer as well.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/call/transport.h"
#include "api/rtp_packet_info.h"
#include "audio/channel_receive.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace voe {
namespace {

// The counter is atomic because RTCP can go out on whichever test thread triggers it.
class CountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override {
    ++rtcp;
    return true;
  }
  // Read after all threads are joined.
  std::atomic<int> rtcp{0};
};

// Counts peer reports from the delivering thread; read after join.
class CountingObserver : public AudioReceiveObserver {
 public:
  void OnRecvRtpCsrcs(uint32_t) override { ++csrc_reports; }
  void OnRegisterProducerData(const std::vector<uint8_t>&) override {}
  std::atomic<int> csrc_reports{0};
};

// Four threads drive the channel at once, each through the methods its real thread uses; the
// checks afterwards only hold if no packet or report is lost between them.
TEST(ChannelReceiveThreadedTest, DeliveryPlayoutWorkerAndModuleThreadsShareTheChannel) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->CheckAudioDataEnable = true;
  CountingTransport transport;
  CountingObserver observer;
  auto owned = std::make_unique<FakeJitterBufferForTesting>();
  // The fake still counts insertions, which the final check needs.
  owned->set_keep_inserted(false);
  FakeJitterBufferForTesting* buffer = owned.get();
  ChannelReceiveConfig config;
  config.clock = Clock::SystemInstance();
  config.rtcp_send_transport = &transport;
  config.remote_ssrc = 0x1234;
  config.jitter_buffer = std::move(owned);
  config.observer = &observer;
  config.global_config = global.get();
  std::unique_ptr<ChannelReceiveInterface> channel = CreateChannelReceive(std::move(config));
  channel->SetReceiveCodecs({{111, SdpAudioFormat("opus", 48000, 1)}});
  channel->StartPlayout();

  constexpr int kPackets = 2000;
  constexpr int kFrames = 2000;
  std::atomic<bool> delivered{false};

  std::thread delivery([&] {
    RtpPacketReceived packet;
    packet.SetPayloadType(111);
    packet.SetSsrc(0x1234);
    packet.AllocatePayload(40);
    for (int i = 0; i < kPackets; ++i) {
      // The CSRC cycles over three values; the check below expects one report per packet, repeated
      // values included.
      const uint32_t csrc = 1000 + static_cast<uint32_t>(i % 3);
      packet.SetCsrcs({&csrc, 1});
      packet.SetSequenceNumber(static_cast<uint16_t>(i));
      packet.SetTimestamp(static_cast<uint32_t>(i) * 960u);
      packet.set_arrival_time_ms(Clock::SystemInstance()->NowMs());
      // Every seventh packet carries recovery marker 0; the others clear it, because the reused
      // packet would otherwise keep the last marker.
      if (i % 7 == 0) packet.set_fec_recovery_marker(0);
      else packet.set_fec_recovery_marker(absl::nullopt);
      channel->OnRtpPacket(packet);
    }
    delivered = true;
  });
  std::thread playout([&] {
    for (int i = 0; i < kFrames; ++i) {
      FakeJitterBufferForTesting::ScriptedFrame script;
      RtpPacketInfo info;
      // Played frames report sequence i/2, half the delivery rate, so the late-packet reference
      // moves while packets arrive and some can be dropped as too late.
      info.set_sequence_number(static_cast<uint16_t>(i / 2));
      script.packet_infos = {info};
      // The +1 keeps every timestamp nonzero; a zero timestamp does not start the channel's
      // capture clock.
      script.rtp_timestamp = static_cast<uint32_t>(i) * 480u + 1;
      script.sample_value = static_cast<int16_t>(i);
      buffer->QueueFrame(script);
      AudioFrame frame;
      channel->GetAudioFrameWithInfo(48000, &frame);
      channel->PreferredSampleRate();
      channel->GetOutputLevelDb();
      channel->IsOutputLevelLow();
    }
  });
  // The worker's statistics and settings, including the delay and volume setters, run against
  // packets and frames in flight.
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i) {
      channel->GetRTCPStatistics();
      channel->GetJitterInfo();
      channel->GetDelayEstimate();
      channel->ProcessNack(true);
      channel->SetMinimumPlayoutDelay(i);
      channel->SetChannelOutputVolumeScaling(i % 2 ? 1.0f : 0.5f);
      channel->GetSpeechOutputLevelFullRange();
    }
  });
  // Each quality-stats send produces an RTCP packet, so 200 iterations give at least 200 sends.
  std::thread module([&] {
    for (int i = 0; i < 200; ++i) {
      rtcp::RecentRtpQualityStats stats;
      stats.value1 = 0x1234;
      channel->SendRecentRtpQualityStats(stats);
      channel->SetRttForStats(i);
      channel->GetRttForStats();
      channel->remote_peer_id();
    }
  });
  delivery.join();
  playout.join();
  worker.join();
  module.join();

  EXPECT_TRUE(delivered);
  EXPECT_EQ(observer.csrc_reports.load(), kPackets);
  // At least, not exactly: the channel may send other RTCP during the run.
  EXPECT_GE(transport.rtcp.load(), 200);
  EXPECT_GT(buffer->inserted_count(), 0u);
  // Every delivered packet is either inserted or counted as a late drop, none in between.
  EXPECT_EQ(buffer->inserted_count() + channel->too_late_drop_count(),
            static_cast<size_t>(kPackets));
}

}  // namespace
}  // namespace voe
}  // namespace vrtc
