/*
 * Builds 128-sample frames from 64-sample blocks and converts them to and from spectra. Each
 * window is computed once, on first use, into a function-local static and returned by reference.
 * The padded transforms fill a frame from one or two halves and may window it. They then call Fft,
 * which transforms the frame in place and unpacks the result into a ComplexSpectrum. Ifft packs
 * the spectrum first, then runs the inverse transform. SqrtInPlace uses SSE2 for groups of four
 * when that is available.
 */
#include "modules/audio_processing/aec3/block_fft.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/audio_processing/utility/fft128.h"
#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

const std::array<float, kFftLengthBy2>& HanningWindow64() {
  // The static is initialised on the first call, and C++ makes that initialisation thread-safe. At
  // n = 0 the value is 0.5 * (1 - cos 0) = 0, and at n = 63 it is 0.5 * (1 - cos 2π) = 0, so both
  // ends of this window are zero.
  static const std::array<float, kFftLengthBy2> window = [] {
    std::array<float, kFftLengthBy2> w;
    for (size_t n = 0; n < w.size(); ++n)
      w[n] = static_cast<float>(0.5 * (1.0 - std::cos(2 * kPi * n / 63)));
    return w;
  }();
  return window;
}

const std::array<float, kFftLength>& SqrtHanningWindow128() {
  // At n = 0 the value is sin 0 = 0. At n = 64 it is sin(π/2) = 1, the peak. The last point, n =
  // 127, is sin(127π/128), which is small but not zero.
  static const std::array<float, kFftLength> window = [] {
    std::array<float, kFftLength> w;
    for (size_t n = 0; n < w.size(); ++n)
      w[n] = static_cast<float>(std::sin(kPi * n / 128));
    return w;
  }();
  return window;
}

void ComplexSpectrum::Spectrum(rtc::ArrayView<float> power_spectrum) const {
  // A size other than 65 stops the program rather than writing out of range.
  RTC_CHECK(power_spectrum.size() == kFftLengthBy2Plus1);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    power_spectrum[k] = re[k] * re[k] + im[k] * im[k];
}

void ComplexSpectrum::CopyToPackedArray(std::array<float, kFftLength>* packed) const {
  (*packed)[0] = re[0];
  (*packed)[1] = re[kFftLengthBy2];
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    (*packed)[2 * k] = re[k];
    (*packed)[2 * k + 1] = im[k];
  }
}

void ComplexSpectrum::CopyFromPackedArray(const std::array<float, kFftLength>& packed) {
  re[0] = packed[0];
  re[kFftLengthBy2] = packed[1];
  // The packed form has nowhere to store these two values, so they are set to zero.
  im[0] = 0.0f;
  im[kFftLengthBy2] = 0.0f;
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    re[k] = packed[2 * k];
    im[k] = packed[2 * k + 1];
  }
}

void BlockFft::Fft(std::array<float, kFftLength>* x, ComplexSpectrum* X) const {
  // The frame is overwritten by the packed spectrum, so the caller's buffer serves only as
  // scratch.
  Fft128Forward(x->data());
  X->CopyFromPackedArray(*x);
}

void BlockFft::Ifft(const ComplexSpectrum& X, std::array<float, kFftLength>* x) const {
  X.CopyToPackedArray(x);
  Fft128Inverse(x->data());
}

void BlockFft::ZeroPaddedFft(rtc::ArrayView<const float> x, Window window,
                             ComplexSpectrum* X) const {
  RTC_CHECK(x.size() == kFftLengthBy2);
  RTC_CHECK(window == Window::kRectangular || window == Window::kHanning);
  std::array<float, kFftLength> fft;
  // Only the first half is zeroed, because both branches below write the whole second half.
  std::fill(fft.begin(), fft.begin() + kFftLengthBy2, 0.0f);
  if (window == Window::kHanning) {
    const auto& w = HanningWindow64();
    // The window is applied only to the data half. The zero half stays zero.
    for (size_t i = 0; i < kFftLengthBy2; ++i)
      fft[kFftLengthBy2 + i] = x[i] * w[i];
  } else {
    std::copy(x.begin(), x.end(), fft.begin() + kFftLengthBy2);
  }
  Fft(&fft, X);
}

void BlockFft::PaddedFft(rtc::ArrayView<const float> x, rtc::ArrayView<const float> x_old,
                         Window window, ComplexSpectrum* X) const {
  RTC_CHECK(x.size() == kFftLengthBy2);
  RTC_CHECK(x_old.size() == kFftLengthBy2);
  RTC_CHECK(window == Window::kRectangular || window == Window::kSqrtHanning);
  std::array<float, kFftLength> fft;
  // The old block is multiplied by the window's rising half (points 0..63) and the new block by
  // its falling half (points 64..127).
  if (window == Window::kSqrtHanning) {
    const auto& w = SqrtHanningWindow128();
    for (size_t i = 0; i < kFftLengthBy2; ++i) {
      fft[i] = x_old[i] * w[i];
      fft[kFftLengthBy2 + i] = x[i] * w[kFftLengthBy2 + i];
    }
  } else {
    std::copy(x_old.begin(), x_old.end(), fft.begin());
    std::copy(x.begin(), x.end(), fft.begin() + kFftLengthBy2);
  }
  Fft(&fft, X);
}

void BlockFft::PaddedFft(rtc::ArrayView<const float> x, rtc::ArrayView<float> x_old,
                         ComplexSpectrum* X) const {
  // Passes the mutable history as a const view so it can reuse the windowed overload. The copy
  // runs after the transform, so this frame uses the previous block, and the next call's history
  // is this call's x.
  PaddedFft(x, rtc::ArrayView<const float>(x_old.data(), x_old.size()), Window::kSqrtHanning, X);
  std::copy(x.begin(), x.end(), x_old.begin());
}

void SqrtInPlace(rtc::ArrayView<float> x) {
  size_t i = 0;
#if defined(__SSE2__)
  // Writing the test as i + 4 <= size keeps it correct for sizes below four. For 65 values, 16
  // SSE2 steps cover 0..63 and the scalar loop handles index 64.
  for (; i + 4 <= x.size(); i += 4)
    _mm_storeu_ps(&x[i], _mm_sqrt_ps(_mm_loadu_ps(&x[i])));
#endif
  // Handles the remainder, or every element when SSE2 is not compiled in.
  for (; i < x.size(); ++i)
    x[i] = std::sqrt(x[i]);
}

}  // namespace vrtc
