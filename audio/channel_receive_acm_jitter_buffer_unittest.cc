// The receive channel over the real receiver and jitter buffer: PCMU packets
// in, 48 kHz frames out, with the channel's statistics taken from the jitter
// buffer.
#include "audio/channel_receive_acm_jitter_buffer.h"

#include <cmath>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/call/transport.h"
#include "audio/channel_receive.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/g711/g711_sample_conversion.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/vexo_global_config.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace voe {
namespace {

// The SSRC the packets carry and the channel's config expects; the other streams' tests use their
// own values.
constexpr uint32_t kRemoteSsrc = 0x0a0b0c0d;

class NullTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

// 100 PCMU packets of 20 ms (160 samples at 8 kHz), each followed by two 10 ms pulls at 48 kHz, so
// the channel is read 200 times in all.
TEST(ChannelReceiveAcmJitterBufferTest, PcmuPacketsPlayAt48kHz) {
  test::SimulatedClock clock(1000000);
  NullTransport transport;
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  AudioCodingModule::Config acm_config(CreateBuiltinAudioDecoderFactory());
  acm_config.neteq_config.enable_muted_state = true;
  ChannelReceiveConfig config;
  config.clock = &clock;
  config.rtcp_send_transport = &transport;
  config.local_ssrc = 1;
  config.remote_ssrc = kRemoteSsrc;
  config.jitter_buffer = CreateAcmChannelJitterBuffer(acm_config);
  config.global_config = global.get();
  std::unique_ptr<ChannelReceiveInterface> channel = CreateChannelReceive(std::move(config));
  channel->SetReceiveCodecs({{0, SdpAudioFormat("PCMU", 8000, 1)}});
  channel->StartPlayout();

  int loud_frames = 0;
  for (uint16_t seq = 0; seq < 100; ++seq) {
    RtpPacketReceived packet;
    packet.SetPayloadType(0);
    packet.SetSequenceNumber(seq);
    // The timestamp advances 160 ticks per packet, which is 20 ms of 8 kHz audio, matching the 20
    // ms clock step below.
    packet.SetTimestamp(160u * seq);
    packet.SetSsrc(kRemoteSsrc);
    uint8_t* payload = packet.AllocatePayload(160);
    for (int i = 0; i < 160; ++i) {
      // t runs over the whole stream in seconds, so the 500 Hz tone with amplitude 8000 continues
      // without a jump from one packet to the next.
      const double t = (160.0 * seq + i) / 8000;
      payload[i] = g711::LinearToMuLaw(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * t)));
    }
    channel->OnRtpPacket(packet);
    for (int pull = 0; pull < 2; ++pull) {
      AudioFrame frame;
      const ChannelReceiveInterface::AudioFrameInfo info =
          channel->GetAudioFrameWithInfo(48000, &frame);
      ASSERT_NE(ChannelReceiveInterface::kError, info);
      // Muted (and emptied by the channel) until there is audio to play.
      if (info == ChannelReceiveInterface::kMuted) continue;
      // 10 ms at 48 kHz is 480 samples per channel, whatever rate the packets came in at.
      ASSERT_EQ(480u, frame.samples_per_channel_);
      ASSERT_EQ(48000, frame.sample_rate_hz_);
      int peak = 0;
      for (size_t i = 0; i < 480; ++i) peak = std::max(peak, std::abs(int{frame.data()[i]}));
      // 4000 is half the tone's amplitude, so only frames that carry the decoded tone count, not
      // silence or faded concealment.
      if (peak > 4000) ++loud_frames;
    }
    clock.AdvanceMs(20);
  }
  // More than 150 of the 200 pulls must carry the tone, leaving room for the muted and quiet
  // frames at the start.
  EXPECT_GT(loud_frames, 150);
  const ChannelNetworkStatistics stats = channel->GetNetworkStatistics();
  EXPECT_GT(stats.lifetime.total_samples_received, 0u);
  EXPECT_EQ(1u, stats.lifetime.neteq_version);
  // 200 = 100 packets times 2 pulls: muted pulls reach the jitter buffer too.
  EXPECT_EQ(200, channel->GetDecodingCallStatistics().calls_to_neteq);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc
