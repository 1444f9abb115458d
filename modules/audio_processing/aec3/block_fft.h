// The echo canceller's spectra and transforms: 64-sample blocks, 128-point
// real transforms, 65-bin spectra (bin k is k * 125 Hz at 16 kHz).
//
//   vrtc::BlockFft fft;
//   vrtc::ComplexSpectrum X;
//   fft.PaddedFft(block, previous_block, vrtc::BlockFft::Window::kSqrtHanning, &X);
//   std::array<float, vrtc::kFftLengthBy2Plus1> power;
//   X.Spectrum(power);
//   std::array<float, vrtc::kFftLength> time;
//   fft.Inverse(X, &time);   // 64 * the signal: callers scale by 1/64
#ifndef MODULES_AUDIO_PROCESSING_AEC3_BLOCK_FFT_H_
#define MODULES_AUDIO_PROCESSING_AEC3_BLOCK_FFT_H_

#include <array>
#include <cstddef>

#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr size_t kBlockSize = 64;
constexpr size_t kFftLength = 128;
constexpr size_t kFftLengthBy2 = 64;
constexpr size_t kFftLengthBy2Plus1 = 65;

// Bins 0..64 of a 128-point real transform; im[k] keeps the transform's sign
// (the opposite of the usual DFT's imaginary part). im[0]
// and im[64] are carried but never used.
struct ComplexSpectrum {
  std::array<float, kFftLengthBy2Plus1> re;
  std::array<float, kFftLengthBy2Plus1> im;

  void Clear() {
    re.fill(0.0f);
    im.fill(0.0f);
  }
  // re^2 + im^2 per bin.
  void Spectrum(rtc::ArrayView<float> power_spectrum) const;
  // The transform's packed layout: re[0], re[64], then re[k], im[k] for k = 1..63.
  void CopyToPackedArray(std::array<float, kFftLength>* packed) const;
  // The reverse; im[0] and im[64] become 0.
  void CopyFromPackedArray(const std::array<float, kFftLength>& packed);
};

class BlockFft {
 public:
  enum class Window { kRectangular, kHanning, kSqrtHanning };

  BlockFft() = default;
  BlockFft(const BlockFft&) = delete;
  BlockFft& operator=(const BlockFft&) = delete;

  // In place on `x`, then unpacked.
  void Fft(std::array<float, kFftLength>* x, ComplexSpectrum* X) const;
  // Not normalised: the result is 64 times the signal.
  void Ifft(const ComplexSpectrum& X, std::array<float, kFftLength>* x) const;

  // 64 zeros followed by x (times the 64-point Hann window with kHanning).
  void ZeroPaddedFft(rtc::ArrayView<const float> x, Window window, ComplexSpectrum* X) const;
  // x_old followed by x; with kSqrtHanning x_old takes the first 64 window
  // points and x the last 64.
  void PaddedFft(rtc::ArrayView<const float> x, rtc::ArrayView<const float> x_old, Window window,
                 ComplexSpectrum* X) const;
  // PaddedFft with kSqrtHanning, then x_old = x.
  void PaddedFft(rtc::ArrayView<const float> x, rtc::ArrayView<float> x_old,
                 ComplexSpectrum* X) const;
};

// The windows: 64-point Hann, 0.5 (1 - cos(2 pi n / 63)), and the 128-point
// square-root Hann, sin(pi n / 128).
const std::array<float, kFftLengthBy2>& HanningWindow64();
const std::array<float, kFftLength>& SqrtHanningWindow128();

// Element-wise square root, four at a time.
void SqrtInPlace(rtc::ArrayView<float> x);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_BLOCK_FFT_H_
