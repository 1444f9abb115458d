// Four-lane forms of the kernels whose per-bin work is independent: bins
// 0..63 in groups of four, bin 64 alone. They round each step as the plain
// forms do, so they give the same values; Overdrive alone approximates.
#include <math.h>

#include "modules/audio_processing/aec/aec_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vrtc {
namespace internal {

#if defined(__SSE2__)
namespace {

// Uses the same wrapped partition walk as the plain filter_far. Bins 0..63 go four at a time with
// unaligned loads, and bin 64 is done alone because 65 is not a multiple of four. Each lane does
// the multiplies, the subtraction or addition, and the accumulation in the order MulRe and MulIm
// use, so the sums match the plain ones.
void FilterFarSse2(int num_partitions,
                   int x_fft_buf_block_pos,
                   const AecPartitionBuffer& x_fft_buf,
                   const AecPartitionBuffer& h_fft_buf,
                   float y_fft[2][kAecPartLen1]) {
  for (int i = 0; i < num_partitions; ++i) {
    int x_pos = (i + x_fft_buf_block_pos) * kAecPartLen1;
    const int pos = i * kAecPartLen1;
    if (i + x_fft_buf_block_pos >= num_partitions)
      x_pos -= num_partitions * kAecPartLen1;
    for (int j = 0; j < kAecPartLen; j += 4) {
      const __m128 x_re = _mm_loadu_ps(&x_fft_buf[0][x_pos + j]);
      const __m128 x_im = _mm_loadu_ps(&x_fft_buf[1][x_pos + j]);
      const __m128 h_re = _mm_loadu_ps(&h_fft_buf[0][pos + j]);
      const __m128 h_im = _mm_loadu_ps(&h_fft_buf[1][pos + j]);
      const __m128 re =
          _mm_sub_ps(_mm_mul_ps(x_re, h_re), _mm_mul_ps(x_im, h_im));
      const __m128 im =
          _mm_add_ps(_mm_mul_ps(x_re, h_im), _mm_mul_ps(x_im, h_re));
      _mm_storeu_ps(&y_fft[0][j], _mm_add_ps(_mm_loadu_ps(&y_fft[0][j]), re));
      _mm_storeu_ps(&y_fft[1][j], _mm_add_ps(_mm_loadu_ps(&y_fft[1][j]), im));
    }
    const int j = kAecPartLen;
    y_fft[0][j] += x_fft_buf[0][x_pos + j] * h_fft_buf[0][pos + j] -
                   x_fft_buf[1][x_pos + j] * h_fft_buf[1][pos + j];
    y_fft[1][j] += x_fft_buf[0][x_pos + j] * h_fft_buf[1][pos + j] +
                   x_fft_buf[1][x_pos + j] * h_fft_buf[0][pos + j];
  }
}

// Every lane computes both the limited and the unlimited value, and a compare mask picks one in
// place of the plain branch. Division and square root are single IEEE operations in both forms, so
// the results match bit for bit. Bin 64 repeats the plain code.
void ScaleErrorSignalSse2(float mu,
                          float error_threshold,
                          const float x_pow[kAecPartLen1],
                          float ef[2][kAecPartLen1]) {
  const __m128 k1e_10f = _mm_set1_ps(1e-10f);
  const __m128 kMu = _mm_set1_ps(mu);
  const __m128 kThreshold = _mm_set1_ps(error_threshold);
  for (int i = 0; i < kAecPartLen; i += 4) {
    const __m128 x_pow_plus = _mm_add_ps(_mm_loadu_ps(&x_pow[i]), k1e_10f);
    __m128 re = _mm_div_ps(_mm_loadu_ps(&ef[0][i]), x_pow_plus);
    __m128 im = _mm_div_ps(_mm_loadu_ps(&ef[1][i]), x_pow_plus);
    const __m128 abs_ef =
        _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    const __m128 over = _mm_cmpgt_ps(abs_ef, kThreshold);
    const __m128 limit = _mm_div_ps(kThreshold, _mm_add_ps(abs_ef, k1e_10f));
    const __m128 re_limited = _mm_mul_ps(re, limit);
    const __m128 im_limited = _mm_mul_ps(im, limit);
    re = _mm_or_ps(_mm_and_ps(over, re_limited), _mm_andnot_ps(over, re));
    im = _mm_or_ps(_mm_and_ps(over, im_limited), _mm_andnot_ps(over, im));
    _mm_storeu_ps(&ef[0][i], _mm_mul_ps(re, kMu));
    _mm_storeu_ps(&ef[1][i], _mm_mul_ps(im, kMu));
  }
  const int i = kAecPartLen;
  ef[0][i] /= (x_pow[i] + 1e-10f);
  ef[1][i] /= (x_pow[i] + 1e-10f);
  float abs_ef = sqrtf(ef[0][i] * ef[0][i] + ef[1][i] * ef[1][i]);
  if (abs_ef > error_threshold) {
    abs_ef = error_threshold / (abs_ef + 1e-10f);
    ef[0][i] *= abs_ef;
    ef[1][i] *= abs_ef;
  }
  ef[0][i] *= mu;
  ef[1][i] *= mu;
}

// a^b = 2^(b log2 a) for four positive a (0 gives 0).
__m128 PowApproximation(__m128 a, __m128 b) {
  // log2(a) = e + (y - 1) P(y) with a = y 2^e, y in [1, 2).
  const __m128i a_bits = _mm_castps_si128(a);
  // Masking the IEEE exponent field and removing the bias 127 gives e, and giving the mantissa the
  // exponent of 1.0 gives y in [1, 2). Example: a = 0.75 has e = -1 and y = 1.5. For a = 0 the
  // field is zero, so e = -127 and y = 1.
  const __m128i exponent_bits = _mm_srli_epi32(
      _mm_and_si128(a_bits, _mm_set1_epi32(0x7F800000)), 23);
  const __m128 e = _mm_cvtepi32_ps(
      _mm_sub_epi32(exponent_bits, _mm_set1_epi32(127)));
  const __m128 y = _mm_castsi128_ps(
      _mm_or_si128(_mm_and_si128(a_bits, _mm_set1_epi32(0x007FFFFF)),
                   _mm_set1_epi32(0x3F800000)));
  // P(y) is evaluated by Horner's rule, one multiply and one add per coefficient.
  __m128 p = _mm_set1_ps(-0.034436006f);
  p = _mm_add_ps(_mm_mul_ps(p, y), _mm_set1_ps(0.31821337f));
  p = _mm_add_ps(_mm_mul_ps(p, y), _mm_set1_ps(-1.2315303f));
  p = _mm_add_ps(_mm_mul_ps(p, y), _mm_set1_ps(2.5988452f));
  p = _mm_add_ps(_mm_mul_ps(p, y), _mm_set1_ps(-3.324199f));
  p = _mm_add_ps(_mm_mul_ps(p, y), _mm_set1_ps(3.11579f));
  const __m128 log2_a =
      _mm_add_ps(_mm_mul_ps(_mm_sub_ps(y, _mm_set1_ps(1.f)), p), e);

  // 2^x = 2^n (c2 f^2 + c1 f + c0), n = trunc(x - 0.5), f = x - n.
  __m128 x = _mm_mul_ps(b, log2_a);
  // The clamps bound n + 127, the biased exponent built below. At the lower clamp n is -127, the
  // field becomes zero and the product is 0. This is how a = 0 with an exponent b of at least 1
  // comes out as 0.
  x = _mm_min_ps(x, _mm_set1_ps(129.f));
  x = _mm_max_ps(x, _mm_set1_ps(-126.99999f));
  // Example: x = 2.3 gives n = trunc(1.8) = 1 and f = 1.3, while x = -2.3 gives n = trunc(-2.8) =
  // -2 and f = -0.3.
  const __m128i n = _mm_cvttps_epi32(_mm_sub_ps(x, _mm_set1_ps(0.5f)));
  const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(n));
  // Shifting n + 127 into the exponent field builds 2^n directly, with no multiplication.
  const __m128 two_n = _mm_castsi128_ps(
      _mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
  __m128 q = _mm_mul_ps(_mm_set1_ps(0.33718944f), f);
  q = _mm_mul_ps(_mm_add_ps(q, _mm_set1_ps(0.6576363f)), f);
  q = _mm_add_ps(q, _mm_set1_ps(1.0017247f));
  return _mm_mul_ps(two_n, q);
}

// Blends toward the feedback gain by mask, in the same operation order as the plain form, then
// applies the approximated power per lane. Only that power differs from the plain result. Bin 64
// uses the plain code with powf.
void OverdriveSse2(float overdrive_scaling,
                   float h_nl_fb,
                   float h_nl[kAecPartLen1]) {
  const __m128 fb = _mm_set1_ps(h_nl_fb);
  const __m128 one = _mm_set1_ps(1.f);
  const __m128 scaling = _mm_set1_ps(overdrive_scaling);
  for (int i = 0; i < kAecPartLen; i += 4) {
    __m128 g = _mm_loadu_ps(&h_nl[i]);
    const __m128 weight = _mm_loadu_ps(&kAecWeightCurve[i]);
    const __m128 bigger = _mm_cmpgt_ps(g, fb);
    const __m128 pulled = _mm_add_ps(_mm_mul_ps(weight, fb),
                                     _mm_mul_ps(_mm_sub_ps(one, weight), g));
    g = _mm_or_ps(_mm_and_ps(bigger, pulled), _mm_andnot_ps(bigger, g));
    const __m128 exponent =
        _mm_mul_ps(scaling, _mm_loadu_ps(&kAecOverdriveCurve[i]));
    _mm_storeu_ps(&h_nl[i], PowApproximation(g, exponent));
  }
  const int i = kAecPartLen;
  if (h_nl[i] > h_nl_fb) {
    h_nl[i] = kAecWeightCurve[i] * h_nl_fb +
              (1 - kAecWeightCurve[i]) * h_nl[i];
  }
  h_nl[i] = powf(h_nl[i], overdrive_scaling * kAecOverdriveCurve[i]);
}

void SuppressSse2(const float h_nl[kAecPartLen1], float efw[2][kAecPartLen1]) {
  for (int i = 0; i < kAecPartLen; i += 4) {
    const __m128 g = _mm_loadu_ps(&h_nl[i]);
    // XOR with -0.f flips only the sign bit. That gives the same -g as the plain negation, so the
    // results match exactly.
    const __m128 neg_g = _mm_xor_ps(g, _mm_set1_ps(-0.f));
    _mm_storeu_ps(&efw[0][i], _mm_mul_ps(_mm_loadu_ps(&efw[0][i]), g));
    _mm_storeu_ps(&efw[1][i], _mm_mul_ps(_mm_loadu_ps(&efw[1][i]), neg_g));
  }
  efw[0][kAecPartLen] *= h_nl[kAecPartLen];
  efw[1][kAecPartLen] *= -h_nl[kAecPartLen];
}

}  // namespace

// Starts from a copy of the plain table and swaps in four entries. filter_adaptation,
// compute_coherence, update_coherence_spectra and partition_delay stay plain. The lambda runs
// once, on the first call.
const AecKernels* Sse2AecKernels() {
  static const AecKernels kSse2 = [] {
    AecKernels k = PlainAecKernels();
    k.filter_far = FilterFarSse2;
    k.scale_error_signal = ScaleErrorSignalSse2;
    k.overdrive = OverdriveSse2;
    k.suppress = SuppressSse2;
    return k;
  }();
  return &kSse2;
}

#else

// Built without SSE2, there is no four-lane table, and GetAecKernels keeps the plain one.
const AecKernels* Sse2AecKernels() {
  return nullptr;
}

#endif

}  // namespace internal
}  // namespace vrtc
