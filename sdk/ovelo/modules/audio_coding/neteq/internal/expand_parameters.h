// The concealment's parameter rules that are worth checking on their own:
// the voicing of a correlation coefficient and the three lags a concealment
// period cycles through. Used by vrtc::ovelo::Expand.
//
//   int16_t voicing = vrtc::ovelo::expand_internal::VoiceMixFactor(12000);
//   vrtc::ovelo::expand_internal::Lags lags =
//       vrtc::ovelo::expand_internal::ExpansionLags(100, 80, 8000);
//   // lags.max_lag == 150, lags.lag == {100, 90, 89}
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_INTERNAL_EXPAND_PARAMETERS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_INTERNAL_EXPAND_PARAMETERS_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace ovelo {
namespace expand_internal {

// Correlation coefficients (Q14) up to this are unvoiced.
constexpr int kVoicedThreshold = 6144;  // 0.375

// Q14 share of the voiced part for a Q14 correlation coefficient:
// (-5179 + 19931x - 16422x^2 + 5776x^3) / 4096 above the threshold,
// clamped to 0..16384; 0 at or below it.
int16_t VoiceMixFactor(int32_t correlation_coefficient);

struct Lags {
  size_t max_lag;  // length of the synthesised periods' source
  size_t lag[3];
};

// From the distortion lag and the correlation lag of the analysis: the
// longest period to copy (half again the larger lag, so that the lags can
// wander without running out of signal; at most 250 ms) and the three lags,
// the second and third between the two.
Lags ExpansionLags(size_t distortion_lag, size_t correlation_lag, int fs_hz);

}  // namespace expand_internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_INTERNAL_EXPAND_PARAMETERS_H_
