// The real DFT: the n real samples are taken as n/2 complex values, which a
// radix-2 transform over bit-reversed data turns into their spectrum Z; a
// post-processing pass then splits Z into the spectrum of the real sequence
// (and back, for the inverse).
//
// Table layout in w (the caller's, built on first use of a size):
//   w[0 .. ip[0])             twiddle factors of the complex stages: cos and
//                             sin of multiples of 2 pi / (2 ip[0]) up to
//                             pi/2, in pairs, stored in bit-reversed order;
//   w[ip[0] .. ip[0] + ip[1]) the post-processing table: c[0] = cos(pi/4),
//                             c[i] = 0.5 cos(i * pi / (2 ip[1])) otherwise.

#include "common_audio/rdft.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "rtc_base/checks.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

void RdftBitReverse(float* data, size_t complex_count) {
  for (size_t i = 1, j = 0; i < complex_count; ++i) {
    size_t bit = complex_count >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
  }
}

// Twiddle table for nw = n / 4 entries.
void RdftMakeTwiddles(size_t nw, size_t* ip, float* w) {
  ip[0] = nw;
  // The post-processing table sits behind this one: it must be rebuilt.
  ip[1] = 1;
  if (nw <= 2)
    return;
  const size_t nwh = nw >> 1;
  const double delta = std::atan(1.0) / static_cast<double>(nwh);
  w[0] = 1.0f;
  w[1] = 0.0f;
  w[nwh] = static_cast<float>(std::cos(delta * static_cast<double>(nwh)));
  w[nwh + 1] = w[nwh];
  for (size_t j = 2; j < nwh; j += 2) {
    const float x = static_cast<float>(std::cos(delta * static_cast<double>(j)));
    const float y = static_cast<float>(std::sin(delta * static_cast<double>(j)));
    w[j] = x;
    w[j + 1] = y;
    w[nw - j] = y;
    w[nw - j + 1] = x;
  }
  RdftBitReverse(w, nw / 2);
}

// Post-processing table for nc = n / 4 entries.
void RdftMakeCosTable(size_t nc, size_t* ip, float* c) {
  ip[1] = nc;
  if (nc <= 1)
    return;
  const size_t nch = nc >> 1;
  const double delta = std::atan(1.0) / static_cast<double>(nch);
  c[0] = static_cast<float>(std::cos(delta * static_cast<double>(nch)));
  c[nch] = 0.5f * c[0];
  for (size_t j = 1; j < nch; ++j) {
    c[j] = static_cast<float>(0.5 * std::cos(delta * static_cast<double>(j)));
    c[nc - j] = static_cast<float>(0.5 * std::sin(delta * static_cast<double>(j)));
  }
}

// The factors exp(i 2 pi j / count) of a transform of `count` complex values,
// from the twiddle table: pair p of its nw / 2 pairs (stored at the
// bit-reversed position of p) is the cosine and sine of 2 pi p / (2 nw),
// which covers the first quarter circle; the second quarter follows by
// symmetry.
class RdftTwiddles {
 public:
  RdftTwiddles(size_t nw, const float* w, size_t count)
      : w_(w), quarter_(nw / 2), bits_(Log2(nw / 2)), scale_(count > 0 ? 2 * nw / count : 0) {}

  // For 0 <= j < count / 2.
  void Get(size_t j, float* cosine, float* sine) const {
    const size_t index = j * scale_;
    if (index == 0 || index < quarter_) {
      Pair(index, cosine, sine);
      return;
    }
    float c, s;
    Pair(index - quarter_, &c, &s);
    *cosine = -s;
    *sine = c;
  }

 private:
  static size_t Log2(size_t value) {
    size_t bits = 0;
    while ((size_t{1} << bits) < value)
      ++bits;
    return bits;
  }

  void Pair(size_t p, float* cosine, float* sine) const {
    if (p == 0) {
      *cosine = 1.0f;
      *sine = 0.0f;
      return;
    }
    size_t reversed = 0;
    for (size_t b = 0; b < bits_; ++b)
      reversed |= ((p >> b) & 1) << (bits_ - 1 - b);
    *cosine = w_[2 * reversed];
    *sine = w_[2 * reversed + 1];
  }

  const float* w_;
  const size_t quarter_;
  const size_t bits_;
  const size_t scale_;
};

// Radix-2 transform of `count` complex values in bit-reversed order, in
// place: Z_k = sum z_j exp(sign * 2 pi i j k / count).
void RdftComplex(float* a, size_t count, int sign, const RdftTwiddles& twiddles) {
  for (size_t l = 1; l < count; l <<= 1) {
    const size_t step = count / (2 * l);
    for (size_t m = 0; m < l; ++m) {
      float wr, wi;
      twiddles.Get(m * step, &wr, &wi);
      if (sign < 0)
        wi = -wi;
      for (size_t i = m; i < count; i += 2 * l) {
        const size_t p = i + l;
        const float tr = wr * a[2 * p] - wi * a[2 * p + 1];
        const float ti = wr * a[2 * p + 1] + wi * a[2 * p];
        a[2 * p] = a[2 * i] - tr;
        a[2 * p + 1] = a[2 * i + 1] - ti;
        a[2 * i] += tr;
        a[2 * i + 1] += ti;
      }
    }
  }
}

// Forward split of the complex spectrum into the real sequence's spectrum,
// for bins 1 .. n/4 - 1 and their mirrors.
void RdftForwardSplit(size_t n, float* a, size_t nc, const float* c) {
  const size_t m = n >> 1;
  const size_t ks = 2 * nc / m;
  size_t kk = 0;
  for (size_t j = 2; j < m; j += 2) {
    const size_t k = n - j;
    kk += ks;
    const float wkr = 0.5f - c[nc - kk];
    const float wki = c[kk];
    const float xr = a[j] - a[k];
    const float xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr - wki * xi;
    const float yi = wkr * xi + wki * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

// The inverse of RdftForwardSplit.
void RdftInverseSplit(size_t n, float* a, size_t nc, const float* c) {
  const size_t m = n >> 1;
  const size_t ks = 2 * nc / m;
  size_t kk = 0;
  for (size_t j = 2; j < m; j += 2) {
    const size_t k = n - j;
    kk += ks;
    const float wkr = 0.5f - c[nc - kk];
    const float wki = c[kk];
    const float xr = a[j] - a[k];
    const float xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr + wki * xi;
    const float yi = wkr * xi - wki * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

}  // namespace

void Vrtc_rdft(size_t n, int isgn, float* a, size_t* ip, float* w) {
  RTC_CHECK(n >= 2 && n <= kVrtcRdftMaxSize && (n & (n - 1)) == 0);
  size_t nw = ip[0];
  if (n > (nw << 2)) {
    nw = n >> 2;
    RdftMakeTwiddles(nw, ip, w);
  }
  size_t nc = ip[1];
  if (n > (nc << 2)) {
    nc = n >> 2;
    RdftMakeCosTable(nc, ip, w + nw);
  }
  const float* c = w + nw;
  const size_t count = n >> 1;
  const RdftTwiddles twiddles(nw, w, count);

  if (isgn >= 0) {
    RdftBitReverse(a, count);
    RdftComplex(a, count, 1, twiddles);
    if (n > 4)
      RdftForwardSplit(n, a, nc, c);
    const float difference = a[0] - a[1];
    a[0] += a[1];
    a[1] = difference;
  } else {
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4)
      RdftInverseSplit(n, a, nc, c);
    RdftBitReverse(a, count);
    RdftComplex(a, count, -1, twiddles);
  }
}

NORVANE_SPL_NAMESPACE_END
