// Shared pieces of the engine's noise suppressor: frame and transform sizes,
// the suppression parameters of the four levels, the fast logarithm and
// exponential approximations the estimators use, and the 256-point real FFT
// with its split real/imaginary layout.
//
//   vrtc::ovelo::NsFft fft;
//   std::array<float, vrtc::ovelo::kNsFftSize> frame = ...;   // destroyed
//   std::array<float, vrtc::ovelo::kNsFftSize> re, im;
//   fft.Fft(frame, re, im);          // bins 0 .. 128 used
//   fft.Ifft(re, im, frame);         // back, scaled to the input
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NS_COMMON_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NS_COMMON_H_

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vrtc {
namespace ovelo {

constexpr size_t kNsFrameSize = 160;
constexpr size_t kNsFftSize = 256;
constexpr size_t kNsFftSizeBy2Plus1 = kNsFftSize / 2 + 1;
constexpr size_t kNsOverlapSize = kNsFftSize - kNsFrameSize;
constexpr int kNsShortStartupPhaseBlocks = 50;
constexpr int kNsLongStartupPhaseBlocks = 200;
constexpr int kNsFeatureUpdateWindowSize = 500;

using NsSpectrum = std::array<float, kNsFftSizeBy2Plus1>;

struct NsSuppressionParams {
  float over_subtraction;
  float gain_floor;
  bool attenuation_adjustment;
};

// Level 0 (mild, 6 dB floor) to 3 (strong, about 21 dB); a level outside is
// clamped by the caller.
NsSuppressionParams NsSuppressionParamsForLevel(int level);

// Bit-level approximations: the estimators' thresholds were tuned with them,
// so they are part of the behaviour, not a speed-up of std::log.
inline float NsFastLog2(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  return static_cast<float>(bits) * 1.1920929e-7f - 126.942696f;
}
inline float NsFastLog(float x) {
  return NsFastLog2(x) * 0.6931472f;
}
inline float NsFastExp(float x) {
  return std::exp2(x * 0.4342945f * 3.3073044f);
}
inline float NsFastExpOfNegated(float x) {
  return NsFastExp(-x);
}
inline float NsFastPow(float x, float p) {
  return std::exp2(p * NsFastLog2(x));
}

// The 256-point real FFT over the shared packed transform.
class NsFft {
 public:
  NsFft();
  // `time_data` is transformed in place (destroyed).
  void Fft(std::array<float, kNsFftSize>& time_data, std::array<float, kNsFftSize>& real,
           std::array<float, kNsFftSize>& imag);
  void Ifft(const std::array<float, kNsFftSize>& real, const std::array<float, kNsFftSize>& imag,
            std::array<float, kNsFftSize>& time_data);

 private:
  std::vector<size_t> bit_reversal_state_;
  std::vector<float> tables_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NS_COMMON_H_
