/*
 * Cross-correlates 16-bit sequences through the signal processing library. It first finds the peak
 * magnitudes of the two ranges the lags will read. CorrelationScale turns those peaks into a right
 * shift, so that the summed products stay within 32 bits.
 */
#include "modules/audio_coding/neteq/cross_correlation.h"

#include <cstdlib>
#include <limits>

#include "common_audio/signal_processing/signal_processing_library.h"

namespace NORVANE_NAMESPACE(vrtc) {

int CorrelationScale(int32_t max_1, int32_t max_2, size_t sequence_1_length,
                     CorrelationScaleRule rule) {
  // A zero length gives no shift, and it keeps the 32-bit rule from dividing by zero.
  if (sequence_1_length == 0) return 0;
  if (rule == CorrelationScaleRule::kPeakProductTimesLength) {
    // |M1 × M2| < 2^31 and L < 2^32 here, so the product fits 64 bits.
    const uint64_t peak_product =
        static_cast<uint64_t>(std::abs(static_cast<int64_t>(max_1) * max_2));
    // Example: peaks of 16384 and 16384 with length 60 give 2^28 × 60 >> 31 = 7, which is 3 bits,
    // so the shift is 3.
    const uint64_t factor = (peak_product * sequence_1_length) >> 31;
    if (factor == 0) return 0;
    int bits = 0;
    for (uint64_t rest = factor; rest != 0; rest >>= 1) ++bits;
    return bits;
  }
  // A sum of sequence_1_length products of the two peaks fits in 31 bits
  // after this shift.
  const int32_t factor =
      (max_1 * max_2) /
      (std::numeric_limits<int32_t>::max() / static_cast<int32_t>(sequence_1_length));
  // The same peaks and length give 2^28 / (2147483647 / 60) = 2^28 / 35791394 = 7 here.
  return factor == 0 ? 0 : VrtcSpl_GetSizeInBits(static_cast<uint32_t>(factor));
}

int CrossCorrelationWithAutoShift(const int16_t* sequence_1, const int16_t* sequence_2,
                                  size_t sequence_1_length, size_t cross_correlation_length,
                                  int cross_correlation_step, int32_t* cross_correlation,
                                  CorrelationScaleRule rule) {
  if (cross_correlation_length == 0) return 0;
  // Peak of sequence_1, and of the part of sequence_2 the lags will touch.
  const int32_t max_1 = VrtcSpl_MaxAbsValueW16(sequence_1, sequence_1_length);
  // With step -1 and 54 lags the shift is -53. The peak search then starts 53 samples before
  // sequence_2 and covers sequence_1_length + 53 samples.
  const ptrdiff_t sequence_2_shift =
      static_cast<ptrdiff_t>(cross_correlation_step) *
      (static_cast<ptrdiff_t>(cross_correlation_length) - 1);
  const int16_t* sequence_2_start = sequence_2_shift >= 0 ? sequence_2 : sequence_2 + sequence_2_shift;
  const size_t sequence_2_length = sequence_1_length + static_cast<size_t>(std::abs(sequence_2_shift));
  const int32_t max_2 = VrtcSpl_MaxAbsValueW16(sequence_2_start, sequence_2_length);

  const int scaling = CorrelationScale(max_1, max_2, sequence_1_length, rule);

  VrtcSpl_CrossCorrelation(cross_correlation, sequence_1, sequence_2, sequence_1_length,
                           cross_correlation_length, scaling, cross_correlation_step);
  return scaling;
}

}  // namespace vrtc
