/*
 * Tests the pitch coders: gain coding against the combined-index layout and the gain tables, lag
 * coding per voicing class on linear lag tracks and out-of-range input, and both decoders on
 * random bytes, which must give table values, lags in range or the documented error codes.
 * Round-trip tests encode many frames into one stream, terminate it, reset it and decode in the
 * same order, comparing against the values the encoders wrote back in place.
 */
#include "modules/audio_coding/codecs/isac/parameters/pitch_coding.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/parameters/internal/parameter_tables.h"

namespace vrtc {
namespace {

namespace tables = isac_parameters_internal;

// Reopens a terminated stream for decoding.
void Rewind(IsacBitstream* stream) { stream->Reset(); }

// Reads the raw combined index with the gain CDF, without the table lookup; 145 matches the CDF
// length the decoder uses.
int DecodeCombinedGainIndex(IsacBitstream* stream) {
  const uint16_t* cdf = tables::kIsacPitchGainCdf;
  const int16_t length = 145;
  int index = -1;
  EXPECT_GE(stream->DecodeBisect(&index, &cdf, &length, 1), 0);
  return index;
}

TEST(IsacPitchGainCodingTest, ZeroGainsGiveCombinedIndex133AndStayZero) {
  IsacBitstream stream;
  stream.Reset();
  int16_t gains[4] = {0, 0, 0, 0};
  // Arcsines of 0 give transform coefficients of 0, so the indices sit at minus their lower
  // limits: 7, 2 and 1.
  IsacEncodePitchGains(gains, &stream);
  stream.Terminate();
  // Row 133 of every gain table holds 0.
  for (int16_t g : gains) EXPECT_EQ(g, 0);
  Rewind(&stream);
  EXPECT_EQ(DecodeCombinedGainIndex(&stream), 18 * 7 + 3 * 2 + 1);
}

TEST(IsacPitchGainCodingTest, GainTablesAreTheInverseTransform) {
  // The first five entries of the first table are fixed values, checked directly here and skipped
  // in the loop below.
  const int16_t first[5] = {843, 1092, 1336, 1222, 1405};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tables::kIsacPitchGainTablesQ12[0][i], first[i]);
  // Apart from those fixed values, each entry is sin() of the transposed
  // transform of the quantised coefficients, clipped at zero.
  for (int index = 0; index < 144; ++index) {
    // Unpacks the combined index: 133 gives 133 / 18 - 7 = 0, 133 / 3 % 6 - 2 = 0 and 133 % 3 - 1
    // = 0; the fourth coefficient is not sent, so it is 0.
    const double c[4] = {(index / 18 - 7) / 8.0, (index / 3 % 6 - 2) / 8.0,
                         (index % 3 - 1) / 8.0, 0.0};
    for (int k = 0; k < 4; ++k) {
      if (k == 0 && index < 5) continue;
      double s = 0;
      // Sums down column k of the transform, the transpose of the forward transform.
      for (int j = 0; j < 4; ++j) s += tables::kIsacPitchTransform[j][k] * c[j];
      // Rounded to Q12 and clipped at zero; the tolerance of 1 allows for rounding differences.
      const double expected = std::max(0.0, std::round(std::sin(s) * 4096));
      EXPECT_NEAR(tables::kIsacPitchGainTablesQ12[k][index], expected, 1.0)
          << "index " << index << " sub-frame " << k;
    }
  }
}

TEST(IsacPitchGainCodingTest, RoundTripGivesTheDequantisedGains) {
  std::mt19937 rng(3);
  // Values below 0 and above 4096 exercise the encoder's clamp to [-1, 1] before asin.
  std::uniform_int_distribution<int> gain(-500, 5000);  // includes out-of-range
  IsacBitstream stream;
  stream.Reset();
  std::vector<std::vector<int16_t>> written;
  std::vector<int> expected_index;
  for (int frame = 0; frame < 40; ++frame) {
    int16_t gains[4];
    for (int16_t& g : gains) g = static_cast<int16_t>(gain(rng));
    // Frame 0 is a plain voiced set of 2000 each, the only one checked for closeness.
    if (frame == 0) std::fill(gains, gains + 4, 2000);
    const int16_t original[4] = {gains[0], gains[1], gains[2], gains[3]};
    IsacEncodePitchGains(gains, &stream);
    // The written-back gains are one row of the tables and, for gains in a
    // plain voiced range, close to the originals.
    if (frame == 0) {
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(gains[k], original[k], 400);
    }
    written.emplace_back(gains, gains + 4);
  }
  const int length = stream.Terminate();
  Rewind(&stream);
  int consumed = 0;
  for (const auto& expected : written) {
    int16_t decoded[4];
    consumed = IsacDecodePitchGains(&stream, decoded);
    ASSERT_GE(consumed, 0);
    // The decoded gains must be exactly the row written back by the encoder.
    EXPECT_EQ(std::vector<int16_t>(decoded, decoded + 4), expected);
  }
  EXPECT_EQ(consumed, length);
}

TEST(IsacPitchGainCodingTest, GarbageDecodesToTableRowsOrFails) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    IsacBitstream stream;
    for (uint8_t& b : stream.stream) b = static_cast<uint8_t>(rng());
    stream.Reset();
    // Starting at -1 shows that a successful decode overwrote all four.
    int16_t gains[4] = {-1, -1, -1, -1};
    const int result = IsacDecodePitchGains(&stream, gains);
    if (result < 0) {
      EXPECT_EQ(result, -6660);
      continue;
    }
    for (int16_t g : gains) {
      EXPECT_GE(g, 0);
      // Every table row holds Q12 gains in [0, 4096].
      EXPECT_LE(g, 4096);
    }
  }
}

// The gain picks the class; the mean-lag limits are where a flat lag track is clamped in that
// class.
struct LagClassCase {
  const char* name;
  int16_t gain_q12;  // all four gains; selects the voicing class
  double step;
  double min_mean_lag;
  double max_mean_lag;
};

class IsacPitchLagCodingTest : public ::testing::TestWithParam<LagClassCase> {};

TEST_P(IsacPitchLagCodingTest, LinearLagTracksReconstructWithinTheStep) {
  const LagClassCase& c = GetParam();
  const int16_t gains[4] = {c.gain_q12, c.gain_q12, c.gain_q12, c.gain_q12};
  std::mt19937 rng(5);
  // Means stay 2 samples inside the class's limits on the first coefficient, minus twice the mean
  // lag, so that coefficient is never clamped.
  std::uniform_real_distribution<double> mean_lag(c.min_mean_lag + 2, c.max_mean_lag - 2);
  std::uniform_real_distribution<double> slope(-1.5, 1.5);
  IsacBitstream stream;
  stream.Reset();
  std::vector<std::vector<double>> written;
  for (int frame = 0; frame < 60; ++frame) {
    const double mean = mean_lag(rng);
    const double d = slope(rng);
    double lags[4];
    // Positions -1.5 to 1.5 centre the track on its mean: mean 100 and slope 1 give 98.5, 99.5,
    // 100.5 and 101.5.
    for (int k = 0; k < 4; ++k) lags[k] = mean + d * (k - 1.5);
    const std::vector<double> original(lags, lags + 4);
    IsacEncodePitchLags(lags, gains, &stream);
    for (int k = 0; k < 4; ++k) {
      // The bound is one step: 2, 1 or 0.5 samples depending on the class.
      EXPECT_LE(std::fabs(lags[k] - original[k]), c.step) << c.name << " lag " << k;
    }
    written.emplace_back(lags, lags + 4);
  }
  const int length = stream.Terminate();
  stream.Reset();
  int consumed = 0;
  for (const auto& expected : written) {
    double lags[4];
    // The same gains as the encoder, so the decoder picks the same class.
    consumed = IsacDecodePitchLags(&stream, gains, lags);
    ASSERT_GE(consumed, 0);
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(lags[k], expected[k]);
  }
  EXPECT_EQ(consumed, length);
}

TEST_P(IsacPitchLagCodingTest, LagsOutsideTheLimitsAreClamped) {
  const LagClassCase& c = GetParam();
  const int16_t gains[4] = {c.gain_q12, c.gain_q12, c.gain_q12, c.gain_q12};
  IsacBitstream stream;
  stream.Reset();
  // 400 is above and 2 below every class's mean-lag limits, so the first coefficient is clamped.
  double long_lags[4] = {400, 400, 400, 400};
  double short_lags[4] = {2, 2, 2, 2};
  // NaN and 1e300 must still give finite lags, which must then round-trip exactly.
  double wild_lags[4] = {500, 3, NAN, 1e300};
  IsacEncodePitchLags(long_lags, gains, &stream);
  IsacEncodePitchLags(short_lags, gains, &stream);
  IsacEncodePitchLags(wild_lags, gains, &stream);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(long_lags[k], c.max_mean_lag, 1e-6);
    EXPECT_NEAR(short_lags[k], c.min_mean_lag, 1e-6);
    EXPECT_TRUE(std::isfinite(wild_lags[k]));
  }
  stream.Terminate();
  stream.Reset();
  double lags[4];
  ASSERT_GE(IsacDecodePitchLags(&stream, gains, lags), 0);
  // The three sets come back in encoding order.
  EXPECT_NEAR(lags[0], c.max_mean_lag, 1e-6);
  ASSERT_GE(IsacDecodePitchLags(&stream, gains, lags), 0);
  EXPECT_NEAR(lags[0], c.min_mean_lag, 1e-6);
  ASSERT_GE(IsacDecodePitchLags(&stream, gains, lags), 0);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(lags[k], wild_lags[k]);
}

// Mean lag limits: -lower0 * step / 2 and -upper0 * step / 2.
INSTANTIATE_TEST_SUITE_P(
    VoicingClasses, IsacPitchLagCodingTest,
    ::testing::Values(LagClassCase{"low", 400, 2.0, 20.0, 140.0},
                      LagClassCase{"middle", 1200, 1.0, 20.0, 140.0},
                      LagClassCase{"high", 2500, 0.5, 20.0, 138.0}),
    [](const ::testing::TestParamInfo<LagClassCase>& info) {
      // Names the instances low, middle and high; gains of 400, 1200 and 2500 give mean gains of
      // about 0.10, 0.29 and 0.61, one in each class.
      return std::string(info.param.name);
    });

TEST(IsacPitchLagCodingGarbageTest, GarbageDecodesToLagsInRangeOrFails) {
  std::mt19937 rng(13);
  // One gain per voicing class: 0, 1200 / 4096 ≈ 0.29 and 3000 / 4096 ≈ 0.73.
  for (int16_t gain : {0, 1200, 3000}) {
    const int16_t gains[4] = {gain, gain, gain, gain};
    for (int trial = 0; trial < 200; ++trial) {
      IsacBitstream stream;
      for (uint8_t& b : stream.stream) b = static_cast<uint8_t>(rng());
      stream.Reset();
      double lags[4];
      const int result = IsacDecodePitchLags(&stream, gains, lags);
      if (result < 0) {
        // -6670 is the only code the lag decoder returns.
        EXPECT_EQ(result, -6670);
        continue;
      }
      for (double lag : lags) {
        EXPECT_GT(lag, 0.0);
        // Decoded lags must lie in (0, 200) samples whichever class the gains select.
        EXPECT_LT(lag, 200.0);
      }
    }
  }
}

}  // namespace
}  // namespace vrtc
