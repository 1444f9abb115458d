// The four-lane kernels: plain definitions and SSE2 forms with equal results.
// Products of 16-bit values are formed exactly in 32 bits and summed in 64
// bits in both forms, so the order of summation cannot change a result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/internal/vector_kernels.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/numerics/safe_conversions.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace vrtc_spl_internal {
namespace {

// Both downsample forms clamp through this, so they saturate identically.
int16_t SaturateToW16(int64_t value) {
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

}  // namespace

// Widening to int32 before abs makes -32768 give 32768, which the return clamps to 32767. An empty
// input returns 0.
int16_t MaxAbsValueW16Plain(const int16_t* in, size_t n) {
  int32_t maximum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t magnitude = std::abs(static_cast<int32_t>(in[i]));
    if (magnitude > maximum)
      maximum = magnitude;
  }
  return static_cast<int16_t>(maximum > 32767 ? 32767 : maximum);
}

// The magnitude is taken in unsigned arithmetic, so INT32_MIN gives 2^31 without overflow. The
// return clamps it to 0x7FFFFFFF, and an empty input gives 0.
int32_t MaxAbsValueW32Plain(const int32_t* in, size_t n) {
  uint32_t maximum = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t magnitude =
        in[i] < 0 ? 0u - static_cast<uint32_t>(in[i]) : static_cast<uint32_t>(in[i]);
    if (magnitude > maximum)
      maximum = magnitude;
  }
  return static_cast<int32_t>(maximum > 0x7FFFFFFFu ? 0x7FFFFFFFu : maximum);
}

// An empty input returns INT16_MIN. The SSE2 form relies on this for its lane reduction and its
// empty tail.
int16_t MaxValueW16Plain(const int16_t* in, size_t n) {
  int16_t maximum = INT16_MIN;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] > maximum)
      maximum = in[i];
  }
  return maximum;
}

// An empty input returns INT32_MIN, which the SSE2 form relies on for its empty tail.
int32_t MaxValueW32Plain(const int32_t* in, size_t n) {
  int32_t maximum = INT32_MIN;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] > maximum)
      maximum = in[i];
  }
  return maximum;
}

// Each product is exact in 32 bits (at most 2^30) and shifted arithmetically before it is added.
// The 64-bit total is then saturated to int.
int32_t DotProductWithScalePlain(const int16_t* a, const int16_t* b, size_t n, int s) {
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    sum += (static_cast<int32_t>(a[i]) * b[i]) >> s;
  return rtc::SaturatedCastToInt(sum);
}

void CrossCorrelationPlain(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t n,
                           size_t count, int s, int step) {
  for (size_t i = 0; i < count; ++i) {
    // The lag offset goes through ptrdiff_t, so a negative `step` moves seq2 backwards.
    const int16_t* shifted = seq2 + static_cast<ptrdiff_t>(i) * step;
    int64_t sum = 0;
    for (size_t j = 0; j < n; ++j)
      sum += static_cast<int32_t>(seq1[j]) * shifted[j];
    // Here the whole 64-bit sum is shifted, and the result is cast to int32_t without clamping.
    out[i] = static_cast<int32_t>(sum >> s);
  }
}

void DownsampleFastPlain(const int16_t* in, int16_t* out, size_t out_length,
                         const int16_t* coefficients, size_t coefficient_count, int factor,
                         size_t delay) {
  for (size_t k = 0; k < out_length; ++k) {
    // Output k's newest tap is in[delay + k * factor]. Taps then run backwards, coefficient j
    // meeting the sample j places earlier.
    const int16_t* newest = in + delay + k * static_cast<size_t>(factor);
    int64_t sum = 2048;
    for (size_t j = 0; j < coefficient_count; ++j)
      sum += static_cast<int32_t>(coefficients[j]) * newest[-static_cast<ptrdiff_t>(j)];
    out[k] = SaturateToW16(sum >> 12);
  }
}

#if defined(__SSE2__)

namespace {

// Adds the four 32-bit lanes of `products` to the two 64-bit accumulators.
inline void AccumulateWide(__m128i products, __m128i* low, __m128i* high) {
  // The mask is all ones for negative lanes. Interleaving each product with its mask sign-extends
  // lanes 0 and 1 into `low` and lanes 2 and 3 into `high` as 64-bit values.
  const __m128i sign = _mm_srai_epi32(products, 31);
  *low = _mm_add_epi64(*low, _mm_unpacklo_epi32(products, sign));
  *high = _mm_add_epi64(*high, _mm_unpackhi_epi32(products, sign));
}

inline int64_t HorizontalSum64(__m128i low, __m128i high) {
  alignas(16) int64_t lanes[2];
  // The two accumulators each hold two 64-bit partial sums, and their lane-wise sum is stored and
  // added.
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(low, high));
  return lanes[0] + lanes[1];
}

// Sum of a[i] * b[i] (exact 32-bit products, 64-bit sum), eight at a time;
// each product shifted right by `shift` first.
int64_t DotProductWide(const int16_t* a, const int16_t* b, size_t n, int shift) {
  __m128i low = _mm_setzero_si128();
  __m128i high = _mm_setzero_si128();
  // _mm_sra_epi32 takes its count from a register and applies the same arithmetic shift to every
  // lane. That matches `>>` on int32 in the tail.
  const __m128i count = _mm_cvtsi32_si128(shift);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // mullo and mulhi give the low and high 16 bits of each exact 32-bit product. The unpacks
    // below rejoin them into four 32-bit products per half.
    const __m128i product_low = _mm_mullo_epi16(x, y);
    const __m128i product_high = _mm_mulhi_epi16(x, y);
    AccumulateWide(_mm_sra_epi32(_mm_unpacklo_epi16(product_low, product_high), count), &low,
                   &high);
    AccumulateWide(_mm_sra_epi32(_mm_unpackhi_epi16(product_low, product_high), count), &low,
                   &high);
  }
  int64_t sum = HorizontalSum64(low, high);
  // The 0 to 7 leftover elements use the scalar formula, so the total equals the plain form's.
  for (; i < n; ++i)
    sum += (static_cast<int32_t>(a[i]) * b[i]) >> shift;
  return sum;
}

}  // namespace

int16_t MaxAbsValueW16Sse2(const int16_t* in, size_t n) {
  // Returning here for an empty input avoids reducing unloaded lanes.
  if (n == 0)
    return 0;
  __m128i maximum = _mm_set1_epi16(INT16_MIN);
  __m128i minimum = _mm_set1_epi16(INT16_MAX);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    maximum = _mm_max_epi16(maximum, x);
    minimum = _mm_min_epi16(minimum, x);
  }
  // |minimum| with saturation: -(-32768) becomes 32767.
  __m128i magnitude = _mm_max_epi16(maximum, _mm_subs_epi16(_mm_setzero_si128(), minimum));
  alignas(16) int16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), magnitude);
  int16_t result = 0;
  for (int lane = 0; lane < 8; ++lane) {
    if (lanes[lane] > result)
      result = lanes[lane];
  }
  const int16_t tail = MaxAbsValueW16Plain(in + i, n - i);
  return tail > result ? tail : result;
}

int32_t MaxAbsValueW32Sse2(const int32_t* in, size_t n) {
  // Magnitudes compared as unsigned values (flipping the sign bit turns the
  // unsigned order into the signed one SSE2 can compare).
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  __m128i maximum = flip;  // unsigned 0, flipped
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i sign = _mm_srai_epi32(x, 31);
    // (x ^ sign) - sign is |x| for each lane. For example, -5 gives 4 - (-1) = 5, and INT32_MIN
    // wraps to INT32_MIN, which read unsigned is 2^31.
    const __m128i magnitude = _mm_xor_si128(_mm_sub_epi32(_mm_xor_si128(x, sign), sign), flip);
    const __m128i greater = _mm_cmpgt_epi32(magnitude, maximum);
    // SSE2 has no 32-bit max or blend, so the comparison mask selects the larger value bit by bit.
    maximum = _mm_or_si128(_mm_and_si128(greater, magnitude), _mm_andnot_si128(greater, maximum));
  }
  alignas(16) uint32_t lanes[4];
  // Undoing the flip returns the unsigned magnitudes. An untouched lane becomes 0 again, so n < 4
  // leaves the tail to decide.
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(maximum, flip));
  uint32_t result = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (lanes[lane] > result)
      result = lanes[lane];
  }
  if (result > 0x7FFFFFFFu)
    result = 0x7FFFFFFFu;
  const int32_t tail = MaxAbsValueW32Plain(in + i, n - i);
  return tail > static_cast<int32_t>(result) ? tail : static_cast<int32_t>(result);
}

int16_t MaxValueW16Sse2(const int16_t* in, size_t n) {
  __m128i maximum = _mm_set1_epi16(INT16_MIN);
  size_t i = 0;
  // If n is 0 or below 8, every lane stays INT16_MIN and the plain tail decides, so no empty check
  // is needed.
  for (; i + 8 <= n; i += 8)
    maximum = _mm_max_epi16(maximum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
  alignas(16) int16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), maximum);
  int16_t result = MaxValueW16Plain(lanes, 8);
  const int16_t tail = MaxValueW16Plain(in + i, n - i);
  return tail > result ? tail : result;
}

int32_t MaxValueW32Sse2(const int32_t* in, size_t n) {
  __m128i maximum = _mm_set1_epi32(INT32_MIN);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // The same compare-and-select as for magnitudes, here on signed values directly.
    const __m128i greater = _mm_cmpgt_epi32(x, maximum);
    maximum = _mm_or_si128(_mm_and_si128(greater, x), _mm_andnot_si128(greater, maximum));
  }
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), maximum);
  int32_t result = MaxValueW32Plain(lanes, 4);
  const int32_t tail = MaxValueW32Plain(in + i, n - i);
  return tail > result ? tail : result;
}

int32_t DotProductWithScaleSse2(const int16_t* a, const int16_t* b, size_t n, int s) {
  // The 64-bit sum is exact, so saturating it gives the plain form's result bit for bit.
  return rtc::SaturatedCastToInt(DotProductWide(a, b, n, s));
}

void CrossCorrelationSse2(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t n,
                          size_t count, int s, int step) {
  for (size_t i = 0; i < count; ++i) {
    // No per-product shift is applied (shift 0). The whole sum is then shifted by `s`, as in the
    // plain form.
    const int64_t sum = DotProductWide(seq1, seq2 + static_cast<ptrdiff_t>(i) * step, n, 0);
    out[i] = static_cast<int32_t>(sum >> s);
  }
}

void DownsampleFastSse2(const int16_t* in, int16_t* out, size_t out_length,
                        const int16_t* coefficients, size_t coefficient_count, int factor,
                        size_t delay) {
  // The taps run backwards through the input; with the coefficients reversed
  // once, every output is a forward dot product.
  constexpr size_t kMaxReversed = 256;
  // More coefficients than the fixed buffer holds go to the plain form.
  if (coefficient_count > kMaxReversed) {
    DownsampleFastPlain(in, out, out_length, coefficients, coefficient_count, factor, delay);
    return;
  }
  int16_t reversed[kMaxReversed];
  for (size_t j = 0; j < coefficient_count; ++j)
    reversed[j] = coefficients[coefficient_count - 1 - j];
  for (size_t k = 0; k < out_length; ++k) {
    // oldest = newest - (count - 1). reversed[j] * oldest[j] is coefficients[count - 1 - j] times
    // the sample count - 1 - j places before newest, which is the plain form's term.
    const int16_t* oldest = in + delay + k * static_cast<size_t>(factor) -
                            static_cast<ptrdiff_t>(coefficient_count - 1);
    // 2048 is added to the exact sum for round-to-nearest before the Q12 shift.
    const int64_t sum = 2048 + DotProductWide(reversed, oldest, coefficient_count, 0);
    out[k] = SaturateToW16(sum >> 12);
  }
}

#else  // !defined(__SSE2__)

// Without SSE2, each vector-named kernel forwards to its plain form, so the entry points and the
// tests stay the same.
int16_t MaxAbsValueW16Sse2(const int16_t* in, size_t n) {
  return MaxAbsValueW16Plain(in, n);
}
int32_t MaxAbsValueW32Sse2(const int32_t* in, size_t n) {
  return MaxAbsValueW32Plain(in, n);
}
int16_t MaxValueW16Sse2(const int16_t* in, size_t n) {
  return MaxValueW16Plain(in, n);
}
int32_t MaxValueW32Sse2(const int32_t* in, size_t n) {
  return MaxValueW32Plain(in, n);
}
int32_t DotProductWithScaleSse2(const int16_t* a, const int16_t* b, size_t n, int s) {
  return DotProductWithScalePlain(a, b, n, s);
}
void CrossCorrelationSse2(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t n,
                          size_t count, int s, int step) {
  CrossCorrelationPlain(out, seq1, seq2, n, count, s, step);
}
void DownsampleFastSse2(const int16_t* in, int16_t* out, size_t out_length,
                        const int16_t* coefficients, size_t coefficient_count, int factor,
                        size_t delay) {
  DownsampleFastPlain(in, out, out_length, coefficients, coefficient_count, factor, delay);
}

#endif  // defined(__SSE2__)

}  // namespace vrtc_spl_internal

// The public max routines are constants bound to the SSE2-named forms, which are the plain forms
// when SSE2 is not compiled in.
const MaxAbsValueW16 VrtcSpl_MaxAbsValueW16 = vrtc_spl_internal::MaxAbsValueW16Sse2;
const MaxAbsValueW32 VrtcSpl_MaxAbsValueW32 = vrtc_spl_internal::MaxAbsValueW32Sse2;
const MaxValueW16 VrtcSpl_MaxValueW16 = vrtc_spl_internal::MaxValueW16Sse2;
const MaxValueW32 VrtcSpl_MaxValueW32 = vrtc_spl_internal::MaxValueW32Sse2;

// The strict > keeps the first index of a tie. An n of 0 or 1 returns 0 without reading past
// in[0].
size_t VrtcSpl_MaxIndexW16(const int16_t* in, size_t n) {
  size_t index = 0;
  for (size_t i = 1; i < n; ++i) {
    if (in[i] > in[index])
      index = i;
  }
  return index;
}

// Same first-of-ties rule as the 16-bit form.
size_t VrtcSpl_MaxIndexW32(const int32_t* in, size_t n) {
  size_t index = 0;
  for (size_t i = 1; i < n; ++i) {
    if (in[i] > in[index])
      index = i;
  }
  return index;
}

int32_t VrtcSpl_DotProductWithScale(const int16_t* a, const int16_t* b, size_t n, int s) {
  // Routed through the SSE2-named form, which saturates the same way as the plain one.
  return vrtc_spl_internal::DotProductWithScaleSse2(a, b, n, s);
}

void VrtcSpl_CrossCorrelation(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t n,
                              size_t count, int s, int step) {
  vrtc_spl_internal::CrossCorrelationSse2(out, seq1, seq2, n, count, s, step);
}

int VrtcSpl_DownsampleFast(const int16_t* in, size_t in_length, int16_t* out, size_t out_length,
                           const int16_t* coefficients, size_t coefficient_count, int factor,
                           size_t delay) {
  // These checks run before out_length - 1 is computed, so that subtraction cannot wrap. A refusal
  // returns -1 without writing `out`.
  if (out_length == 0 || coefficient_count == 0 || factor <= 0)
    return -1;
  // This is one past the newest tap of the last output. For delay 6, factor 2 and 4 outputs it is
  // 6 + 2 * 3 + 1 = 13.
  const size_t end = delay + static_cast<size_t>(factor) * (out_length - 1) + 1;
  if (in_length < end)
    return -1;
  vrtc_spl_internal::DownsampleFastSse2(in, out, out_length, coefficients, coefficient_count,
                                        factor, delay);
  return 0;
}

NORVANE_SPL_NAMESPACE_END
