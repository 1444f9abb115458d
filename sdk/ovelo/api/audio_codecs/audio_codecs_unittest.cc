/*
 * Tests the audio codec API: equality, move and text form of SdpAudioFormat, the defaults of the
 * AudioDecoder and AudioEncoder base classes, the splitting of legacy payloads, and the built-in
 * decoder and encoder factories. Two small subclasses let the tests drive the base classes:
 * ScriptedDecoder reports whatever packet duration the test sets and counts its decode calls, and
 * MinimalEncoder records the bitrate and period it is handed. The factory tests check the order of
 * the supported lists and which codec answers each format.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "api/audio_codecs/builtin_audio_codec_factories.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/legacy_encoded_audio_frame.h"
#include "test/trace_event_capture.h"

namespace vrtc {
namespace ovelo {
namespace {

// The name compare ignores case, so OPUS equals opus, while parameter keys and values, channel
// count and clock rate must match exactly.
TEST(OveloSdpAudioFormatTest, NamesAreCaseBlindParameterKeysExact) {
  const SdpAudioFormat opus("opus", 48000, 2, {{"stereo", "1"}});
  EXPECT_EQ(opus, SdpAudioFormat("OPUS", 48000, 2, {{"stereo", "1"}}));
  EXPECT_NE(opus, SdpAudioFormat("opus", 48000, 2, {{"Stereo", "1"}}));
  EXPECT_NE(opus, SdpAudioFormat("opus", 48000, 2, {{"stereo", "0"}}));
  EXPECT_NE(opus, SdpAudioFormat("opus", 48000, 1, {{"stereo", "1"}}));
  EXPECT_NE(opus, SdpAudioFormat("opus", 16000, 2, {{"stereo", "1"}}));
}

// The test expects the moved-from parameter map to be empty, not merely in some valid state.
TEST(OveloSdpAudioFormatTest, MoveLeavesTheSourceParametersEmpty) {
  SdpAudioFormat source("opus", 48000, 2, {{"stereo", "1"}});
  const SdpAudioFormat moved(std::move(source));
  EXPECT_TRUE(source.parameters.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.parameters.at("stereo"), "1");
}

TEST(OveloSdpAudioFormatTest, TextFormInKeyOrderCutAt1023) {
  EXPECT_EQ(SdpAudioFormat("PCMU", 8000, 1).ToString(),
            "{name: PCMU, clockrate_hz: 8000, num_channels: 1, parameters: {}}");
  // Parameters print sorted by key, minptime before useinbandfec, whatever order they were given
  // in.
  EXPECT_EQ(SdpAudioFormat("opus", 48000, 2, {{"useinbandfec", "1"}, {"minptime", "10"}})
                .ToString(),
            "{name: opus, clockrate_hz: 48000, num_channels: 2, parameters: {minptime: 10, "
            "useinbandfec: 1}}");
  // A 5000-character value makes the text overflow, and the result is cut to 1023 characters.
  const std::string text =
      SdpAudioFormat("opus", 48000, 2, {{"x", std::string(5000, 'v')}}).ToString();
  EXPECT_EQ(text.size(), 1023u);
}

// A decoder whose duration and decode results are set by the test.
class ScriptedDecoder final : public AudioDecoder {
 public:
  // The split test below shows what this yields: frames whose timestamps advance by their byte
  // counts.
  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload,
                                        uint32_t timestamp) override {
    return LegacyEncodedAudioFrame::SplitBySamples(this, std::move(payload), timestamp, 8, 8);
  }
  void Reset() override {}
  // Decode uses this duration to check the output capacity; kNotImplemented skips that check.
  int PacketDuration(const uint8_t* /*encoded*/, size_t /*encoded_len*/) const override {
    return duration;
  }
  int SampleRateHz() const override { return 8000; }
  size_t Channels() const override { return 1; }

  int duration = kNotImplemented;
  int decode_calls = 0;

 protected:
  // Returns the encoded length as the decoded sample count and never writes the output, so tests
  // may pass null for it.
  int DecodeInternal(const uint8_t* /*encoded*/, size_t encoded_len, int /*sample_rate_hz*/,
                     int16_t* /*decoded*/, SpeechType* speech_type) override {
    ++decode_calls;
    *speech_type = kSpeech;
    return static_cast<int>(encoded_len);
  }
};

TEST(OveloAudioDecoderTest, CapacityTestOnlyForKnownDurations) {
  struct Case {
    int duration;
    size_t capacity_bytes;
    int expected;
  };
  // Duration 160 needs 160 two-byte samples, exactly the 320-byte capacity, and decodes; 161 needs
  // 322 bytes, so Decode returns -1; with kNotImplemented even a capacity of 0 decodes.
  for (const Case& c : {Case{160, 320, 100}, Case{161, 320, -1},
                        Case{AudioDecoder::kNotImplemented, 0, 100}}) {
    ScriptedDecoder decoder;
    decoder.duration = c.duration;
    std::vector<uint8_t> payload(100);
    AudioDecoder::SpeechType type;
    EXPECT_EQ(decoder.Decode(payload.data(), payload.size(), 8000, c.capacity_bytes, nullptr,
                             &type),
              c.expected)
        << c.duration;
    // A failed capacity check must stop before DecodeInternal, so the call count is 0 only for
    // negative results.
    EXPECT_EQ(decoder.decode_calls, c.expected < 0 ? 0 : 1);
  }
}

TEST(OveloAudioDecoderTest, DecodeIsTraced) {
  test::ScopedTraceEventCapture trace;
  ScriptedDecoder decoder;
  std::vector<uint8_t> payload(10);
  std::vector<int16_t> pcm(10);
  AudioDecoder::SpeechType type;
  // A capacity of 20 bytes is enough because the default duration kNotImplemented skips the
  // capacity check.
  decoder.Decode(payload.data(), payload.size(), 8000, 20, pcm.data(), &type);
  decoder.DecodeRedundant(payload.data(), payload.size(), 8000, 20, pcm.data(), &type);
  EXPECT_GE(trace.Count("AudioDecoder::Decode"), 1);
  EXPECT_GE(trace.Count("AudioDecoder::DecodeRedundant"), 1);
}

TEST(OveloAudioDecoderTest, SplitBySamplesCutsPayloadsInto20To40Ms) {
  struct Case {
    size_t bytes;
    std::vector<uint32_t> offsets;
    std::vector<size_t> sizes;
  };
  // Timestamps advance by each frame's byte count, so at 8000 ticks per second 160 bytes is 20 ms
  // and stays whole, 1000 bytes (125 ms) becomes four 250-byte frames, and 330 bytes, just over 40
  // ms, becomes two frames of 165.
  for (const Case& c : {Case{160, {0}, {160}},
                        Case{1000, {0, 250, 500, 750}, {250, 250, 250, 250}},
                        Case{900, {0, 225, 450, 675}, {225, 225, 225, 225}},
                        Case{330, {0, 165}, {165, 165}}}) {
    ScriptedDecoder decoder;
    decoder.duration = 0;
    rtc::ovelo::Buffer payload(c.bytes);
    const auto results = decoder.ParsePayload(std::move(payload), 1000);
    ASSERT_EQ(results.size(), c.offsets.size()) << c.bytes;
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].timestamp, 1000 + c.offsets[i]);
      EXPECT_EQ(results[i].priority, 0);
      const auto* frame = static_cast<const LegacyEncodedAudioFrame*>(results[i].frame.get());
      EXPECT_EQ(frame->payload().size(), c.sizes[i]);
    }
  }
}

// Any call in the tests below that is not overridden here runs the AudioEncoder base.
class MinimalEncoder final : public AudioEncoder {
 public:
  int SampleRateHz() const override { return 8000; }
  size_t NumChannels() const override { return 1; }
  size_t Num10MsFramesInNextPacket() const override { return 1; }
  size_t Max10MsFramesInAPacket() const override { return 1; }
  int GetTargetBitrate() const override { return 0; }
  void Reset() override {}
  absl::optional<std::pair<int64_t, int64_t>> GetFrameLengthRange() const override {
    return absl::nullopt;
  }
  // Records what the base's allocation and target-bitrate handlers forward to it.
  void OnReceivedUplinkBandwidth(int target, absl::optional<int64_t> period_ms) override {
    last_target = target;
    last_period_ms = period_ms;
  }
  int last_target = 0;
  absl::optional<int64_t> last_period_ms;

 protected:
  EncodedInfo EncodeImpl(uint32_t, absl::Span<const int16_t>, rtc::ovelo::Buffer*) override {
    return EncodedInfo();
  }
};

TEST(OveloAudioEncoderTest, BaseOnlyTurnsFeaturesOff) {
  MinimalEncoder encoder;
  // The base accepts turning FEC and DTX off and refuses turning them on; the network adaptor
  // cannot be enabled, and the RTP timestamp rate equals the sample rate.
  EXPECT_TRUE(encoder.SetFec(false));
  EXPECT_TRUE(encoder.SetDtx(false));
  EXPECT_FALSE(encoder.SetFec(true));
  EXPECT_FALSE(encoder.SetDtx(true));
  EXPECT_FALSE(encoder.GetDtx());
  EXPECT_FALSE(encoder.EnableAudioNetworkAdaptor("", nullptr));
  EXPECT_EQ(encoder.RtpTimestampRateHz(), 8000);
  const ANAStats stats = encoder.GetANAStats();
  // Both ANA statistics are empty optionals in the base.
  EXPECT_FALSE(stats.bitrate_action_counter || stats.uplink_packet_loss_fraction);
}

TEST(OveloAudioEncoderTest, AllocationPeriodRoundsHalfUp) {
  MinimalEncoder encoder;
  BitrateAllocationUpdate update;
  update.target_bitrate_bps = 30000;
  // 2500 us is 2.5 ms and rounds up to 3; 2499 us is 2.499 ms and rounds down to 2.
  update.bwe_period_us = 2500;
  encoder.OnReceivedUplinkAllocation(update);
  EXPECT_EQ(encoder.last_target, 30000);
  EXPECT_EQ(encoder.last_period_ms, 3);
  update.bwe_period_us = 2499;
  encoder.OnReceivedUplinkAllocation(update);
  EXPECT_EQ(encoder.last_period_ms, 2);
  // The target-only path forwards no period, so last_period_ms is cleared.
  encoder.OnReceivedTargetAudioBitrate(12000);
  EXPECT_EQ(encoder.last_target, 12000);
  EXPECT_FALSE(encoder.last_period_ms);
}

TEST(OveloBuiltinAudioCodecFactoriesTest, SupportedListsInOrder) {
  auto decoders = CreateBuiltinAudioDecoderFactory();
  auto encoders = CreateBuiltinAudioEncoderFactory();
  const auto names = [](const std::vector<AudioCodecSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& spec : specs) out.push_back(spec.format.name);
    return out;
  };
  EXPECT_EQ(names(decoders->GetSupportedDecoders()),
            (std::vector<std::string>{"opus", "G722", "ILBC", "PCMU", "PCMA"}));
  // No iLBC encoder exists on this system.
  EXPECT_EQ(names(encoders->GetSupportedEncoders()),
            (std::vector<std::string>{"opus", "G722", "PCMU", "PCMA"}));

  // The Opus decoder's info differs from the encoder's only in the default bitrate, 64000 against
  // 32000; both range from 6000 to 510000.
  const AudioCodecSpec opus_decoder = decoders->GetSupportedDecoders()[0];
  EXPECT_EQ(opus_decoder.format,
            SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}));
  AudioCodecInfo decoder_info(48000, 1, 64000, 6000, 510000);
  decoder_info.allow_comfort_noise = false;
  decoder_info.supports_network_adaption = true;
  EXPECT_EQ(opus_decoder.info, decoder_info);
  AudioCodecInfo encoder_info(48000, 1, 32000, 6000, 510000);
  encoder_info.allow_comfort_noise = false;
  encoder_info.supports_network_adaption = true;
  EXPECT_EQ(encoders->GetSupportedEncoders()[0].info, encoder_info);
  // Index 2 is iLBC and index 1 is G722, following the name list above.
  EXPECT_EQ(decoders->GetSupportedDecoders()[2].info, AudioCodecInfo(8000, 1, 13300));
  EXPECT_EQ(decoders->GetSupportedDecoders()[1].info, AudioCodecInfo(16000, 1, 64000));
}

TEST(OveloBuiltinAudioCodecFactoriesTest, FirstAcceptingCodecAnswers) {
  auto decoders = CreateBuiltinAudioDecoderFactory();
  auto encoders = CreateBuiltinAudioEncoderFactory();
  const SdpAudioFormat::Parameters layout = {
      {"num_streams", "1"}, {"coupled_streams", "1"}, {"channel_mapping", "0,1"}};
  struct Case {
    SdpAudioFormat format;
    bool decodes;
    int rate;
    size_t channels;
  };
  // PCMU at 16000 Hz is taken by no codec; G722 with SDP clock 8000 decodes at 16000 Hz; a
  // three-channel G722 decoder is refused, though the encoder query below accepts three channels.
  const std::vector<Case> cases = {
      {{"PCMU", 8000, 1}, true, 8000, 1},
      {{"PCMU", 16000, 1}, false, 0, 0},
      // Multi-channel Opus does not test the name and comes second.
      {{"PCMU", 8000, 2, SdpAudioFormat::Parameters(layout)}, true, 48000, 2},
      {{"opus", 48000, 2, {{"stereo", "1"}}}, true, 48000, 2},
      {{"G722", 8000, 2}, true, 16000, 2},
      {{"G722", 8000, 3}, false, 0, 0},
      {{"ilbc", 8000, 1}, true, 8000, 1},
      {{"L16", 32000, 2}, true, 32000, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoders->IsSupportedDecoder(c.format), c.decodes) << c.format.ToString();
    auto decoder = decoders->MakeAudioDecoder(c.format, absl::nullopt);
    // ASSERT here, because a null decoder cannot be asked its rate.
    ASSERT_EQ(decoder != nullptr, c.decodes) << c.format.ToString();
    if (!decoder) continue;
    EXPECT_EQ(decoder->SampleRateHz(), c.rate);
    EXPECT_EQ(decoder->Channels(), c.channels);
  }
  // PCMU is taken only at 8000 Hz, and iLBC has neither an encoder query nor an encoder.
  EXPECT_FALSE(encoders->QueryAudioEncoder({"PCMU", 16000, 1}));
  EXPECT_FALSE(encoders->QueryAudioEncoder({"ILBC", 8000, 1}));
  EXPECT_FALSE(encoders->MakeAudioEncoder(0, {"ILBC", 8000, 1}, absl::nullopt));
  // 192000 is three channels at 64000 each; L16 at 16000 Hz with 16-bit samples and two channels
  // gives 512000.
  EXPECT_EQ(*encoders->QueryAudioEncoder({"G722", 8000, 3}), AudioCodecInfo(16000, 3, 192000));
  EXPECT_EQ(*encoders->QueryAudioEncoder({"L16", 16000, 2}), AudioCodecInfo(16000, 2, 512000));
  auto pcma = encoders->MakeAudioEncoder(8, {"PCMA", 8000, 1}, absl::nullopt);
  ASSERT_TRUE(pcma);
  // The PCMA encoder made from this format packs two 10 ms frames per packet.
  EXPECT_EQ(pcma->Num10MsFramesInNextPacket(), 2u);
  // multiopus with the layout parameters makes a two-channel encoder.
  auto multi = encoders->MakeAudioEncoder(
      100, {"multiopus", 48000, 2, SdpAudioFormat::Parameters(layout)}, absl::nullopt);
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->NumChannels(), 2u);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
