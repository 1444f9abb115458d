// The sample-scale conversions and the channel container of the engine's
// audio processing under their engine names. They are the SDK's
// (api/audio/audio_util.h, modules/audio_processing/internal/channel_store.h),
// shared by both libraries:
//
//   vrtc::ovelo::UnitFloatToFloatS16(unit, 480, s16);    // clamp to ±1, × 32768
//   vrtc::ovelo::FloatS16ToUnitFloat(s16, 480, unit);    // clamp to ±32768, / 32768
//   vrtc::ovelo::FloatS16ToInt16(s16, 480, pcm);         // clamp, round half away
//   vrtc::ovelo::ChannelBuffer<float> buffer(480, 2, 3); // 2 channels, 3 bands
#ifndef SDK_OVELO_COMMON_AUDIO_INCLUDE_AUDIO_UTIL_H_
#define SDK_OVELO_COMMON_AUDIO_INCLUDE_AUDIO_UTIL_H_

#include <cstddef>
#include <cstdint>

#include "api/audio/audio_util.h"
#include "modules/audio_processing/internal/channel_store.h"

namespace vrtc {
namespace ovelo {

// Widens without scaling.
inline void Int16ToFloatS16(const int16_t* src, size_t size, float* dest) {
  Int16ToFloatArray(src, size, dest);
}

// Clamps to [-32768, 32767] and rounds half away from zero.
inline void FloatS16ToInt16(const float* src, size_t size, int16_t* dest) {
  FloatToInt16Array(src, size, dest);
}

// Clamps to [-1, 1] and multiplies by 32768; a NaN becomes 0.
inline void UnitFloatToFloatS16(const float* src, size_t size, float* dest) {
  FloatToFloatS16Array(src, size, dest);
}

// Clamps to [-32768, 32768] and multiplies by 1/32768.
inline void FloatS16ToUnitFloat(const float* src, size_t size, float* dest) {
  ::vrtc::FloatS16ToUnitFloat(src, size, dest);
}

// Frames × channels, optionally in equal bands; see ChannelStore.
template <typename T>
using ChannelBuffer = ChannelStore<T>;

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_COMMON_AUDIO_INCLUDE_AUDIO_UTIL_H_
