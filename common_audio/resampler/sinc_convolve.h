// The inner kernel of the sinc resampler: one output sample interpolated
// between two neighbouring 32-tap kernels.
//
//   float y = vrtc::SincConvolve(input, k1, k2, 0.3);
#ifndef COMMON_AUDIO_RESAMPLER_SINC_CONVOLVE_H_
#define COMMON_AUDIO_RESAMPLER_SINC_CONVOLVE_H_

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr int kSincKernelTaps = 32;

// (1 - f) * sum(x * k1) + f * sum(x * k2) over 32 taps; `input` 16-byte
// aligned. The plain form gives the same result.
float SincConvolve(const float* input, const float* k1, const float* k2,
                   double kernel_interpolation_factor);
float SincConvolvePlain(const float* input, const float* k1, const float* k2,
                        double kernel_interpolation_factor);

}  // namespace vrtc

#endif  // COMMON_AUDIO_RESAMPLER_SINC_CONVOLVE_H_
