/*
 * Checks how multistream formats become encoder and decoder configurations, which layouts each
 * side accepts, and that six channels survive an encode and decode round trip in place. The table
 * test ties ConfigFromFormat, IsOk and the factories together, so a layout accepted by IsOk must
 * also produce a coder.
 */
#include "modules/audio_coding/codecs/opus/audio_coder_multi_channel_opus.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/types/span.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/test/opus_test_audio.h"

namespace vrtc {
namespace {

// Parameter values are passed as text so the cases can feed malformed numbers and mappings.
SdpAudioFormat MultiOpus(size_t channels, const std::string& streams, const std::string& coupled,
                         const std::string& mapping) {
  return SdpAudioFormat(
      "multiopus", 48000, channels,
      {{"num_streams", streams}, {"coupled_streams", coupled}, {"channel_mapping", mapping}});
}

TEST(MultiChannelOpusTest, SixChannelFormat) {
  SdpAudioFormat format = MultiOpus(6, "4", "2", "0,4,1,2,3,5");
  // The mixed-case name is still accepted because the name match ignores case.
  format.name = "MultiOpus";
  absl::optional<AudioEncoderMultiChannelOpusConfig> config =
      AudioEncoderMultiChannelOpus::ConfigFromFormat(format);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->IsOk());
  EXPECT_EQ(6u, config->num_channels);
  // 6 channels × 32000 bps.
  EXPECT_EQ(192000, config->bitrate_bps);
  EXPECT_EQ(AudioEncoderMultiChannelOpusConfig::ApplicationMode::kAudio, config->application);
  EXPECT_THAT(config->channel_mapping, testing::ElementsAre(0, 4, 1, 2, 3, 5));
  EXPECT_THAT(config->supported_frame_lengths_ms, testing::ElementsAre(10, 20, 40, 60, 120));
  const AudioCodecInfo info = AudioEncoderMultiChannelOpus::QueryEncoder(*config);
  EXPECT_EQ(48000, info.sample_rate_hz);
  EXPECT_EQ(6u, info.num_channels);
  EXPECT_EQ(192000, info.default_bitrate_bps);
  EXPECT_FALSE(info.supports_network_adaption);
  EXPECT_FALSE(info.allow_comfort_noise);
}

TEST(MultiChannelOpusTest, EncoderParametersReadLikeOpus) {
  SdpAudioFormat format = MultiOpus(4, "2", "2", "0,1,2,3");
  // The tests expect a ptime of 50 to yield a 60 ms frame.
  format.parameters["ptime"] = "50";
  format.parameters["maxplaybackrate"] = "16000";
  format.parameters["useinbandfec"] = "1";
  absl::optional<AudioEncoderMultiChannelOpusConfig> config =
      AudioEncoderMultiChannelOpus::ConfigFromFormat(format);
  ASSERT_TRUE(config);
  EXPECT_EQ(60, config->frame_size_ms);
  // Four channels at the 16 kHz playback cap give 4 × 20000.
  EXPECT_EQ(80000, config->bitrate_bps);
  EXPECT_TRUE(config->fec_enabled);
  format.parameters["maxaveragebitrate"] = "999999";
  EXPECT_EQ(510000, AudioEncoderMultiChannelOpus::ConfigFromFormat(format)->bitrate_bps);
  // The same parameters under the plain name, or at 44.1 kHz, are refused.
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::ConfigFromFormat(
      SdpAudioFormat("opus", 48000, 4, format.parameters)));
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::ConfigFromFormat(
      SdpAudioFormat("multiopus", 44100, 4, format.parameters)));
}

// "0,1,...,n-1".
std::string SequenceText(int n) {
  std::string text;
  // The first number gets no comma before it: n = 3 gives "0,1,2".
  for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(i);
  return text;
}

TEST(MultiChannelOpusTest, MappingRules) {
  struct Case {
    SdpAudioFormat format;
    bool parses;
    bool encoder_ok;
    bool decoder_ok;
  };
  // "0,1,255" with 1 coupled stream feeds both stream channels and leaves the third input unused,
  // so both sides accept it. At 25 and 24 channels the default is 800000 and 768000 bps, both
  // above 510000.
  const Case cases[] = {
      // Stream channel 0 named twice: the decoder may copy, the encoder may not.
      {MultiOpus(3, "1", "1", "0,0,1"), true, false, true},
      {MultiOpus(3, "1", "1", "0,x,1"), false, false, false},
      {MultiOpus(3, "1", "1", "0,1,255"), true, true, true},
      {MultiOpus(3, "2", "1", "0,1,255"), true, false, true},  // stream channel 2 unnamed
      {MultiOpus(3, "1", "1", "0,1,2"), true, false, false},   // 2 is beyond the streams
      {MultiOpus(3, "1", "2", "0,1,2"), true, false, false},   // more coupled than streams
      {MultiOpus(2, "1", "1", "0,1,2"), true, false, false},   // mapping longer than channels
      {MultiOpus(3, "", "1", "0,1,2"), false, false, false},
      {MultiOpus(2, "1", "1", "256,257"), true, true, true},   // low 8 bits: 0,1
      // libopus takes no layout without a stream or without a channel; a
      // remote format once stopped the process with this.
      {MultiOpus(0, "0", "0", ""), true, false, false},
      {MultiOpus(1, "0", "0", "255"), true, false, false},
      // Decoders carry at most 24 channels. (The encoder's default rate of
      // 32 kbit/s a channel is above the Opus maximum at either count.)
      {MultiOpus(25, "25", "0", SequenceText(25)), true, false, false},
      {MultiOpus(24, "24", "0", SequenceText(24)), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.ToString());
    absl::optional<AudioEncoderMultiChannelOpusConfig> encoder =
        AudioEncoderMultiChannelOpus::ConfigFromFormat(c.format);
    absl::optional<AudioDecoderMultiChannelOpusConfig> decoder =
        AudioDecoderMultiChannelOpus::ConfigFromFormat(c.format);
    EXPECT_EQ(c.parses, encoder.has_value());
    EXPECT_EQ(c.parses, decoder.has_value());
    // An unparsed format leaves nothing to validate.
    if (!c.parses) continue;
    EXPECT_EQ(c.encoder_ok, encoder->IsOk());
    EXPECT_EQ(c.decoder_ok, decoder->IsOk());
    // The factories must accept exactly what IsOk accepts, so a refused layout gives null rather
    // than stopping the process.
    EXPECT_EQ(c.encoder_ok, AudioEncoderMultiChannelOpus::MakeAudioEncoder(*encoder, 100) != nullptr);
    EXPECT_EQ(c.decoder_ok,
              AudioDecoderMultiChannelOpus::MakeAudioDecoder(*decoder, absl::nullopt) != nullptr);
  }
}

TEST(MultiChannelOpusTest, PlainOpusFormatWithStreamParametersStaysPlainOpus) {
  const SdpAudioFormat format("opus", 48000, 2,
                              {{"num_streams", "1"}, {"coupled_streams", "1"},
                               {"channel_mapping", "0,1"}});
  // The factories offer a format to plain Opus first, which takes it.
  EXPECT_TRUE(AudioDecoderOpus::ConfigFromFormat(format));
  // Only the name rules it out; the stream parameters alone do not make a format multistream.
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::ConfigFromFormat(format));
}

TEST(MultiChannelOpusTest, SixChannelsRoundTrip) {
  absl::optional<AudioEncoderMultiChannelOpusConfig> encoder_config =
      AudioEncoderMultiChannelOpus::ConfigFromFormat(MultiOpus(6, "4", "2", "0,4,1,2,3,5"));
  absl::optional<AudioDecoderMultiChannelOpusConfig> decoder_config =
      AudioDecoderMultiChannelOpus::ConfigFromFormat(MultiOpus(6, "4", "2", "0,4,1,2,3,5"));
  ASSERT_TRUE(encoder_config && decoder_config);
  auto encoder = AudioEncoderMultiChannelOpus::MakeAudioEncoder(*encoder_config, 100);
  auto decoder = AudioDecoderMultiChannelOpus::MakeAudioDecoder(*decoder_config, absl::nullopt);
  ASSERT_TRUE(encoder && decoder);
  EXPECT_EQ(48000, encoder->SampleRateHz());
  EXPECT_EQ(6u, decoder->Channels());

  const std::vector<int16_t> pcm = opus_test::SpeechLike(48000, 6, 400);
  std::vector<int16_t> decoded;
  // 5760 samples per channel is 120 ms at 48 kHz, the longest frame the output buffer must hold.
  std::vector<int16_t> out(5760 * 6);
  rtc::Buffer packet;
  // 40 blocks of 10 ms make 20 packets of 20 ms, one for every second call.
  for (size_t block = 0; block < 40; ++block) {
    packet.Clear();
    const AudioEncoder::EncodedInfo info = encoder->Encode(
        static_cast<uint32_t>(block * 480),
        absl::MakeConstSpan(pcm.data() + block * 480 * 6, 480 * 6), &packet);
    if (block % 2 == 0) {
      EXPECT_EQ(0u, info.encoded_bytes);
      continue;
    }
    ASSERT_GT(info.encoded_bytes, 0u);
    EXPECT_TRUE(info.speech);
    // Each packet carries the timestamp of the even block that began it.
    EXPECT_EQ((block - 1) * 480, info.encoded_timestamp);
    EXPECT_EQ(AudioEncoder::CodecType::kOther, info.encoder_type);
    EXPECT_EQ(960, decoder->PacketDuration(packet.data(), packet.size()));
    auto frames = decoder->ParsePayload(rtc::Buffer(packet.data(), packet.size()), 0);
    // FEC is off by default, so each packet parses to its primary frame alone.
    ASSERT_EQ(1u, frames.size());
    auto result = frames[0].frame->Decode(absl::MakeSpan(out));
    ASSERT_TRUE(result);
    ASSERT_EQ(960u * 6, result->num_decoded_samples);
    decoded.insert(decoded.end(), out.begin(), out.begin() + 960 * 6);
  }
  // Each channel comes back at its own place (the talkers differ in pitch):
  // compare channel by channel after the codec delay (312 samples at 48 kHz
  // for libopus), skipping the first packets.
  for (size_t ch = 0; ch < 6; ++ch) {
    std::vector<int16_t> ref;
    std::vector<int16_t> got;
    for (size_t i = 0; i < decoded.size() / 6; ++i) {
      got.push_back(decoded[i * 6 + ch]);
      ref.push_back(pcm[i * 6 + ch]);
    }
    // The first 4800 samples (100 ms) are skipped on both sides. The reference also drops its last
    // 960 so that shifted comparisons stay within the decoded tail.
    const std::vector<int16_t> ref_tail(ref.begin() + 4800, ref.end() - 960);
    const std::vector<int16_t> got_tail(got.begin() + 4800, got.end());
    double best = -100;
    // Searching delays 0 to 999 covers the 312-sample codec delay.
    for (size_t delay = 0; delay < 1000; delay += 1) {
      best = std::max(best, opus_test::SnrDb(ref_tail, got_tail, delay));
    }
    EXPECT_GT(best, 5.0) << "channel " << ch;
  }
}

}  // namespace
}  // namespace vrtc
