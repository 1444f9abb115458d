/*
 * Checks Fftns against a direct long-double DFT over sizes chosen to hit each butterfly kernel, in
 * both directions and as a forward-then-inverse round trip. Further tests cover the element
 * stride, two dimensions with dims[0] fastest, and rejection of invalid arguments without changing
 * the data. Each test gives Fftns a heap-allocated, zeroed FftState and random inputs from a fixed
 * seed, so every run sees the same data.
 */
#include "modules/audio_processing/isac/fft.h"

#include <math.h>

#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Plain O(n^2) DFT in long double as the reference.
void IsacFftTestDft(const std::vector<double>& in_re, const std::vector<double>& in_im, int sign,
                    std::vector<double>* out_re, std::vector<double>* out_im) {
  const size_t n = in_re.size();
  out_re->assign(n, 0.0);
  out_im->assign(n, 0.0);
  const long double kTwoPi = 6.283185307179586476925286766559L;
  for (size_t k = 0; k < n; ++k) {
    long double sum_re = 0.0L;
    long double sum_im = 0.0L;
    for (size_t j = 0; j < n; ++j) {
      // Reducing j*k mod n keeps the angle within one turn, which avoids large arguments to cosl
      // and sinl.
      const long double angle = sign * kTwoPi * static_cast<long double>((j * k) % n) / n;
      const long double c = cosl(angle);
      const long double s = sinl(angle);
      sum_re += in_re[j] * c - in_im[j] * s;
      sum_im += in_re[j] * s + in_im[j] * c;
    }
    (*out_re)[k] = static_cast<double>(sum_re);
    (*out_im)[k] = static_cast<double>(sum_im);
  }
}

// Fills n complex points with uniform values in [-1, 1).
void IsacFftTestRandom(size_t n, unsigned seed, std::vector<double>* re, std::vector<double>* im) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  re->resize(n);
  im->resize(n);
  for (size_t i = 0; i < n; ++i) {
    (*re)[i] = dist(rng);
    (*im)[i] = dist(rng);
  }
}

// Largest absolute difference over real and imaginary parts taken separately; all four vectors
// must be at least as long as a_re.
double IsacFftTestMaxError(const std::vector<double>& a_re, const std::vector<double>& a_im,
                           const std::vector<double>& b_re, const std::vector<double>& b_im) {
  double max_error = 0.0;
  for (size_t i = 0; i < a_re.size(); ++i) {
    max_error = std::max(max_error, std::abs(a_re[i] - b_re[i]));
    max_error = std::max(max_error, std::abs(a_im[i] - b_im[i]));
  }
  return max_error;
}

// Sizes covering every kernel: radix 4 and 2 (powers of two), 3, 5, the
// general odd factor (7, 11, 13, primes), and mixtures such as 240.
class IsacFftSizeTest : public ::testing::TestWithParam<int> {};

TEST_P(IsacFftSizeTest, MatchesPlainDftBothDirectionsAndRoundTrips) {
  const int n = GetParam();
  // FftState is about 48 KiB, hence the heap; `*state = {}` leaves every array and twiddle_points
  // zero.
  auto state = std::make_unique<FftState>();
  *state = {};
  std::vector<double> in_re, in_im;
  // Seed 17 + n gives each size its own fixed input.
  IsacFftTestRandom(n, 17u + n, &in_re, &in_im);
  // Grows with size: about 1.0e-9 for n = 1024 and 2.4e-10 for n = 240.
  const double tolerance = 1e-12 * n + 1e-13;

  for (int sign : {-1, 1}) {
    std::vector<double> re = in_re, im = in_im, ref_re, ref_im;
    ASSERT_EQ(0, Fftns(1, &n, re.data(), im.data(), sign, 1.0, state.get()));
    IsacFftTestDft(in_re, in_im, sign, &ref_re, &ref_im);
    EXPECT_LT(IsacFftTestMaxError(re, im, ref_re, ref_im), tolerance) << "n " << n << " sign " << sign;
  }

  // Forward then inverse divided by n (given as n or as "negative").
  for (double scaling : {static_cast<double>(n), -1.0}) {
    std::vector<double> re = in_re, im = in_im;
    // The forward pass uses scaling 0.0 and stays unscaled, so the inverse must divide by n.
    // Scaling n does this directly, and -1.0 does it through the total point count, which is n in
    // one dimension.
    ASSERT_EQ(0, Fftns(1, &n, re.data(), im.data(), -1, 0.0, state.get()));
    ASSERT_EQ(0, Fftns(1, &n, re.data(), im.data(), 1, scaling, state.get()));
    EXPECT_LT(IsacFftTestMaxError(re, im, in_re, in_im), tolerance) << "n " << n;
  }
}

// 1 exercises the size-1 skip, 997 is prime and runs the general odd kernel at full length, and
// 1024 is the largest size accepted.
INSTANTIATE_TEST_SUITE_P(Sizes, IsacFftSizeTest,
                         ::testing::Values(1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 25, 27, 30, 32, 49, 60,
                                           77, 120, 121, 143, 240, 256, 480, 997, 1000, 1024));

TEST(IsacFftTest, StrideLeavesInterleavedElementsAlone) {
  const int n = 240;
  auto state = std::make_unique<FftState>();
  *state = {};
  std::vector<double> in_re, in_im;
  IsacFftTestRandom(2 * n, 5, &in_re, &in_im);
  std::vector<double> re = in_re, im = in_im;
  // isign -2 means forward with element stride 2, so only the even-indexed entries form the line;
  // this is why 2*n points are drawn.
  ASSERT_EQ(0, Fftns(1, &n, re.data(), im.data(), -2, 1.0, state.get()));

  std::vector<double> even_re(n), even_im(n), ref_re, ref_im;
  for (int i = 0; i < n; ++i) {
    even_re[i] = in_re[2 * i];
    even_im[i] = in_im[2 * i];
  }
  IsacFftTestDft(even_re, even_im, -1, &ref_re, &ref_im);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(re[2 * i], ref_re[i], 1e-10);
    EXPECT_NEAR(im[2 * i], ref_im[i], 1e-10);
    // Odd entries must match exactly, since with stride 2 and scaling 1.0 Fftns writes only even
    // indices.
    EXPECT_EQ(re[2 * i + 1], in_re[2 * i + 1]);
    EXPECT_EQ(im[2 * i + 1], in_im[2 * i + 1]);
  }
}

TEST(IsacFftTest, TwoDimensionsTransformEachAxisWithFirstDimensionFastest) {
  const int dims[2] = {6, 5};  // 6 columns vary fastest, 5 rows.
  auto state = std::make_unique<FftState>();
  *state = {};
  std::vector<double> in_re, in_im;
  IsacFftTestRandom(30, 9, &in_re, &in_im);
  std::vector<double> re = in_re, im = in_im;
  // Scaling 2.0 divides by 2 rather than by the 30 points, which the reference mirrors with sum /
  // 2.
  ASSERT_EQ(0, Fftns(2, dims, re.data(), im.data(), -1, 2.0, state.get()));

  // Reference: direct 2-D DFT, divided by the scaling 2.
  const long double kTwoPi = 6.283185307179586476925286766559L;
  for (int k1 = 0; k1 < 5; ++k1) {
    for (int k0 = 0; k0 < 6; ++k0) {
      long double sum_re = 0.0L, sum_im = 0.0L;
      for (int j1 = 0; j1 < 5; ++j1) {
        for (int j0 = 0; j0 < 6; ++j0) {
          const long double angle = -kTwoPi * (static_cast<long double>(j0 * k0) / 6 +
                                               static_cast<long double>(j1 * k1) / 5);
          // Point (j0, j1) sits at j1*6 + j0, because dims[0] varies fastest.
          const double x_re = in_re[j1 * 6 + j0];
          const double x_im = in_im[j1 * 6 + j0];
          sum_re += x_re * cosl(angle) - x_im * sinl(angle);
          sum_im += x_re * sinl(angle) + x_im * cosl(angle);
        }
      }
      EXPECT_NEAR(re[k1 * 6 + k0], static_cast<double>(sum_re / 2), 1e-12);
      EXPECT_NEAR(im[k1 * 6 + k0], static_cast<double>(sum_im / 2), 1e-12);
    }
  }
}

TEST(IsacFftTest, InvalidDimensionsFailAndLeaveDataAlone) {
  auto state = std::make_unique<FftState>();
  *state = {};
  std::vector<double> re(64, 1.0), im(64, 2.0);
  const int zero[1] = {0};
  // Only the second size is bad, so the rejection must come from the size loop before any
  // dimension is transformed.
  const int negative[2] = {8, -8};
  const int too_long[1] = {kFftMaxDimensionPoints + 1};
  const int fine[1] = {64};
  EXPECT_EQ(-1, Fftns(1, zero, re.data(), im.data(), -1, 1.0, state.get()));
  EXPECT_EQ(-1, Fftns(2, negative, re.data(), im.data(), -1, 1.0, state.get()));
  EXPECT_EQ(-1, Fftns(1, too_long, re.data(), im.data(), -1, 1.0, state.get()));
  // ndim 0 fails even with a valid dims array, and isign 0 fails because it gives neither a
  // direction nor a stride.
  EXPECT_EQ(-1, Fftns(0, fine, re.data(), im.data(), -1, 1.0, state.get()));
  EXPECT_EQ(-1, Fftns(1, fine, re.data(), im.data(), 0, 1.0, state.get()));
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(re[i], 1.0);
    EXPECT_EQ(im[i], 2.0);
  }
}

}  // namespace
}  // namespace vrtc
