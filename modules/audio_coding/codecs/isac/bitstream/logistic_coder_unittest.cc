/*
 * Checks the logistic coder used for spectrum values: first the fixed-point distribution function
 * IsacLogisticCdf, then IsacBitstream's EncodeLogistic and DecodeLogistic in round trips. Every
 * run follows one order: Reset, EncodeLogistic, then Terminate for the length; a second
 * IsacBitstream holding those bytes is then Reset and decodes with the same envelopes and dither.
 * Encoding may move values the distribution cannot hold towards zero on the 128-step grid. It
 * fails with -6440 when the stream passes kIsacMaxSpectrumStreamBytes or when an envelope is zero.
 * The tests also cover envelope stepping at 12 kHz and decoding random bytes.
 */
#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"
#include "modules/audio_coding/codecs/isac/bitstream/internal/logistic.h"

namespace vrtc {
namespace {

using isac_bitstream_internal::IsacLogisticCdf;

// Every argument in [-327680, 327680] is visited. With 32768 standing for 1.0 (see the last check)
// that is -10 to 10, and the results must rise through 0..65535 with 32768 at the centre.
TEST(IsacLogisticCoderTest, DistributionIsMonotonicAndClamped) {
  int32_t previous = IsacLogisticCdf(-327680);
  EXPECT_GE(previous, 0);
  for (int64_t arg = -327679; arg <= 327680; ++arg) {
    const int32_t value = IsacLogisticCdf(arg);
    ASSERT_GE(value, previous) << arg;
    previous = value;
  }
  EXPECT_LE(previous, 65535);
  EXPECT_EQ(IsacLogisticCdf(0), 32768);
  // Arguments of 2^40 do not fit in 32 bits; they must give the edge value of the range, not a
  // wrapped one.
  EXPECT_EQ(IsacLogisticCdf(int64_t{1} << 40), IsacLogisticCdf(327680));
  EXPECT_EQ(IsacLogisticCdf(-(int64_t{1} << 40)), IsacLogisticCdf(-327680));
  // Roughly the logistic distribution: 1 / (1 + e^-1) = 0.731 at 1.0.
  EXPECT_NEAR(IsacLogisticCdf(32768) / 65536.0, 0.731, 0.01);
}

struct LogisticCase {
  const char* name;
  int count;
  bool is_12khz;
  int value_spread;      // standard deviation of the values in steps of 128
  uint16_t min_envelope;
  uint16_t max_envelope;
};

// Values on the dither grid (multiples of 128 minus the dither).
std::vector<int16_t> DitheredValues(std::mt19937& rng, int count, int spread,
                                    std::vector<int16_t>* dither) {
  // Each value is a normal draw counted in grid steps and clamped to ±250 steps: 250 * 128 =
  // 32000, and subtracting a dither of -64 gives at most 32064, which still fits in int16_t.
  std::normal_distribution<double> normal(0.0, spread);
  std::vector<int16_t> values(count);
  dither->resize(count);
  for (int k = 0; k < count; ++k) {
    (*dither)[k] = static_cast<int16_t>(static_cast<int>(rng() % 128) - 64);
    long steps = lround(normal(rng));
    if (steps > 250) steps = 250;
    if (steps < -250) steps = -250;
    // Adding the dither back gives a multiple of 128, which the round-trip test checks after
    // encoding.
    values[k] = static_cast<int16_t>(steps * 128 - (*dither)[k]);
  }
  return values;
}

TEST(IsacLogisticCoderTest, RoundTripsAndMovesOnlyUncodableValuesTowardsZero) {
  // The last case codes only 7 values, and its envelopes span the whole range 1..65535.
  const LogisticCase cases[] = {
      {"matched", 480, false, 3, 200, 300},
      {"wide_envelopes", 480, false, 2, 20, 60},
      {"sharp_envelopes", 480, false, 40, 3000, 65535},
      {"tiny_envelopes", 240, true, 1, 1, 4},
      {"twelve_khz", 240, true, 4, 50, 400},
      {"short", 7, false, 10, 1, 65535},
  };
  std::mt19937 rng(77);
  for (const LogisticCase& c : cases) {
    SCOPED_TRACE(c.name);
    int coded_trials = 0;
    for (int trial = 0; trial < 10; ++trial) {
      std::vector<int16_t> dither;
      const std::vector<int16_t> original =
          DitheredValues(rng, c.count, c.value_spread, &dither);
      // Every case fills all 120 envelopes, even the short one, so the envelope count never limits
      // the encoder.
      std::vector<uint16_t> envelopes(120);
      for (uint16_t& e : envelopes) {
        e = static_cast<uint16_t>(
            c.min_envelope + rng() % (c.max_envelope - c.min_envelope + 1));
      }
      IsacBitstream encoder;
      encoder.Reset();
      std::vector<int16_t> coded = original;
      const int result = encoder.EncodeLogistic(coded.data(), envelopes.data(),
                                                c.count, c.is_12khz);
      // Trials that go over the byte limit are skipped. At least five of ten must still code
      // (checked after the loop), so no case can pass by always overflowing.
      if (result == -6440) continue;  // too much for 400 bytes: see below
      ASSERT_EQ(result, 0);
      ++coded_trials;
      for (int k = 0; k < c.count; ++k) {
        // Still on the grid; unchanged or closer to zero.
        EXPECT_EQ((coded[k] + dither[k]) % 128, 0);
        if (coded[k] != original[k]) {
          EXPECT_LT(abs(coded[k]), abs(original[k]));
        }
      }
      const int length = encoder.Terminate();

      IsacBitstream decoder;
      // Random bytes past the copied length make the test fail if the decoder's result depends on
      // what follows the terminated stream.
      for (uint8_t& b : decoder.stream) b = static_cast<uint8_t>(rng());
      std::copy(encoder.stream, encoder.stream + length, decoder.stream);
      decoder.Reset();
      std::vector<int16_t> decoded(c.count);
      // The decoder must report exactly the byte count Terminate gave and reproduce the possibly
      // moved values, not the originals.
      EXPECT_EQ(decoder.DecodeLogistic(decoded.data(), envelopes.data(),
                                       dither.data(), c.count, c.is_12khz),
                length);
      EXPECT_EQ(decoded, coded);
    }
    EXPECT_GE(coded_trials, 5);
  }
}

// 12800 is 100 grid steps with zero dither. The encoder must move it to a smaller grid value of
// the same sign, or to zero, and the decoder must read back the moved value.
TEST(IsacLogisticCoderTest, MovesAValueFromANarrowCellTowardsZero) {
  // With the largest envelope a value of 100 steps lies far beyond the
  // distribution's range; it must end up where cells are wide enough.
  for (int16_t sign : {1, -1}) {
    int16_t values[4] = {static_cast<int16_t>(sign * 12800), 0, 0, 0};
    const uint16_t envelope[1] = {65535};
    IsacBitstream encoder;
    encoder.Reset();
    ASSERT_EQ(encoder.EncodeLogistic(values, envelope, 4, false), 0);
    EXPECT_LT(abs(values[0]), 12800);
    EXPECT_EQ(values[0] % 128, 0);
    EXPECT_EQ(values[0] * sign >= 0, true);
    const int16_t dither[4] = {0, 0, 0, 0};
    const int length = encoder.Terminate();
    IsacBitstream decoder = encoder;
    decoder.Reset();
    int16_t decoded[4];
    EXPECT_EQ(decoder.DecodeLogistic(decoded, envelope, dither, 4, false),
              length);
    EXPECT_EQ(decoded[0], values[0]);
  }
}

// At 12 kHz the test expects value k to use envelope k / 2. Values 0..119 then meet envelopes
// 0..59 (all 1) and stay at 8192, while values 120..239 meet envelopes 60..119 (65535) and must
// shrink. At 16 kHz value k uses k / 4, so all 240 meet only the small envelopes and none moves.
TEST(IsacLogisticCoderTest, EnvelopeAdvancesEverySecondValueAt12kHz) {
  // Values 0..119 are large, 120..239 too. The first 60 envelopes are
  // small (wide cells), the last 60 the largest (only values near zero fit).
  std::vector<int16_t> values(240, 64 * 128);
  std::vector<uint16_t> envelopes(120, 1);
  for (int i = 60; i < 120; ++i) envelopes[i] = 65535;

  std::vector<int16_t> at12 = values;
  IsacBitstream encoder;
  encoder.Reset();
  ASSERT_EQ(encoder.EncodeLogistic(at12.data(), envelopes.data(), 240, true),
            0);
  for (int k = 0; k < 120; ++k) EXPECT_EQ(at12[k], 64 * 128) << k;
  for (int k = 120; k < 240; ++k) EXPECT_LT(at12[k], 64 * 128) << k;

  // Every fourth value: all 240 values use the first 60 envelopes.
  std::vector<int16_t> at16 = values;
  encoder.Reset();
  ASSERT_EQ(encoder.EncodeLogistic(at16.data(), envelopes.data(), 240, false),
            0);
  EXPECT_EQ(at16, values);

  // The decoder steps the same way.
  const int length = encoder.Terminate();
  (void)length;
  IsacBitstream encoder12;
  encoder12.Reset();
  std::vector<int16_t> again = values;
  encoder12.EncodeLogistic(again.data(), envelopes.data(), 240, true);
  encoder12.Terminate();
  IsacBitstream decoder = encoder12;
  decoder.Reset();
  std::vector<int16_t> dither(240, 0);
  std::vector<int16_t> decoded(240);
  ASSERT_GE(decoder.DecodeLogistic(decoded.data(), envelopes.data(),
                                   dither.data(), 240, true),
            0);
  // With zero dither the decoder must return the moved values exactly as the 12 kHz encoder left
  // them.
  EXPECT_EQ(decoded, at12);
}

// A spread of 150 steps under envelope 1 cannot fit, so the encoder returns -6440 and stops no
// more than 4 bytes past kIsacMaxSpectrumStreamBytes.
TEST(IsacLogisticCoderTest, RefusesToGrowPast400BytesAndDecodesUpToThere) {
  // Values spread widely under a tiny envelope cost about ten bits each.
  std::mt19937 rng(5);
  std::vector<int16_t> dither;
  const std::vector<int16_t> values = DitheredValues(rng, 480, 150, &dither);
  const std::vector<uint16_t> envelopes(120, 1);

  std::vector<int16_t> coded = values;
  IsacBitstream encoder;
  encoder.Reset();
  EXPECT_EQ(encoder.EncodeLogistic(coded.data(), envelopes.data(), 480, false),
            -6440);
  EXPECT_GT(encoder.stream_position, kIsacMaxSpectrumStreamBytes);
  EXPECT_LE(encoder.stream_position, kIsacMaxSpectrumStreamBytes + 4);

  // The longest prefix that fits: it terminates and decodes.
  int fits = 0;
  // Encodes ever longer prefixes until one fails. fits is the longest prefix that codes, found by
  // linear search.
  for (int n = 1; n <= 480; ++n) {
    std::vector<int16_t> prefix(values.begin(), values.begin() + n);
    IsacBitstream probe;
    probe.Reset();
    if (probe.EncodeLogistic(prefix.data(), envelopes.data(), n, false) != 0) {
      break;
    }
    fits = n;
  }
  ASSERT_GT(fits, 0);
  std::vector<int16_t> prefix(values.begin(), values.begin() + fits);
  IsacBitstream full;
  full.Reset();
  ASSERT_EQ(full.EncodeLogistic(prefix.data(), envelopes.data(), fits, false),
            0);
  // The longest prefix must end within 2 bytes of the limit, because the next value, at about ten
  // bits, no longer fits.
  EXPECT_GE(full.stream_position, kIsacMaxSpectrumStreamBytes - 2);
  const int length = full.Terminate();
  IsacBitstream decoder;
  std::fill(decoder.stream, decoder.stream + kIsacStreamBytes, 0xA5);
  std::copy(full.stream, full.stream + length, decoder.stream);
  decoder.Reset();
  std::vector<int16_t> decoded(fits);
  EXPECT_EQ(decoder.DecodeLogistic(decoded.data(), envelopes.data(),
                                   dither.data(), fits, false),
            length);
  EXPECT_EQ(decoded, prefix);

  // Reading on past the 400-byte mark is refused.
  IsacBitstream beyond;
  std::copy(full.stream, full.stream + length, beyond.stream);
  // Asking for all 480 values from the short stream followed by 0x5A bytes forces reading past the
  // limit. The decoder must fail and stop within 3 bytes past it.
  std::fill(beyond.stream + length, beyond.stream + kIsacStreamBytes, 0x5A);
  beyond.Reset();
  std::vector<int16_t> more(480);
  EXPECT_LT(beyond.DecodeLogistic(more.data(), envelopes.data(),
                                  dither.data(), 480, false),
            0);
  EXPECT_LE(beyond.stream_position, kIsacMaxSpectrumStreamBytes + 3);
}

// A zero envelope is rejected on both sides: the encoder returns -6440 and the decoder returns -1,
// whatever its stream holds.
TEST(IsacLogisticCoderTest, ZeroEnvelopeIsRefusedOnBothSides) {
  int16_t values[4] = {128, 0, 0, 0};
  const uint16_t zero[1] = {0};
  IsacBitstream encoder;
  encoder.Reset();
  EXPECT_EQ(encoder.EncodeLogistic(values, zero, 4, false), -6440);
  IsacBitstream decoder;
  std::fill(decoder.stream, decoder.stream + kIsacStreamBytes, 0x33);
  decoder.Reset();
  const int16_t dither[4] = {0, 0, 0, 0};
  int16_t decoded[4];
  EXPECT_EQ(decoder.DecodeLogistic(decoded, zero, dither, 4, false), -1);
}

// Garbage decodes to some values or an error, within the buffer (checked
// under the address sanitizer) and without looping.
TEST(IsacLogisticCoderTest, DecodesGarbageWithinTheBuffer) {
  // 200 trials of random streams and random envelopes, zero included. The result may be an error,
  // but never a byte count beyond limit + 2 or a read position beyond limit + 3.
  std::mt19937 rng(31);
  for (int trial = 0; trial < 200; ++trial) {
    IsacBitstream decoder;
    for (uint8_t& b : decoder.stream) b = static_cast<uint8_t>(rng());
    decoder.Reset();
    std::vector<uint16_t> envelopes(120);
    for (uint16_t& e : envelopes) e = static_cast<uint16_t>(rng());
    std::vector<int16_t> dither(480);
    for (int16_t& d : dither) d = static_cast<int16_t>(rng() % 128) - 64;
    std::vector<int16_t> decoded(480);
    // 120 envelopes serve 480 values, or 240 at 12 kHz.
    const bool is_12khz = trial % 2 == 0;
    const int result =
        decoder.DecodeLogistic(decoded.data(), envelopes.data(), dither.data(),
                               is_12khz ? 240 : 480, is_12khz);
    EXPECT_LE(result, static_cast<int>(kIsacMaxSpectrumStreamBytes) + 2);
    EXPECT_LE(decoder.stream_position, kIsacMaxSpectrumStreamBytes + 3);
  }
}

}  // namespace
}  // namespace vrtc
