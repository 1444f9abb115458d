// Conversions between the sample formats of the audio path, a mono downmix
// and the level of a block in dB below full scale.
//
// Three float scales meet here: plain floats holding 16-bit values ("S16"
// floats, -32768..32767), normalised floats (-1..1) and 16-bit integers.
//
//   vrtc::FloatToInt16Array(float_pcm, n, int_pcm);     // clamp and round
//   vrtc::DownmixInterleavedToMono(stereo, frames, 2, mono);
//   int dbov = vrtc::AudioLevelDbov(int_pcm, n);         // 0 = full scale
#ifndef API_AUDIO_AUDIO_UTIL_H_
#define API_AUDIO_AUDIO_UTIL_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

// Each sample becomes the float of the same value (no scaling).
void Int16ToFloatArray(const int16_t* src, size_t size, float* dest);

// Each float is clamped to [-32768, 32767] and rounded half away from zero.
void FloatToInt16Array(const float* src, size_t size, int16_t* dest);

// Each float is clamped to [-1, 1] and multiplied by 32768; a NaN becomes 0.
void FloatToFloatS16Array(const float* src, size_t size, float* dest);

// Each float is clamped to [-32768, 32767] and multiplied by 1/32768.
void FloatS16ToFloatArray(const float* src, size_t size, float* dest);

// Each float is clamped to [-32768, 32768] and multiplied by 1/32768, so
// that the top of the 16-bit scale maps to 1.0 (the inverse of
// FloatToFloatS16Array over its whole range).
void FloatS16ToUnitFloat(const float* src, size_t size, float* dest);

// For each of `num_frames` frames of `num_channels` interleaved samples,
// writes their sum divided by the channel count (integer division, toward
// zero). One channel is copied; nothing is written when num_frames times
// num_channels is not positive.
void DownmixInterleavedToMono(const int16_t* interleaved, size_t num_frames,
                              int num_channels, int16_t* deinterleaved);

// The level of `size` samples (at least 1) as a positive number of dB below
// full scale: |10 log10(mean square / 32768^2)|, truncated. Returns 0 for a
// null block, for a level at or above full scale, and when the normalised
// mean square is within 1e-6 of zero.
int AudioLevelDbov(const int16_t* data, size_t size);

}  // namespace vrtc

#endif  // API_AUDIO_AUDIO_UTIL_H_
