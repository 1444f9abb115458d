/*
 * Checks AutoCorr and LevDurb against values worked out by hand, against an independent linear
 * solve, and on silent input. The main test generates a third-order autoregressive signal from a
 * fixed-seed generator and runs orders below, equal to and above its true order. Levinson results
 * must match the direct solve's coefficients and residual energy to tight tolerances. For orders
 * of three or more, the fitted coefficients must also come close to the generating ones.
 */
#include "modules/audio_processing/isac/lpc_routines.h"

#include <math.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(IsacLpcRoutinesTest, AutoCorrHandValues) {
  const double x[3] = {1.0, 2.0, 3.0};
  // Pre-filled with -1, so lags 3 and 4 pass only if AutoCorr writes zeros there rather than
  // skipping them.
  double r[5] = {-1, -1, -1, -1, -1};
  AutoCorr(r, x, 3, 4);
  EXPECT_DOUBLE_EQ(r[0], 14.0);  // 1 + 4 + 9
  EXPECT_DOUBLE_EQ(r[1], 8.0);   // 1*2 + 2*3
  EXPECT_DOUBLE_EQ(r[2], 3.0);   // 1*3
  EXPECT_DOUBLE_EQ(r[3], 0.0);   // Lags past the end.
  EXPECT_DOUBLE_EQ(r[4], 0.0);
}

TEST(IsacLpcRoutinesTest, LevDurbFirstOrderHandValues) {
  const double r[2] = {2.0, 1.0};
  double a[2], k[1];
  EXPECT_DOUBLE_EQ(LevDurb(a, k, r, 1), 1.5);  // 2 - 1 * 0.5
  EXPECT_DOUBLE_EQ(a[0], 1.0);
  EXPECT_DOUBLE_EQ(a[1], -0.5);
  EXPECT_DOUBLE_EQ(k[0], -0.5);
}

// Solves the normal equations sum_j a_j r[|i-j|] = -r[i] (i = 1..p) by
// Gaussian elimination with partial pivoting.
std::vector<double> IsacLpcTestDirectSolve(const std::vector<double>& r, int order) {
  // Augmented matrix: the order-by-order Toeplitz block r[|i-j|] with the right-hand side -r[i+1]
  // in the last column.
  std::vector<std::vector<double>> m(order, std::vector<double>(order + 1));
  for (int i = 0; i < order; ++i) {
    for (int j = 0; j < order; ++j) {
      m[i][j] = r[std::abs(i - j)];
    }
    m[i][order] = -r[i + 1];
  }
  for (int c = 0; c < order; ++c) {
    int pivot = c;
    for (int i = c + 1; i < order; ++i) {
      if (std::abs(m[i][c]) > std::abs(m[pivot][c])) pivot = i;
    }
    std::swap(m[c], m[pivot]);
    for (int i = c + 1; i < order; ++i) {
      const double f = m[i][c] / m[c][c];
      for (int j = c; j <= order; ++j) m[i][j] -= f * m[c][j];
    }
  }
  std::vector<double> a(order + 1);
  a[0] = 1.0;
  // Back substitution; row i's unknown is a[i+1], because a[0] = 1 lies outside the system.
  for (int i = order - 1; i >= 0; --i) {
    double s = m[i][order];
    for (int j = i + 1; j < order; ++j) s -= m[i][j] * a[j + 1];
    a[i + 1] = s / m[i][i];
  }
  return a;
}

TEST(IsacLpcRoutinesTest, LevDurbMatchesDirectSolveAndRecoversAnArProcess) {
  // x[n] = 1.3 x[n-1] - 0.6 x[n-2] + 0.1 x[n-3] + noise.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(20000, 0.0);
  for (size_t n = 3; n < x.size(); ++n) {
    x[n] = 1.3 * x[n - 1] - 0.6 * x[n - 2] + 0.1 * x[n - 3] + noise(rng);
  }
  for (int order : {1, 2, 3, 6, 12}) {
    std::vector<double> r(order + 1), a(order + 1), k(order);
    AutoCorr(r.data(), x.data(), x.size(), order);
    const double err = LevDurb(a.data(), k.data(), r.data(), order);
    const std::vector<double> direct = IsacLpcTestDirectSolve(r, order);
    // Residual energy of the direct solution, r[0] + sum a_j r[j], to compare with LevDurb's
    // running error.
    double expected_err = r[0];
    for (int j = 1; j <= order; ++j) {
      EXPECT_NEAR(a[j], direct[j], 1e-9) << "order " << order << " a" << j;
      expected_err += direct[j] * r[j];
    }
    EXPECT_NEAR(err, expected_err, 1e-9 * r[0]);
    EXPECT_DOUBLE_EQ(a[order], k[order - 1]);  // Last coefficient = last reflection.
    // An autocorrelation of real data gives reflections inside the unit circle, so the prediction
    // filter stays stable.
    for (int j = 0; j < order; ++j) EXPECT_LT(std::abs(k[j]), 1.0);
    if (order >= 3) {
      EXPECT_NEAR(a[1], -1.3, 0.05);
      EXPECT_NEAR(a[2], 0.6, 0.05);
      EXPECT_NEAR(a[3], -0.1, 0.05);
      // Noise variance 1 per sample is what remains unpredicted.
      EXPECT_NEAR(err / x.size(), 1.0, 0.05);
    }
  }
}

TEST(IsacLpcRoutinesTest, LevDurbOnSilenceGivesNoPrediction) {
  // r[0] = 1e-11 falls below the 1e-10 silence threshold; the 9s show that a and k get
  // overwritten.
  const double r[4] = {1e-11, 1e-12, 0.0, 0.0};
  double a[4] = {9, 9, 9, 9}, k[3] = {9, 9, 9};
  EXPECT_EQ(LevDurb(a, k, r, 3), 0.0);
  EXPECT_EQ(a[0], 1.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i + 1], 0.0);
    EXPECT_EQ(k[i], 0.0);
  }
}

}  // namespace
}  // namespace vrtc
