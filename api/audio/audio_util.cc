/*
 * Converts samples element by element between 16-bit integers, S16-scaled floats and unit floats.
 * It also provides a mono downmix and a dBov level meter. Each converter clamps before scaling or
 * rounding, so results stay within the target range.
 */
#include "api/audio/audio_util.h"

#include <math.h>

#include <algorithm>

namespace vrtc {

namespace {

constexpr float kMinS16 = -32768.0f;
constexpr float kMaxS16 = 32767.0f;

}  // namespace

void Int16ToFloatArray(const int16_t* src, size_t size, float* dest) {
  for (size_t i = 0; i < size; ++i) dest[i] = static_cast<float>(src[i]);
}

void FloatToInt16Array(const float* src, size_t size, int16_t* dest) {
  for (size_t i = 0; i < size; ++i) {
    const float v = std::min(kMaxS16, std::max(kMinS16, src[i]));
    // Adding ±0.5 and then truncating toward zero rounds half away from zero: 1.49 becomes 1.99
    // and then 1, while -1.5 becomes -2.0 and then -2.
    dest[i] = static_cast<int16_t>(v + std::copysign(0.5f, v));
  }
}

void FloatToFloatS16Array(const float* src, size_t size, float* dest) {
  for (size_t i = 0; i < size; ++i) {
    // NaN fails every comparison; the clamp alone would turn it into -32768.
    const float value = src[i] == src[i] ? src[i] : 0.0f;
    // 1.0 maps to 32768, one past the int16 maximum; the result stays a float.
    dest[i] = std::min(1.0f, std::max(-1.0f, value)) * 32768.0f;
  }
}

void FloatS16ToFloatArray(const float* src, size_t size, float* dest) {
  constexpr float kScale = 1.0f / 32768.0f;
  for (size_t i = 0; i < size; ++i) {
    dest[i] = std::min(kMaxS16, std::max(kMinS16, src[i])) * kScale;
  }
}

void FloatS16ToUnitFloat(const float* src, size_t size, float* dest) {
  constexpr float kScale = 1.0f / 32768.0f;
  for (size_t i = 0; i < size; ++i) {
    // The upper bound is 32768, not 32767, so that 32768 maps back to exactly 1.0.
    dest[i] = std::min(32768.0f, std::max(kMinS16, src[i])) * kScale;
  }
}

void DownmixInterleavedToMono(const int16_t* interleaved, size_t num_frames,
                              int num_channels, int16_t* deinterleaved) {
  if (num_channels <= 0 || num_frames == 0) return;
  if (num_channels == 1) {
    std::copy(interleaved, interleaved + num_frames, deinterleaved);
    return;
  }
  for (size_t i = 0; i < num_frames; ++i) {
    int32_t sum = 0;
    // The sum is kept in 32 bits, so eight channels of 32767 still fit; 32767 + 32767 = 65534,
    // which divides back to 32767.
    for (int c = 0; c < num_channels; ++c) sum += interleaved[i * num_channels + c];
    deinterleaved[i] = static_cast<int16_t>(sum / num_channels);
  }
}

int AudioLevelDbov(const int16_t* data, size_t size) {
  if (data == nullptr || size == 0) return 0;
  double sum_square = 0.0;
  for (size_t i = 0; i < size; ++i) {
    const double s = data[i];
    sum_square += s * s;
  }
  const double normalised = sum_square / static_cast<double>(size) / (32768.0 * 32768.0);
  // Amplitude 32 gives (32/32768)^2 ≈ 9.5e-7 and reads 0; amplitude 33 gives about 1.01e-6 and
  // reads 59.
  if (fabs(normalised) < 1e-6) return 0;
  // A constant 16384 gives 0.25; 10*log10 of that is about -6.02, truncated toward zero to -6 and
  // returned as 6.
  const int db = static_cast<int>(10.0 * log10(normalised));
  return db < 0 ? -db : 0;
}

}  // namespace vrtc
