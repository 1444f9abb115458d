// The SDK's four-lane FFT built into the engine's namespace: the transforms
// of the neural voice detector's spectral features (480) and pitch search
// (512).
#include "modules/audio_processing/utility/fft_engine.h"

#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

TEST(OveloFftEngineTest, SetupNeedsSmallFactors) {
  EXPECT_TRUE(NewFftSetup(480, FftType::kReal));
  EXPECT_TRUE(NewFftSetup(512, FftType::kReal));
  // 496 / 4 = 124 = 4 * 31.
  EXPECT_FALSE(NewFftSetup(496, FftType::kReal));
}

TEST(OveloFftEngineTest, ImpulseRoundTripScalesBySize) {
  for (FftEngine::Lanes lanes : {FftEngine::Lanes::kSimd, FftEngine::Lanes::kPlain}) {
    FftEngine fft(512, FftType::kReal, lanes);
    auto signal = fft.CreateBuffer();
    auto spectrum = fft.CreateBuffer();
    std::fill(signal->data(), signal->data() + 512, 0.0f);
    signal->data()[37] = 1.0f;
    fft.ForwardTransform(*signal, spectrum.get(), /*ordered=*/true);
    fft.BackwardTransform(*spectrum, signal.get(), /*ordered=*/true);
    for (size_t i = 0; i < 512; ++i) ASSERT_NEAR(signal->data()[i], i == 37 ? 512.0f : 0.0f, 1e-3f) << i;
  }
}

TEST(OveloFftEngineTest, ConstantHasOnlyDc) {
  FftEngine fft(480, FftType::kReal);
  auto signal = fft.CreateBuffer();
  auto spectrum = fft.CreateBuffer();
  std::fill(signal->data(), signal->data() + 480, 0.25f);
  fft.ForwardTransform(*signal, spectrum.get(), /*ordered=*/true);
  EXPECT_NEAR(spectrum->data()[0], 480 * 0.25f, 1e-3f);
  for (size_t i = 1; i < 480; ++i) ASSERT_NEAR(spectrum->data()[i], 0.0f, 1e-4f) << i;
}

// Pitch search: the spectra of two zero-padded sequences, multiplied and
// transformed back, give their correlation at every lag.
TEST(OveloFftEngineTest, ConvolutionGivesTheCorrelation) {
  constexpr size_t kN = 512;
  constexpr size_t kLength = 200;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> a(kLength), b(kLength);
  for (float& v : a) v = value(random);
  for (float& v : b) v = value(random);

  FftEngine fft(kN, FftType::kReal);
  auto x = fft.CreateBuffer();
  auto y = fft.CreateBuffer();
  auto product = fft.CreateBuffer();
  std::fill(x->data(), x->data() + kN, 0.0f);
  std::fill(y->data(), y->data() + kN, 0.0f);
  std::fill(product->data(), product->data() + kN, 0.0f);
  // x holds a; y holds b reversed in time, so the convolution is the
  // correlation.
  std::copy(a.begin(), a.end(), x->data());
  for (size_t i = 0; i < kLength; ++i) y->data()[i] = b[kLength - 1 - i];
  fft.ForwardTransform(*x, x.get(), /*ordered=*/false);
  fft.ForwardTransform(*y, y.get(), /*ordered=*/false);
  fft.FrequencyDomainConvolve(*x, *y, product.get(), 1.0f / kN);
  fft.BackwardTransform(*product, product.get(), /*ordered=*/false);
  for (size_t lag = 0; lag < kLength; ++lag) {
    // product[kLength - 1 + lag] = sum_i a[i + lag] * b[i].
    double direct = 0;
    for (size_t i = 0; i + lag < kLength; ++i) direct += a[i + lag] * b[i];
    ASSERT_NEAR(product->data()[kLength - 1 + lag], direct, 1e-4) << lag;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
