// The capture path end to end with real RTP: a 44.1 kHz stereo device block
// goes through the audio state's transport to an audio send stream whose
// channel encodes Opus and sends it through the RTP sender; tshark decodes
// what went out.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "audio/audio_send_stream.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/audio/rtp_audio_channel_send.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace internal {
namespace {

// FindTool returns an empty path when tshark cannot be found, and the test is then skipped rather
// than failed, because the final check needs tshark to decode the capture.
TEST(AudioSendStreamRtpTest, CapturedAudioLeavesAsOpusRtpThatTsharkReads) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");

  // The audio state gets a fake mixer, audio processing and device module, so the real parts under
  // test are its audio transport and the send stream behind it.
  AudioState::Config state_config;
  state_config.audio_mixer = new rtc::RefCountedObject<test::SaturatingAudioMixer>();
  state_config.audio_processing = new rtc::RefCountedObject<test::PassThroughAudioProcessing>();
  state_config.audio_device_module = new rtc::RefCountedObject<test::StateTrackingDeviceModule>();
  rtc::scoped_refptr<internal::AudioState> state(new rtc::RefCountedObject<internal::AudioState>(
      state_config, AudioTransportSettings(), rtc::MonotonicClock::System()));

  rtp_test::SimulatedClock clock(1000000);
  rtp_test::RecordingTransport transport;
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  constexpr uint32_t kSsrc = 0x11223344;
  // The channel gets the same SSRC as the stream configuration, so every packet tshark decodes
  // must carry 0x11223344.
  auto channel = std::make_unique<test::RtpAudioChannelSend>(&clock, &transport, global.get(), kSsrc);
  // The raw pointer is taken before ownership moves to the stream, so the test can inspect the
  // encoder the stream installs on the channel.
  test::RtpAudioChannelSend* rtp_channel = channel.get();

  // The stream makes the encoder from its configuration.
  vrtc::AudioSendStream::Config config(&transport);
  config.rtp.ssrc = kSsrc;
  config.send_codec_spec =
      vrtc::AudioSendStream::Config::SendCodecSpec(111, SdpAudioFormat("opus", 48000, 2));
  config.encoder_factory = CreateBuiltinAudioEncoderFactory();
  AudioSendStream stream(config, state, std::move(channel), nullptr, AudioSendStreamSettings());
  ASSERT_NE(rtp_channel->encoder, nullptr);
  ASSERT_EQ(rtp_channel->encoder->SampleRateHz(), 48000);
  // The format has no "stereo" parameter, so the Opus encoder is mono even though the SDP format
  // names two channels.
  ASSERT_EQ(rtp_channel->encoder->NumChannels(), 1u);
  stream.Start();

  // One second of a 44.1 kHz stereo tone from the device.
  std::vector<int16_t> block(882);
  // Each block is 441 frames (10 ms at 44.1 kHz) interleaved into 882 samples, and 100 blocks make
  // one second.
  for (int f = 0; f < 100; ++f) {
    for (size_t i = 0; i < 441; ++i) {
      const double t = double(f * 441 + i) / 44100;
      // Both channels get the same 440 Hz sample at amplitude 8000, so left and right are
      // identical.
      block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * t));
    }
    uint32_t level = 0;
    // The arguments are 441 samples per channel, 2 bytes per sample, 2 channels and 44100 Hz.
    state->audio_transport()->RecordedDataIsAvailable(block.data(), 441, 2, 2, 44100, 0, 0, 0,
                                                      false, level);
  }
  stream.Stop();

  const auto sent = transport.sent();
  ASSERT_EQ(sent.size(), 50u);  // 20 ms Opus packets
  std::vector<std::string> datagrams;
  for (const auto& packet : sent) datagrams.emplace_back(packet.bytes.begin(), packet.bytes.end());
  test::TempDir dir("norvane_audio_rtp");
  // The datagrams are wrapped in a UDP capture to port 5004, and the filter's decode-as rule makes
  // tshark read that port as RTP.
  const std::string pcap = dir.WriteFile("audio.pcap", test::MakeUdpPcap(datagrams, 40000, 5004));
  const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==5004,rtp", {"rtp.p_type", "rtp.ssrc", "rtp.seq", "rtp.timestamp"});
  ASSERT_EQ(frames.size(), 50u);
  // The starting sequence number and timestamp are read from the first frame, since the channel
  // chooses them.
  const unsigned long first_seq = std::stoul(frames[0].Value("rtp.seq"));
  const unsigned long first_timestamp = std::stoul(frames[0].Value("rtp.timestamp"));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].Value("rtp.p_type"), "111") << i;
    EXPECT_EQ(frames[i].Value("rtp.ssrc"), "0x11223344") << i;
    // The modulo keeps the check right if the 16-bit sequence number wraps past 65535.
    EXPECT_EQ(std::stoul(frames[i].Value("rtp.seq")), (first_seq + i) % 65536) << i;
    // Opus RTP timestamps run at 48 kHz, so each 20 ms packet advances the timestamp by 960.
    EXPECT_EQ(std::stoul(frames[i].Value("rtp.timestamp")), first_timestamp + 960 * i) << i;
  }
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
