/*
 * Computes the four lane sums of a dot product, either with scalar loops or with SSE2 vectors.
 * Where SSE2 is not compiled in, the scalar loop stands behind the SSE2 name.
 */
#include "common_audio/internal/four_lane_dot.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace internal {

FourLanes FourLaneSumsPlain(const float* a, const float* b, size_t n) {
  RTC_DCHECK(n % 4 == 0);
  FourLanes sums = {{0.0f, 0.0f, 0.0f, 0.0f}};
  for (size_t i = 0; i < n; i += 4) {
    for (int m = 0; m < 4; ++m)
      sums.lane[m] += a[i + m] * b[i + m];
  }
  return sums;
}

#if defined(__SSE2__)
FourLanes FourLaneSumsSse2(const float* a, const float* b, size_t n) {
  RTC_DCHECK(n % 4 == 0);
  __m128 sums = _mm_setzero_ps();
  // Unaligned loads are needed because the FIR filter passes windows that start at every sample.
  for (size_t i = 0; i < n; i += 4)
    sums = _mm_add_ps(sums, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  FourLanes result;
  _mm_storeu_ps(result.lane, sums);
  return result;
}
#else
FourLanes FourLaneSumsSse2(const float* a, const float* b, size_t n) {
  return FourLaneSumsPlain(a, b, n);
}
#endif

}  // namespace internal
}  // namespace vrtc
