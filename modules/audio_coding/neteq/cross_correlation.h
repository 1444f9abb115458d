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

namespace vrtc {

// cross_correlation[k] = (sum over i < sequence_1_length of sequence_1[i] ×
// sequence_2[i + k × cross_correlation_step]) >> shift, for k below
// cross_correlation_length; `cross_correlation_step` is +1 or -1, and
// sequence_2 must cover every sample so reached. Returns the shift.
int CrossCorrelationWithAutoShift(const int16_t* sequence_1, const int16_t* sequence_2,
                                  size_t sequence_1_length, size_t cross_correlation_length,
                                  int cross_correlation_step, int32_t* cross_correlation);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_CROSS_CORRELATION_H_
