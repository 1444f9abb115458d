// Narrowing of 64-bit intermediate values to int for the jitter buffer's
// control: sums of peer-influenced spans and delays saturate instead of
// wrapping.
//
//   int target_ms = vrtc::ovelo::neteq_internal::SaturatedToInt(int64_t{a} * b);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_INTERNAL_SATURATED_INT_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_INTERNAL_SATURATED_INT_H_

#include <stdint.h>

#include <algorithm>
#include <limits>

namespace vrtc {
namespace ovelo {
namespace neteq_internal {

inline int SaturatedToInt(int64_t value) {
  return static_cast<int>(std::max<int64_t>(std::numeric_limits<int>::min(),
                                            std::min<int64_t>(value, std::numeric_limits<int>::max())));
}

}  // namespace neteq_internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_INTERNAL_SATURATED_INT_H_
