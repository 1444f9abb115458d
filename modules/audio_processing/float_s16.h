// vrtc::FloatS16ToS16: the processing module's one rounding of a float on
// the 16-bit scale to a 16-bit sample (clamped, halves away from zero), the
// same as vrtc::FloatToInt16Array does for a whole array.
//
//   int16_t s = vrtc::FloatS16ToS16(1.5f);     // 2
//   int16_t t = vrtc::FloatS16ToS16(-40000.f); // -32768
#ifndef MODULES_AUDIO_PROCESSING_FLOAT_S16_H_
#define MODULES_AUDIO_PROCESSING_FLOAT_S16_H_

#include <cstdint>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

inline int16_t FloatS16ToS16(float v) {
  // The clamp comes first, so that the cast below never overflows (and a
  // NaN, which fails both comparisons, ends as 0 after the add).
  if (v > 32767.f)
    v = 32767.f;
  else if (v < -32768.f)
    v = -32768.f;
  if (!(v == v))
    return 0;
  return static_cast<int16_t>(v + (v < 0 ? -0.5f : 0.5f));
}

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_FLOAT_S16_H_
