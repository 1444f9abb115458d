#include "modules/audio_coding/codecs/cng/comfort_noise.h"

#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/g711/test/av_audio_codec.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace {

// Gaussian noise, optionally low-passed by a one-pole filter (coefficient
// `pole`), at roughly `rms`.
std::vector<int16_t> Noise(size_t n, double rms, double pole, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<int16_t> out(n);
  double y = 0;
  const double norm = sqrt(1 - pole * pole);
  for (size_t i = 0; i < n; ++i) {
    y = pole * y + norm * gauss(rng);
    out[i] = static_cast<int16_t>(fmax(-32768.0, fmin(32767.0, rms * y)));
  }
  return out;
}

double Rms(const std::vector<int16_t>& x, size_t from = 0) {
  double sum = 0;
  for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return sqrt(sum / static_cast<double>(x.size() - from));
}

TEST(ComfortNoiseTest, LevelTableFallsByOneDbPerStep) {
  for (int i = 0; i < 94; ++i) {
    const double exact = 1081109975.0 * pow(10.0, -i / 10.0);
    const int32_t rounded = static_cast<int32_t>(llround(exact));
    EXPECT_EQ(i == 3 || i == 10 ? rounded - 1 : rounded, kSidEnergyLevels[i]) << i;
  }
}

TEST(ComfortNoiseTest, EnergyIndexIsTheFirstLevelExceeded) {
  struct Case {
    int32_t energy;
    int index;
  };
  for (const Case& c : {Case{2147483647, 1}, Case{kSidEnergyLevels[1] + 1, 1},
                        Case{kSidEnergyLevels[1], 2}, Case{kSidEnergyLevels[40] + 1, 40},
                        Case{2, 89}, Case{1, 94}, Case{0, 94}, Case{-5, 94}}) {
    EXPECT_EQ(c.index, SidEnergyIndex(c.energy)) << c.energy;
  }
}

TEST(ComfortNoiseSidEncoderTest, CoefficientBytesOffsetBelowOrderTwelve) {
  const std::vector<int16_t> block = Noise(160, 2000, 0.9, 1);
  ComfortNoiseSidEncoder order8(16000, 100, 8);
  ComfortNoiseSidEncoder order12(16000, 100, 12);
  rtc::Buffer sid8, sid12;
  ASSERT_EQ(9u, order8.Encode(block, true, &sid8));
  ASSERT_EQ(13u, order12.Encode(block, true, &sid12));
  EXPECT_EQ(sid8[0], sid12[0]);
  // Strongly low-passed noise: the first coefficient is near -1.
  EXPECT_LT(sid8[1], 127 - 64);
  EXPECT_GT(sid12[1], 0x80);
  // Both orders share the recursion's first coefficients (the lag window
  // differs only from lag 8 on); they differ by the +127 offset alone.
  for (size_t j = 1; j <= 7; ++j)
    EXPECT_EQ(static_cast<uint8_t>(sid8[j] - 127), sid12[j]) << j;
}

TEST(ComfortNoiseSidEncoderTest, SilenceGivesZeroCoefficientsAndTheLowestLevel) {
  const std::vector<int16_t> silence(160, 0);
  for (int order : {1, 8, 12}) {
    ComfortNoiseSidEncoder encoder(16000, 100, order);
    rtc::Buffer sid;
    ASSERT_EQ(static_cast<size_t>(order) + 1, encoder.Encode(silence, true, &sid));
    EXPECT_EQ(94, sid[0]);
    for (int j = 1; j <= order; ++j) EXPECT_EQ(order == 12 ? 0 : 127, sid[j]) << order;
  }
}

TEST(ComfortNoiseSidEncoderTest, SidEveryTenthPassiveBlockAt100Ms) {
  ComfortNoiseSidEncoder encoder(16000, 100, 8);
  const std::vector<int16_t> noise = Noise(160 * 40, 300, 0.5, 2);
  rtc::Buffer sid;
  ASSERT_EQ(9u, encoder.Encode(absl::MakeConstSpan(noise.data(), 160), true, &sid));
  std::vector<size_t> sid_blocks;
  for (size_t b = 1; b < 40; ++b) {
    if (encoder.Encode(absl::MakeConstSpan(noise.data() + 160 * b, 160), false, &sid) > 0)
      sid_blocks.push_back(b);
  }
  EXPECT_EQ((std::vector<size_t>{10, 20, 30}), sid_blocks);
  EXPECT_EQ(4 * 9u, sid.size());
}

TEST(ComfortNoiseSidEncoderTest, AnUnstableBlockChangesNothing) {
  // A slow full-scale sine: the recursion's coefficients reach +-1.
  std::vector<int16_t> unstable(160);
  for (size_t i = 0; i < unstable.size(); ++i)
    unstable[i] = static_cast<int16_t>(30000 * sin(0.01 * static_cast<double>(i)));
  const std::vector<int16_t> x = Noise(160, 800, 0.3, 5);
  const std::vector<int16_t> y = Noise(160, 500, 0.7, 6);
  const std::vector<int16_t> z = Noise(160, 900, 0.5, 7);
  // SIDs at most every 20 ms: with the unstable block counted, y would
  // bring one.
  ComfortNoiseSidEncoder with(16000, 20, 8);
  ComfortNoiseSidEncoder without(16000, 20, 8);
  rtc::Buffer sid_with, sid_without;
  ASSERT_EQ(9u, with.Encode(x, true, &sid_with));
  ASSERT_EQ(9u, without.Encode(x, true, &sid_without));
  EXPECT_EQ(0u, with.Encode(unstable, false, &sid_with));
  EXPECT_EQ(0u, with.Encode(unstable, true, &sid_with));
  EXPECT_EQ(0u, with.Encode(y, false, &sid_with));
  EXPECT_EQ(0u, without.Encode(y, false, &sid_without));
  EXPECT_EQ(9u, with.Encode(z, false, &sid_with));
  EXPECT_EQ(9u, without.Encode(z, false, &sid_without));
  EXPECT_EQ(sid_without, sid_with);
}

TEST(ComfortNoiseDecoderTest, ApplySidReadsOrderLevelAndCoefficients) {
  const auto generate = [](const std::vector<std::vector<uint8_t>>& sids) {
    ComfortNoiseDecoder decoder;
    for (const auto& sid : sids) decoder.ApplySid(sid);
    std::vector<int16_t> out(480);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(decoder.Generate(absl::MakeSpan(out.data() + 120 * i, 120), i == 0));
    }
    return out;
  };
  const std::vector<uint8_t> order12 = {40, 0xC0, 0x20, 0xF0, 0x10, 5, 0xFB, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> long_sid = order12;
  long_sid.insert(long_sid.end(), {1, 2, 3, 4, 5, 6, 7});  // 20 bytes
  // Bytes after the 13th are ignored.
  EXPECT_EQ(generate({order12}), generate({long_sid}));
  // Below order 12 the same coefficients carry +127.
  std::vector<uint8_t> order8 = {40};
  for (size_t j = 1; j <= 8; ++j) order8.push_back(static_cast<uint8_t>(order12[j] + 127));
  EXPECT_EQ(generate({order12}), generate({order8}));
  // A 1-byte SID keeps only the level: all coefficients become 0.
  EXPECT_EQ(generate({{40}}), generate({order12, {40}}));
  EXPECT_NE(generate({{40}}), generate({order12}));
  // Levels above 93 read as 93.
  EXPECT_EQ(generate({{93, 127, 127}}), generate({{200, 127, 127}}));
  EXPECT_EQ(generate({{93}}), generate({{255}}));
}

TEST(ComfortNoiseDecoderTest, GenerateRefusesMoreThan640Samples) {
  ComfortNoiseDecoder decoder;
  decoder.ApplySid(std::vector<uint8_t>{20});
  std::vector<int16_t> out(641, 5);
  EXPECT_FALSE(decoder.Generate(absl::MakeSpan(out), true));
  for (int16_t s : out) EXPECT_EQ(5, s);
  EXPECT_TRUE(decoder.Generate(absl::MakeSpan(out.data(), 640), true));
}

// The noise generated from the SIDs of a noise recording has the
// recording's level; louder and quieter recordings stay apart.
TEST(ComfortNoiseTest, GeneratedNoiseFollowsTheAnalysedLevel) {
  for (double rms : {100.0, 1000.0, 5000.0}) {
    const std::vector<int16_t> noise = Noise(160 * 100, rms, 0.6, 3);
    ComfortNoiseSidEncoder encoder(16000, 100, 8);
    ComfortNoiseDecoder decoder;
    std::vector<int16_t> generated;
    for (size_t b = 0; b < 100; ++b) {
      rtc::Buffer sid;
      const bool got_sid =
          encoder.Encode(absl::MakeConstSpan(noise.data() + 160 * b, 160), b == 0, &sid) > 0;
      if (got_sid) decoder.ApplySid(sid);
      std::vector<int16_t> out(160);
      ASSERT_TRUE(decoder.Generate(absl::MakeSpan(out), b == 0));
      generated.insert(generated.end(), out.begin(), out.end());
    }
    const double level_db = 20 * log10(Rms(generated, 160 * 20) / Rms(noise));
    // The decoder aims at 5/8 of the described energy (-2 dB).
    EXPECT_NEAR(-2.5, level_db, 1.5) << "input rms " << rms;
  }
}

// FFmpeg's RFC 3389 decoder reads the same SIDs: its noise level follows
// this decoder's at a fixed offset.
TEST(ComfortNoiseTest, LibavcodecComfortNoiseDecoderAgreesOnTheLevel) {
  for (double rms : {300.0, 3000.0}) {
    const std::vector<int16_t> noise = Noise(160 * 10, rms, 0.6, 4);
    ComfortNoiseSidEncoder encoder(8000, 100, 8);
    rtc::Buffer sid;
    ASSERT_EQ(9u, encoder.Encode(absl::MakeConstSpan(noise.data(), 80), true, &sid));
    auto av = test::AvAudioCodec::OpenDecoder("comfortnoise", 8000, 1);
    ASSERT_TRUE(av) << "libavcodec has no comfortnoise decoder";
    std::vector<int16_t> theirs;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(av->Decode(sid.data(), sid.size(), &theirs));
    ASSERT_GT(theirs.size(), 4000u);
    ComfortNoiseDecoder decoder;
    decoder.ApplySid(sid);
    std::vector<int16_t> ours;
    for (int i = 0; i < 100; ++i) {
      std::vector<int16_t> out(80);
      ASSERT_TRUE(decoder.Generate(absl::MakeSpan(out), i == 0));
      ours.insert(ours.end(), out.begin(), out.end());
    }
    const double difference_db =
        20 * log10(Rms(ours, 2000) / Rms(theirs, theirs.size() / 4));
    // Measured: FFmpeg's noise is 3.5 dB quieter at every level (about 8 dB
    // below the analysed noise, this decoder's about 4.4 dB), a fixed offset
    // between the two level mappings.
    EXPECT_NEAR(3.5, difference_db, 1.0) << "input rms " << rms;
  }
}

}  // namespace
}  // namespace vrtc
