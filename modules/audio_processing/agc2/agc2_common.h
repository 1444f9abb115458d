// Level conversions shared by the gain controllers, their estimators and the
// neural voice detector, in both shared libraries.
//
//   float dbfs = vrtc::FloatS16ToDbfs(peak);     // -90.309 at or below 1
//   float gain = vrtc::DbToRatio(6.0f);          // about 1.995
//
// The gain of each microphone volume lives in agc/internal/gain_map.h.
#ifndef MODULES_AUDIO_PROCESSING_AGC2_AGC2_COMMON_H_
#define MODULES_AUDIO_PROCESSING_AGC2_AGC2_COMMON_H_

namespace vrtc {

// 20 log10(32768) as the nearest float.
constexpr float kFullScaleDb = 90.30899869919436f;

// dBFS of a linear level on the 16-bit scale; levels at or below 1 (the
// smallest step of a 16-bit sample) read -90.309.
float FloatS16ToDbfs(float level);

// 10^(db / 20).
float DbToRatio(float db);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_AGC2_COMMON_H_
