// Rounding helpers the parameter coders share: they clamp before converting
// so that NaN, infinities and far-out values from a misbehaving analysis
// still give an index inside the table.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_INTERNAL_QUANTISE_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_INTERNAL_QUANTISE_H_

#include <cmath>

namespace vrtc {
namespace isac_parameters_internal {

// rint(value) (round half to even) clamped to [lower, upper]; NaN gives
// `lower`.
inline int RoundClamped(double value, int lower, int upper) {
  if (!(value >= lower)) return lower;
  if (value >= upper) return upper;
  const int rounded = static_cast<int>(std::nearbyint(value));
  return rounded > upper ? upper : rounded;
}

// floor(value + 0.5) clamped to [0, levels - 1]; NaN gives 0.
inline int FloorHalfClamped(double value, int levels) {
  const double shifted = value + 0.5;
  if (!(shifted >= 0.0)) return 0;
  if (shifted >= levels) return levels - 1;
  return static_cast<int>(std::floor(shifted));
}

}  // namespace isac_parameters_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_INTERNAL_QUANTISE_H_
