// The concealment's parameter rules that are worth checking on their own:
// the voicing of a correlation coefficient and the three lags a concealment
// period cycles through. Used by vrtc::Expand (expand.h), whose options give
// the threshold and the maximum-lag rule.
//
//   int16_t voicing = vrtc::expand_internal::VoiceMixFactor(12000, 7875);
//   vrtc::expand_internal::Lags lags =
//       vrtc::expand_internal::ExpansionLags(100, 80, 8000, true);
//   // lags.max_lag == 150, lags.lag == {100, 90, 89}
#ifndef MODULES_AUDIO_CODING_NETEQ_INTERNAL_EXPAND_PARAMETERS_H_
#define MODULES_AUDIO_CODING_NETEQ_INTERNAL_EXPAND_PARAMETERS_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace expand_internal {

// Q14 share of the voiced part for a Q14 correlation coefficient:
// (-5179 + 19931x - 16422x^2 + 5776x^3) / 4096 above the threshold,
// clamped to 0..16384; 0 at or below it.
int16_t VoiceMixFactor(int32_t correlation_coefficient, int voiced_threshold_q14);

struct Lags {
  size_t max_lag;  // length of the synthesised periods' source
  size_t lag[3];
};

// From the distortion lag and the correlation lag of the analysis: the
// longest period to copy (the larger lag, or half again that, at most
// 250 ms, with `half_again_max_lag`) and the three lags, the second and
// third between the two.
Lags ExpansionLags(size_t distortion_lag, size_t correlation_lag, int fs_hz,
                   bool half_again_max_lag);

}  // namespace expand_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_INTERNAL_EXPAND_PARAMETERS_H_
