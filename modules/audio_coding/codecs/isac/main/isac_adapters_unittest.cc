// The iSAC codec behind the audio encoder and decoder interfaces.
#include <string>
#include <vector>

#include "api/audio_codecs/isac/audio_decoder_isac_t.h"
#include "api/audio_codecs/isac/audio_encoder_isac_t.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/main/isac_float.h"
#include "modules/audio_coding/codecs/isac/main/test/isac_test_signals.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace {

using IsacEncoder = AudioEncoderIsacT<IsacFloat>;
using IsacDecoder = AudioDecoderIsacT<IsacFloat>;

// One configuration for the round trip. A max_payload_size_bytes of -1 leaves the encoder's
// default limit, and min_correlation is the floor for the aligned correlation of input and output.
struct AdapterCase {
  int sample_rate_hz;
  int frame_size_ms;
  int bit_rate;
  int max_payload_size_bytes;
  double min_correlation;
};

class IsacAdapterTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(IsacAdapterTest, SpeechLikeSignalSurvivesTheRoundTrip) {
  const AdapterCase& c = GetParam();
  IsacEncoder::Config config;
  config.sample_rate_hz = c.sample_rate_hz;
  config.frame_size_ms = c.frame_size_ms;
  config.bit_rate = c.bit_rate;
  config.max_payload_size_bytes = c.max_payload_size_bytes;
  IsacEncoder encoder(config);
  IsacDecoder decoder(c.sample_rate_hz);
  EXPECT_EQ(c.sample_rate_hz, encoder.SampleRateHz());
  // A packet spans frame_size_ms / 10 blocks of 10 ms: 3 for 30 ms, 6 for 60 ms.
  EXPECT_EQ(static_cast<size_t>(c.frame_size_ms / 10), encoder.Num10MsFramesInNextPacket());

  const std::vector<int16_t> input = test::SpeechLikeSignal(c.sample_rate_hz, 1.5);
  // Samples in 10 ms: 160 at 16 kHz, 320 at 32 kHz.
  const size_t block = static_cast<size_t>(c.sample_rate_hz / 100);
  std::vector<int16_t> output;
  std::vector<int16_t> decoded(kIsacMaxDecodedSamples);
  size_t packets = 0;
  uint32_t timestamp = 5000;
  uint32_t expected_timestamp = timestamp;
  for (size_t start = 0; start + block <= input.size(); start += block, timestamp += block) {
    rtc::Buffer encoded;
    const AudioEncoder::EncodedInfo info = encoder.Encode(
        timestamp, absl::Span<const int16_t>(&input[start], block), &encoded);
    // The encoder answers with no bytes until a whole frame of blocks has arrived.
    if (info.encoded_bytes == 0)
      continue;
    ++packets;
    EXPECT_EQ(expected_timestamp, info.encoded_timestamp);
    // The next packet must carry the timestamp of the block after this one. At 16 kHz and 30 ms
    // the first packet is stamped 5000 and the next 5480.
    expected_timestamp = timestamp + static_cast<uint32_t>(block);
    EXPECT_EQ(103, info.payload_type);
    // With no cap set, the limit checked is 400 bytes at 16 kHz and 600 at 32 kHz.
    const size_t limit = c.max_payload_size_bytes > 0 ? c.max_payload_size_bytes
                                                      : (c.sample_rate_hz == 16000 ? 400 : 600);
    EXPECT_LE(info.encoded_bytes, limit);
    AudioDecoder::SpeechType type;
    const int samples = decoder.Decode(encoded.data(), encoded.size(), c.sample_rate_hz,
                                       decoded.size() * sizeof(int16_t), decoded.data(), &type);
    ASSERT_GT(samples, 0) << "decoder error " << decoder.ErrorCode();
    EXPECT_EQ(AudioDecoder::kSpeech, type);
    output.insert(output.end(), decoded.begin(), decoded.begin() + samples);
  }
  // Integer division drops any trailing partial packet. For example, 24000 samples at 16 kHz and
  // 30 ms give 150 blocks and 50 packets.
  EXPECT_EQ(input.size() / block / (c.frame_size_ms / 10), packets);
  // Every decode must yield a whole frame, so output and input end up the same length.
  EXPECT_EQ(input.size(), output.size());
  const double correlation =
      test::BestAlignedCorrelation(input, output, c.sample_rate_hz / 20, c.sample_rate_hz / 5);
  EXPECT_GT(correlation, c.min_correlation);

  // Lost packets are concealed with silence.
  std::vector<int16_t> concealed(2 * kIsacMaxDecodedSamples, 1);
  // Four frames are asked for, but the expectation is two 30 ms frames at the decoder's rate, such
  // as 960 samples at 16 kHz, whatever frame size was coded.
  EXPECT_EQ(static_cast<size_t>(2 * c.sample_rate_hz * 30 / 1000), decoder.DecodePlc(4, concealed.data()));
}

// The last two cases cap super-wideband payloads at 600 and 200 bytes. The tighter cap at 40
// kbit/s gets the lower correlation floor of 0.7.
INSTANTIATE_TEST_SUITE_P(RatesAndFrames,
                         IsacAdapterTest,
                         ::testing::Values(AdapterCase{16000, 30, 32000, -1, 0.8},
                                           AdapterCase{16000, 60, 24000, -1, 0.8},
                                           AdapterCase{32000, 30, 56000, -1, 0.8},
                                           AdapterCase{32000, 30, 56000, 600, 0.8},
                                           AdapterCase{32000, 30, 40000, 200, 0.7}));

// The rate the encoder reaches and the quality it keeps, per target rate.
// Reference figures of this codec on the speech-like signal: 10 kbit/s
// wideband reaches about 9.3 kbit/s at 4.6 dB SNR, 32 kbit/s about 29.3 at
// 11.4 dB, 56 kbit/s super-wideband about 59.5 at 11.2 dB. The rate must stay
// within 12 % of the target and the SNR above a floor a little under the
// reference, so a change that spends bits without gain, or loses quality,
// fails here.
struct RateCase {
  int sample_rate_hz;
  int bit_rate;
  double min_snr_db;
};

class IsacAdapterRateTest : public ::testing::TestWithParam<RateCase> {};

// Codes 3 s of the signal in 30 ms frames, sums every payload byte and decodes each packet. It
// then compares the SNR of the aligned output against the case's floor.
TEST_P(IsacAdapterRateTest, ReachesTheTargetRateWithAQualityFloor) {
  const RateCase& c = GetParam();
  IsacEncoder::Config config;
  config.sample_rate_hz = c.sample_rate_hz;
  config.frame_size_ms = 30;
  config.bit_rate = c.bit_rate;
  IsacEncoder encoder(config);
  IsacDecoder decoder(c.sample_rate_hz);
  const double seconds = 3.0;
  const std::vector<int16_t> input = test::SpeechLikeSignal(c.sample_rate_hz, seconds);
  const size_t block = static_cast<size_t>(c.sample_rate_hz / 100);
  std::vector<int16_t> output;
  std::vector<int16_t> decoded(kIsacMaxDecodedSamples);
  size_t payload_bytes = 0;
  uint32_t timestamp = 0;
  for (size_t start = 0; start + block <= input.size(); start += block, timestamp += block) {
    rtc::Buffer encoded;
    const AudioEncoder::EncodedInfo info =
        encoder.Encode(timestamp, absl::Span<const int16_t>(&input[start], block), &encoded);
    if (info.encoded_bytes == 0) continue;
    payload_bytes += info.encoded_bytes;
    AudioDecoder::SpeechType type;
    const int samples = decoder.Decode(encoded.data(), encoded.size(), c.sample_rate_hz,
                                       decoded.size() * sizeof(int16_t), decoded.data(), &type);
    ASSERT_GT(samples, 0);
    output.insert(output.end(), decoded.begin(), decoded.begin() + samples);
  }
  // Bits per second over the whole input: all payload bytes times 8, divided by 3 s.
  const double reached_bps = 8.0 * payload_bytes / seconds;
  const double snr_db =
      test::BestAlignedSnrDb(input, output, c.sample_rate_hz / 20, c.sample_rate_hz / 5);
  // Records the reached rate and SNR in the test output whether or not the checks pass.
  RecordProperty("reached_bps", std::to_string(reached_bps));
  RecordProperty("snr_db", std::to_string(snr_db));
  // 12 % around the target, for example 8800 to 11200 bit/s for a target of 10000.
  EXPECT_NEAR(reached_bps, c.bit_rate, 0.12 * c.bit_rate);
  EXPECT_GT(snr_db, c.min_snr_db) << "reached " << reached_bps << " bit/s";
}

INSTANTIATE_TEST_SUITE_P(TargetRates,
                         IsacAdapterRateTest,
                         ::testing::Values(RateCase{16000, 10000, 4.0},
                                           RateCase{16000, 32000, 10.8},
                                           RateCase{32000, 32000, 10.8},
                                           RateCase{32000, 56000, 10.5}));

// The decoder reads the packet's length first: a buffer without room for it
// is refused before anything is written, at both rates and frame lengths.
TEST(IsacAdapterTest, TooSmallOutputBufferIsRefusedUntouched) {
  // expected_samples is one frame: 480 for 30 ms at 16 kHz, 960 for 60 ms, and 960 for 30 ms at 32
  // kHz.
  struct Case {
    int sample_rate_hz;
    int frame_size_ms;
    int expected_samples;
  } cases[] = {{16000, 30, 480}, {16000, 60, 960}, {32000, 30, 960}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample_rate_hz);
    SCOPED_TRACE(c.frame_size_ms);
    IsacEncoder::Config config;
    config.sample_rate_hz = c.sample_rate_hz;
    config.frame_size_ms = c.frame_size_ms;
    IsacEncoder encoder(config);
    IsacDecoder decoder(c.sample_rate_hz);
    const std::vector<int16_t> input = test::SpeechLikeSignal(c.sample_rate_hz, 0.2);
    const size_t block = static_cast<size_t>(c.sample_rate_hz / 100);
    rtc::Buffer encoded;
    // Feeds 10 ms blocks until the encoder produces its first packet.
    for (size_t start = 0; encoded.size() == 0 && start + block <= input.size(); start += block) {
      encoder.Encode(0, absl::Span<const int16_t>(&input[start], block), &encoded);
    }
    ASSERT_GT(encoded.size(), 0u);
    EXPECT_EQ(decoder.PacketDuration(encoded.data(), encoded.size()), c.expected_samples);

    // One sample short: refused, and the guard past the room stays intact.
    std::vector<int16_t> buffer(kIsacMaxDecodedSamples + 16, 0x5A5A);
    AudioDecoder::SpeechType type;
    const size_t room = static_cast<size_t>(c.expected_samples - 1);
    // The room is passed in bytes, so one sample short is (expected_samples - 1) * 2 bytes.
    EXPECT_EQ(-1, decoder.Decode(encoded.data(), encoded.size(), c.sample_rate_hz, room * sizeof(int16_t),
                                 buffer.data(), &type));
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A5A) << i;
    // Exactly enough room: decoded.
    EXPECT_EQ(c.expected_samples,
              decoder.Decode(encoded.data(), encoded.size(), c.sample_rate_hz,
                             static_cast<size_t>(c.expected_samples) * sizeof(int16_t), buffer.data(), &type));
    // Only the frame itself may be written; everything past it must keep the fill.
    for (size_t i = static_cast<size_t>(c.expected_samples); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A5A) << i;
  }
  IsacDecoder decoder(16000);
  const uint8_t empty = 0;
  // A zero-length payload has no duration to read.
  EXPECT_EQ(-1, decoder.PacketDuration(&empty, 0));
}

TEST(IsacAdapterTest, CorruptPayloadIsAnErrorNotACrash) {
  IsacDecoder decoder(32000);
  const uint8_t garbage[5] = {0xFF, 0x00, 0x13, 0x37, 0x00};
  std::vector<int16_t> decoded(kIsacMaxDecodedSamples);
  AudioDecoder::SpeechType type;
  const int samples = decoder.Decode(garbage, sizeof(garbage), 32000, decoded.size() * sizeof(int16_t),
                                     decoded.data(), &type);
  // Besides returning -1, the decoder must record a nonzero error code.
  EXPECT_EQ(-1, samples);
  EXPECT_NE(0, decoder.ErrorCode());
}

}  // namespace
}  // namespace vrtc
