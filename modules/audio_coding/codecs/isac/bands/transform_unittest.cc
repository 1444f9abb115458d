#include "modules/audio_coding/codecs/isac/bands/transform.h"

#include <cmath>
#include <memory>
#include <random>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

constexpr int kN = kIsacTransformSamples;

struct TransformFixture {
  IsacTransformTables tables;
  std::unique_ptr<FftState> fft = std::make_unique<FftState>();
  TransformFixture() {
    tables.Init();
    *fft = FftState{};
  }
};

TEST(IsacTransformTest, InverseRestoresBothHalfBandsWithinQ7Rounding) {
  TransformFixture f;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  // Up to 25 the tone's coefficients stay inside the int16 range.
  for (double amplitude : {0.5, 8.0, 25.0}) {
    double lower[kN], upper[kN];
    for (int k = 0; k < kN; ++k) {
      lower[k] = amplitude * (noise(rng) + std::sin(0.3 * k));
      upper[k] = amplitude * noise(rng);
    }
    int16_t re[kN], im[kN];
    IsacTimeToSpectrum(f.tables, lower, upper, re, im, f.fft.get());
    double re_d[kN], im_d[kN];
    for (int k = 0; k < kN; ++k) {
      re_d[k] = re[k] / 128.0;
      im_d[k] = im[k] / 128.0;
    }
    double lower_out[kN], upper_out[kN];
    IsacSpectrumToTime(f.tables, re_d, im_d, lower_out, upper_out,
                       f.fft.get());
    // Each coefficient is off by at most half a Q7 step; the transform keeps
    // power (up to the factor 2 below), so the time error stays of that size.
    for (int k = 0; k < kN; ++k) {
      EXPECT_NEAR(lower_out[k], lower[k], 0.03) << "amplitude " << amplitude;
      EXPECT_NEAR(upper_out[k], upper[k], 0.03) << "amplitude " << amplitude;
    }
  }
}

TEST(IsacTransformTest, CoefficientsCarryHalfTheSignalPower) {
  TransformFixture f;
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 50.0);
  double lower[kN], upper[kN];
  double time_power = 0.0;
  for (int k = 0; k < kN; ++k) {
    lower[k] = noise(rng);
    upper[k] = noise(rng);
    time_power += lower[k] * lower[k] + upper[k] * upper[k];
  }
  int16_t re[kN], im[kN];
  IsacTimeToSpectrum(f.tables, lower, upper, re, im, f.fft.get());
  double coefficient_power = 0.0;
  for (int k = 0; k < kN; ++k)
    coefficient_power += (re[k] * re[k] + im[k] * im[k]) / (128.0 * 128.0);
  EXPECT_NEAR(coefficient_power / time_power, 0.5, 0.001);
}

TEST(IsacTransformTest, LowerBandToneLandsInTheMatchingCoefficient) {
  // With a silent upper band the coefficients 120..239 are zero and a tone
  // of lower-band frequency f (cycles per sample) peaks near k = 240 f - 0.5.
  TransformFixture f;
  double lower[kN], upper[kN] = {};
  const int bin = 37;
  for (int k = 0; k < kN; ++k)
    lower[k] = 100.0 * std::cos(3.14159265358979 * (bin + 0.5) * k / kN);
  int16_t re[kN], im[kN];
  IsacTimeToSpectrum(f.tables, lower, upper, re, im, f.fft.get());
  int peak = 0;
  double peak_power = 0.0;
  for (int k = 0; k < kN; ++k) {
    const double power = static_cast<double>(re[k]) * re[k] + im[k] * im[k];
    if (k >= kN / 2) {
      EXPECT_LE(std::abs(re[k]), 1);
      EXPECT_LE(std::abs(im[k]), 1);
    }
    if (power > peak_power) {
      peak_power = power;
      peak = k;
    }
  }
  EXPECT_NEAR(peak, bin / 2, 1);
}

TEST(IsacTransformTest, SaturatesInsteadOfWrapping) {
  TransformFixture f;
  double lower[kN], upper[kN];
  for (int k = 0; k < kN; ++k) {
    lower[k] = 32767.0 * std::cos(0.01 * k);
    upper[k] = 0.0;
  }
  int16_t re[kN], im[kN];
  IsacTimeToSpectrum(f.tables, lower, upper, re, im, f.fft.get());
  // The DC coefficient of a loud low tone exceeds int16 in Q7.
  EXPECT_TRUE(re[0] == 32767 || re[0] == -32768 || im[0] == 32767 ||
              im[0] == -32768)
      << re[0] << " " << im[0];
}

}  // namespace
}  // namespace vrtc
