/*
 * Checks each transform against a direct construction. A windowed or padded transform must equal,
 * bit for bit, Fft applied to a frame built by hand, because both paths run the same float
 * operations. A forward and inverse pair must round-trip after scaling by 1/64. The square root of
 * the power spectrum must recover each bin's magnitude.
 */
#include "modules/audio_processing/aec3/block_fft.h"

#include <array>
#include <cmath>
#include <random>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

std::array<float, kBlockSize> RandomBlock(unsigned seed) {
  std::mt19937 rng(seed);
  // A fixed seed makes every block repeatable from run to run.
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  std::array<float, kBlockSize> x;
  for (float& v : x)
    v = dist(rng);
  return x;
}

TEST(BlockFftTest, ZeroPaddedHanningOfOnesIsTheTransformOfTheWindow) {
  BlockFft fft;
  std::array<float, kBlockSize> ones;
  ones.fill(1.0f);
  ComplexSpectrum X;
  fft.ZeroPaddedFft(ones, BlockFft::Window::kHanning, &X);
  std::array<float, kFftLength> padded{};
  // Puts the window in the second half, where ZeroPaddedFft puts windowed data, so a block of ones
  // must give the window's own transform.
  for (size_t i = 0; i < kBlockSize; ++i)
    padded[kBlockSize + i] = HanningWindow64()[i];
  ComplexSpectrum expected;
  fft.Fft(&padded, &expected);
  // Exact equality holds because both spectra come from identical arithmetic.
  EXPECT_EQ(X.re, expected.re);
  EXPECT_EQ(X.im, expected.im);
  EXPECT_EQ(HanningWindow64()[0], 0.0f);
  EXPECT_NEAR(HanningWindow64()[63], 0.0f, 1e-7f);
}

TEST(BlockFftTest, ForwardInverseTimesOneOver64RoundTrips) {
  BlockFft fft;
  const auto a = RandomBlock(1);
  const auto b = RandomBlock(2);
  std::array<float, kFftLength> x;
  std::copy(a.begin(), a.end(), x.begin());
  std::copy(b.begin(), b.end(), x.begin() + kBlockSize);
  const std::array<float, kFftLength> original = x;
  ComplexSpectrum X;
  fft.Fft(&x, &X);
  // Unpacking sets both edge imaginary parts to exactly zero.
  EXPECT_EQ(X.im[0], 0.0f);
  EXPECT_EQ(X.im[kFftLengthBy2], 0.0f);
  std::array<float, kFftLength> y;
  fft.Ifft(X, &y);
  for (size_t i = 0; i < kFftLength; ++i)
    EXPECT_NEAR(y[i] * 0.015625f, original[i], 1e-2f) << i;
}

TEST(BlockFftTest, PaddedFftWindowsAndKeepsHistory) {
  BlockFft fft;
  const auto x = RandomBlock(3);
  std::array<float, kBlockSize> x_old = RandomBlock(4);
  const auto old_copy = x_old;
  ComplexSpectrum with_history;
  fft.PaddedFft(x, rtc::ArrayView<float>(x_old), &with_history);
  // The overload with mutable history must leave the new block in x_old.
  EXPECT_EQ(x_old, x);

  std::array<float, kFftLength> windowed;
  for (size_t i = 0; i < kBlockSize; ++i) {
    windowed[i] = old_copy[i] * SqrtHanningWindow128()[i];
    windowed[kBlockSize + i] = x[i] * SqrtHanningWindow128()[kBlockSize + i];
  }
  ComplexSpectrum expected;
  fft.Fft(&windowed, &expected);
  EXPECT_EQ(with_history.re, expected.re);
  EXPECT_EQ(with_history.im, expected.im);
  // The window's point 64 is sin(π/2), so it must be exactly 1.
  EXPECT_EQ(SqrtHanningWindow128()[64], 1.0f);
}

TEST(BlockFftTest, PowerSpectrumAndSquareRoot) {
  ComplexSpectrum X;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    // The power is 9k² + 16k² = 25k², so the root is 5k. For k = 2 that is 36 + 64 = 100, whose
    // root is 10. With 65 bins, the SSE2 path covers 64 of them and the scalar tail covers one.
    X.re[k] = 3.0f * k;
    X.im[k] = 4.0f * k;
  }
  std::array<float, kFftLengthBy2Plus1> power;
  X.Spectrum(rtc::ArrayView<float>(power));
  SqrtInPlace(rtc::ArrayView<float>(power));
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    EXPECT_FLOAT_EQ(power[k], 5.0f * k);
}

}  // namespace
}  // namespace vrtc
