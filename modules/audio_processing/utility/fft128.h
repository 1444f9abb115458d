// The in-place 128-point real DFT of the echo cancellers and the noise level
// estimator, and its inverse. Packed spectrum (the opposite sign of the usual
// DFT's imaginary part):
//   a[0] = R_0, a[1] = R_64, a[2k] = R_k, a[2k + 1] = I_k   (k = 1..63)
//   R_k = sum_j x_j cos(2 pi j k / 128), I_k = sum_j x_j sin(2 pi j k / 128).
//
//   float a[128] = {...};
//   vrtc::Fft128Forward(a);   // spectrum
//   vrtc::Fft128Inverse(a);   // 64 * input: scale by 2 / 128 to invert
//
// No state, no allocation, no set-up; safe on any thread for distinct arrays.
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_FFT128_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_FFT128_H_

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr int kFft128Length = 128;

void Fft128Forward(float* a);
void Fft128Inverse(float* a);

namespace internal {
// The same transforms with plain (non-SSE2) butterflies, for tests and
// benchmarks; equal up to float rounding.
void Fft128ForwardPlain(float* a);
void Fft128InversePlain(float* a);
}  // namespace internal

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_UTILITY_FFT128_H_
