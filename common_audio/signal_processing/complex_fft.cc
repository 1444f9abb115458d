// The 16-bit radix-2 complex FFT pair and its real-input wrappers.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/real_fft.h"
#include "common_audio/signal_processing/signal_processing_library.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

// 1024 complex points, which sizes each real wrapper's local buffer at 2048 int16 values.
constexpr int kSplMaxFftSize = 1 << kVrtcSplMaxFftOrder;

// 32767 * sin(2 pi k / 1024), rounded; the cosine of k is entry k + 256.
struct SplSineTable {
  int16_t values[1024];
  SplSineTable() {
    for (int k = 0; k < 1024; ++k)
      values[k] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2.0 * M_PI * k / 1024.0)));
  }
};

const int16_t* SplSine() {
  static const SplSineTable table;
  return table.values;
}

// The butterflies of one direction. `inverse` flips the twiddles' sine;
// `shift` is the stage's extra scaling of the inverse (the forward transform
// always halves).
void SplButterflyStage(int16_t* data, int n, int l, int k, int mode, bool inverse, int shift) {
  const int16_t* sine = SplSine();
  const int step = l << 1;
  for (int m = 0; m < l; ++m) {
    // j indexes the 1024-entry table, where m * 2^k = 1024 m / (2l) gives the angle 2 pi m / (2l);
    // for example l = 4 gives k = 7, so m = 1 reads entry 128, an angle of pi / 4.
    const int j = m << k;
    const int32_t wr = sine[j + 256];
    // The forward twiddle is cos - i sin; the inverse keeps +sin.
    const int32_t wi = inverse ? sine[j] : -sine[j];
    for (int i = m; i < n; i += step) {
      const int p = i + l;
      const int32_t xr = data[2 * p];
      const int32_t xi = data[2 * p + 1];
      int32_t tr, ti, qr, qi;
      if (mode == 0) {
        tr = (wr * xr - wi * xi) >> 15;
        ti = (wr * xi + wi * xr) >> 15;
        qr = data[2 * i];
        qi = data[2 * i + 1];
        const int s = inverse ? shift : 1;
        data[2 * p] = static_cast<int16_t>((qr - tr) >> s);
        data[2 * p + 1] = static_cast<int16_t>((qi - ti) >> s);
        data[2 * i] = static_cast<int16_t>((qr + tr) >> s);
        data[2 * i + 1] = static_cast<int16_t>((qi + ti) >> s);
      } else {
        // Products in Q14 with rounding, the sums rounded back.
        tr = (wr * xr - wi * xi + 1) >> 1;
        ti = (wr * xi + wi * xr + 1) >> 1;
        // The untwiddled value is raised to Q14 by multiplication so it can be added to the Q14
        // products tr and ti.
        qr = static_cast<int32_t>(data[2 * i]) * (1 << 14);
        qi = static_cast<int32_t>(data[2 * i + 1]) * (1 << 14);
        const int s = inverse ? shift : 1;
        // Half of 2^(14 + s): 16384 for the forward s = 1, and 8192 << shift for the inverse,
        // which is 8192 when shift is 0.
        const int32_t rounding = inverse ? (8192 << shift) : 16384;
        data[2 * p] = static_cast<int16_t>((qr - tr + rounding) >> (14 + s));
        data[2 * p + 1] = static_cast<int16_t>((qi - ti + rounding) >> (14 + s));
        data[2 * i] = static_cast<int16_t>((qr + tr + rounding) >> (14 + s));
        data[2 * i + 1] = static_cast<int16_t>((qi + ti + rounding) >> (14 + s));
      }
    }
  }
}

}  // namespace

void VrtcSpl_ComplexBitReverse(int16_t* data, int stages) {
  const int n = 1 << stages;
  // Builds j as the bit reversal of i by adding one at the top bit and carrying downward; for n =
  // 8, j runs 4, 2, 6, 1, 5, 3, 7 for i = 1..7.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
  }
}

int VrtcSpl_ComplexFFT(int16_t* data, int stages, int mode) {
  // The check comes before any write, so a refused order leaves data untouched.
  if (stages < 0 || stages > kVrtcSplMaxFftOrder)
    return -1;
  const int n = 1 << stages;
  // Twiddle index step: 1024-point table, 9 - stage for butterflies of 2l.
  for (int l = 1, k = 9; l < n; l <<= 1, --k)
    SplButterflyStage(data, n, l, k, mode, /*inverse=*/false, 1);
  return 0;
}

int VrtcSpl_ComplexIFFT(int16_t* data, int stages, int mode) {
  if (stages < 0 || stages > kVrtcSplMaxFftOrder)
    return -1;
  const int n = 1 << stages;
  int scale = 0;
  for (int l = 1, k = 9; l < n; l <<= 1, --k) {
    // Shift only as far as the stage could overflow 16 bits.
    const int32_t peak = VrtcSpl_MaxAbsValueW16(data, static_cast<size_t>(2 * n));
    int shift = 0;
    if (peak > 13573)
      ++shift;
    if (peak > 27146)
      ++shift;
    scale += shift;
    SplButterflyStage(data, n, l, k, mode, /*inverse=*/true, shift);
  }
  return scale;
}

RealFFT* VrtcSpl_CreateRealFFT(int order) {
  if (order < 0 || order > kVrtcSplMaxFftOrder)
    return nullptr;
  RealFFT* fft = static_cast<RealFFT*>(malloc(sizeof(RealFFT)));
  if (fft == nullptr)
    return nullptr;
  fft->order = order;
  return fft;
}

void VrtcSpl_FreeRealFFT(RealFFT* fft) {
  free(fft);
}

int VrtcSpl_RealForwardFFT(const RealFFT* fft, const int16_t* real_in, int16_t* complex_out) {
  const int n = 1 << fft->order;
  // VrtcSpl_CreateRealFFT accepts only orders up to 10, which keeps 2n within these 2048 values.
  int16_t buffer[2 * kSplMaxFftSize];
  for (int i = 0; i < n; ++i) {
    buffer[2 * i] = real_in[i];
    buffer[2 * i + 1] = 0;
  }
  // A single point has one complex value but n + 2 = 3 outputs.
  if (n == 1)
    buffer[2] = 0;
  VrtcSpl_ComplexBitReverse(buffer, fft->order);
  const int result = VrtcSpl_ComplexFFT(buffer, fft->order, 1);
  // Bins 0..n/2 as (re, im); for real input the upper bins are conjugates of these and are not
  // returned.
  memcpy(complex_out, buffer, sizeof(int16_t) * (n + 2));
  return result;
}

int VrtcSpl_RealInverseFFT(const RealFFT* fft, const int16_t* complex_in, int16_t* real_out) {
  const int n = 1 << fft->order;
  int16_t buffer[2 * kSplMaxFftSize];
  memcpy(buffer, complex_in, sizeof(int16_t) * (n + 2));
  // Bins above n/2 by conjugate symmetry.
  for (int k = n / 2 + 1; k < n; ++k) {
    // Rebuilds bins n/2 + 1..n - 1 as X[k] = conj(X[n - k]); with n = 8, bin 5 takes bin 3 with
    // its imaginary part negated.
    buffer[2 * k] = complex_in[2 * (n - k)];
    buffer[2 * k + 1] = static_cast<int16_t>(-complex_in[2 * (n - k) + 1]);
  }
  VrtcSpl_ComplexBitReverse(buffer, fft->order);
  const int result = VrtcSpl_ComplexIFFT(buffer, fft->order, 1);
  // Only the real parts are returned; for a conjugate-symmetric spectrum the imaginary parts come
  // out near zero.
  for (int i = 0; i < n; ++i)
    real_out[i] = buffer[2 * i];
  return result;
}

NORVANE_SPL_NAMESPACE_END
