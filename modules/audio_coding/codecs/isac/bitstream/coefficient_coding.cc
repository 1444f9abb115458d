#include "modules/audio_coding/codecs/isac/bitstream/coefficient_coding.h"

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac/bitstream/internal/bitstream_tables.h"
#include "modules/audio_coding/codecs/isac/bitstream/internal/coefficient_model.h"

namespace vrtc {
namespace isac_bitstream_internal {

namespace {

constexpr int kIsacModelOrder = 6;
constexpr int kIsacHalfSpectrumPoints = kIsacSpectrumPoints / 2;

uint32_t IsacDitherStep(uint32_t seed) {
  return seed * 196314165u + 907633515u;
}

// Upper 7 bits of a seed as a signed sample, about -64..63.
int32_t IsacDitherSample(uint32_t seed) {
  return static_cast<int32_t>(seed + (1u << 24)) >> 25;
}

}  // namespace

int IsacSpectrumValueCount(IsacSpectrumBand band) {
  return band == IsacSpectrumBand::kUpper12 ? 240 : 480;
}

void IsacSpectrumDither(uint32_t seed, int16_t avg_pitch_gain_q12,
                        IsacSpectrumBand band, int16_t* dither) {
  const int count = IsacSpectrumValueCount(band);
  if (band != IsacSpectrumBand::kLower) {
    // The upper bands get a quarter of the lower band's amplitude on every
    // value.
    for (int k = 0; k < count; ++k) {
      seed = IsacDitherStep(seed);
      dither[k] = static_cast<int16_t>(
          static_cast<int32_t>(seed + (1u << 24)) >> 27);
    }
    return;
  }
  if (avg_pitch_gain_q12 >= 614) {
    // Voiced frames: one value of each pair is dithered, with an amplitude
    // falling with the pitch gain g (the Q14 factor 22528 - 10 * g_q12 is
    // 1.375 - 2.5 g) so harmonics stay clean.
    const int32_t scale = 22528 - 10 * int32_t{avg_pitch_gain_q12};
    for (int k = 0; k < count; k += 2) {
      seed = IsacDitherStep(seed);
      const int32_t sample = (IsacDitherSample(seed) * scale + 8192) >> 14;
      const int odd = (seed >> 25) & 1;
      dither[k + odd] = static_cast<int16_t>(sample);
      dither[k + 1 - odd] = 0;
    }
    return;
  }
  // Unvoiced frames: two of every three values are dithered; the third
  // position is chosen at random.
  for (int k = 0; k < count; k += 3) {
    seed = IsacDitherStep(seed);
    const int16_t first = static_cast<int16_t>(IsacDitherSample(seed));
    seed = IsacDitherStep(seed);
    const int16_t second = static_cast<int16_t>(IsacDitherSample(seed));
    const uint32_t pick = (seed >> 25) & 15;
    if (pick < 5) {
      dither[k] = first;
      dither[k + 1] = second;
      dither[k + 2] = 0;
    } else if (pick < 10) {
      dither[k] = first;
      dither[k + 1] = 0;
      dither[k + 2] = second;
    } else {
      dither[k] = 0;
      dither[k + 1] = first;
      dither[k + 2] = second;
    }
  }
}

int16_t IsacQuantizeWithDither(int16_t value_q7, int16_t dither) {
  // Round value + dither to a multiple of 128 and take the dither off again.
  // Near the ends of the 16-bit range the nearest grid point may not fit;
  // the next one inwards is taken instead of letting it wrap around.
  int32_t q = ((int32_t{value_q7} + dither + 64) & ~int32_t{127}) - dither;
  while (q > 32767) q -= 128;
  while (q < -32768) q += 128;
  return static_cast<int16_t>(q);
}

void IsacSpectrumToValues(const int16_t* re, const int16_t* im,
                          IsacSpectrumBand band, int16_t* values) {
  if (band == IsacSpectrumBand::kUpper16) {
    // Coefficients j and 239 - j are the same frequency of the two halves
    // of the frame; they share an envelope.
    for (int j = 0; j < 120; ++j) {
      values[4 * j] = re[j];
      values[4 * j + 1] = im[j];
      values[4 * j + 2] = re[239 - j];
      values[4 * j + 3] = im[239 - j];
    }
    return;
  }
  // Lower band: coefficients run from 0 to 8 kHz in order; the 12 kHz band
  // codes the first 120 only.
  const int coefficients = band == IsacSpectrumBand::kUpper12 ? 120 : 240;
  for (int k = 0; k < coefficients; ++k) {
    values[2 * k] = re[k];
    values[2 * k + 1] = im[k];
  }
}

void IsacValuesToSpectrum(const int16_t* values, IsacSpectrumBand band,
                          int16_t* re, int16_t* im) {
  if (band == IsacSpectrumBand::kUpper16) {
    for (int j = 0; j < 120; ++j) {
      re[j] = values[4 * j];
      im[j] = values[4 * j + 1];
      re[239 - j] = values[4 * j + 2];
      im[239 - j] = values[4 * j + 3];
    }
    return;
  }
  const int coefficients = band == IsacSpectrumBand::kUpper12 ? 120 : 240;
  for (int k = 0; k < coefficients; ++k) {
    re[k] = values[2 * k];
    im[k] = values[2 * k + 1];
  }
}

void IsacPowerSpectrum(const int16_t* values, IsacSpectrumBand band,
                       int32_t* power) {
  const int per_point = band == IsacSpectrumBand::kUpper12 ? 2 : 4;
  const int shift = band == IsacSpectrumBand::kUpper12 ? 1 : 2;
  for (int p = 0; p < kIsacSpectrumPoints; ++p) {
    int64_t sum = 0;
    for (int i = 0; i < per_point; ++i) {
      const int32_t v = values[p * per_point + i];
      sum += v * v;
    }
    power[p] = static_cast<int32_t>(sum >> shift);
  }
}

void IsacModelFromPowerSpectrum(const int32_t* power, int* rc_indices,
                                int* gain_index) {
  // Autocorrelation of the spectrum: R(n) = sum_k P_k cos(n w_k), Q15, with
  // the upper half of the points folded onto the lower half by symmetry.
  int64_t correlation[kIsacModelOrder + 1] = {0};
  for (int k = 0; k < kIsacHalfSpectrumPoints; ++k) {
    const int64_t low = power[k];
    const int64_t high = power[kIsacSpectrumPoints - 1 - k];
    correlation[0] += (low + high) << 15;
    for (int n = 1; n <= kIsacModelOrder; ++n) {
      const int64_t folded = (n & 1) ? low - high : low + high;
      correlation[n] += folded * kIsacSpectrumCosQ15[n - 1][k];
    }
  }
  // Bring it into 31 bits for the fixed-point routines.
  int shift = 0;
  while ((correlation[0] >> shift) >= (int64_t{1} << 30)) ++shift;
  int32_t normalized[kIsacModelOrder + 1];
  for (int n = 0; n <= kIsacModelOrder; ++n) {
    normalized[n] = static_cast<int32_t>(correlation[n] >> shift);
  }

  int16_t rc_q15[kIsacModelOrder] = {0};
  if (normalized[0] > 0) {
    VrtcSpl_AutoCorrToReflCoef(normalized, kIsacModelOrder, rc_q15);
  }
  int16_t quantized_q15[kIsacModelOrder];
  for (int i = 0; i < kIsacModelOrder; ++i) {
    const int16_t* thresholds = kIsacSpectrumRcThresholdsQ15[i];
    int index = 0;
    while (index < kIsacSpectrumRcLevelCounts[i] - 1 &&
           rc_q15[i] > thresholds[index]) {
      ++index;
    }
    rc_indices[i] = index;
    quantized_q15[i] = kIsacSpectrumRcLevelsQ15[i][index];
  }

  // Residual power of the quantised model over the spectrum:
  // sum_n rA(n) R(|n|), rA the autocorrelation of the predictor (Q12).
  int16_t a_q12[kIsacModelOrder + 1];
  VrtcSpl_ReflCoefToLpc(quantized_q15, kIsacModelOrder, a_q12);
  int64_t residual = 0;
  for (int n = 0; n <= kIsacModelOrder; ++n) {
    int64_t ra = 0;
    for (int i = 0; i + n <= kIsacModelOrder; ++i) {
      ra += int32_t{a_q12[i]} * a_q12[i + n];
    }
    residual += (n == 0 ? 1 : 2) * (ra >> 12) * normalized[n];
  }
  if (residual < 0) residual = 0;
  // Per value, in Q20 of a squared quantiser step: the spectrum held Q14
  // powers (Q7 squared), summed over 120 points with Q15 cosines and a Q12
  // predictor: residual * 2^shift / (120 * 2^(12 + 15 + 4 - 10)).
  int64_t gain_q20;
  if (shift >= 21) {
    gain_q20 = (residual << (shift - 21)) / kIsacSpectrumPoints;
  } else {
    gain_q20 = (residual >> (21 - shift)) / kIsacSpectrumPoints;
  }
  int index = 0;
  while (index < kIsacSpectrumGainLevels - 1 &&
         gain_q20 > kIsacSpectrumGainThresholdsQ20[index]) {
    ++index;
  }
  *gain_index = index;
}

void IsacInverseSpectrum(const int* rc_indices, int gain_index,
                         uint32_t* inverse_q16) {
  int16_t rc_q15[kIsacModelOrder];
  for (int i = 0; i < kIsacModelOrder; ++i) {
    rc_q15[i] = kIsacSpectrumRcLevelsQ15[i][rc_indices[i]];
  }
  int16_t a_q12[kIsacModelOrder + 1];
  VrtcSpl_ReflCoefToLpc(rc_q15, kIsacModelOrder, a_q12);
  // |A(w)|^2 = rA(0) + 2 sum_n rA(n) cos(n w), rA in Q24.
  int64_t ra_q24[kIsacModelOrder + 1];
  for (int n = 0; n <= kIsacModelOrder; ++n) {
    ra_q24[n] = 0;
    for (int i = 0; i + n <= kIsacModelOrder; ++i) {
      ra_q24[n] += int32_t{a_q12[i]} * a_q12[i + n];
    }
  }
  const int64_t multiplier_q6 = kIsacSpectrumInverseGainQ6[gain_index];
  for (int k = 0; k < kIsacHalfSpectrumPoints; ++k) {
    int64_t even_q39 = ra_q24[0] << 15;
    int64_t odd_q39 = 0;
    for (int n = 1; n <= kIsacModelOrder; ++n) {
      const int64_t term = 2 * ra_q24[n] * kIsacSpectrumCosQ15[n - 1][k];
      if (n & 1) {
        odd_q39 += term;
      } else {
        even_q39 += term;
      }
    }
    // The point mirrored about the middle sees the odd terms negated.
    const int64_t mirrored[2] = {even_q39 + odd_q39, even_q39 - odd_q39};
    const int positions[2] = {k, kIsacSpectrumPoints - 1 - k};
    for (int m = 0; m < 2; ++m) {
      int64_t magnitude_q14 = mirrored[m] >> 25;
      if (magnitude_q14 < 0) magnitude_q14 = 0;
      int64_t inverse = (magnitude_q14 * multiplier_q6) >> 20;
      if (inverse > 0xFFFFFFFF) inverse = 0xFFFFFFFF;
      inverse_q16[positions[m]] = static_cast<uint32_t>(inverse);
    }
  }
}

uint16_t IsacEnvelopeFromInverse(uint32_t inverse_q16) {
  // Integer square root by Newton's iteration from a power of two at or
  // above the root; it falls monotonically onto the floor of the root.
  uint32_t root = 1;
  if (inverse_q16 > 0) {
    int bits = 0;
    while (bits < 32 && (inverse_q16 >> bits) != 0) ++bits;
    root = uint32_t{1} << ((bits + 1) / 2);
    for (int step = 0; step < 10; ++step) {
      const uint32_t next = (root + inverse_q16 / root) >> 1;
      if (next >= root) break;
      root = next;
    }
  }
  // A zero envelope would leave every value without a codable cell.
  if (root < 1) root = 1;
  if (root > 65535) root = 65535;
  return static_cast<uint16_t>(root);
}

int32_t IsacLowerBandGainQ10(uint32_t inverse_q16,
                             int16_t avg_pitch_gain_q12) {
  // Where the model expects little energy (a large inverse spectrum) the
  // decoded values are mostly dither and quantisation noise: attenuate them.
  const bool voiced = avg_pitch_gain_q12 > 614;
  const int64_t numerator = voiced ? 36 * 1024 : 30 * 1024;
  const int64_t offset = voiced ? 32768 + 40 * 65536 : 32768 + 33 * 65536;
  const int64_t denominator = (int64_t{inverse_q16} + offset) >> 16;
  if (denominator == 0) return 32767;
  return static_cast<int32_t>(numerator / denominator);
}

int IsacDecodeSpectrumValues(IsacBitstream* bitstream,
                             int16_t avg_pitch_gain_q12, IsacSpectrumBand band,
                             int16_t* values, uint32_t* inverse_q16) {
  int16_t dither[480];
  IsacSpectrumDither(bitstream->range_upper, avg_pitch_gain_q12, band,
                     dither);
  int rc_indices[6];
  if (bitstream->DecodeOneStep(rc_indices, kIsacSpectrumRcCdfs,
                               kIsacSpectrumRcInitialIndices, 6) < 0) {
    return -1;
  }
  int gain_index;
  const uint16_t* gain_cdf[1] = {kIsacSpectrumGainCdf};
  if (bitstream->DecodeOneStep(&gain_index, gain_cdf,
                               &kIsacSpectrumGainInitialIndex, 1) < 0) {
    return -1;
  }
  IsacInverseSpectrum(rc_indices, gain_index, inverse_q16);
  uint16_t envelopes_q8[kIsacSpectrumPoints];
  for (int p = 0; p < kIsacSpectrumPoints; ++p) {
    envelopes_q8[p] = IsacEnvelopeFromInverse(inverse_q16[p]);
  }
  return bitstream->DecodeLogistic(values, envelopes_q8, dither,
                                   IsacSpectrumValueCount(band),
                                   band == IsacSpectrumBand::kUpper12);
}

}  // namespace isac_bitstream_internal

namespace {

using isac_bitstream_internal::IsacDecodeSpectrumValues;
using isac_bitstream_internal::IsacEnvelopeFromInverse;
using isac_bitstream_internal::IsacLowerBandGainQ10;
using isac_bitstream_internal::IsacInverseSpectrum;
using isac_bitstream_internal::IsacModelFromPowerSpectrum;
using isac_bitstream_internal::IsacPowerSpectrum;
using isac_bitstream_internal::IsacQuantizeWithDither;
using isac_bitstream_internal::IsacSpectrumDither;
using isac_bitstream_internal::IsacSpectrumToValues;
using isac_bitstream_internal::IsacSpectrumValueCount;
using isac_bitstream_internal::IsacValuesToSpectrum;
using isac_bitstream_internal::kIsacSpectrumGainCdf;
using isac_bitstream_internal::kIsacSpectrumPoints;
using isac_bitstream_internal::kIsacSpectrumRcCdfs;

constexpr int kIsacSpectrumDecodeFailed = -6690;

}  // namespace

int IsacEncodeSpectrum(int16_t* re_q7, int16_t* im_q7,
                       int16_t avg_pitch_gain_q12, IsacSpectrumBand band,
                       IsacBitstream* bitstream) {
  const int count = IsacSpectrumValueCount(band);
  int16_t dither[480];
  IsacSpectrumDither(bitstream->range_upper, avg_pitch_gain_q12, band,
                     dither);
  int16_t values[480];
  IsacSpectrumToValues(re_q7, im_q7, band, values);
  for (int k = 0; k < count; ++k) {
    values[k] = IsacQuantizeWithDither(values[k], dither[k]);
  }

  int32_t power[kIsacSpectrumPoints];
  IsacPowerSpectrum(values, band, power);
  int rc_indices[6];
  int gain_index;
  IsacModelFromPowerSpectrum(power, rc_indices, &gain_index);
  bitstream->EncodeSymbols(rc_indices, kIsacSpectrumRcCdfs, 6);
  const uint16_t* gain_cdf[1] = {kIsacSpectrumGainCdf};
  bitstream->EncodeSymbols(&gain_index, gain_cdf, 1);

  uint32_t inverse_q16[kIsacSpectrumPoints];
  IsacInverseSpectrum(rc_indices, gain_index, inverse_q16);
  uint16_t envelopes_q8[kIsacSpectrumPoints];
  for (int p = 0; p < kIsacSpectrumPoints; ++p) {
    envelopes_q8[p] = IsacEnvelopeFromInverse(inverse_q16[p]);
  }
  const int result = bitstream->EncodeLogistic(
      values, envelopes_q8, count, band == IsacSpectrumBand::kUpper12);

  // Hand back what was coded (values moved towards zero included).
  IsacValuesToSpectrum(values, band, re_q7, im_q7);
  return result < 0 ? result : 0;
}

int IsacDecodeSpectrum(IsacBitstream* bitstream, int16_t avg_pitch_gain_q12,
                       IsacSpectrumBand band, double* re, double* im) {
  const int count = IsacSpectrumValueCount(band);
  int16_t values[480];
  uint32_t inverse_q16[kIsacSpectrumPoints];
  const int bytes = IsacDecodeSpectrumValues(bitstream, avg_pitch_gain_q12,
                                             band, values, inverse_q16);
  if (bytes < 0) return kIsacSpectrumDecodeFailed;

  int32_t scaled[480];
  for (int k = 0; k < count; ++k) scaled[k] = values[k];
  if (band == IsacSpectrumBand::kLower) {
    for (int p = 0; p < kIsacSpectrumPoints; ++p) {
      const int32_t gain_q10 =
          IsacLowerBandGainQ10(inverse_q16[p], avg_pitch_gain_q12);
      for (int i = 0; i < 4; ++i) {
        const int64_t product = int64_t{scaled[4 * p + i]} * gain_q10;
        scaled[4 * p + i] = static_cast<int32_t>((product + 512) >> 10);
      }
    }
  }
  for (int k = 0; k < 240; ++k) {
    re[k] = 0.0;
    im[k] = 0.0;
  }
  if (band == IsacSpectrumBand::kUpper16) {
    for (int j = 0; j < 120; ++j) {
      re[j] = scaled[4 * j] / 128.0;
      im[j] = scaled[4 * j + 1] / 128.0;
      re[239 - j] = scaled[4 * j + 2] / 128.0;
      im[239 - j] = scaled[4 * j + 3] / 128.0;
    }
  } else {
    const int coefficients = count / 2;
    for (int k = 0; k < coefficients; ++k) {
      re[k] = scaled[2 * k] / 128.0;
      im[k] = scaled[2 * k + 1] / 128.0;
    }
  }
  return bytes;
}

}  // namespace vrtc
