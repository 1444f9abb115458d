// Steps of the spectrum coder, exposed for its tests. Not for use outside
// this folder.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_COEFFICIENT_MODEL_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_COEFFICIENT_MODEL_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/isac/bitstream/coefficient_coding.h"

namespace vrtc {
namespace isac_bitstream_internal {

// Points of the power spectrum and of the envelope: one per 4 coded values
// (one per 2 at 12 kHz).
constexpr int kIsacSpectrumPoints = 120;

// 480 coded values, or 240 for the 12 kHz band.
int IsacSpectrumValueCount(IsacSpectrumBand band);

// Dither of every coded value, drawn from `seed` (the coder's range_upper
// when the spectrum starts, which both ends share).
void IsacSpectrumDither(uint32_t seed, int16_t avg_pitch_gain_q12,
                        IsacSpectrumBand band, int16_t* dither);

// The multiple of 128 nearest to value + dither, minus the dither.
int16_t IsacQuantizeWithDither(int16_t value_q7, int16_t dither);

// Order of the coded values: re/im pairs in coefficient order, except that
// the 16 kHz band interleaves coefficient j with 239 - j.
void IsacSpectrumToValues(const int16_t* re, const int16_t* im,
                          IsacSpectrumBand band, int16_t* values);
// The inverse; only the coded coefficients are written.
void IsacValuesToSpectrum(const int16_t* values, IsacSpectrumBand band,
                          int16_t* re, int16_t* im);

// Mean square of each group of values (4, or 2 at 12 kHz): 120 points.
void IsacPowerSpectrum(const int16_t* values, IsacSpectrumBand band,
                       int32_t* power);

// Fits the 6th-order model to the power spectrum and quantises it: six
// reflection-coefficient indices and the gain index.
void IsacModelFromPowerSpectrum(const int32_t* power, int* rc_indices,
                                int* gain_index);

// The model's inverse power spectrum at the 120 points, Q16, scaled so its
// square root is the logistic coder's envelope in Q8.
void IsacInverseSpectrum(const int* rc_indices, int gain_index,
                         uint32_t* inverse_q16);

// Integer square root of the inverse spectrum, kept within 1..65535.
uint16_t IsacEnvelopeFromInverse(uint32_t inverse_q16);

// Lower band: the decoder's attenuation (Q10) of the values of one point.
int32_t IsacLowerBandGainQ10(uint32_t inverse_q16, int16_t avg_pitch_gain_q12);

// The decoder up to the logistic coder: the coded values (Q7, before any
// attenuation) and the inverse spectrum. Returns the bytes consumed or a
// negative value.
int IsacDecodeSpectrumValues(IsacBitstream* bitstream,
                             int16_t avg_pitch_gain_q12, IsacSpectrumBand band,
                             int16_t* values, uint32_t* inverse_q16);

}  // namespace isac_bitstream_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_COEFFICIENT_MODEL_H_
