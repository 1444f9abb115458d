// The real DFT: the n real samples are taken as n/2 complex values, which a
// radix-2 transform over bit-reversed data turns into their spectrum Z; a
// post-processing pass then splits Z into the spectrum of the real sequence
// (and back, for the inverse).
//
// Table layout in w (the caller's, built on first use of a size):
//   w[0 .. ip[0])             twiddle factors: cos and sin of multiples of
//                             2 pi / n up to pi/2, in pairs, bit-reversed;
//   w[ip[0] .. ip[0] + ip[1]) the post-processing table: c[0] = cos(pi/4),
//                             c[i] = 0.5 cos(i * pi / (2 ip[1])) otherwise.
// The complex stages read their factors from the post-processing table
// through the symmetries of the quarter circle.

#include "common_audio/fft4g.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "rtc_base/checks.h"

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

// cos and sin of i * pi / (2 nc) for 0 <= i < 2 nc, from the table
// (c[i] = 0.5 cos of that angle for 0 < i < nc).
class RdftCircle {
 public:
  RdftCircle(size_t nc, const float* c) : nc_(nc), c_(c) {}
  float Cos(size_t i) const { return i <= nc_ ? QuarterCos(i) : -QuarterCos(2 * nc_ - i); }
  float Sin(size_t i) const { return i <= nc_ ? QuarterCos(nc_ - i) : QuarterCos(i - nc_); }

 private:
  float QuarterCos(size_t i) const {
    if (i == 0)
      return 1.0f;
    if (i == nc_)
      return 0.0f;
    return 2.0f * c_[i];
  }
  const size_t nc_;
  const float* c_;
};

// Radix-2 transform of count complex values in bit-reversed order, in place:
// Z_k = sum z_j exp(sign * 2 pi i j k / count). `unit` is the table index of
// the angle 2 pi / count.
void RdftComplex(float* a, size_t count, int sign, const RdftCircle& circle, size_t unit) {
  for (size_t l = 1; l < count; l <<= 1) {
    const size_t index_step = unit * (count / (2 * l));
    for (size_t m = 0; m < l; ++m) {
      const float wr = circle.Cos(m * index_step);
      const float wi = sign > 0 ? circle.Sin(m * index_step) : -circle.Sin(m * index_step);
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
  const RdftCircle circle(nc, c);
  const size_t count = n >> 1;
  // Table index of 2 pi / count: the table's quarter circle has nc steps.
  const size_t unit = count > 1 ? 4 * nc / count : 0;

  if (isgn >= 0) {
    RdftBitReverse(a, count);
    RdftComplex(a, count, 1, circle, unit);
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
    RdftComplex(a, count, -1, circle, unit);
  }
}
