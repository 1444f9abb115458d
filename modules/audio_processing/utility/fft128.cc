#include "modules/audio_processing/utility/fft128.h"

#include <cmath>

#include "modules/audio_processing/utility/internal/four_lanes.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// pi (named apart from the FFT engine's, which shares a unity batch).
constexpr double kPi128 = 3.14159265358979323846;

// The real transform is a 64-point complex transform of the sample pairs
// (radix 4 in three stages, on split real and imaginary arrays) followed by
// the real post-processing.
struct Tables {
  // First stage: w^k for p = 0..15, k = 1..3 (cos and -sin of 2 pi p k / 64).
  alignas(16) float first_re[3][16];
  alignas(16) float first_im[3][16];
  // Middle stage: w^k for p = 0..3, k = 1..3 at 16 points.
  float middle_re[3][4];
  float middle_im[3][4];
  // Post-processing: cos and sin of 2 pi k / 128, k = 0..64.
  float post_cos[65];
  float post_sin[65];

  Tables() {
    for (int k = 1; k <= 3; ++k) {
      for (int p = 0; p < 16; ++p) {
        first_re[k - 1][p] = static_cast<float>(std::cos(2 * kPi128 * p * k / 64));
        first_im[k - 1][p] = static_cast<float>(-std::sin(2 * kPi128 * p * k / 64));
      }
      for (int p = 0; p < 4; ++p) {
        middle_re[k - 1][p] = static_cast<float>(std::cos(2 * kPi128 * p * k / 16));
        middle_im[k - 1][p] = static_cast<float>(-std::sin(2 * kPi128 * p * k / 16));
      }
    }
    for (int k = 0; k <= 64; ++k) {
      post_cos[k] = static_cast<float>(std::cos(2 * kPi128 * k / 128));
      post_sin[k] = static_cast<float>(std::sin(2 * kPi128 * k / 128));
    }
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

template <typename L>
struct Complex {
  typename L::V re;
  typename L::V im;
};

template <typename L>
Complex<L> Twiddle(const Complex<L>& y, const typename L::V& wr, const typename L::V& wi) {
  return {L::Sub(L::Mul(y.re, wr), L::Mul(y.im, wi)), L::Add(L::Mul(y.re, wi), L::Mul(y.im, wr))};
}

// Four-point DFT (forward sign) of a, b, c, d.
template <typename L>
void Radix4(const Complex<L>& a, const Complex<L>& b, const Complex<L>& c, const Complex<L>& d,
            Complex<L> y[4]) {
  const Complex<L> apc = {L::Add(a.re, c.re), L::Add(a.im, c.im)};
  const Complex<L> amc = {L::Sub(a.re, c.re), L::Sub(a.im, c.im)};
  const Complex<L> bpd = {L::Add(b.re, d.re), L::Add(b.im, d.im)};
  const Complex<L> bmd = {L::Sub(b.re, d.re), L::Sub(b.im, d.im)};
  y[0] = {L::Add(apc.re, bpd.re), L::Add(apc.im, bpd.im)};
  y[1] = {L::Add(amc.re, bmd.im), L::Sub(amc.im, bmd.re)};
  y[2] = {L::Sub(apc.re, bpd.re), L::Sub(apc.im, bpd.im)};
  y[3] = {L::Sub(amc.re, bmd.im), L::Add(amc.im, bmd.re)};
}

template <typename L>
Complex<L> LoadComplex(const float* re, const float* im) {
  return {L::Load(re), L::Load(im)};
}

// 64-point complex DFT of (re, im) into (out_re, out_im), natural order,
// self-sorting (Stockham): stage n = 64, 16, 4 with strides 1, 4, 16.
template <typename L>
void Complex64(float* re, float* im, float* out_re, float* out_im) {
  const Tables& t = GetTables();
  // First stage, vectorised over p; its outputs interleave by four, so each
  // group is transposed before the store.
  for (int p0 = 0; p0 < 16; p0 += 4) {
    Complex<L> y[4];
    Radix4<L>(LoadComplex<L>(re + p0, im + p0), LoadComplex<L>(re + p0 + 16, im + p0 + 16),
              LoadComplex<L>(re + p0 + 32, im + p0 + 32),
              LoadComplex<L>(re + p0 + 48, im + p0 + 48), y);
    for (int k = 1; k < 4; ++k)
      y[k] = Twiddle<L>(y[k], L::Load(t.first_re[k - 1] + p0), L::Load(t.first_im[k - 1] + p0));
    L::Transpose(y[0].re, y[1].re, y[2].re, y[3].re);
    L::Transpose(y[0].im, y[1].im, y[2].im, y[3].im);
    for (int i = 0; i < 4; ++i) {
      L::Store(out_re + 4 * (p0 + i), y[i].re);
      L::Store(out_im + 4 * (p0 + i), y[i].im);
    }
  }
  // Middle stage (16 points, stride 4): back into re, im.
  for (int p = 0; p < 4; ++p) {
    Complex<L> y[4];
    Radix4<L>(LoadComplex<L>(out_re + 4 * p, out_im + 4 * p),
              LoadComplex<L>(out_re + 4 * (p + 4), out_im + 4 * (p + 4)),
              LoadComplex<L>(out_re + 4 * (p + 8), out_im + 4 * (p + 8)),
              LoadComplex<L>(out_re + 4 * (p + 12), out_im + 4 * (p + 12)), y);
    for (int k = 1; k < 4; ++k)
      y[k] = Twiddle<L>(y[k], L::Set1(t.middle_re[k - 1][p]), L::Set1(t.middle_im[k - 1][p]));
    for (int k = 0; k < 4; ++k) {
      L::Store(re + 4 * (4 * p + k), y[k].re);
      L::Store(im + 4 * (4 * p + k), y[k].im);
    }
  }
  // Last stage over the quarters (q, q + 16, q + 32, q + 48), no twiddles.
  for (int q = 0; q < 16; q += 4) {
    Complex<L> y[4];
    Radix4<L>(LoadComplex<L>(re + q, im + q), LoadComplex<L>(re + q + 16, im + q + 16),
              LoadComplex<L>(re + q + 32, im + q + 32), LoadComplex<L>(re + q + 48, im + q + 48),
              y);
    for (int k = 0; k < 4; ++k) {
      L::Store(out_re + q + 16 * k, y[k].re);
      L::Store(out_im + q + 16 * k, y[k].im);
    }
  }
}

template <typename L>
void Forward(float* a) {
  alignas(16) float re[64];
  alignas(16) float im[64];
  alignas(16) float zr[64];
  alignas(16) float zi[64];
  for (int k = 0; k < 64; k += 4) {
    typename L::V r;
    typename L::V i;
    L::Deinterleave(a + 2 * k, r, i);
    L::Store(re + k, r);
    L::Store(im + k, i);
  }
  Complex64<L>(re, im, zr, zi);

  // Real post-processing: X_k = E_k + W^k O_k from Z_k and Z_{64-k}.
  const Tables& t = GetTables();
  a[0] = zr[0] + zi[0];
  a[1] = zr[0] - zi[0];
  for (int k = 1; k < 64; ++k) {
    const int m = 64 - k;
    const float er = 0.5f * (zr[k] + zr[m]);
    const float ei = 0.5f * (zi[k] - zi[m]);
    const float orr = 0.5f * (zi[k] + zi[m]);
    const float oi = -0.5f * (zr[k] - zr[m]);
    const float c = t.post_cos[k];
    const float s = t.post_sin[k];
    a[2 * k] = er + c * orr + s * oi;
    a[2 * k + 1] = -(ei + c * oi - s * orr);
  }
}

template <typename L>
void Inverse(float* a) {
  alignas(16) float zr[64];
  alignas(16) float zi[64];
  alignas(16) float out_re[64];
  alignas(16) float out_im[64];
  const Tables& t = GetTables();
  // Undo the post-processing; the imaginary parts go in negated, so that the
  // forward complex transform computes the inverse (conjugate trick).
  zr[0] = 0.5f * (a[0] + a[1]);
  zi[0] = -0.5f * (a[0] - a[1]);
  for (int k = 1; k < 64; ++k) {
    const int m = 64 - k;
    const float xr_k = a[2 * k];
    const float xi_k = -a[2 * k + 1];
    const float xr_m = a[2 * m];
    const float xi_m = -a[2 * m + 1];
    const float sr = xr_k + xr_m;
    const float si = xi_k - xi_m;
    const float dr = xr_k - xr_m;
    const float di = xi_k + xi_m;
    const float c = t.post_cos[k];
    const float s = t.post_sin[k];
    zr[k] = 0.5f * (sr - c * di - s * dr);
    zi[k] = -0.5f * (si + c * dr - s * di);
  }
  Complex64<L>(zr, zi, out_re, out_im);
  for (int k = 0; k < 64; k += 4)
    L::Interleave(a + 2 * k, L::Load(out_re + k), L::Neg(L::Load(out_im + k)));
}

}  // namespace

void Fft128Forward(float* a) {
  Forward<internal::Sse2Lanes>(a);
}

void Fft128Inverse(float* a) {
  Inverse<internal::Sse2Lanes>(a);
}

namespace internal {

void Fft128ForwardPlain(float* a) {
  Forward<PlainLanes>(a);
}

void Fft128InversePlain(float* a) {
  Inverse<PlainLanes>(a);
}

}  // namespace internal
}  // namespace vrtc
