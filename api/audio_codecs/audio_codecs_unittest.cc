/*
 * Tests the audio codec interfaces through small test codecs. SdpAudioFormat cases check matching,
 * equality and the two text forms. FixedEncoder checks what AudioEncoder::Encode accepts, what it
 * reports and what the optional operations return by default. ByteDecoder and SplittingDecoder
 * check the size check in AudioDecoder::Decode, the default parse into one frame and the second
 * parse entry.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Matches ignores the parameters and == compares them, so the stereo case matches but is not
// equal. The rtx case is the reverse: the clock rates differ, so it does not match, yet it is
// equal.
TEST(SdpAudioFormatTest, MatchesAndEquality) {
  struct Case {
    SdpAudioFormat a;
    SdpAudioFormat b;
    bool matches;
    bool equal;
  } kCases[] = {
      {{"opus", 48000, 2}, {"OPUS", 48000, 2}, true, true},
      {{"opus", 48000, 2, {{"stereo", "1"}}},
       {"opus", 48000, 2, {{"stereo", "0"}}},
       true,
       false},
      {{"opus", 48000, 2}, {"opus", 48000, 1}, false, false},
      {{"opus", 48000, 2}, {"opus", 16000, 2}, false, false},
      {{"PCMU", 8000, 1}, {"PCMA", 8000, 1}, false, false},
      // Any two retransmission formats are equal.
      {{"RTX", 90000, 1}, {"rtx", 48000, 2}, false, true},
  };
  // SCOPED_TRACE labels each failure with the two formats, because all cases share the same three
  // expectations.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.a.ToString() + " vs " + c.b.ToString());
    EXPECT_EQ(c.a.Matches(c.b), c.matches);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(SdpAudioFormatTest, TextForms) {
  SdpAudioFormat opus("opus", 48000, 2, {{"minptime", "10"}, {"stereo", "1"}});
  EXPECT_EQ(opus.ToString(),
            "{name: opus, clockrate_hz: 48000, num_channels: 2, parameters: "
            "{minptime: 10, stereo: 1}}");
  EXPECT_EQ(opus.ToLogString(), "opus 48000 Hz 2 Channel {minptime->10; stereo->1; }");
  SdpAudioFormat pcmu("PCMU", 8000, 1);
  EXPECT_EQ(pcmu.ToString(),
            "{name: PCMU, clockrate_hz: 8000, num_channels: 1, parameters: {}}");
  EXPECT_EQ(pcmu.ToLogString(), "PCMU 8000 Hz 1 Channel {}");
  // A 2000-character value pushes ToString past its 1023-character limit, so the result is cut to
  // exactly 1023 characters.
  SdpAudioFormat huge("x", 8000, 1, {{"k", std::string(2000, 'v')}});
  EXPECT_EQ(huge.ToString().size(), 1023u);
}

// Emits `bytes_per_call` bytes per block; reports `reported_bytes` if set.
class FixedEncoder : public AudioEncoder {
 public:
  // At 16000 Hz with 2 channels, one 10 ms block is 2 * 16000 / 100 = 320 interleaved samples; the
  // tests build it as 2 * 160.
  int SampleRateHz() const override { return 16000; }
  size_t NumChannels() const override { return 2; }
  size_t Num10MsFramesInNextPacket() const override { return 1; }
  size_t Max10MsFramesInAPacket() const override { return 1; }
  int GetTargetBitrate() const override { return 0; }
  void Reset() override {}
  void OnReceivedUplinkBandwidth(int bps, absl::optional<int64_t> period_ms) override {
    last_bps = bps;
    last_period_ms = period_ms;
  }

  size_t bytes_per_call = 3;
  absl::optional<size_t> reported_bytes;
  int last_bps = -1;
  absl::optional<int64_t> last_period_ms;

 protected:
  // Appends `bytes_per_call` bytes of 0xab but reports `reported_bytes` when it is set, so a test
  // can make the reported count disagree with the bytes actually written.
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t>,
                         rtc::Buffer* encoded) override {
    encoded->AppendData(std::vector<uint8_t>(bytes_per_call, 0xab));
    EncodedInfo info;
    info.encoded_bytes = reported_bytes.value_or(bytes_per_call);
    info.encoded_timestamp = rtp_timestamp;
    return info;
  }
};

// `out` already holds 2 bytes. Encode appends the 3 new bytes, giving a size of 5, while
// encoded_bytes counts only the 3 new ones.
TEST(AudioEncoderTest, EncodeChecksBlockAndBytes) {
  FixedEncoder encoder;
  rtc::Buffer out;
  out.AppendData(std::vector<uint8_t>{1, 2});
  std::vector<int16_t> block(2 * 160);
  AudioEncoder::EncodedInfo info = encoder.Encode(7, block, &out);
  EXPECT_EQ(info.encoded_bytes, 3u);
  EXPECT_EQ(info.encoded_timestamp, 7u);
  EXPECT_TRUE(info.speech);
  EXPECT_EQ(out.size(), 5u);
  // The encoder does not override RtpTimestampRateHz, so the test expects it to equal
  // SampleRateHz.
  EXPECT_EQ(encoder.RtpTimestampRateHz(), 16000);
}

// A block of 160 samples is half of the 320 needed, so the size check stops the program. Then
// `reported_bytes` = 4 disagrees with the 3 bytes appended, which trips the byte-count check.
TEST(AudioEncoderDeathTest, MisuseStopsTheProgram) {
  FixedEncoder encoder;
  rtc::Buffer out;
  std::vector<int16_t> short_block(160);
  EXPECT_DEATH(encoder.Encode(0, short_block, &out),
               "audio.size\\(\\) == static_cast<size_t>\\(NumChannels\\(\\) \\* "
               "SampleRateHz\\(\\) / 100\\)");
  std::vector<int16_t> block(2 * 160);
  encoder.reported_bytes = 4;
  EXPECT_DEATH(encoder.Encode(0, block, &out),
               "encoded->size\\(\\) - old_size == info.encoded_bytes");
}

TEST(AudioEncoderTest, OptionalOperationDefaults) {
  FixedEncoder encoder;
  // The default SetFec and SetDtx succeed only when asked to turn the feature off.
  EXPECT_TRUE(encoder.SetFec(false));
  EXPECT_FALSE(encoder.SetFec(true));
  EXPECT_TRUE(encoder.SetDtx(false));
  EXPECT_FALSE(encoder.SetDtx(true));
  EXPECT_FALSE(encoder.GetDtx());
  EXPECT_FALSE(encoder.SetApplication(AudioEncoder::Application::kSpeech));
  EXPECT_FALSE(encoder.EnableAudioNetworkAdaptor("{}", nullptr));
  EXPECT_TRUE(encoder.ReclaimContainedEncoders().empty());
  EXPECT_FALSE(encoder.GetFrameLengthRange());
  EXPECT_FALSE(encoder.GetANAStats().bitrate_action_counter);

  // With no bandwidth-estimate period, the test expects the target bitrate to reach
  // OnReceivedUplinkBandwidth with an empty period.
  encoder.OnReceivedTargetAudioBitrate(24000);
  EXPECT_EQ(encoder.last_bps, 24000);
  EXPECT_FALSE(encoder.last_period_ms);
  struct Case {
    int64_t period_us;
    int64_t period_ms;
  } kCases[] = {{1499, 1}, {1500, 2}, {2500, 3}, {0, 0}};
  for (const Case& c : kCases) {
    BitrateAllocationUpdate update;
    update.target_bitrate = DataRate::BitsPerSec(32000);
    update.bwe_period = TimeDelta::Micros(c.period_us);
    encoder.OnReceivedUplinkAllocation(update);
    EXPECT_EQ(encoder.last_bps, 32000);
    EXPECT_EQ(encoder.last_period_ms, c.period_ms) << c.period_us;
  }
}

// Decodes each payload byte into one sample per channel; the duration is
// the payload length unless `duration` overrides it.
class ByteDecoder : public AudioDecoder {
 public:
  void Reset() override {}
  int SampleRateHz() const override { return 8000; }
  size_t Channels() const override { return 2; }
  // The duration equals the payload length in samples per channel unless `duration` overrides it.
  // A negative override makes Decode skip its size check.
  int PacketDuration(const uint8_t*, size_t encoded_len) const override {
    return duration.value_or(static_cast<int>(encoded_len));
  }

  absl::optional<int> duration;
  int decode_calls = 0;

 protected:
  // Writes each byte into both channels and returns the total number of samples written, 2 *
  // encoded_len. A first byte of 0 marks the frame as comfort noise.
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int,
                     int16_t* decoded, SpeechType* speech_type) override {
    ++decode_calls;
    for (size_t i = 0; i < encoded_len; ++i)
      decoded[2 * i] = decoded[2 * i + 1] = encoded[i];
    *speech_type = encoded_len > 0 && encoded[0] == 0 ? kComfortNoise : kSpeech;
    return static_cast<int>(2 * encoded_len);
  }
};

// The 3-byte payload has duration 3, so it needs 3 * 2 channels * 2 bytes = 12 bytes. With 11
// bytes Decode returns -1 before DecodeInternal runs, so `out` keeps its -1 values.
TEST(AudioDecoderTest, DecodeRefusesTooSmallOutput) {
  ByteDecoder decoder;
  const uint8_t payload[] = {5, 6, 7};
  std::vector<int16_t> out(6, -1);
  AudioDecoder::SpeechType type;
  // 3 samples x 2 channels x 2 bytes = 12 bytes needed.
  EXPECT_EQ(decoder.Decode(payload, 3, 8000, 11, out.data(), &type), -1);
  EXPECT_EQ(decoder.decode_calls, 0);
  EXPECT_EQ(out, std::vector<int16_t>(6, -1));
  EXPECT_EQ(decoder.Decode(payload, 3, 8000, 12, out.data(), &type), 6);
  EXPECT_EQ(out, (std::vector<int16_t>{5, 5, 6, 6, 7, 7}));
  // The redundant path uses the redundant duration (unknown by default).
  EXPECT_EQ(decoder.DecodeRedundant(payload, 3, 8000, 12, out.data(), &type), 6);
  // Unknown duration: the decoder is trusted.
  decoder.duration = AudioDecoder::kNotImplemented;
  // kNotImplemented is -2, which is negative, so the size check is skipped even though only 2
  // bytes are allowed.
  EXPECT_EQ(decoder.Decode(payload, 3, 8000, 2, out.data(), &type), 6);
}

// The default parse gives a single frame with priority 0 that owns the whole payload and decodes
// through the decoder.
TEST(AudioDecoderTest, DefaultParseMakesOneDecodableFrame) {
  ByteDecoder decoder;
  rtc::Buffer payload(std::vector<uint8_t>{0, 9}.data(), 2);
  std::vector<AudioDecoder::ParseResult> results =
      decoder.ParsePayload(std::move(payload), 1234);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].timestamp, 1234u);
  EXPECT_EQ(results[0].priority, 0);
  const AudioDecoder::EncodedAudioFrame& frame = *results[0].frame;
  EXPECT_EQ(frame.Duration(), 2u);
  EXPECT_FALSE(frame.IsDtxPacket());

  std::vector<int16_t> small(3);
  // A 3-sample span is 6 bytes, but the 2-byte payload needs 2 * 2 * 2 = 8 bytes, so Decode
  // refuses and the frame reports an empty result.
  EXPECT_FALSE(frame.Decode(absl::MakeSpan(small)));
  std::vector<int16_t> out(4);
  auto result = frame.Decode(absl::MakeSpan(out));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->num_decoded_samples, 4u);
  EXPECT_EQ(result->speech_type, AudioDecoder::kComfortNoise);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 9, 9}));

  // The frame reads the duration through its decoder pointer, so this later change affects it. The
  // negative value -5 is clamped to 0.
  decoder.duration = -5;
  EXPECT_EQ(frame.Duration(), 0u);

  EXPECT_FALSE(decoder.HasDecodePlc());
  EXPECT_EQ(decoder.DecodePlc(1, out.data()), 0u);
  EXPECT_EQ(decoder.ErrorCode(), 0);
  EXPECT_FALSE(decoder.PacketHasFec(nullptr, 0));
  EXPECT_EQ(decoder.PacketDurationRedundant(nullptr, 0), AudioDecoder::kNotImplemented);
  EXPECT_EQ(decoder.ReservedQuery(), 0);
}

// Splits every payload into one frame per byte, as a codec with its own
// parser does.
class SplittingDecoder : public ByteDecoder {
 public:
  // Makes one result per byte, with timestamp `timestamp + i` and priority 1. No frame is attached
  // to any of them.
  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override {
    std::vector<ParseResult> results;
    for (size_t i = 0; i < payload.size(); ++i) {
      results.emplace_back(timestamp + static_cast<uint32_t>(i), 1, nullptr);
    }
    return results;
  }
};

// The second entry calls ParsePayload virtually, so SplittingDecoder's override applies: 3 bytes
// at timestamp 50 give 3 results, and the last has timestamp 52.
TEST(AudioDecoderTest, SecondParseFormParsesAsTheFirst) {
  ByteDecoder plain;
  auto plain_results = plain.ParsePayloadSecondForm(rtc::Buffer(std::vector<uint8_t>{1, 2, 3}.data(), 3), 50);
  ASSERT_EQ(plain_results.size(), 1u);
  EXPECT_EQ(plain_results[0].timestamp, 50u);
  EXPECT_EQ(plain_results[0].frame->Duration(), 3u);

  SplittingDecoder splitting;
  auto split_results = splitting.ParsePayloadSecondForm(rtc::Buffer(std::vector<uint8_t>{1, 2, 3}.data(), 3), 50);
  ASSERT_EQ(split_results.size(), 3u);
  EXPECT_EQ(split_results[2].timestamp, 52u);
  EXPECT_EQ(split_results[2].priority, 1);
}

}  // namespace
}  // namespace vrtc
