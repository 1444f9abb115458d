/*
 * Holds the per-sample loops of the fixed-point noise suppressor: Q14 windowing, overlap-add with
 * a Q13 gain, splitting a packed FFT output into real, imaginary and magnitude arrays, and one
 * step of the per-bin quantile tracker. Windowing and overlap-add come in a scalar form and an
 * SSE2 form. The SSE2 form handles eight samples at a time and passes the remainder to the scalar
 * form. The unsuffixed entry points forward to SSE2 when __SSE2__ is defined and to the scalar
 * form otherwise. Stored results are saturated to the int16 range.
 */
#include "modules/audio_processing/ns/internal/nsx_kernels.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common_audio/signal_processing/signal_processing_library.h"

namespace vrtc {
namespace nsx {
namespace {

// Used wherever a 32-bit intermediate goes back into int16; e.g. 40000 becomes 32767.
int16_t Saturate(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

void WindowQ14Plain(const int16_t* window, const int16_t* in, int n, int16_t* out) {
  // A window value of 16384 is 1.0: in = 1000 gives (16384000 + 8192) >> 14 = 1000.
  for (int i = 0; i < n; ++i) out[i] = Saturate((window[i] * in[i] + 8192) >> 14);
}

void OverlapAddPlain(const int16_t* in, int n, int32_t gain_q13, int16_t* synthesis) {
  for (int i = 0; i < n; ++i) {
    // 8192 is unity gain; gain 4096 with in = 1000 gives (4096000 + 4096) >> 13 = 500.
    const int16_t scaled = Saturate((in[i] * gain_q13 + 4096) >> 13);
    synthesis[i] = Saturate(synthesis[i] + scaled);
  }
}

#if defined(__SSE2__)
namespace {

// (a * b + round) >> shift for eight int16 pairs, saturated back to int16.
__m128i MulShiftRound(__m128i a, __m128i b, int32_t round, int shift) {
  // mullo and mulhi give the low and high 16 bits of each product. Unpacking interleaves them into
  // full 32-bit products, and packs_epi32 saturates the same way Saturate does.
  const __m128i lo = _mm_mullo_epi16(a, b);
  const __m128i hi = _mm_mulhi_epi16(a, b);
  const __m128i r = _mm_set1_epi32(round);
  const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), r), shift);
  const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), r), shift);
  return _mm_packs_epi32(p0, p1);
}

}  // namespace

void WindowQ14Sse2(const int16_t* window, const int16_t* in, int n, int16_t* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + i));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), MulShiftRound(w, x, 8192, 14));
  }
  // The last n % 8 samples go through the scalar loop.
  WindowQ14Plain(window + i, in + i, n - i, out + i);
}

void OverlapAddSse2(const int16_t* in, int n, int32_t gain_q13, int16_t* synthesis) {
  // _mm_set1_epi16 can only hold an int16 gain, so larger gains take the scalar path.
  if (gain_q13 > 32767 || gain_q13 < -32768) {
    OverlapAddPlain(in, n, gain_q13, synthesis);
    return;
  }
  const __m128i g = _mm_set1_epi16(static_cast<int16_t>(gain_q13));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(synthesis + i));
    // adds_epi16 is a saturating add, matching Saturate(synthesis + scaled).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(synthesis + i), _mm_adds_epi16(s, MulShiftRound(x, g, 4096, 13)));
  }
  OverlapAddPlain(in + i, n - i, gain_q13, synthesis + i);
}

void WindowQ14(const int16_t* window, const int16_t* in, int n, int16_t* out) {
  WindowQ14Sse2(window, in, n, out);
}
void OverlapAdd(const int16_t* in, int n, int32_t gain_q13, int16_t* synthesis) {
  OverlapAddSse2(in, n, gain_q13, synthesis);
}
#else
// Without SSE2 the Sse2 names still exist and run the scalar loops.
void WindowQ14Sse2(const int16_t* window, const int16_t* in, int n, int16_t* out) {
  WindowQ14Plain(window, in, n, out);
}
void OverlapAddSse2(const int16_t* in, int n, int32_t gain_q13, int16_t* synthesis) {
  OverlapAddPlain(in, n, gain_q13, synthesis);
}
void WindowQ14(const int16_t* window, const int16_t* in, int n, int16_t* out) {
  WindowQ14Plain(window, in, n, out);
}
void OverlapAdd(const int16_t* in, int n, int32_t gain_q13, int16_t* synthesis) {
  OverlapAddPlain(in, n, gain_q13, synthesis);
}
#endif

// Bins 0 and half have no imaginary part; the caller fills them.
void PrepareSpectrum(const int16_t* spectrum, int half, int16_t* real, int16_t* imag, uint16_t* magn) {
  for (int i = 1; i < half; ++i) {
    real[i] = spectrum[2 * i];
    // Negating -32768 gives 32768, which saturates to 32767.
    imag[i] = Saturate(-spectrum[2 * i + 1]);
    // real and imag of -32768 give 2^31, above INT32_MAX, so the sum is taken in 64 bits and
    // capped before the integer square root.
    const int64_t e = static_cast<int64_t>(real[i]) * real[i] + static_cast<int64_t>(imag[i]) * imag[i];
    magn[i] = static_cast<uint16_t>(VrtcSpl_SqrtFloor(static_cast<int32_t>(std::min<int64_t>(e, INT32_MAX))));
  }
}

void QuantileUpdate(const int16_t* lmagn, int bins, int counter, int32_t reciprocal, bool startup,
                    int16_t log_floor, int16_t* log_quantile, int16_t* density) {
  for (int i = 0; i < bins; ++i) {
    int32_t delta;
    // The step shrinks as the density grows. Above 512 it is 40·2^16 shifted right by the position
    // of the density's top bit; density 1024 gives 2621440 >> 10 = 2560. Lower densities use a
    // fixed step, which is smaller during startup.
    if (density[i] > 512) {
      delta = (40 << 16) >> (31 - __builtin_clz(static_cast<uint32_t>(density[i])));
    } else {
      delta = startup ? 1024 : 5120;
    }
    // reciprocal is 1/(counter+1) in Q15, so t = delta/(counter+1); counter 1 (reciprocal 16384)
    // with delta 5120 gives t = 5120.
    const int32_t t = (delta * reciprocal) >> 14;
    int32_t lq = log_quantile[i];
    // Upward moves are t/4 and downward moves 3t/4 (t = 5120 gives up 1280, down 3840). The
    // expected step is zero when a quarter of the inputs lie below the estimate, so it tracks the
    // 25th percentile.
    if (lmagn[i] > lq) {
      lq += (t + 2) >> 2;
    } else {
      lq -= (((t + 1) >> 1) * 3) >> 1;
      lq = std::max<int32_t>(lq, log_floor);
    }
    log_quantile[i] = Saturate(lq);
    // The density is re-estimated only when the input lies within 3 Q8 units of the new quantile.
    // It keeps counter/(counter+1) of the old value and adds 21845/(counter+1), a running average
    // toward 21845.
    if (std::abs(lmagn[i] - log_quantile[i]) < 3) {
      const int32_t d = static_cast<int32_t>((static_cast<int64_t>(density[i]) * counter * reciprocal + 16384) >> 15) +
                        ((21845 * reciprocal + 16384) >> 15);
      density[i] = Saturate(d);
    }
  }
}

}  // namespace nsx
}  // namespace vrtc
