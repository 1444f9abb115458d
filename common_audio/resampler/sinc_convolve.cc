#include "common_audio/resampler/sinc_convolve.h"

#include "common_audio/internal/four_lane_dot.h"

namespace vrtc {
namespace {

float Interpolate(const internal::FourLanes& sum1, const internal::FourLanes& sum2, double factor) {
  const float f = static_cast<float>(factor);
  return static_cast<float>((1.0 - factor) * internal::PairwiseSum(sum1)) +
         f * internal::PairwiseSum(sum2);
}

}  // namespace

float SincConvolve(const float* input, const float* k1, const float* k2,
                   double kernel_interpolation_factor) {
  return Interpolate(internal::FourLaneSumsSse2(input, k1, kSincKernelTaps),
                     internal::FourLaneSumsSse2(input, k2, kSincKernelTaps),
                     kernel_interpolation_factor);
}

float SincConvolvePlain(const float* input, const float* k1, const float* k2,
                        double kernel_interpolation_factor) {
  return Interpolate(internal::FourLaneSumsPlain(input, k1, kSincKernelTaps),
                     internal::FourLaneSumsPlain(input, k2, kSincKernelTaps),
                     kernel_interpolation_factor);
}

}  // namespace vrtc
