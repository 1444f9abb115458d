// Cross-correlation of 16-bit signals with a right shift chosen from the
// signals' peaks, so that no sum overflows 32 bits while small signals keep
// their precision. The jitter buffer's concealment and time stretching use
// it for pitch and lag searches.
//
//   int32_t correlation[54];
//   int shift = vrtc::CrossCorrelationWithAutoShift(
//       reference, signal, 60, 54, -1, correlation);
//   // correlation[k] = sum_i (reference[i] * signal[i - k]) >> shift
#ifndef MODULES_AUDIO_CODING_NETEQ_CROSS_CORRELATION_H_
#define MODULES_AUDIO_CODING_NETEQ_CROSS_CORRELATION_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// How the shift follows from the peaks M1, M2 of the two sequences and the
// length L: the bit length of f, with
enum class CorrelationScaleRule {
  // f = (M1 × M2) / ((2^31 − 1) / L), in 32 bits: the SDK library's rule.
  kPeakProductOverMaxPerSample,
  // f = (|M1 × M2| × L) >> 31, in 64 bits: the audio engine library's rule
  // (a shift at most one smaller, and no overflow for L near 2^31).
  kPeakProductTimesLength,
};

// The rule of the library this file is built into.
#if defined(NORVANE_OVELO_ENGINE)
constexpr CorrelationScaleRule kDefaultCorrelationScaleRule =
    CorrelationScaleRule::kPeakProductTimesLength;
#else
constexpr CorrelationScaleRule kDefaultCorrelationScaleRule =
    CorrelationScaleRule::kPeakProductOverMaxPerSample;
#endif

// The right shift CrossCorrelationWithAutoShift applies for peaks `max_1`
// and `max_2` (absolute values) over `sequence_1_length` products.
int CorrelationScale(int32_t max_1, int32_t max_2, size_t sequence_1_length,
                     CorrelationScaleRule rule);

// cross_correlation[k] = (sum over i < sequence_1_length of sequence_1[i] ×
// sequence_2[i + k × cross_correlation_step]) >> shift, for k below
// cross_correlation_length; `cross_correlation_step` is +1 or -1, and
// sequence_2 must cover every sample so reached. Returns the shift.
int CrossCorrelationWithAutoShift(const int16_t* sequence_1, const int16_t* sequence_2,
                                  size_t sequence_1_length, size_t cross_correlation_length,
                                  int cross_correlation_step, int32_t* cross_correlation,
                                  CorrelationScaleRule rule = kDefaultCorrelationScaleRule);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_CROSS_CORRELATION_H_
