// The iSAC codec behind the audio encoder and decoder interfaces.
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
  EXPECT_EQ(static_cast<size_t>(c.frame_size_ms / 10), encoder.Num10MsFramesInNextPacket());

  const std::vector<int16_t> input = test::SpeechLikeSignal(c.sample_rate_hz, 1.5);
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
    if (info.encoded_bytes == 0)
      continue;
    ++packets;
    EXPECT_EQ(expected_timestamp, info.encoded_timestamp);
    expected_timestamp = timestamp + static_cast<uint32_t>(block);
    EXPECT_EQ(103, info.payload_type);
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
  EXPECT_EQ(input.size() / block / (c.frame_size_ms / 10), packets);
  EXPECT_EQ(input.size(), output.size());
  const double correlation =
      test::BestAlignedCorrelation(input, output, c.sample_rate_hz / 20, c.sample_rate_hz / 5);
  EXPECT_GT(correlation, c.min_correlation);

  // Lost packets are concealed with silence.
  std::vector<int16_t> concealed(2 * kIsacMaxDecodedSamples, 1);
  EXPECT_EQ(static_cast<size_t>(2 * c.sample_rate_hz * 30 / 1000), decoder.DecodePlc(4, concealed.data()));
}

INSTANTIATE_TEST_SUITE_P(RatesAndFrames,
                         IsacAdapterTest,
                         ::testing::Values(AdapterCase{16000, 30, 32000, -1, 0.8},
                                           AdapterCase{16000, 60, 24000, -1, 0.8},
                                           AdapterCase{32000, 30, 56000, -1, 0.8},
                                           AdapterCase{32000, 30, 56000, 600, 0.8},
                                           AdapterCase{32000, 30, 40000, 200, 0.7}));

TEST(IsacAdapterTest, CorruptPayloadIsAnErrorNotACrash) {
  IsacDecoder decoder(32000);
  const uint8_t garbage[5] = {0xFF, 0x00, 0x13, 0x37, 0x00};
  std::vector<int16_t> decoded(kIsacMaxDecodedSamples);
  AudioDecoder::SpeechType type;
  const int samples = decoder.Decode(garbage, sizeof(garbage), 32000, decoded.size() * sizeof(int16_t),
                                     decoded.data(), &type);
  EXPECT_EQ(-1, samples);
  EXPECT_NE(0, decoder.ErrorCode());
}

}  // namespace
}  // namespace vrtc
