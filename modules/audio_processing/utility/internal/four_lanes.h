// Four-float vectors for the processing module's FFT kernels, in a plain and
// an SSE2 form with the same operations, so that one kernel template serves
// both: instantiate it with PlainLanes and with Sse2Lanes. The two agree up to
// float rounding (the SSE2 operations round each step as the plain ones do,
// so in practice they agree exactly).
//
//   template <typename V> void Scale(float* x) {
//     V::Store(x, V::Mul(V::Load(x), V::Set1(0.5f)));
//   }
//   Scale<vrtc::internal::Sse2Lanes>(data);   // data 16-byte aligned
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_INTERNAL_FOUR_LANES_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_INTERNAL_FOUR_LANES_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace internal {

struct PlainLanes {
  struct V {
    float lane[4];
  };
  static V Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void Store(float* p, const V& v) {
    for (int i = 0; i < 4; ++i)
      p[i] = v.lane[i];
  }
  static V Set1(float x) { return {{x, x, x, x}}; }
  static V Set(float a, float b, float c, float d) { return {{a, b, c, d}}; }
  static V Add(const V& a, const V& b) {
    return {{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1], a.lane[2] + b.lane[2],
             a.lane[3] + b.lane[3]}};
  }
  static V Sub(const V& a, const V& b) {
    return {{a.lane[0] - b.lane[0], a.lane[1] - b.lane[1], a.lane[2] - b.lane[2],
             a.lane[3] - b.lane[3]}};
  }
  static V Mul(const V& a, const V& b) {
    return {{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1], a.lane[2] * b.lane[2],
             a.lane[3] * b.lane[3]}};
  }
  static V Neg(const V& a) { return {{-a.lane[0], -a.lane[1], -a.lane[2], -a.lane[3]}}; }
  // {a0, b3, b2, b1}: the mirror image of bins k..k+3 around 0 when `a` holds
  // bins from -k and `b` the four below.
  static V MirrorPair(const V& a, const V& b) {
    return {{a.lane[0], b.lane[3], b.lane[2], b.lane[1]}};
  }
  static void Transpose(V& r0, V& r1, V& r2, V& r3) {
    V* rows[4] = {&r0, &r1, &r2, &r3};
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        const float t = rows[i]->lane[j];
        rows[i]->lane[j] = rows[j]->lane[i];
        rows[j]->lane[i] = t;
      }
    }
  }
  // Splits four interleaved complex values into real and imaginary lanes.
  static void Deinterleave(const float* p, V& re, V& im) {
    re = {{p[0], p[2], p[4], p[6]}};
    im = {{p[1], p[3], p[5], p[7]}};
  }
  static void Interleave(float* p, const V& re, const V& im) {
    for (int i = 0; i < 4; ++i) {
      p[2 * i] = re.lane[i];
      p[2 * i + 1] = im.lane[i];
    }
  }
};

#if defined(__SSE2__)
struct Sse2Lanes {
  using V = __m128;
  static V Load(const float* p) { return _mm_load_ps(p); }
  static void Store(float* p, V v) { _mm_store_ps(p, v); }
  static V Set1(float x) { return _mm_set1_ps(x); }
  static V Set(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V Neg(V a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  static V MirrorPair(V a, V b) {
    return _mm_move_ss(_mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 2, 3, 0)), a);
  }
  static void Transpose(V& r0, V& r1, V& r2, V& r3) { _MM_TRANSPOSE4_PS(r0, r1, r2, r3); }
  static void Deinterleave(const float* p, V& re, V& im) {
    const V lo = _mm_loadu_ps(p);
    const V hi = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void Interleave(float* p, V re, V im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
  }
};
#else
using Sse2Lanes = PlainLanes;
#endif

}  // namespace internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_UTILITY_INTERNAL_FOUR_LANES_H_
