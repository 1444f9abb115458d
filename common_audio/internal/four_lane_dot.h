// The float dot product the FIR filter and the sinc kernel share, in its
// plain and its SSE2 form. Both accumulate four lanes (lane m takes elements
// m, m + 4, ...) and sum them pairwise as (l0 + l2) + (l1 + l3), so their
// results are equal, not merely close.
//
//   float y = vrtc::internal::FourLaneDotSse2(x, taps, 32);
#ifndef COMMON_AUDIO_INTERNAL_FOUR_LANE_DOT_H_
#define COMMON_AUDIO_INTERNAL_FOUR_LANE_DOT_H_

#include <cstddef>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace internal {

// The four lane sums of a · b over n elements (n a multiple of 4).
struct FourLanes {
  float lane[4];
};

FourLanes FourLaneSumsPlain(const float* a, const float* b, size_t n);
FourLanes FourLaneSumsSse2(const float* a, const float* b, size_t n);

inline float PairwiseSum(const FourLanes& sums) {
  return (sums.lane[0] + sums.lane[2]) + (sums.lane[1] + sums.lane[3]);
}

inline float FourLaneDotPlain(const float* a, const float* b, size_t n) {
  return PairwiseSum(FourLaneSumsPlain(a, b, n));
}
inline float FourLaneDotSse2(const float* a, const float* b, size_t n) {
  return PairwiseSum(FourLaneSumsSse2(a, b, n));
}

}  // namespace internal
}  // namespace vrtc

#endif  // COMMON_AUDIO_INTERNAL_FOUR_LANE_DOT_H_
