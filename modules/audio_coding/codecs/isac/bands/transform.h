// The iSAC spectral transform: both 240-sample half bands of one 30 ms frame
// become 240 complex coefficients in Q7 (and back), through one complex FFT
// of 240 points with a modulation before and after it.
//
// Usage:
//   IsacTransformTables tables;
//   tables.Init();                       // once per codec instance
//   FftState fft;
//   int16_t re[240], im[240];
//   IsacTimeToSpectrum(tables, lower, upper, re, im, &fft);
//   ...                                  // code re/im, decode into doubles
//   IsacSpectrumToTime(tables, re_decoded, im_decoded, lower, upper, &fft);
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_TRANSFORM_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_TRANSFORM_H_

#include <cstdint>

#include "modules/audio_processing/isac/fft.h"

namespace vrtc {

constexpr int kIsacTransformSamples = 240;

// Cosine and sine tables of the transform, computed once per instance.
struct IsacTransformTables {
  // cos / sin of k * pi / 240, k = 0..239: modulation in the time domain.
  double time_cos[kIsacTransformSamples];
  double time_sin[kIsacTransformSamples];
  // cos / sin of (k + 0.5) * pi * 239 / 240, k = 0..119: rotation of the
  // FFT output into the coded coefficients.
  double freq_cos[kIsacTransformSamples / 2];
  double freq_sin[kIsacTransformSamples / 2];

  void Init();
};

// Transforms 240 samples of each half band into 240 complex coefficients,
// rounded to Q7 (saturated to the int16 range).
void IsacTimeToSpectrum(const IsacTransformTables& tables,
                        const double* lower /*240*/,
                        const double* upper /*240*/,
                        int16_t* re_q7 /*240*/,
                        int16_t* im_q7 /*240*/,
                        FftState* fft);

// The inverse: coefficients in natural units (Q7 values / 128, as the
// spectrum decoder gives them) back to the two half bands.
void IsacSpectrumToTime(const IsacTransformTables& tables,
                        const double* re /*240*/,
                        const double* im /*240*/,
                        double* lower /*240*/,
                        double* upper /*240*/,
                        FftState* fft);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_TRANSFORM_H_
