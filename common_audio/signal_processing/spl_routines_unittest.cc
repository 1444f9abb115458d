// Vector routines, the four-lane kernels against their plain forms, filters,
// the Levinson recursion, random numbers and windows.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common_audio/signal_processing/internal/vector_kernels.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace {

namespace spl = vrtc_spl_internal;

// Draws n values uniformly over the whole int16 range, -32768 included, from a Mersenne Twister
// seeded with `seed`. Each seed therefore gives the same vector on every run.
std::vector<int16_t> RandomW16(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  std::vector<int16_t> v(n);
  for (auto& x : v)
    x = static_cast<int16_t>(dist(rng));
  return v;
}

// Checks the boundary contracts of the max routines. The magnitude of -32768 or INT32_MIN
// saturates to the positive maximum. An empty input gives 0 from the magnitude routines and the
// type's minimum from the max-value routines. On ties, the index routines report the first
// occurrence.
TEST(VrtcSplExtremesTest, EdgeValues) {
  const int16_t most_negative[] = {-32768};
  EXPECT_EQ(32767, VrtcSpl_MaxAbsValueW16(most_negative, 1));
  const int32_t most_negative32[] = {INT32_MIN, 5};
  EXPECT_EQ(INT32_MAX, VrtcSpl_MaxAbsValueW32(most_negative32, 2));
  EXPECT_EQ(0, VrtcSpl_MaxAbsValueW16(most_negative, 0));
  EXPECT_EQ(-32768, VrtcSpl_MaxValueW16(most_negative, 0));
  EXPECT_EQ(INT32_MIN, VrtcSpl_MaxValueW32(most_negative32, 0));
  const int16_t ties[] = {3, 9, -2, 9};
  EXPECT_EQ(1u, VrtcSpl_MaxIndexW16(ties, 4));
  EXPECT_EQ(0u, VrtcSpl_MaxIndexW16(ties, 0));
  const int32_t ties32[] = {-7, -1, -1};
  EXPECT_EQ(1u, VrtcSpl_MaxIndexW32(ties32, 3));
}

// The SSE2 forms against the plain definitions, over lengths that exercise
// the vector loops and the scalar tails, and over full-scale values.
TEST(VrtcSplKernelsTest, VectorFormsEqualPlainForms) {
  // The lengths sit below, at and above multiples of 8 and 4, so the vector loops run zero, one or
  // many times and the scalar tails see 0 to 7 leftovers. For example, 481 = 60 * 8 + 1.
  for (size_t n : {1u, 3u, 7u, 8u, 9u, 16u, 31u, 160u, 481u}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      std::vector<int16_t> a = RandomW16(n, seed);
      // `b` is 64 longer because the cross-correlation below reads seq2 up to index (8 - 1) * 1 +
      // n - 1, which is n + 6.
      std::vector<int16_t> b = RandomW16(n + 64, seed + 100);
      // Each product is then 32768 * 32768 = 2^30, so a few of them already pass INT32_MAX. The
      // 64-bit sums and the final saturation must agree in both forms.
      if (seed == 4) {
        for (auto& x : a)
          x = -32768;  // every product at its extreme
        for (auto& x : b)
          x = -32768;
      }
      EXPECT_EQ(spl::MaxAbsValueW16Plain(a.data(), n), spl::MaxAbsValueW16Sse2(a.data(), n));
      EXPECT_EQ(spl::MaxValueW16Plain(a.data(), n), spl::MaxValueW16Sse2(a.data(), n));
      std::vector<int32_t> wide(n);
      for (size_t i = 0; i < n; ++i)
        wide[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) * 65536u +
                                       static_cast<uint32_t>(b[i]));
      // The magnitude of INT32_MIN is 2^31, which both forms must clamp to INT32_MAX. Its position
      // depends on n, so it lands in a vector block for some lengths and in the scalar tail for
      // others.
      if (seed == 3)
        wide[n / 2] = INT32_MIN;
      EXPECT_EQ(spl::MaxAbsValueW32Plain(wide.data(), n), spl::MaxAbsValueW32Sse2(wide.data(), n));
      EXPECT_EQ(spl::MaxValueW32Plain(wide.data(), n), spl::MaxValueW32Sse2(wide.data(), n));
      // A nonzero shift is applied to each product before summing, so the vector form must shift
      // every lane, not the total.
      for (int shift : {0, 1, 5}) {
        EXPECT_EQ(spl::DotProductWithScalePlain(a.data(), b.data(), n, shift),
                  spl::DotProductWithScaleSse2(a.data(), b.data(), n, shift));
      }
      // Eight lags with step 1, and each lag's 64-bit sum shifted right by 3.
      int32_t plain[8], vector[8];
      spl::CrossCorrelationPlain(plain, a.data(), b.data(), n, 8, 3, 1);
      spl::CrossCorrelationSse2(vector, a.data(), b.data(), n, 8, 3, 1);
      EXPECT_EQ(std::vector<int32_t>(plain, plain + 8), std::vector<int32_t>(vector, vector + 8));
    }
  }
}

// The scale is applied per product, and the total saturates. Eight products of 2^30 sum to 2^33,
// which is clamped to INT32_MAX.
TEST(VrtcSplKernelsTest, DotProductShiftsEachProductAndSaturates) {
  const int16_t a[] = {3, 3};
  const int16_t b[] = {1, 1};
  // Each product 3 >> 1 = 1, not (3 + 3) >> 1 = 3.
  EXPECT_EQ(2, VrtcSpl_DotProductWithScale(a, b, 2, 1));
  std::vector<int16_t> full(8, -32768);
  EXPECT_EQ(INT32_MAX, VrtcSpl_DotProductWithScale(full.data(), full.data(), 8, 0));
}

TEST(VrtcSplDownsampleFastTest, MatchesTheDefinitionAndRefusesBadLengths) {
  const std::vector<int16_t> in = RandomW16(200, 7);
  const int16_t coefficients[] = {-300, 1200, 2048, 1200, -300, 77, 4095};
  for (int factor : {1, 2, 3, 4}) {
    const size_t delay = 6;
    // This is the largest output count whose last newest tap, delay + factor * (out_length - 1),
    // stays below 200. For factor 2: (200 - 6 - 1) / 2 + 1 = 97, and the last tap is 6 + 2 * 96 =
    // 198.
    const size_t out_length = (in.size() - delay - 1) / factor + 1;
    std::vector<int16_t> out(out_length), plain(out_length);
    ASSERT_EQ(0, VrtcSpl_DownsampleFast(in.data(), in.size(), out.data(), out_length, coefficients,
                                        7, factor, delay));
    spl::DownsampleFastPlain(in.data(), plain.data(), out_length, coefficients, 7, factor, delay);
    EXPECT_EQ(plain, out);
    // Output 0 by hand.
    int64_t sum = 2048;
    for (int j = 0; j < 7; ++j)
      sum += coefficients[j] * in[delay - j];
    // 2048 is half of 2^12, so adding it before the 12-bit shift rounds the Q12 sum to nearest
    // before clamping to int16.
    EXPECT_EQ(std::max<int64_t>(-32768, std::min<int64_t>(32767, sum >> 12)), out[0]);
  }
  int16_t out[4] = {1, 2, 3, 4};
  // A zero output count and a zero coefficient count are each refused with -1.
  EXPECT_EQ(-1, VrtcSpl_DownsampleFast(in.data(), 200, out, 0, coefficients, 7, 2, 6));
  EXPECT_EQ(-1, VrtcSpl_DownsampleFast(in.data(), 200, out, 4, coefficients, 0, 2, 6));
  // The last output would need input index 6 + 2 * 3 = 12.
  EXPECT_EQ(-1, VrtcSpl_DownsampleFast(in.data(), 12, out, 4, coefficients, 7, 2, 6));
  // 13 is the smallest accepted input length here: 6 + 2 * (4 - 1) + 1.
  EXPECT_EQ(0, VrtcSpl_DownsampleFast(in.data(), 13, out, 4, coefficients, 7, 2, 6));
}

// The expectations trace as follows. 1000 * 3 >> 1 = 1500, while 32767 * 3 >> 1 saturates. (1000 +
// 3) >> 1 = 501 and (-2000 + 4) >> 1 = -998. (3 * 100 + 7) >> 2 = 76. -70000 >> 1 = -35000 clamps
// to -32768. A shift of -2 turns 3 into 12.
TEST(VrtcSplVectorTest, ElementWiseRoutines) {
  const int16_t x[] = {1000, -2000, 32767, -32768};
  const int16_t y[] = {3, 4, -5, 6};
  int16_t out[4];
  VrtcSpl_ScaleVectorWithSat(x, out, 3, 4, 1);
  EXPECT_EQ(1500, out[0]);
  EXPECT_EQ(32767, out[2]);
  EXPECT_EQ(-32768, out[3]);
  VrtcSpl_AddVectorsAndShift(out, x, y, 2, 1);
  EXPECT_EQ(501, out[0]);
  EXPECT_EQ(-998, out[1]);
  VrtcSpl_AffineTransformVector(out, y, 100, 7, 2, 2);
  EXPECT_EQ((300 + 7) >> 2, out[0]);
  int32_t wide[] = {-70000, 70000};
  VrtcSpl_VectorBitShiftW32ToW16(out, 2, wide, 1);
  EXPECT_EQ(-32768, out[0]);
  EXPECT_EQ(32767, out[1]);
  VrtcSpl_VectorBitShiftW16(out, 2, y, -2);
  EXPECT_EQ(12, out[0]);
  int16_t reversed[4];
  // The destination pointer is the last slot, so the copy runs backwards: x[0] lands in
  // reversed[3] and x[3] in reversed[0].
  VrtcSpl_MemCpyReversedOrder(&reversed[3], x, 4);
  EXPECT_EQ(x[0], reversed[3]);
  EXPECT_EQ(x[3], reversed[0]);
  // The last 2 of the 4 values are copied, so out[0] receives x[2].
  VrtcSpl_CopyFromEndW16(x, 4, 2, out);
  EXPECT_EQ(32767, out[0]);
}

// A negative shift, a null input and a zero length are each refused with -1. The test also checks
// that `out` keeps its -1 sentinels after these refusals.
TEST(VrtcSplVectorTest, ScaleAndAddWithRoundRefusesAndWritesNothing) {
  const int16_t a[] = {100, 200};
  const int16_t b[] = {300, 400};
  int16_t out[2] = {-1, -1};
  EXPECT_EQ(-1, VrtcSpl_ScaleAndAddVectorsWithRound(a, 1, b, 1, -1, out, 2));
  EXPECT_EQ(-1, VrtcSpl_ScaleAndAddVectorsWithRound(nullptr, 1, b, 1, 1, out, 2));
  EXPECT_EQ(-1, VrtcSpl_ScaleAndAddVectorsWithRound(a, 1, b, 1, 1, out, 0));
  EXPECT_EQ(-1, out[0]);
  EXPECT_EQ(-1, out[1]);
  // With scales 3 and 5 and shift 2, the result is (100 * 3 + 300 * 5 + 2) >> 2 = 450.
  EXPECT_EQ(0, VrtcSpl_ScaleAndAddVectorsWithRound(a, 3, b, 5, 2, out, 2));
  EXPECT_EQ((300 + 1500 + 2) >> 2, out[0]);
}

TEST(VrtcSplEnergyTest, ScalingKeepsSumsWithin32Bits) {
  const int16_t silence[8] = {0};
  EXPECT_EQ(0, VrtcSpl_GetScalingSquare(silence, 8, 8));
  std::vector<int16_t> loud(480, 32767);
  int scale = -1;
  // 480 * 32767^2 is about 5.15e11, well above INT32_MAX, so the returned energy must come with a
  // positive scale. energy * 2^scale must then match the true sum to within 2^scale per sample.
  const int32_t energy = VrtcSpl_Energy(loud.data(), loud.size(), &scale);
  EXPECT_GT(scale, 0);
  EXPECT_GT(energy, 0);
  EXPECT_NEAR(480.0 * 32767.0 * 32767.0, std::ldexp(static_cast<double>(energy), scale),
              480.0 * std::ldexp(1.0, scale));
  // -32768 never counts as the largest magnitude.
  const int16_t only_min[] = {-32768, 1};
  EXPECT_EQ(0, VrtcSpl_GetScalingSquare(only_min, 2, 1));

  int32_t r[3];
  // Lags 0 to 2 give three values. For a constant signal, lag 2 sums 478 equal products against
  // 480 for lag 0, so r[0] >= r[2].
  EXPECT_EQ(3u, VrtcSpl_AutoCorrelation(loud.data(), 480, 2, r, &scale));
  EXPECT_GT(r[0], 0);
  EXPECT_GE(r[0], r[2]);
}

// The direct sums are clamped to [-32768 * 4096, 32767 * 4096 + 2047]. That range is exactly what,
// after adding 2048 and shifting by 12, fits int16.
TEST(VrtcSplFilterTest, FastFiltersMatchTheirDefinitions) {
  const std::vector<int16_t> signal = RandomW16(64 + 4, 11);
  const int16_t b[] = {4096, -2048, 1024, 300};
  std::vector<int16_t> out(64);
  // Starting at index 3 lets the 4-tap filter read three samples before the first output.
  VrtcSpl_FilterMAFastQ12(&signal[3], out.data(), b, 4, 64);
  for (size_t i = 0; i < 64; ++i) {
    int64_t sum = 0;
    for (int j = 0; j < 4; ++j)
      sum += b[j] * signal[3 + i - j];
    sum = std::max<int64_t>(-134217728, std::min<int64_t>(134215679, sum));
    EXPECT_EQ(static_cast<int16_t>((sum + 2048) >> 12), out[i]);
  }
  // A stable all-pole filter; its output history sits before `out`.
  const int16_t a[] = {4096, -2000, 500};
  // Two zeroed slots before the output hold the order-2 output history that the recurrence reads
  // for the first two samples.
  std::vector<int16_t> ar(2 + 64, 0);
  std::vector<int16_t> small = RandomW16(64, 12);
  // Dividing by 8 narrows the input to about ±4096.
  for (auto& x : small)
    x = static_cast<int16_t>(x / 8);
  VrtcSpl_FilterARFastQ12(small.data(), &ar[2], a, 3, 64);
  for (size_t i = 0; i < 64; ++i) {
    // a[0] scales the input, and the previous two outputs come from `ar` itself, so the check
    // follows the recursion sample by sample.
    int64_t sum = a[0] * small[i] - a[1] * ar[i + 1] - a[2] * ar[i];
    sum = std::max<int64_t>(-134217728, std::min<int64_t>(134215679, sum));
    EXPECT_EQ(static_cast<int16_t>((sum + 2048) >> 12), ar[i + 2]);
  }
}

TEST(VrtcSplFilterTest, FilterARCarriesItsStateAcrossCalls) {
  const int16_t a[] = {4096, -3000, 1500, -200};
  std::vector<int16_t> x = RandomW16(100, 13);
  for (auto& v : x)
    v = static_cast<int16_t>(v / 16);
  int16_t state_whole[3] = {0}, state_whole_low[3] = {0};
  std::vector<int16_t> whole(100), whole_low(100);
  // The call reports the 100 samples it filtered, and fills both the output and the low-part
  // output.
  EXPECT_EQ(100u, VrtcSpl_FilterAR(a, 4, x.data(), 100, state_whole, 3, state_whole_low,
                                   whole.data(), whole_low.data()));
  // The same input in pieces, one shorter than the state.
  int16_t state[3] = {0}, state_low[3] = {0};
  std::vector<int16_t> pieces(100), pieces_low(100);
  size_t offset = 0;
  // The piece sizes sum to 100, so `offset` ends at x.size() and every sample is filtered exactly
  // once.
  for (size_t piece : {2u, 40u, 1u, 57u}) {
    VrtcSpl_FilterAR(a, 4, &x[offset], piece, state, 3, state_low, &pieces[offset],
                     &pieces_low[offset]);
    offset += piece;
  }
  EXPECT_EQ(whole, pieces);
  EXPECT_EQ(whole_low, pieces_low);
  EXPECT_EQ(std::vector<int16_t>(state_whole, state_whole + 3),
            std::vector<int16_t>(state, state + 3));
}

TEST(VrtcSplLevinsonTest, StableAndUnstableAutocorrelations) {
  // A first-order process with coefficient 0.5: R[k] = 0.5^k.
  const int32_t r[] = {1 << 28, 1 << 27, 1 << 26, 1 << 25};
  int16_t a[4], k[3];
  // A return of 1 means success. a[0] is 1.0 in Q12, a[1] about -0.5 in Q12 (-2048), and k[0]
  // about -0.5 in Q15 (-16384). The tolerance of 4 allows for rounding.
  ASSERT_EQ(1, VrtcSpl_LevinsonDurbin(r, a, k, 3));
  EXPECT_EQ(4096, a[0]);
  EXPECT_NEAR(-2048, a[1], 4);
  EXPECT_NEAR(0, a[2], 4);
  EXPECT_NEAR(-16384, k[0], 4);

  // R[2] > R[0] is not an autocorrelation: the second reflection
  // coefficient passes 32750 and A stays as it was.
  const int32_t bad[] = {1 << 20, 0, (1 << 20) + 1000, 0};
  int16_t untouched[4] = {11, 22, 33, 44};
  // A return of 0 reports the failed recursion, and the first and last coefficients keep their
  // sentinel values.
  EXPECT_EQ(0, VrtcSpl_LevinsonDurbin(bad, untouched, k, 3));
  EXPECT_EQ(11, untouched[0]);
  EXPECT_EQ(44, untouched[3]);
}

TEST(VrtcSplRandomTest, UniformAndGaussianValues) {
  uint32_t seed = 12345;
  std::vector<int16_t> u(10000);
  // The values must all be nonnegative and average near 16384 over 10000 draws. The loop below
  // replays the seed update once per value.
  VrtcSpl_RandUArray(u.data(), u.size(), &seed);
  double mean = 0;
  for (int16_t v : u) {
    ASSERT_GE(v, 0);
    mean += v;
  }
  EXPECT_NEAR(16384.0, mean / u.size(), 500.0);
  // seed' = (seed * 69069 + 1) mod 2^31 for every value.
  uint32_t expected = 12345;
  for (int i = 0; i < 10000; ++i)
    expected = (expected * 69069u + 1u) & 0x7FFFFFFFu;
  EXPECT_EQ(expected, seed);

  double sum = 0, sum_sq = 0;
  for (int i = 0; i < 20000; ++i) {
    // RandN keeps advancing the same seed, so these draws continue the uniform sequence. Only the
    // sample mean and spread are checked, with wide tolerances.
    const double v = VrtcSpl_RandN(&seed);
    sum += v;
    sum_sq += v * v;
  }
  const double m = sum / 20000;
  EXPECT_NEAR(0.0, m, 400.0);
  EXPECT_NEAR(7900.0, std::sqrt(sum_sq / 20000 - m * m), 500.0);
  // The table starts with the known values: seed 0 gives index
  // (1 >> 23) = 0.
  uint32_t zero = 0;
  EXPECT_EQ(9178, VrtcSpl_RandN(&zero));
}

TEST(VrtcSplWindowTest, HanningRisesToOne) {
  for (size_t n : {16u, 160u, 512u, 1000u, 1024u}) {
    std::vector<int16_t> w(n);
    VrtcSpl_GetHanningWindow(w.data(), n);
    // The last coefficient is 16384 and the window never decreases, for power-of-two and other
    // lengths up to 1024.
    EXPECT_EQ(16384, w[n - 1]) << n;
    for (size_t i = 1; i < n; ++i)
      ASSERT_GE(w[i], w[i - 1]) << n;
    // At index n / 2 - 1 the expected value is 16384 * sin^2(pi / 4) = 8192, within 400.
    EXPECT_NEAR(16384.0 * std::pow(std::sin(M_PI * 0.5 * (n / 2.0) / n), 2), w[n / 2 - 1], 400.0);
  }
}

TEST(VrtcSplDeathTest, SizeContractsAreFatal) {
  // The fatal pause is set to 0 before the death tests run.
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  // 642 samples are two bands of 321, one more than the 320 per band that the analysis filter
  // accepts.
  std::vector<int16_t> in(642), low(321), high(321);
  int32_t s1[6] = {0}, s2[6] = {0};
  EXPECT_DEATH(VrtcSpl_AnalysisQMF(in.data(), 642, low.data(), high.data(), s1, s2),
               "in_length <= 2 \\* kSplQmfMaxBandLength");
  std::vector<int16_t> window(2000);
  // The buffer holds 2000 values, so only the n <= 1024 check rejects 1025.
  EXPECT_DEATH(VrtcSpl_GetHanningWindow(window.data(), 1025), "n <= 1024");
}

}  // namespace
