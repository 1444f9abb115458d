/*
 * Checks IsacPolyToLar and IsacLarToPoly against a hand-worked second-order filter, against an
 * independent step-up recursion on random stable filters of orders 1 to 12, and on an unstable
 * filter whose reflection coefficients must be clipped.
 */
#include "modules/audio_coding/codecs/isac/parameters/lpc_conversions.h"

#include <cmath>
#include <random>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Direct form from reflection coefficients by the step-up recursion, written
// out independently of the code under test.
std::vector<double> PolyFromReflection(const std::vector<double>& k) {
  std::vector<double> a = {1.0};
  for (size_t m = 1; m <= k.size(); ++m) {
    std::vector<double> next(m + 1);
    next[0] = 1.0;
    // Each step adds k times the reversed previous polynomial; next[m] = k is the new reflection
    // coefficient.
    for (size_t i = 1; i < m; ++i) next[i] = a[i] + k[m - 1] * a[m - i];
    next[m] = k[m - 1];
    a = next;
  }
  return a;
}

TEST(IsacLpcConversionsTest, KnownSecondOrderFilter) {
  // A(z) = 1 - 0.9 z^-1 + 0.2 z^-2: k2 = 0.2, k1 = -0.9 / (1 + 0.2).
  const double a[3] = {1.0, -0.9, 0.2};
  double lar[2];
  IsacPolyToLar(a, 2, lar);
  // k1 = -0.9 / 1.2 = -0.75, so the ratio is log(0.25 / 1.75).
  EXPECT_NEAR(lar[0], std::log((1 - 0.75) / (1 + 0.75)), 1e-12);
  EXPECT_NEAR(lar[1], std::log(1.2 / 0.8), 1e-12);
}

TEST(IsacLpcConversionsTest, PolyToLarToPolyIsIdentityOnStableFilters) {
  std::mt19937 rng(7);
  // Staying within ±0.98 keeps clear of the 0.9999 clip, so the ratios are exactly log((1 + k) /
  // (1 - k)).
  std::uniform_real_distribution<double> reflection(-0.98, 0.98);
  for (int order : {1, 4, 6, 12}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<double> k(order);
      for (double& v : k) v = reflection(rng);
      const std::vector<double> a = PolyFromReflection(k);
      double lar[12];
      IsacPolyToLar(a.data(), order, lar);
      for (int i = 0; i < order; ++i) {
        EXPECT_NEAR(lar[i], std::log((1 + k[i]) / (1 - k[i])), 1e-8)
            << "order " << order << " coefficient " << i;
      }
      double back[13];
      IsacLarToPoly(lar, order, back);
      EXPECT_EQ(back[0], 1.0);
      for (int i = 1; i <= order; ++i) EXPECT_NEAR(back[i], a[i], 1e-9);
    }
  }
}

TEST(IsacLpcConversionsTest, UnstableFilterGivesFiniteRatiosAndStableResult) {
  // All four roots lie at z = 1, and the first reflection coefficient, a[4] = 1, already needs
  // clipping.
  const double unstable[5] = {1.0, -4.0, 6.0, -4.0, 1.0};  // (1 - z^-1)^4
  double lar[4];
  IsacPolyToLar(unstable, 4, lar);
  for (double v : lar) EXPECT_TRUE(std::isfinite(v));
  double back[5];
  IsacLarToPoly(lar, 4, back);
  double again[4];
  IsacPolyToLar(back, 4, again);
  // Clipped reflection coefficients sit near 1, where the conversion
  // loses digits.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(again[i], lar[i], 1e-3);
}

}  // namespace
}  // namespace vrtc
