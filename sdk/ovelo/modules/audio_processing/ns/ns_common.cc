/*
 * Maps a suppression level to its over-subtraction, gain floor and attenuation flag, and wraps the
 * packed real transform: the constructor primes its tables, Fft unpacks bins into real and
 * imaginary arrays, and Ifft repacks them and rescales.
 */
#include "modules/audio_processing/ns/ns_common.h"

#include "common_audio/rdft.h"

namespace vrtc {
namespace ovelo {

// Any value other than 0, 1 or 2, negative ones included, yields the level-3 set, so callers clamp
// first.
NsSuppressionParams NsSuppressionParamsForLevel(int level) {
  switch (level) {
    case 0:
      return {1.f, 0.5f, false};
    case 1:
      return {1.f, 0.25f, true};
    case 2:
      return {1.1f, 0.125f, true};
    default:
      return {1.25f, 0.09f, true};
  }
}

// 128-entry state and tables, zero-filled so the first transform initialises them.
NsFft::NsFft() : bit_reversal_state_(kNsFftSize / 2, 0), tables_(kNsFftSize / 2, 0.f) {
  // One throw-away transform builds the tables.
  std::array<float, kNsFftSize> scratch{};
  Vrtc_rdft(kNsFftSize, 1, scratch.data(), bit_reversal_state_.data(), tables_.data());
}

void NsFft::Fft(std::array<float, kNsFftSize>& time_data, std::array<float, kNsFftSize>& real,
                std::array<float, kNsFftSize>& imag) {
  Vrtc_rdft(kNsFftSize, 1, time_data.data(), bit_reversal_state_.data(), tables_.data());
  // The packed result keeps bin 0 in slot 0 and bin 128 in slot 1, both with zero imaginary part;
  // bins 1 to 127 follow as real/imaginary pairs.
  imag[0] = 0.f;
  real[0] = time_data[0];
  imag[kNsFftSize / 2] = 0.f;
  real[kNsFftSize / 2] = time_data[1];
  for (size_t k = 1; k < kNsFftSize / 2; ++k) {
    real[k] = time_data[2 * k];
    imag[k] = time_data[2 * k + 1];
  }
}

void NsFft::Ifft(const std::array<float, kNsFftSize>& real,
                 const std::array<float, kNsFftSize>& imag,
                 std::array<float, kNsFftSize>& time_data) {
  time_data[0] = real[0];
  time_data[1] = real[kNsFftSize / 2];
  for (size_t k = 1; k < kNsFftSize / 2; ++k) {
    time_data[2 * k] = real[k];
    time_data[2 * k + 1] = imag[k];
  }
  Vrtc_rdft(kNsFftSize, -1, time_data.data(), bit_reversal_state_.data(), tables_.data());
  // Multiplying by 2 / 256 restores the input's scale.
  constexpr float kScaling = 2.f / kNsFftSize;
  for (float& v : time_data)
    v *= kScaling;
}

}  // namespace ovelo
}  // namespace vrtc
