/*
 * Checks the lower-band and upper-band LPC coders by writing parameter sets into one
 * IsacBitstream, terminating it, resetting it to the start and decoding the same sets in the same
 * order. The encoders quantise in place, so each test keeps the written-back values and expects
 * the decoder to return exactly those, not the originals. MakeFrame builds lower-band frames from
 * log-area ratios, Lars turns stored filters back into ratios for error measures, and
 * ExpectStableAndFinite checks clamped or decoded frames. Other tests feed extreme values or
 * random bytes and expect either codable results or the listed negative error codes.
 */
#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"

#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/parameters/internal/parameter_tables.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_conversions.h"

namespace vrtc {
namespace {

namespace tables = isac_parameters_internal;

// Each sub-frame takes one stride of the frame arrays: the gain at offset 0 and the filter
// coefficients a[1..order] after it (12 in the low part, 6 in the high part), as MakeFrame and the
// checks index them.
constexpr int kLoSize = kIsacLpcSubframes * kIsacLpcLowStride;
constexpr int kHiSize = kIsacLpcSubframes * kIsacLpcHighStride;
// Mean log-gains, one per sub-frame; MakeFrame indexes them by sub-frame, and the rms divisors
// below also count six sub-frames.
constexpr double kLowBandGainMeans[6] = {-6.86881911, -6.8679268, -6.86401538,
                                         -6.86802969, -6.86538097, -6.85535304};
// The high part's means sit about 1.5 above the low part's in log-gain.
constexpr double kHighBandGainMeans[6] = {-5.35075273, -5.36200897, -5.36921533,
                                          -5.36893966, -5.36315063, -5.35155315};

// One lower-band frame in the layout the lower-band coder reads and rewrites: `lo` holds the
// 12th-order part and `hi` the 6th-order part, both starting as zeros.
struct LowerBandFrame {
  std::vector<double> lo = std::vector<double>(kLoSize);
  std::vector<double> hi = std::vector<double>(kHiSize);
};

// Filters around the coder's mean log-area ratios, drifting slowly over the
// sub-frames as speech does, and gains around the format's means.
LowerBandFrame MakeFrame(std::mt19937* rng, double lar_spread, double gain_spread) {
  std::normal_distribution<double> normal(0.0, 1.0);
  LowerBandFrame frame;
  double lar_offset[18];
  // One offset per ratio position (12 for lo, then 6 for hi), fixed for the whole frame, so all
  // its sub-frames share one shifted spectrum.
  for (double& v : lar_offset) v = lar_spread * normal(*rng);
  // One level shared by both parts and all sub-frames, so loudness varies between frames while the
  // two parts stay coupled.
  const double level = gain_spread * normal(*rng);
  for (int s = 0; s < kIsacLpcSubframes; ++s) {
    double lar[18];
    for (int j = 0; j < 18; ++j) {
      // The drift grows with the sub-frame: at s = 5 its standard deviation is 0.1, and at s = 0
      // it is zero.
      lar[j] = tables::kIsacLpcShapeMeans[j] + lar_offset[j] + 0.02 * s * normal(*rng);
    }
    double poly[13];
    IsacLarToPoly(lar, 12, poly);
    // poly[0] is the fixed 1.0 and is not stored; the copy puts a[1..12] right after the
    // sub-frame's gain slot.
    std::copy(poly + 1, poly + 13, frame.lo.begin() + s * kIsacLpcLowStride + 1);
    // The last six ratios give the 6th-order filter, reusing the first seven entries of poly.
    IsacLarToPoly(lar + 12, 6, poly);
    std::copy(poly + 1, poly + 7, frame.hi.begin() + s * kIsacLpcHighStride + 1);
    // The gain is exp of a log value, so it is always positive; the 0.05 noise is drawn per
    // sub-frame.
    frame.lo[s * kIsacLpcLowStride] =
        std::exp(kLowBandGainMeans[s] + level + 0.05 * normal(*rng));
    // The extra 0.3 puts the high part's gain about 1.35 times above its mean.
    frame.hi[s * kIsacLpcHighStride] =
        std::exp(kHighBandGainMeans[s] + level + 0.3 + 0.05 * normal(*rng));
  }
  return frame;
}

// Rebuilds a[0] = 1 in front of the stored coefficients, because offset 0 of a sub-frame holds the
// gain, then converts to `order` ratios; order must be at most 12 to fit poly.
void Lars(const double* model, int order, double* lar) {
  double poly[13];
  poly[0] = 1.0;
  std::copy(model + 1, model + order + 1, poly + 1);
  IsacPolyToLar(poly, order, lar);
}

// Requires, in every sub-frame of both parts, bounded log-area ratios and a finite, positive gain.
void ExpectStableAndFinite(const LowerBandFrame& frame) {
  for (int s = 0; s < kIsacLpcSubframes; ++s) {
    double lar[12];
    Lars(&frame.lo[s * kIsacLpcLowStride], 12, lar);
    // 9.9 lies just below the ratio of a reflection coefficient clipped at 0.9999, log(1.9999 /
    // 0.0001) ≈ 9.90, so a filter that reaches that clip fails here.
    for (int j = 0; j < 12; ++j) EXPECT_LT(std::fabs(lar[j]), 9.9);
    Lars(&frame.hi[s * kIsacLpcHighStride], 6, lar);
    for (int j = 0; j < 6; ++j) EXPECT_LT(std::fabs(lar[j]), 9.9);
    EXPECT_TRUE(std::isfinite(frame.lo[s * kIsacLpcLowStride]));
    EXPECT_GT(frame.lo[s * kIsacLpcLowStride], 0.0);
    EXPECT_TRUE(std::isfinite(frame.hi[s * kIsacLpcHighStride]));
    EXPECT_GT(frame.hi[s * kIsacLpcHighStride], 0.0);
  }
}

// Eight frames from one seeded generator; the quantisation error is measured against copies kept
// before encoding.
TEST(IsacLowerBandLpcCodingTest, RoundTripGivesTheDequantisedModels) {
  std::mt19937 rng(17);
  IsacBitstream stream;
  stream.Reset();
  std::vector<LowerBandFrame> written;
  double low_error = 0, high_error = 0;
  for (int frame_index = 0; frame_index < 8; ++frame_index) {
    LowerBandFrame frame = MakeFrame(&rng, 0.15, 1.0);
    // Copied before encoding because both encoders overwrite frame in place with the dequantised
    // models.
    const LowerBandFrame original = frame;
    // Shapes go before gains; IsacDecodeLpcLb reads both from the stream in that order.
    IsacEncodeLpcShapesLb(frame.lo.data(), frame.hi.data(), &stream);
    IsacEncodeLpcGainsLb(frame.lo.data(), frame.hi.data(), &stream);
    for (int s = 0; s < kIsacLpcSubframes; ++s) {
      double a[12], b[12];
      Lars(&original.lo[s * kIsacLpcLowStride], 12, a);
      Lars(&frame.lo[s * kIsacLpcLowStride], 12, b);
      // Squared error summed over every ratio of every sub-frame and frame, and averaged below.
      for (int j = 0; j < 12; ++j) low_error += (a[j] - b[j]) * (a[j] - b[j]);
      Lars(&original.hi[s * kIsacLpcHighStride], 6, a);
      Lars(&frame.hi[s * kIsacLpcHighStride], 6, b);
      for (int j = 0; j < 6; ++j) high_error += (a[j] - b[j]) * (a[j] - b[j]);
      // One quantiser step is a quarter in log-gain; the transforms spread
      // the error over the 12 gains.
      EXPECT_NEAR(std::log(frame.lo[s * kIsacLpcLowStride] /
                           original.lo[s * kIsacLpcLowStride]),
                  0.0, 0.35);
      EXPECT_NEAR(std::log(frame.hi[s * kIsacLpcHighStride] /
                           original.hi[s * kIsacLpcHighStride]),
                  0.0, 0.35);
    }
    // Stores the quantised frame, which is what the decoder must return.
    written.push_back(frame);
  }
  // Quantiser step 1 after scaling by 2.1 (0.45) and the transform gain 2:
  // the rms error stays near step / sqrt(12) in log-area ratio.
  EXPECT_LT(std::sqrt(low_error / (8 * 6 * 12)), 0.12);
  // The 6th-order part gets a looser bound, 0.5, over 8 × 6 × 6 values.
  EXPECT_LT(std::sqrt(high_error / (8 * 6 * 6)), 0.5);

  // Terminate returns the stream length in bytes; Reset then moves back to the start for reading.
  const int length = stream.Terminate();
  stream.Reset();
  int consumed = 0;
  for (const LowerBandFrame& expected : written) {
    LowerBandFrame decoded;
    // The decoder returns the bytes consumed so far, so after the last frame it must equal the
    // terminated length.
    consumed = IsacDecodeLpcLb(&stream, decoded.lo.data(), decoded.hi.data());
    ASSERT_GE(consumed, 0);
    // Exact equality: encoder and decoder must derive the same doubles from the same indices.
    for (int i = 0; i < kLoSize; ++i) EXPECT_DOUBLE_EQ(decoded.lo[i], expected.lo[i]);
    for (int i = 0; i < kHiSize; ++i) EXPECT_DOUBLE_EQ(decoded.hi[i], expected.hi[i]);
  }
  EXPECT_EQ(consumed, length);
}

TEST(IsacLowerBandLpcCodingTest, GainsCanBeCodedAgainAfterScaling) {
  // The band encoder rewinds the stream to before the gains, scales them and
  // codes them again; the decoder then sees the second set.
  std::mt19937 rng(19);
  LowerBandFrame frame = MakeFrame(&rng, 0.1, 0.5);
  IsacBitstream stream;
  stream.Reset();
  IsacEncodeLpcShapesLb(frame.lo.data(), frame.hi.data(), &stream);
  // A copy of the whole stream object after the shapes, so assigning it back discards the first
  // gains' bits together with the coder state.
  const IsacBitstream saved = stream;
  IsacEncodeLpcGainsLb(frame.lo.data(), frame.hi.data(), &stream);
  stream = saved;
  for (int s = 0; s < kIsacLpcSubframes; ++s) {
    // Scaling by 0.3 lowers each log-gain by about 1.2, several quantiser steps, so the check can
    // tell the two gain sets apart.
    frame.lo[s * kIsacLpcLowStride] *= 0.3;
    frame.hi[s * kIsacLpcHighStride] *= 0.3;
  }
  IsacEncodeLpcGainsLb(frame.lo.data(), frame.hi.data(), &stream);
  stream.Terminate();
  stream.Reset();
  LowerBandFrame decoded;
  ASSERT_GE(IsacDecodeLpcLb(&stream, decoded.lo.data(), decoded.hi.data()), 0);
  // The decoded shapes come from the only shape encoding and the gains from the second gain
  // encoding; both must match frame exactly.
  for (int i = 0; i < kLoSize; ++i) EXPECT_DOUBLE_EQ(decoded.lo[i], frame.lo[i]);
  for (int i = 0; i < kHiSize; ++i) EXPECT_DOUBLE_EQ(decoded.hi[i], frame.hi[i]);
}

TEST(IsacLowerBandLpcCodingTest, ExtremeInputIsClampedToCodableModels) {
  LowerBandFrame frame;
  for (int s = 0; s < kIsacLpcSubframes; ++s) {
    double* lo = &frame.lo[s * kIsacLpcLowStride];
    double* hi = &frame.hi[s * kIsacLpcHighStride];
    // Gains of 0, 1e12, -1 and NaN alternate over the sub-frames, with the same unstable low-part
    // filter and a flat high-part filter in each.
    lo[0] = s % 2 ? 0.0 : 1e12;  // silence-like and absurdly loud
    hi[0] = s % 2 ? -1.0 : NAN;
    for (int j = 1; j <= 12; ++j) lo[j] = (j % 2 ? -3.0 : 3.0);  // unstable
    for (int j = 1; j <= 6; ++j) hi[j] = 0.0;
  }
  IsacBitstream stream;
  stream.Reset();
  IsacEncodeLpcShapesLb(frame.lo.data(), frame.hi.data(), &stream);
  IsacEncodeLpcGainsLb(frame.lo.data(), frame.hi.data(), &stream);
  // Checked before any decoding: the encoders themselves must leave stable filters and finite,
  // positive gains in frame.
  ExpectStableAndFinite(frame);
  stream.Terminate();
  stream.Reset();
  LowerBandFrame decoded;
  ASSERT_GE(IsacDecodeLpcLb(&stream, decoded.lo.data(), decoded.hi.data()), 0);
  // The decoded low part must equal the clamped values that the encoders wrote back.
  for (int i = 0; i < kLoSize; ++i) EXPECT_DOUBLE_EQ(decoded.lo[i], frame.lo[i]);
}

// Writes a model symbol of 1 where the lower-band decoder expects 0, followed by gain data; the
// decoder must stop with -6760.
TEST(IsacLowerBandLpcCodingTest, ModelSymbolOtherThanZeroIsRefused) {
  IsacBitstream stream;
  stream.Reset();
  const int model = 1;
  const uint16_t* cdf = tables::kIsacLpcModelCdf;
  stream.EncodeSymbols(&model, &cdf, 1);
  std::mt19937 rng(23);
  LowerBandFrame frame = MakeFrame(&rng, 0.1, 0.5);
  // Gain data gives the stream real content after the refused symbol.
  IsacEncodeLpcGainsLb(frame.lo.data(), frame.hi.data(), &stream);
  stream.Terminate();
  stream.Reset();
  LowerBandFrame decoded;
  EXPECT_EQ(IsacDecodeLpcLb(&stream, decoded.lo.data(), decoded.hi.data()), -6760);
}

// 300 random buffers; each must either decode to stable, finite frames or fail with one of two
// codes.
TEST(IsacLowerBandLpcCodingTest, GarbageDecodesToStableModelsOrFails) {
  std::mt19937 rng(29);
  int decoded_count = 0;
  for (int trial = 0; trial < 300; ++trial) {
    IsacBitstream stream;
    // Fills the whole buffer, then Reset puts the read position at its start.
    for (uint8_t& b : stream.stream) b = static_cast<uint8_t>(rng());
    stream.Reset();
    LowerBandFrame decoded;
    const int result = IsacDecodeLpcLb(&stream, decoded.lo.data(), decoded.hi.data());
    if (result < 0) {
      // -6760 is the code for a model symbol other than zero, as in the test above; -6680 is also
      // the code the upper-band decoders return.
      EXPECT_TRUE(result == -6680 || result == -6760) << result;
      continue;
    }
    ++decoded_count;
    // A successful decode cannot report more bytes than the buffer holds.
    EXPECT_LE(result, static_cast<int>(kIsacStreamBytes));
    ExpectStableAndFinite(decoded);
  }
  // At least one trial must decode, so the stability checks above are not vacuous.
  EXPECT_GT(decoded_count, 0);
}

// bandwidth_khz selects the upper-band tables; values is the count of ratios coded per call, 16 at
// 16 kHz and 8 at 12 kHz in the instantiation below.
struct UpperBandCase {
  int bandwidth_khz;
  int values;
};

class IsacUpperBandLpcCodingTest : public ::testing::TestWithParam<UpperBandCase> {};

TEST_P(IsacUpperBandLpcCodingTest, LarsRoundTripAndStayClose) {
  const UpperBandCase& c = GetParam();
  // Only the first four entries of the chosen mean table are used, at i % 4, so the ratios form
  // vectors of four: four vectors at 16 kHz, two at 12 kHz.
  const double* mean = c.bandwidth_khz == 16 ? kIsacUpperBandLarMean16
                                              : kIsacUpperBandLarMean12;
  std::mt19937 rng(31);
  std::normal_distribution<double> normal(0.0, 0.3);
  IsacBitstream stream;
  stream.Reset();
  std::vector<std::vector<double>> written;
  double squared_error = 0;
  for (int frame = 0; frame < 20; ++frame) {
    std::vector<double> lars(c.values);
    // A frame's vectors differ little from each other (the spectrum moves
    // slowly); the frames differ more.
    double frame_offset[4];
    // One offset per vector position, shared by all vectors of the frame.
    for (double& v : frame_offset) v = normal(rng);
    for (int i = 0; i < c.values; ++i) {
      // Per-value noise is 0.2 × N(0, 0.3), a standard deviation of 0.06.
      lars[i] = mean[i % 4] + frame_offset[i % 4] + 0.2 * normal(rng);
    }
    const std::vector<double> original = lars;
    // Encodes in place and appends to the shared stream; lars then holds the dequantised values.
    IsacEncodeLarUb(lars.data(), c.bandwidth_khz, &stream);
    for (int i = 0; i < c.values; ++i) {
      // Step 0.15 per transformed value; the inverse transforms add up at
      // most about two steps' worth of rounding in one value.
      EXPECT_NEAR(lars[i], original[i], 0.3) << "value " << i;
      squared_error += (lars[i] - original[i]) * (lars[i] - original[i]);
    }
    written.push_back(lars);
  }
  // Uniform rounding: rms step / sqrt(12), about 0.043.
  EXPECT_LT(std::sqrt(squared_error / (20 * c.values)), 0.06);
  const int length = stream.Terminate();
  stream.Reset();
  int consumed = 0;
  for (const auto& expected : written) {
    std::vector<double> lars(c.values);
    // Decodes with the same bandwidth as the encoder; consumed counts bytes so far.
    consumed = IsacDecodeLarUb(&stream, c.bandwidth_khz, lars.data());
    ASSERT_GE(consumed, 0);
    for (int i = 0; i < c.values; ++i) EXPECT_DOUBLE_EQ(lars[i], expected[i]);
  }
  EXPECT_EQ(consumed, length);
}

TEST_P(IsacUpperBandLpcCodingTest, OutOfRangeLarsAreClamped) {
  const UpperBandCase& c = GetParam();
  // Values of ±50 and a NaN must be clamped to finite values that then round-trip exactly.
  std::vector<double> lars(c.values, 50.0);
  lars[1] = -50.0;
  lars[2] = NAN;
  IsacBitstream stream;
  stream.Reset();
  IsacEncodeLarUb(lars.data(), c.bandwidth_khz, &stream);
  // Checks the in-place values before decoding.
  for (double v : lars) EXPECT_TRUE(std::isfinite(v));
  stream.Terminate();
  stream.Reset();
  std::vector<double> decoded(c.values);
  ASSERT_GE(IsacDecodeLarUb(&stream, c.bandwidth_khz, decoded.data()), 0);
  for (int i = 0; i < c.values; ++i) EXPECT_DOUBLE_EQ(decoded[i], lars[i]);
}

TEST_P(IsacUpperBandLpcCodingTest, GarbageDecodesToFiniteValuesOrFails) {
  const UpperBandCase& c = GetParam();
  std::mt19937 rng(37);
  // Each random buffer is read as a ratio set followed by a gain set; either decode may fail, only
  // with -6680.
  for (int trial = 0; trial < 200; ++trial) {
    IsacBitstream stream;
    for (uint8_t& b : stream.stream) b = static_cast<uint8_t>(rng());
    stream.Reset();
    std::vector<double> lars(c.values);
    int result = IsacDecodeLarUb(&stream, c.bandwidth_khz, lars.data());
    if (result < 0) {
      EXPECT_EQ(result, -6680);
      continue;
    }
    // Successfully decoded ratios stay below 20 in magnitude.
    for (double v : lars) EXPECT_LT(std::fabs(v), 20.0);
    double gains[6];
    result = IsacDecodeLpcGainsUb(&stream, gains);
    if (result < 0) {
      EXPECT_EQ(result, -6680);
      continue;
    }
    for (double g : gains) {
      // Gains decoded from any bytes must be positive and finite.
      EXPECT_GT(g, 0.0);
      EXPECT_TRUE(std::isfinite(g));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, IsacUpperBandLpcCodingTest,
                         ::testing::Values(UpperBandCase{16, 16}, UpperBandCase{12, 8}),
                         [](const ::testing::TestParamInfo<UpperBandCase>& info) {
                           // Names the two instances Khz16 and Khz12.
                           return "Khz" + std::to_string(info.param.bandwidth_khz);
                         });

// Twenty gain sets around a log-level of -3.3822; the first set is all zeros.
TEST(IsacUpperBandLpcGainCodingTest, GainsRoundTripWithinTheStep) {
  std::mt19937 rng(41);
  std::normal_distribution<double> normal(0.0, 1.0);
  IsacBitstream stream;
  stream.Reset();
  std::vector<std::vector<double>> written;
  for (int set = 0; set < 20; ++set) {
    const double level = -3.3822 + normal(rng);
    double gains[6];
    // The six gains of a set share one level and differ by only 0.1 in log, so sets vary far more
    // between each other than within.
    for (double& g : gains) g = std::exp(level + 0.1 * normal(rng));
    // log(0) is minus infinity, so the encoder must clamp zeros to a positive, codable gain.
    if (set == 0) std::fill(gains, gains + 6, 0.0);  // clamped, still finite
    const std::vector<double> original(gains, gains + 6);
    IsacEncodeLpcGainsUb(gains, &stream);
    for (int s = 0; s < 6; ++s) {
      EXPECT_GT(gains[s], 0.0);
      if (set > 0) {
        // Skipped for set 0, where the ratio to a zero original is not finite; other gains must
        // land within 0.15 in log.
        EXPECT_NEAR(std::log(gains[s] / original[s]), 0.0, 0.15);
      }
    }
    written.emplace_back(gains, gains + 6);
  }
  const int length = stream.Terminate();
  stream.Reset();
  int consumed = 0;
  for (const auto& expected : written) {
    double gains[6];
    consumed = IsacDecodeLpcGainsUb(&stream, gains);
    ASSERT_GE(consumed, 0);
    for (int s = 0; s < 6; ++s) EXPECT_DOUBLE_EQ(gains[s], expected[s]);
  }
  EXPECT_EQ(consumed, length);
}

// 8 is neither of the two bandwidths the upper-band coder accepts.
TEST(IsacUpperBandLpcGainCodingTest, UnknownBandwidthIsRefused) {
  IsacBitstream stream;
  stream.Reset();
  double lars[16] = {};
  IsacEncodeLarUb(lars, 8, &stream);
  // The encoder writes nothing for an unknown bandwidth, leaving the position at zero.
  EXPECT_EQ(stream.stream_position, 0u);
  // The decoder refuses the same bandwidth with -6680.
  EXPECT_EQ(IsacDecodeLarUb(&stream, 8, lars), -6680);
}

}  // namespace
}  // namespace vrtc
