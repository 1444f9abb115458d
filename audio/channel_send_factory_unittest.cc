// The channel as the audio send stream creates it: with the real audio coding
// module, which resamples the 48 kHz capture to the encoder's rate.
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio/audio_frame.h"
#include "api/call/transport.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "audio/channel_send.h"
#include "call/packet_router.h"
#include "call/rtp_transport_controller_send.h"
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/utility/include/process_thread.h"
#include "system_wrappers/include/clock.h"
#include "test/wait_until.h"

namespace vrtc {
namespace voe {
namespace {

// Each RTP datagram is stored as a string copy under a mutex, because packets arrive
// asynchronously (the test polls with WaitUntil) while the test body reads them.
class RtpCapturingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rtp_.emplace_back(reinterpret_cast<const char*>(packet), length);
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  // Returns a copy taken under the lock, so the caller can iterate it while more packets keep
  // arriving.
  std::vector<std::string> rtp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rtp_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> rtp_;
};

// Ten 10 ms frames at 48 kHz make 100 ms of audio; with 20 ms PCMU packets that gives 100 / 20 = 5
// packets, which the test expects exactly.
TEST(CreateChannelSendTest, CapturedFramesLeaveAsPcmuPackets) {
  std::unique_ptr<TaskQueueFactory> factory = CreateDefaultTaskQueueFactory();
  RtpCapturingTransport transport;
  BitrateConstraints constraints;
  constraints.min_bitrate_bps = 30000;
  constraints.start_bitrate_bps = 300000;
  constraints.max_bitrate_bps = 2000000;
  RtpTransportControllerSend controller(Clock::SystemInstance(), nullptr, nullptr, nullptr,
                                        constraints, ProcessThread::Create("PacerThread"),
                                        factory.get());
  controller.OnNetworkAvailability(true);
  std::unique_ptr<ChannelSendInterface> channel = CreateChannelSend(
      Clock::SystemInstance(), factory.get(), /*module_process_thread=*/nullptr,
      MediaTransportConfig(), /*overhead_observer=*/nullptr, &transport,
      /*rtcp_rtt_stats=*/nullptr, /*rtc_event_log=*/nullptr, /*frame_encryptor=*/nullptr,
      CryptoOptions(), /*feedback_monitor=*/nullptr, /*send_delay_stats=*/nullptr,
      /*extmap_allow_mixed=*/false, /*rtcp_report_interval_ms=*/5000, /*ssrc=*/4321,
      /*rtx_ssrc=*/0, /*fec_ssrc=*/0);
  // Payload type 0 given to SetEncoder below is the value the packet check at 448 expects.
  AudioEncoderPcmU::Config config;  // 20 ms packets
  channel->SetEncoder(0, std::make_unique<AudioEncoderPcmU>(config));
  // The channel is registered with the controller before StartSend, and is stopped and then reset
  // afterwards in the reverse order.
  channel->RegisterSenderCongestionControlObjects(&controller, nullptr);
  channel->StartSend(-1);
  // 480 samples are 10 ms at 48 kHz; the constant 3000 only gives the encoder a non-silent input.
  std::vector<int16_t> samples(480, 3000);
  for (int i = 0; i < 10; ++i) {
    auto frame = std::make_unique<AudioFrame>();
    frame->UpdateFrame(0, samples.data(), 480, 48000, AudioFrame::kNormalSpeech,
                       AudioFrame::kVadActive, 1);
    channel->ProcessAndEncodeAudio(std::move(frame));
  }
  // Encoding runs on the channel's encoder queue, so the test waits for the packets; the exact
  // count is checked only after StopSend.
  ASSERT_TRUE(::test::WaitUntil([&] { return transport.rtp().size() >= 5; }));
  channel->StopSend();
  channel->ResetSenderCongestionControlObjects();
  const std::vector<std::string> datagrams = transport.rtp();
  ASSERT_EQ(datagrams.size(), 5u);
  uint32_t previous_timestamp = 0;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(reinterpret_cast<const uint8_t*>(datagrams[i].data()),
                             datagrams[i].size()));
    EXPECT_EQ(packet.PayloadType(), 0);
    EXPECT_EQ(packet.Ssrc(), 4321u);
    // The coding module resamples 48 kHz to the encoder's 8 kHz, so 20 ms is 8 * 20 = 160 samples,
    // and PCMU stores one byte per sample, giving 160 payload bytes.
    EXPECT_EQ(packet.payload_size(), 160u);  // 20 ms at 8 kHz
    if (i > 0) {
      // Consecutive 20 ms packets advance the 8 kHz RTP timestamp by 160; the unsigned subtraction
      // still gives 160 if the timestamp wraps.
      EXPECT_EQ(packet.Timestamp() - previous_timestamp, 160u);
    }
    previous_timestamp = packet.Timestamp();
  }
}

// A channel destroyed while registered leaves the packet router, so the
// router's feedback never reaches a deleted module.
TEST(CreateChannelSendTest, DestroyedChannelLeavesThePacketRouter) {
  std::unique_ptr<TaskQueueFactory> factory = CreateDefaultTaskQueueFactory();
  RtpCapturingTransport transport;
  RtpTransportControllerSend controller(Clock::SystemInstance(), nullptr, nullptr, nullptr,
                                        BitrateConstraints(), ProcessThread::Create("PacerThread"),
                                        factory.get());
  // The test relies on SendCombinedRtcpPacket returning true while the channel's module is
  // registered with the router and false once none is.
  auto send_feedback = [&controller] {
    std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
    packets.push_back(std::make_unique<rtcp::RemoteBurstLossLengthEstimate>());
    return controller.packet_router()->SendCombinedRtcpPacket(std::move(packets));
  };
  std::unique_ptr<ChannelSendInterface> channel = CreateChannelSend(
      Clock::SystemInstance(), factory.get(), /*module_process_thread=*/nullptr,
      MediaTransportConfig(), /*overhead_observer=*/nullptr, &transport,
      /*rtcp_rtt_stats=*/nullptr, /*rtc_event_log=*/nullptr, /*frame_encryptor=*/nullptr,
      CryptoOptions(), /*feedback_monitor=*/nullptr, /*send_delay_stats=*/nullptr,
      /*extmap_allow_mixed=*/false, /*rtcp_report_interval_ms=*/5000, /*ssrc=*/4321,
      /*rtx_ssrc=*/0, /*fec_ssrc=*/0);
  channel->RegisterSenderCongestionControlObjects(&controller, nullptr);
  EXPECT_TRUE(send_feedback());
  // The channel is destroyed without ResetSenderCongestionControlObjects; the false result that
  // follows shows its destructor removed the module from the router anyway.
  channel.reset();
  EXPECT_FALSE(send_feedback());
}

}  // namespace
}  // namespace voe
}  // namespace vrtc
