/*
 * Checks the fixed-point library against exact expectations and against floating-point models.
 * Scalar helpers (norms, saturation, division, square roots) are compared with hand-worked values
 * at their edges. The reflection-coefficient routines are compared with LevinsonInDouble, a
 * double-precision recursion fed the same integer autocorrelation. The QMF bank is driven by Sine
 * tones at a 32 kHz rate. Analyse and AnalyseAndSynthesise process them in 320-sample blocks,
 * keeping filter states across blocks. BandEnergy and ToneAmplitude then measure the result after
 * skipping the start-up transient.
 */
#include "common_audio/signal_processing/signal_processing_library.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace {

// The expected norm is the count of leading sign bits minus one. For 1, there are 31 leading
// zeros, so 30. For -1, all 32 bits are sign bits, so 31. For 0x8000, there are 16 leading zeros,
// so 15.
TEST(VrtcSplNormTest, CountsShiftsToFullRange) {
  struct Case {
    int32_t value;
    int16_t norm;
  } const kCases[] = {{0, 0},           {1, 30},         {-1, 31},          {0x40000000, 0},
                      {INT32_MAX, 0},   {INT32_MIN, 0},  {-0x40000000, 1}, {0x7FFF, 16},
                      {-0x8000, 16},    {0x8000, 15},    {2, 29}};
  for (const Case& c : kCases)
    EXPECT_EQ(c.norm, VrtcSpl_NormW32(c.value)) << c.value;

  EXPECT_EQ(0, VrtcSpl_NormW16(0));
  EXPECT_EQ(14, VrtcSpl_NormW16(1));
  EXPECT_EQ(15, VrtcSpl_NormW16(-1));
  // -32768 and 32767 already use the full 16 bits, so no shift is possible.
  EXPECT_EQ(0, VrtcSpl_NormW16(-32768));
  EXPECT_EQ(0, VrtcSpl_NormW16(32767));
  EXPECT_EQ(0, VrtcSpl_NormU32(0));
  EXPECT_EQ(31, VrtcSpl_NormU32(1));
  EXPECT_EQ(0, VrtcSpl_NormU32(0x80000000u));
  EXPECT_EQ(0, VrtcSpl_GetSizeInBits(0));
  // 4 is binary 100 with 29 leading zeros, so 32 - 29 = 3.
  EXPECT_EQ(3, VrtcSpl_GetSizeInBits(4));
  EXPECT_EQ(32, VrtcSpl_GetSizeInBits(0xFFFFFFFFu));
}

TEST(VrtcSplSaturationTest, ClampsAtTheExtremes) {
  EXPECT_EQ(32767, VrtcSpl_SatW32ToW16(40000));
  EXPECT_EQ(-32768, VrtcSpl_SatW32ToW16(-40000));
  EXPECT_EQ(-5, VrtcSpl_SatW32ToW16(-5));
  EXPECT_EQ(INT32_MAX, VrtcSpl_AddSatW32(INT32_MAX, 1));
  EXPECT_EQ(INT32_MIN, VrtcSpl_AddSatW32(INT32_MIN, -1));
  // Operands of opposite sign cannot overflow, so the exact sum -1 comes back unclamped.
  EXPECT_EQ(-1, VrtcSpl_AddSatW32(INT32_MAX, INT32_MIN));
  EXPECT_EQ(INT32_MAX, VrtcSpl_SubSatW32(INT32_MAX, -1));
  EXPECT_EQ(INT32_MIN, VrtcSpl_SubSatW32(INT32_MIN, 1));
  EXPECT_EQ(7, VrtcSpl_SubSatW32(10, 3));
}

TEST(VrtcSplDivisionTest, TruncatesAndGuardsZero) {
  EXPECT_EQ(INT32_MAX, VrtcSpl_DivW32W16(123, 0));
  // Truncation toward zero gives -3 for -3.5, not the floor -4.
  EXPECT_EQ(-3, VrtcSpl_DivW32W16(-7, 2));
  EXPECT_EQ(3, VrtcSpl_DivW32W16(7, 2));
  // The numerator exceeds 16 bits, which shows only the denominator is narrow.
  EXPECT_EQ(-100000, VrtcSpl_DivW32W16(200000, -2));

  EXPECT_EQ(0, VrtcSpl_DivResultInQ31(0, 12345));
  // One half in Q31 is 2^30.
  EXPECT_EQ(1 << 30, VrtcSpl_DivResultInQ31(1, 2));
  EXPECT_EQ(-(1 << 30), VrtcSpl_DivResultInQ31(-1, 2));
  EXPECT_EQ(-(1 << 30), VrtcSpl_DivResultInQ31(1000, -2000));
  EXPECT_EQ(1 << 30, VrtcSpl_DivResultInQ31(-1000, -2000));
  // 1/3 in Q31, truncated.
  EXPECT_EQ(715827882, VrtcSpl_DivResultInQ31(100, 300));
  // Magnitudes near the 32-bit extremes do not overflow.
  EXPECT_EQ(static_cast<int32_t>(std::floor(1073741823.0 / 2147483647.0 * 2147483648.0)),
            VrtcSpl_DivResultInQ31(1073741823, INT32_MAX));
}

TEST(VrtcSplSqrtTest, SeriesValuesAtTheEdges) {
  EXPECT_EQ(0, VrtcSpl_Sqrt(0));
  EXPECT_EQ(2, VrtcSpl_Sqrt(-4));
  EXPECT_EQ(2, VrtcSpl_Sqrt(4));
  // The series is approximate at the top of the range.
  EXPECT_EQ(32792, VrtcSpl_Sqrt(1073741824));
  EXPECT_EQ(46338, VrtcSpl_Sqrt(2147483647));
  EXPECT_EQ(46338, VrtcSpl_Sqrt(INT32_MIN));
}

TEST(VrtcSplSqrtTest, SeriesStaysCloseToTheTrueRoot) {
  // v grows geometrically (1, 10, 37, 118, ...), so every magnitude up to the 32-bit limit is
  // sampled. The tolerance is 2 % of the root plus one unit.
  for (int64_t v = 1; v < INT32_MAX; v = v * 3 + 7) {
    const double exact = std::sqrt(static_cast<double>(v));
    const double got = VrtcSpl_Sqrt(static_cast<int32_t>(v));
    EXPECT_NEAR(exact, got, 0.02 * exact + 1.0) << v;
  }
}

TEST(VrtcSplSqrtTest, FloorIsExact) {
  EXPECT_EQ(3, VrtcSpl_SqrtFloor(15));
  EXPECT_EQ(4, VrtcSpl_SqrtFloor(16));
  EXPECT_EQ(0, VrtcSpl_SqrtFloor(0));
  // 46340^2 = 2147395600 fits below INT32_MAX, while 46341^2 = 2147488281 does not.
  EXPECT_EQ(46340, VrtcSpl_SqrtFloor(2147483647));
  // r is 64-bit so that (r + 1)^2 cannot overflow when r = 46340.
  for (int64_t v = 1; v < INT32_MAX; v = v * 5 + 3) {
    const int64_t r = VrtcSpl_SqrtFloor(static_cast<int32_t>(v));
    EXPECT_LE(r * r, v);
    EXPECT_GT((r + 1) * (r + 1), v);
  }
}

// Reflection coefficients and predictor of an autocorrelation by the
// Levinson recursion in double precision, with A(z) = 1 + a1 z^-1 + ...
void LevinsonInDouble(const std::vector<double>& r, int order, std::vector<double>* k,
                      std::vector<double>* a) {
  // a[0] is fixed at 1; a[1..i] and k[i-1] are filled at step i, so after `order` steps a is the
  // full predictor.
  a->assign(order + 1, 0.0);
  k->assign(order, 0.0);
  (*a)[0] = 1.0;
  double error = r[0];
  for (int i = 1; i <= order; ++i) {
    double sum = r[i];
    for (int j = 1; j < i; ++j)
      sum += (*a)[j] * r[i - j];
    // The sign convention matches A(z) = 1 + a1 z^-1, so a fully correlated lag gives k = -1.
    const double ki = -sum / error;
    (*k)[i - 1] = ki;
    // The update reads previous[i - j] while writing a[j]; updating in place would read
    // coefficients already changed in this step.
    std::vector<double> previous = *a;
    for (int j = 1; j < i; ++j)
      (*a)[j] = previous[j] + ki * previous[i - j];
    (*a)[i] = ki;
    // Each step shrinks the prediction error by (1 - k^2); |k| near 1 drives it toward zero.
    error *= 1.0 - ki * ki;
  }
}

TEST(VrtcSplReflectionTest, SchurAndStepUpMatchLevinson) {
  // Autocorrelation of a decaying two-resonance signal.
  constexpr int kOrder = 12;
  std::vector<double> signal(400);
  for (size_t n = 0; n < signal.size(); ++n) {
    signal[n] = 9000.0 * std::sin(0.31 * n) * std::exp(-0.002 * n) + 4000.0 * std::sin(1.7 * n + 0.4) +
                500.0 * std::sin(2.9 * n);
  }
  std::vector<double> r(kOrder + 1, 0.0);
  int32_t r_fixed[kOrder + 1];
  for (int lag = 0; lag <= kOrder; ++lag) {
    for (size_t n = lag; n < signal.size(); ++n)
      r[lag] += signal[n] * signal[n - lag];
    // 400 squares of amplitudes up to about 13500 exceed 2^31, so the sums are divided by 64.
    r[lag] /= 64.0;  // Keep within 32 bits.
    r_fixed[lag] = static_cast<int32_t>(r[lag]);
    // The double recursion takes the truncated integers, so both sides see identical input.
    r[lag] = r_fixed[lag];
  }
  std::vector<double> k_expected, a_expected;
  LevinsonInDouble(r, kOrder, &k_expected, &a_expected);

  int16_t k[kOrder];
  VrtcSpl_AutoCorrToReflCoef(r_fixed, kOrder, k);
  // Only the first four Q15 coefficients are held to within 200. The later ones are checked just
  // for staying in range.
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(k_expected[i] * 32768.0, k[i], 200.0) << i;
  for (int i = 0; i < kOrder; ++i)
    EXPECT_LE(std::abs(k[i]), 32767) << i;

  // The step-up from the double-precision reflection coefficients gives the
  // Levinson predictor in Q12.
  int16_t k_exact[kOrder];
  for (int i = 0; i < kOrder; ++i)
    k_exact[i] = static_cast<int16_t>(std::lround(k_expected[i] * 32767.0));
  int16_t a[kOrder + 1];
  VrtcSpl_ReflCoefToLpc(k_exact, 4, a);
  std::vector<double> k4, a4;
  // Levinson's first reflection coefficients do not depend on the final order, so an order-4 run
  // gives the predictor that matches the first four of k_exact.
  LevinsonInDouble(r, 4, &k4, &a4);
  EXPECT_EQ(4096, a[0]);
  for (int i = 1; i <= 4; ++i)
    EXPECT_NEAR(a4[i] * 4096.0, a[i], 8.0) << i;
}

TEST(VrtcSplReflectionTest, StopsWhenTheRecursionCannotGoOn) {
  // |R[1]| > R[0]: not an autocorrelation, all coefficients stay 0.
  const int32_t bad[4] = {1 << 30, -(1 << 30) - 200000, 10, 10};
  int16_t k[3] = {1, 1, 1};
  VrtcSpl_AutoCorrToReflCoef(bad, 3, k);
  EXPECT_EQ(0, k[0]);
  EXPECT_EQ(0, k[1]);
  EXPECT_EQ(0, k[2]);

  // A fully predictable first lag gives the largest coefficient.
  const int32_t full[2] = {1 << 20, 1 << 20};
  int16_t k1 = 0;
  VrtcSpl_AutoCorrToReflCoef(full, 1, &k1);
  // R[1] = R[0] means k = -1.0, which is reported as -32767.
  EXPECT_EQ(-32767, k1);

  // A white autocorrelation gives zeros, and R[1] = 0 divides nothing.
  const int32_t white[3] = {5000000, 0, 0};
  int16_t kw[2] = {9, 9};
  VrtcSpl_AutoCorrToReflCoef(white, 2, kw);
  EXPECT_EQ(0, kw[0]);
  EXPECT_EQ(0, kw[1]);
}

TEST(VrtcSplReflectionTest, StepUpOfFirstOrder) {
  const int16_t k[2] = {-16384, 8192};
  int16_t a[3];
  VrtcSpl_ReflCoefToLpc(k, 2, a);
  EXPECT_EQ(4096, a[0]);
  // a1 = k0 + k0 * k1 = -0.5 - 0.125, a2 = k1 = 0.25.
  EXPECT_EQ(-2048 + ((-2048 * 8192) >> 15), a[1]);
  EXPECT_EQ(1024, a[2]);
}

double BandEnergy(const std::vector<int16_t>& x, size_t skip) {
  double energy = 0.0;
  // Samples before `skip` are left out so that the filter start-up does not count.
  for (size_t i = skip; i < x.size(); ++i)
    energy += static_cast<double>(x[i]) * x[i];
  return energy;
}

std::vector<int16_t> Sine(double frequency_hz, double amplitude, size_t length) {
  std::vector<int16_t> out(length);
  for (size_t n = 0; n < length; ++n)
    out[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * frequency_hz * n / 32000.0)));
  return out;
}

// Runs the analysis bank over `in` in 320-sample blocks.
void Analyse(const std::vector<int16_t>& in, std::vector<int16_t>* low, std::vector<int16_t>* high) {
  // The states must persist across blocks, so the blocks join into one continuous pass. Any tail
  // shorter than a block leaves its outputs at the zeros from resize.
  int32_t state1[6] = {0}, state2[6] = {0};
  low->resize(in.size() / 2);
  high->resize(in.size() / 2);
  for (size_t block = 0; block + 320 <= in.size(); block += 320)
    VrtcSpl_AnalysisQMF(&in[block], 320, &(*low)[block / 2], &(*high)[block / 2], state1, state2);
}

TEST(VrtcSplQmfTest, SplitsLowAndHighFrequencies) {
  std::vector<int16_t> low, high;
  // A 1000 Hz tone lies in the lower band and a 13000 Hz tone in the upper one. Each must dominate
  // the other band by a factor of 1000 in energy.
  Analyse(Sine(1000.0, 10000.0, 3200), &low, &high);
  EXPECT_GT(BandEnergy(low, 100), 1000.0 * BandEnergy(high, 100));

  Analyse(Sine(13000.0, 10000.0, 3200), &low, &high);
  EXPECT_GT(BandEnergy(high, 100), 1000.0 * BandEnergy(low, 100));
}

// Amplitude of the `frequency_hz` component of x[skip..], by projection.
double ToneAmplitude(const std::vector<int16_t>& x, double frequency_hz, size_t skip) {
  double c = 0.0, s = 0.0;
  for (size_t n = skip; n < x.size(); ++n) {
    const double phase = 2.0 * M_PI * frequency_hz * n / 32000.0;
    c += x[n] * std::cos(phase);
    s += x[n] * std::sin(phase);
  }
  // The 2 / N scaling turns the projection onto cos and sin into the tone's peak amplitude.
  return 2.0 * std::hypot(c, s) / static_cast<double>(x.size() - skip);
}

std::vector<int16_t> AnalyseAndSynthesise(const std::vector<int16_t>& in) {
  std::vector<int16_t> low, high;
  Analyse(in, &low, &high);
  std::vector<int16_t> out(in.size());
  // Synthesis has its own state pair, separate from the analysis states used inside Analyse.
  int32_t state1[6] = {0}, state2[6] = {0};
  // Each band block of 160 samples yields 320 output samples at offset 2 * block.
  for (size_t block = 0; block < low.size(); block += 160)
    VrtcSpl_SynthesisQMF(&low[block], &high[block], 160, &out[2 * block], state1, state2);
  return out;
}

TEST(VrtcSplQmfTest, SynthesisRestoresEveryFrequencyWithoutAliasing) {
  // The split and merge together are an all-pass filter: each tone comes
  // back with its amplitude (its phase shifted), and nothing else appears.
  for (double frequency : {300.0, 2000.0, 6500.0, 9500.0, 15000.0}) {
    const std::vector<int16_t> in = Sine(frequency, 12000.0, 6400);
    const std::vector<int16_t> out = AnalyseAndSynthesise(in);
    const double amplitude = ToneAmplitude(out, frequency, 1600);
    EXPECT_NEAR(12000.0, amplitude, 60.0) << frequency;
    // Whatever is not the tone (aliases, rounding) stays small.
    const double total = BandEnergy(out, 1600) / static_cast<double>(out.size() - 1600);
    // A pure sine of amplitude A has mean power A^2 / 2. Total power within 1 % of that leaves
    // little room for aliases or noise.
    EXPECT_NEAR(amplitude * amplitude / 2.0, total, 0.01 * total) << frequency;
  }
}

TEST(VrtcSplQmfTest, FullScaleSaturatesInsteadOfWrapping) {
  // A constant input is all DC, so it must land in the lower band near full scale, with the upper
  // band near zero.
  const std::vector<int16_t> in(3200, 32767);
  std::vector<int16_t> low, high;
  Analyse(in, &low, &high);
  for (size_t n = 600; n < low.size(); ++n) {
    EXPECT_GE(low[n], 32700) << n;
    EXPECT_LE(std::abs(static_cast<int>(high[n])), 40) << n;
  }
  const std::vector<int16_t> out = AnalyseAndSynthesise(in);
  for (size_t n = 1200; n < out.size(); ++n)
    EXPECT_GE(out[n], 32700) << n;
}

}  // namespace
