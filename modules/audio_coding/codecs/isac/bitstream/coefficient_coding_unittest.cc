/*
 * Tests the iSAC spectrum coder from outside and through its internal steps. The round-trip test
 * puts one table-coded symbol in front of the spectrum, encodes it and terminates the stream. It
 * then decodes the symbol and copies the decoder state, so that the full decode and the
 * values-only decode start from the same point. The other tests check each step alone: the
 * lower-band gain formula, the overflow code, the model's envelope against the input power, the
 * integer square root, the dither patterns, the quantiser grid, and decoding random bytes without
 * leaving the buffer.
 */
#include "modules/audio_coding/codecs/isac/bitstream/coefficient_coding.h"

#include <math.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/bitstream/internal/coefficient_model.h"

namespace vrtc {
namespace {

using isac_bitstream_internal::IsacDecodeSpectrumValues;
using isac_bitstream_internal::IsacEnvelopeFromInverse;
using isac_bitstream_internal::IsacInverseSpectrum;
using isac_bitstream_internal::IsacLowerBandGainQ10;
using isac_bitstream_internal::IsacModelFromPowerSpectrum;
using isac_bitstream_internal::IsacQuantizeWithDither;
using isac_bitstream_internal::IsacSpectrumDither;

// A speech-like spectrum: falling with frequency, with a formant bump, in
// Q7, scaled by `level`.
void ShapedSpectrum(std::mt19937& rng, double level, int16_t* re,
                    int16_t* im) {
  // Real and imaginary parts are drawn independently, and each is clamped to the int16 range
  // before rounding, because the product can exceed it in the tails at high levels.
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int k = 0; k < 240; ++k) {
    const double f = k / 240.0;
    // exp(-3f) falls from 1 at k = 0 to about 0.05 at k = 239; the Gaussian bump, centred on k =
    // 72 with a width of 0.05 in f, adds up to 0.6.
    const double shape =
        level * (exp(-3.0 * f) + 0.6 * exp(-pow((f - 0.3) / 0.05, 2)));
    re[k] = static_cast<int16_t>(lround(
        fmax(-32768.0, fmin(32767.0, 128.0 * shape * normal(rng)))));
    im[k] = static_cast<int16_t>(lround(
        fmax(-32768.0, fmin(32767.0, 128.0 * shape * normal(rng)))));
  }
}

// One named round-trip case: the band, the average pitch gain in Q12, and the spectrum level
// passed to ShapedSpectrum.
struct SpectrumCase {
  const char* name;
  IsacSpectrumBand band;
  int16_t pitch_gain_q12;
  double level;
};

// The decoder's attenuation as the lower band defines it, restated here:
// 30 / (1 + 33 + inverse) for pitch gains up to 614, 36 / (40 + ...) above.
int32_t ExpectedLowerBandGainQ10(uint32_t inverse_q16, int16_t pitch_gain) {
  // The 614 threshold is inclusive, so a pitch gain of exactly 614 still takes the 30 / 33 branch.
  const int64_t p1 = pitch_gain <= 614 ? 30 * 1024 : 36 * 1024;
  // The 32768 adds one half in Q16, so the shift below rounds the inverse to the nearest integer
  // before adding 33 or 40.
  const int64_t p2 =
      pitch_gain <= 614 ? 32768 + 33 * 65536 : 32768 + 40 * 65536;
  // Taken in 64 bits, so the largest inverse does not wrap. With an inverse of 0 and a pitch gain
  // of 0, d = 33 and the gain is 30720 / 33 = 930.
  const int64_t d = (int64_t{inverse_q16} + p2) >> 16;
  return d == 0 ? 32767 : static_cast<int32_t>(p1 / d);
}

TEST(IsacCoefficientCodingTest, RoundTripsEveryBand) {
  // The cases bracket the pitch-gain threshold (0, 614, 2500) and cover each band, with quiet
  // levels that put most values near zero.
  const SpectrumCase cases[] = {
      {"lower_unvoiced", IsacSpectrumBand::kLower, 0, 4.0},
      {"lower_at_614", IsacSpectrumBand::kLower, 614, 4.0},
      {"lower_voiced", IsacSpectrumBand::kLower, 2500, 8.0},
      {"lower_quiet", IsacSpectrumBand::kLower, 100, 0.2},
      {"upper16", IsacSpectrumBand::kUpper16, 0, 3.0},
      {"upper16_loud", IsacSpectrumBand::kUpper16, 3000, 20.0},
      {"upper12", IsacSpectrumBand::kUpper12, 0, 3.0},
      {"upper12_quiet", IsacSpectrumBand::kUpper12, 0, 0.05},
  };
  // A fixed seed makes any failing trial repeat exactly.
  std::mt19937 rng(2024);
  for (const SpectrumCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int trial = 0; trial < 5; ++trial) {
      int16_t re[240], im[240];
      ShapedSpectrum(rng, c.level, re, im);
      // The encoder overwrites what it codes, so the copies are coded and the originals are kept
      // for comparison.
      int16_t coded_re[240], coded_im[240];
      std::copy(re, re + 240, coded_re);
      std::copy(im, im + 240, coded_im);

      IsacBitstream encoder;
      encoder.Reset();
      // Something in front, as in a real stream.
      const uint16_t cdf[] = {0, 10000, 65535};
      const uint16_t* cdfs[] = {cdf};
      // Alternating the leading symbol starts the spectrum from different coder states, and so
      // from different dither seeds.
      const int symbol = trial % 2;
      encoder.EncodeSymbols(&symbol, cdfs, 1);
      ASSERT_EQ(IsacEncodeSpectrum(coded_re, coded_im, c.pitch_gain_q12,
                                   c.band, &encoder),
                0);
      // Terminate returns the stream length, which the decoder's byte count must equal.
      const int length = encoder.Terminate();

      const int coded = c.band == IsacSpectrumBand::kUpper12 ? 120 : 240;
      for (int k = 0; k < 240; ++k) {
        if (k >= coded) {
          // The 12 kHz band leaves what it does not code alone.
          EXPECT_EQ(coded_re[k], re[k]);
          EXPECT_EQ(coded_im[k], im[k]);
          continue;
        }
        // Dithered rounding: within half a step, unless moved towards zero.
        EXPECT_TRUE(abs(coded_re[k] - re[k]) <= 64 ||
                    abs(coded_re[k]) < abs(re[k]))
            << k;
        // A tail value the encoder steps towards zero may move by a whole step or more, so only a
        // smaller magnitude is accepted there.
        EXPECT_TRUE(abs(coded_im[k] - im[k]) <= 64 ||
                    abs(coded_im[k]) < abs(im[k]))
            << k;
      }

      IsacBitstream decoder;
      // Filling with 0x77 makes the bytes past the terminated stream differ from the encoder's
      // buffer, so the decode must not depend on them.
      std::fill(decoder.stream, decoder.stream + kIsacStreamBytes, 0x77);
      std::copy(encoder.stream, encoder.stream + length, decoder.stream);
      decoder.Reset();
      int decoded_symbol;
      const int16_t lengths[] = {3};
      // The length 3 is the number of entries in the cdf table.
      ASSERT_GE(decoder.DecodeBisect(&decoded_symbol, cdfs, lengths, 1), 0);
      EXPECT_EQ(decoded_symbol, symbol);
      // The copy taken after the symbol lets IsacDecodeSpectrumValues decode the same spectrum
      // independently.
      IsacBitstream raw_decoder = decoder;

      double out_re[240], out_im[240];
      EXPECT_EQ(IsacDecodeSpectrum(&decoder, c.pitch_gain_q12, c.band,
                                   out_re, out_im),
                length);

      // The upper bands carry no attenuation: each output is the coded Q7 value divided by 128
      // exactly, and every uncoded coefficient is zero.
      if (c.band != IsacSpectrumBand::kLower) {
        for (int k = 0; k < 240; ++k) {
          const double expected_re = k < coded ? coded_re[k] / 128.0 : 0.0;
          const double expected_im = k < coded ? coded_im[k] / 128.0 : 0.0;
          EXPECT_EQ(out_re[k], expected_re) << k;
          EXPECT_EQ(out_im[k], expected_im) << k;
        }
        continue;
      }
      // Lower band: each group of two coefficients (four values) is scaled
      // by the gain its point of the inverse spectrum gives.
      int16_t values[480];
      // One inverse point per four values, that is, per two coefficients, hence inverse_q16[k / 2]
      // below.
      uint32_t inverse_q16[120];
      ASSERT_EQ(IsacDecodeSpectrumValues(&raw_decoder, c.pitch_gain_q12,
                                         c.band, values, inverse_q16),
                length);
      for (int k = 0; k < 240; ++k) {
        EXPECT_EQ(values[2 * k], coded_re[k]);
        EXPECT_EQ(values[2 * k + 1], coded_im[k]);
        const int32_t gain =
            ExpectedLowerBandGainQ10(inverse_q16[k / 2], c.pitch_gain_q12);
        // The Q10 gain is applied with rounding. A coded 128 with gain 930 gives (119040 + 512) >>
        // 10 = 116, so out_re[k] is 116 / 128.
        EXPECT_EQ(out_re[k] * 128.0, (coded_re[k] * gain + 512) >> 10);
        EXPECT_EQ(out_im[k] * 128.0, (coded_im[k] * gain + 512) >> 10);
      }
    }
  }
}

TEST(IsacCoefficientCodingTest, LowerBandGainFollowsThePitchGain) {
  // Pitch gains up to and including 614 select the 30 / 33 form; 615 switches to 36 / 40.
  EXPECT_EQ(IsacLowerBandGainQ10(0, 0), 30 * 1024 / 33);
  EXPECT_EQ(IsacLowerBandGainQ10(0, 614), 30 * 1024 / 33);
  EXPECT_EQ(IsacLowerBandGainQ10(0, 615), 36 * 1024 / 40);
  // A point the model expects to be quiet is attenuated strongly.
  EXPECT_EQ(IsacLowerBandGainQ10(1000u << 16, 0), 30 * 1024 / 1033);
  // The largest inverse rounds to 65536, so d = 65536 + 40 = 65576.
  EXPECT_EQ(IsacLowerBandGainQ10(0xFFFFFFFF, 3000), 36 * 1024 / 65576);
}

// Uniform values of up to ±30000 in every coefficient cannot fit, so the encoder must stop with
// -6440 rather than write past its limit.
TEST(IsacCoefficientCodingTest, LoudSpectrumOverflowsThe400ByteLimit) {
  std::mt19937 rng(8);
  int16_t re[240], im[240];
  std::uniform_int_distribution<int> wide(-30000, 30000);
  for (int k = 0; k < 240; ++k) {
    re[k] = static_cast<int16_t>(wide(rng));
    im[k] = static_cast<int16_t>(wide(rng));
  }
  IsacBitstream encoder;
  encoder.Reset();
  EXPECT_EQ(IsacEncodeSpectrum(re, im, 0, IsacSpectrumBand::kLower, &encoder),
            -6440);
}

TEST(IsacCoefficientCodingTest, EnvelopeFollowsTheInverseSquareRootOfThePower) {
  // A smooth spectrum falling by 30 dB with a peak: the quantised model's
  // envelope should be about 59440 / sqrt(power) (the logistic spread
  // matched to the values' spread) everywhere.
  int32_t power[120];
  // The power is sampled at point centres; 10^(-3f) gives the 30 dB fall, and a bump of half that
  // amplitude sits at f = 0.4.
  for (int k = 0; k < 120; ++k) {
    const double f = (k + 0.5) / 120.0;
    power[k] = static_cast<int32_t>(
        4.0e6 * (pow(10.0, -3.0 * f) + 0.5 * exp(-pow((f - 0.4) / 0.08, 2))));
  }
  int rc_indices[6];
  int gain_index;
  IsacModelFromPowerSpectrum(power, rc_indices, &gain_index);
  uint32_t inverse[120];
  IsacInverseSpectrum(rc_indices, gain_index, inverse);
  for (int k = 0; k < 120; ++k) {
    const double envelope = IsacEnvelopeFromInverse(inverse[k]);
    // Accepting a factor of two either way tests the envelope's shape, not its exact value.
    const double ratio = envelope * sqrt(static_cast<double>(power[k])) / 59440.0;
    EXPECT_GT(ratio, 0.5) << k;
    EXPECT_LT(ratio, 2.0) << k;
  }
  // A silent spectrum gives the lowest gain level and the largest envelope.
  const int32_t silent[120] = {0};
  // All-zero power must map to gain index 0.
  IsacModelFromPowerSpectrum(silent, rc_indices, &gain_index);
  EXPECT_EQ(gain_index, 0);
}

TEST(IsacCoefficientCodingTest, EnvelopeSquareRootIsTheFloorOfTheRoot) {
  const uint32_t inputs[] = {0u,     1u,          2u,          3u,
                             4u,     99u,         100u,        65535u,
                             65536u, 123456789u,  0x7FFFFFFFu, 0xFFFFFFFEu,
                             0xFFFFFFFFu};
  // The inputs include 0xFFFFFFFF, whose floor root 65535 is the top of the envelope range.
  for (uint32_t x : inputs) {
    uint32_t expected = static_cast<uint32_t>(sqrt(static_cast<double>(x)));
    if (expected < 1) expected = 1;  // a zero envelope is never used
    EXPECT_EQ(IsacEnvelopeFromInverse(x), expected) << x;
  }
}

TEST(IsacCoefficientCodingTest, DitherShapesPerBand) {
  int16_t dither[480];
  // First sample of seed 0: 907633515 + 2^24 = 924410731, >> 27 = 6.
  IsacSpectrumDither(0, 0, IsacSpectrumBand::kUpper16, dither);
  EXPECT_EQ(dither[0], 6);
  // Upper-band dither comes from the top five bits of a signed 32-bit draw, hence the range
  // -16..15.
  for (int k = 0; k < 480; ++k) {
    EXPECT_GE(dither[k], -16);
    EXPECT_LE(dither[k], 15);
  }
  // Voiced lower band: one value of each pair is dithered, with an
  // amplitude shrinking as the pitch gain grows.
  int max_low_gain = 0;
  int max_high_gain = 0;
  for (int16_t gain : {614, 2000}) {
    IsacSpectrumDither(0x12345678, gain, IsacSpectrumBand::kLower, dither);
    for (int k = 0; k < 480; k += 2) {
      EXPECT_TRUE(dither[k] == 0 || dither[k + 1] == 0) << k;
      int& max = gain == 614 ? max_low_gain : max_high_gain;
      max = std::max(max, abs(dither[k]) + abs(dither[k + 1]));
    }
  }
  EXPECT_GT(max_low_gain, max_high_gain);
  EXPECT_LE(max_low_gain, 64);
  // Unvoiced lower band: at least one zero in every triple.
  IsacSpectrumDither(0xCAFEBABE, 613, IsacSpectrumBand::kLower, dither);
  // Counting zeros per position shows the zero moves around the triple: more than 20 of the 160
  // triples have it at each position.
  int zeros_at[3] = {0, 0, 0};
  for (int k = 0; k < 480; k += 3) {
    int zeros = 0;
    for (int i = 0; i < 3; ++i) {
      if (dither[k + i] == 0) {
        ++zeros;
        ++zeros_at[i];
      }
      EXPECT_GE(dither[k + i], -64);
      EXPECT_LE(dither[k + i], 63);
    }
    EXPECT_GE(zeros, 1) << k;
  }
  for (int i = 0; i < 3; ++i) EXPECT_GT(zeros_at[i], 20) << i;
}

TEST(IsacCoefficientCodingTest, QuantiserStaysOnTheGridAtTheEndsOfTheRange) {
  for (int value : {-32768, -32700, -100, 0, 63, 64, 100, 32700, 32767}) {
    for (int dither = -64; dither <= 63; ++dither) {
      const int q = IsacQuantizeWithDither(static_cast<int16_t>(value),
                                           static_cast<int16_t>(dither));
      // The double modulo keeps the remainder non-negative when q + dither is negative.
      EXPECT_EQ(((q + dither) % 128 + 128) % 128, 0) << value << " " << dither;
      EXPECT_LE(abs(q - value), 128) << value << " " << dither;
      // Near the ends the nearest grid point may not fit int16. With value 32767 and dither 0,
      // 32768 is out of range, so q is 32640, which is 127 away.
      if (value > -32600 && value < 32600) {
        EXPECT_LE(abs(q - value), 64) << value << " " << dither;
      }
    }
  }
}

TEST(IsacCoefficientCodingTest, GarbageDecodesWithinTheBuffer) {
  std::mt19937 rng(4);
  const IsacSpectrumBand bands[] = {IsacSpectrumBand::kLower,
                                    IsacSpectrumBand::kUpper16,
                                    IsacSpectrumBand::kUpper12};
  // The pitch gain runs from 0 to 2980, crossing 614, and the band rotates with each trial.
  for (int trial = 0; trial < 150; ++trial) {
    IsacBitstream decoder;
    for (uint8_t& b : decoder.stream) b = static_cast<uint8_t>(rng());
    decoder.Reset();
    double re[240], im[240];
    const int result = IsacDecodeSpectrum(&decoder, trial * 20,
                                          bands[trial % 3], re, im);
    // Any result is either the decode error -6690 or a byte count no more than two past the
    // spectrum limit.
    EXPECT_TRUE(result == -6690 ||
                (result >= 0 &&
                 result <= static_cast<int>(kIsacMaxSpectrumStreamBytes) + 2))
        << result;
  }
}

}  // namespace
}  // namespace vrtc
