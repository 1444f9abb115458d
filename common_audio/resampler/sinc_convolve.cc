/*
 * Computes one output sample of the sinc resampler as two dot products of 32 input samples, one
 * against each neighbouring kernel, blended by the interpolation factor. With SSE2 both sums build
 * up in four lanes within one loop; otherwise FourLaneSumsPlain builds the same lanes. Both paths
 * reduce the lanes with PairwiseSum inside Interpolate.
 */
#include "common_audio/resampler/sinc_convolve.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common_audio/internal/four_lane_dot.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Weights sum1 by 1 - factor in double before rounding to float, and sum2 by factor in float; for
// example, factor 0.25 gives 0.75 * sum1 + 0.25 * sum2.
float Interpolate(const internal::FourLanes& sum1, const internal::FourLanes& sum2, double factor) {
  const float f = static_cast<float>(factor);
  return static_cast<float>((1.0 - factor) * internal::PairwiseSum(sum1)) +
         f * internal::PairwiseSum(sum2);
}

}  // namespace

float SincConvolve(const float* input, const float* k1, const float* k2,
                   double kernel_interpolation_factor) {
#if defined(__SSE2__)
  // Both kernels in one pass over the input: each lane sums in the same order
  // as FourLaneSums, so the result equals the plain form's.
  __m128 sums1 = _mm_setzero_ps();
  __m128 sums2 = _mm_setzero_ps();
  // Eight steps of four taps each, which needs the tap count to stay a multiple of 4.
  for (int i = 0; i < kSincKernelTaps; i += 4) {
    const __m128 x = _mm_loadu_ps(input + i);
    sums1 = _mm_add_ps(sums1, _mm_mul_ps(x, _mm_loadu_ps(k1 + i)));
    sums2 = _mm_add_ps(sums2, _mm_mul_ps(x, _mm_loadu_ps(k2 + i)));
  }
  internal::FourLanes lanes1;
  internal::FourLanes lanes2;
  _mm_storeu_ps(lanes1.lane, sums1);
  _mm_storeu_ps(lanes2.lane, sums2);
  return Interpolate(lanes1, lanes2, kernel_interpolation_factor);
#else
  return SincConvolvePlain(input, k1, k2, kernel_interpolation_factor);
#endif
}

float SincConvolvePlain(const float* input, const float* k1, const float* k2,
                        double kernel_interpolation_factor) {
  return Interpolate(internal::FourLaneSumsPlain(input, k1, kSincKernelTaps),
                     internal::FourLaneSumsPlain(input, k2, kSincKernelTaps),
                     kernel_interpolation_factor);
}

}  // namespace vrtc
