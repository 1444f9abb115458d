// The audio makers a call uses when it is given no stream factories: with its
// send stream, the send channel continues a suspended SSRC's numbering and is
// in the call's packet router exactly while the stream lives; the jitter
// buffer decodes what the receive configuration's decoder factory knows.
#include <stdint.h>

#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "audio/audio_send_stream.h"
#include "audio/channel_receive_jitter_buffer.h"
#include "audio/channel_send_interface.h"
#include "call/call_stream_factories.h"
#include "call/packet_router.h"
#include "call/rtp_transport_controller_send.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/utility/include/process_thread.h"
#include "modules/video_coding/fec_controller_default.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

TEST(DefaultCallStreamFactoriesTest, VideoStreamsAreLeftToTheirAreas) {
  const CallStreamFactories& factories = DefaultCallStreamFactories();
  EXPECT_TRUE(factories.audio_send_channel);
  EXPECT_TRUE(factories.audio_jitter_buffer);
  EXPECT_TRUE(factories.video_send_stream);
  EXPECT_TRUE(factories.video_receive_stream);
  EXPECT_TRUE(factories.call_stats);
  ASSERT_TRUE(factories.default_fec_controller);
  // The FEC maker is invoked, not just checked for presence. The dynamic_cast proves it yields the
  // default controller type.
  std::unique_ptr<FecController> fec = factories.default_fec_controller(Clock::SystemInstance());
  EXPECT_NE(dynamic_cast<FecControllerDefault*>(fec.get()), nullptr);
}

TEST(DefaultCallStreamFactoriesTest, SendChannelContinuesTheSuspendedNumberingAndItsStreamJoinsTheRouter) {
  std::unique_ptr<TaskQueueFactory> task_queues = CreateDefaultTaskQueueFactory();
  RtpTransportControllerSend transport(Clock::SystemInstance(), nullptr, nullptr, nullptr, BitrateConstraints(),
                                       ProcessThread::Create("PacerThread"), task_queues.get());
  // Sends one RTCP packet through the router and returns whether it was sent. The test uses it to
  // probe whether any send module is registered: false before the stream exists, true while it
  // lives, false after.
  auto send_feedback = [&transport] {
    std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
    packets.push_back(std::make_unique<rtcp::RemoteBurstLossLengthEstimate>());
    return transport.packet_router()->SendCombinedRtcpPacket(std::move(packets));
  };
  AudioSendStream::Config config(nullptr);
  config.rtp.ssrc = 0x5EED;
  // The three fields get distinct values so each one's carry-over into the module is checked
  // separately.
  RtpState suspended;
  suspended.sequence_number = 4242;
  suspended.start_timestamp = 777;
  suspended.timestamp = 99999;
  AudioSendChannelParams params;
  params.clock = Clock::SystemInstance();
  params.config = &config;
  params.task_queue_factory = task_queues.get();
  params.transport = &transport;
  params.suspended_rtp_state = &suspended;

  std::unique_ptr<voe::ChannelSendInterface> channel = DefaultCallStreamFactories().audio_send_channel(params);
  ASSERT_TRUE(channel);
  RtpRtcp* module = channel->GetRtpRtcp();
  ASSERT_NE(module, nullptr);
  // The send stream sets up the channel's numbering and congestion control,
  // not the maker.
  EXPECT_FALSE(send_feedback());
  // The channel is moved into the stream, which now owns it. The raw module pointer taken earlier
  // stays valid until the stream is reset.
  auto stream = std::make_unique<internal::AudioSendStream>(
      config, nullptr, std::move(channel), /*bitrate_allocator=*/nullptr,
      internal::AudioSendStreamSettings(), &transport, params.suspended_rtp_state);
  // The module's numbering now equals the suspended state, which the maker alone did not apply.
  const RtpState state = module->GetRtpState();
  EXPECT_EQ(state.sequence_number, 4242);
  EXPECT_EQ(state.start_timestamp, 777u);
  EXPECT_EQ(state.timestamp, 99999u);
  EXPECT_TRUE(send_feedback());
  // Destroying the stream must take its module out of the router, or the probe would still
  // succeed.
  stream.reset();
  EXPECT_FALSE(send_feedback());
}

TEST(DefaultCallStreamFactoriesTest, JitterBufferDecodesWithTheConfiguredDecoders) {
  AudioReceiveStream::Config config;
  config.decoder_factory = CreateBuiltinAudioDecoderFactory();
  std::unique_ptr<voe::ChannelJitterBuffer> buffer = DefaultCallStreamFactories().audio_jitter_buffer(config);
  ASSERT_TRUE(buffer);
  // Maps payload type 0 to PCMU at 8 kHz mono, matching the payload type in the headers below.
  buffer->SetCodecs({{0, SdpAudioFormat("PCMU", 8000, 1)}});
  // 100 ms of PCMU holding one large value (mu-law 0x80).
  std::vector<uint8_t> payload(160, 0x80);
  // Each packet holds 160 bytes, which is 20 ms at 8 kHz, so timestamps step by 160. Five packets,
  // sequence 0 to 4, fill the 100 ms.
  for (int i = 0; i < 5; ++i) {
    ParsedRtpHeader header;
    header.payload_type = 0;
    header.sequence_number = static_cast<uint16_t>(i);
    header.timestamp = static_cast<uint32_t>(160 * i);
    header.ssrc = 1;
    header.payload_type_frequency = 8000;
    ASSERT_EQ(buffer->InsertPacket(header, payload.data(), payload.size()), 0) << i;
  }
  EXPECT_EQ(buffer->LastPacketSampleRate(), 8000);
  bool heard = false;
  // Pulls up to twenty 10 ms frames at 48 kHz, skipping muted ones. The loop stops at the first
  // frame with any non-zero sample, which proves the PCMU data was decoded.
  for (int i = 0; i < 20 && !heard; ++i) {
    AudioFrame frame;
    bool muted = false;
    // Output is resampled to the rate asked for, 48000, although the input is at 8000.
    ASSERT_EQ(buffer->GetAudio(48000, &frame, &muted), 0);
    EXPECT_EQ(frame.sample_rate_hz_, 48000);
    if (muted) continue;
    for (size_t s = 0; s < frame.samples_per_channel_ * frame.num_channels_; ++s) {
      if (frame.data()[s] != 0) heard = true;
    }
  }
  EXPECT_TRUE(heard);
}

}  // namespace
}  // namespace vrtc
