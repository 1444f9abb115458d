#include "modules/audio_processing/isac/pre_filter_bank.h"

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

constexpr double kIsacSplitTestPi = 3.14159265358979323846;

TEST(IsacAllPassFilterTest, SectionHasTheAllPassImpulseResponse) {
  // One section is H(z) = (a + z^-1) / (1 + a z^-1): h[0] = a,
  // h[n] = (1 - a^2) (-a)^(n-1).
  const float factor = 0.3826f;
  float x[40] = {1.0f};
  float state = 0.0f;
  AllPassFilter2Float(x, &factor, 40, 1, &state);
  EXPECT_FLOAT_EQ(x[0], factor);
  double energy = x[0] * x[0];
  for (int n = 1; n < 40; ++n) {
    EXPECT_NEAR(x[n], (1 - factor * factor) * pow(-factor, n - 1), 1e-6);
    energy += x[n] * x[n];
  }
  EXPECT_NEAR(energy, 1.0, 1e-5);  // All-pass: unit energy.
}

TEST(IsacAllPassFilterTest, CascadeEqualsSectionsInTurnAndStateCarries) {
  const float factors[2] = {0.1544f, 0.744f};
  std::vector<float> signal(100);
  for (int n = 0; n < 100; ++n) signal[n] = static_cast<float>(sin(0.3 * n) + 0.1 * n);

  std::vector<float> cascade = signal;
  float states[2] = {0.0f, 0.0f};
  AllPassFilter2Float(cascade.data(), factors, 60, 2, states);  // Two calls...
  AllPassFilter2Float(cascade.data() + 60, factors, 40, 2, states);

  std::vector<float> in_turn = signal;
  float s0 = 0.0f, s1 = 0.0f;
  AllPassFilter2Float(in_turn.data(), &factors[0], 100, 1, &s0);  // ...equal one
  AllPassFilter2Float(in_turn.data(), &factors[1], 100, 1, &s1);  // section at a time.
  for (int n = 0; n < 100; ++n) EXPECT_NEAR(cascade[n], in_turn[n], 1e-5) << n;
  EXPECT_NEAR(states[0], s0, 1e-5);
  EXPECT_NEAR(states[1], s1, 1e-5);
}

TEST(IsacAllPassFilterTest, DecimatorBranchFiltersOnlyEvenPositions) {
  const double factors[2] = {0.0347, 0.3826};
  const float factors_f[2] = {0.0347f, 0.3826f};
  std::vector<double> data(50);
  std::vector<float> even(25);
  for (int n = 0; n < 50; ++n) data[n] = cos(0.2 * n) + (n % 3);
  for (int n = 0; n < 25; ++n) even[n] = static_cast<float>(data[2 * n]);
  const std::vector<double> original = data;
  double states[2] = {0.0, 0.0};
  float states_f[2] = {0.0f, 0.0f};
  AllpassFilterForDec(data.data(), factors, 50, states);
  AllPassFilter2Float(even.data(), factors_f, 25, 2, states_f);
  for (int n = 0; n < 25; ++n) {
    EXPECT_NEAR(data[2 * n], even[n], 1e-5);
    EXPECT_EQ(data[2 * n + 1], original[2 * n + 1]);
  }
}

struct IsacSplitBands {
  std::vector<float> lower, upper;
  std::vector<double> lower_la, upper_la;
};

IsacSplitBands IsacSplitTestRun(const std::vector<float>& input) {
  PreFilterBankState state;
  InitPreFilterBankState(&state);
  IsacSplitBands bands;
  const size_t frames = input.size() / kPreFilterFrameSamples;
  bands.lower.resize(frames * kPreFilterBandSamples);
  bands.upper.resize(frames * kPreFilterBandSamples);
  bands.lower_la.resize(frames * kPreFilterBandSamples);
  bands.upper_la.resize(frames * kPreFilterBandSamples);
  for (size_t f = 0; f < frames; ++f) {
    const size_t b = f * kPreFilterBandSamples;
    SplitAndFilter(&input[f * kPreFilterFrameSamples], &bands.lower[b], &bands.upper[b],
                   &bands.lower_la[b], &bands.upper_la[b], &state);
  }
  return bands;
}

std::vector<float> IsacSplitTestTone(double hz, size_t frames) {
  std::vector<float> tone(frames * kPreFilterFrameSamples);
  for (size_t n = 0; n < tone.size(); ++n) {
    tone[n] = static_cast<float>(1000.0 * sin(2 * kIsacSplitTestPi * hz * n / 16000.0));
  }
  return tone;
}

template <typename T>
double IsacSplitTestEnergy(const std::vector<T>& x, size_t from) {
  double e = 0.0;
  for (size_t n = from; n < x.size(); ++n) e += static_cast<double>(x[n]) * x[n];
  return e;
}

// Residual of the best fit a*cos + b*sin at `omega` (rad/sample), relative to
// the signal energy: small only for a clean sinusoid without glitches.
template <typename T>
double IsacSplitTestSineFitResidual(const std::vector<T>& x, size_t from, double omega) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (size_t n = from; n < x.size(); ++n) {
    const double c = cos(omega * n), s = sin(omega * n);
    cc += c * c;
    ss += s * s;
    cs += c * s;
    xc += x[n] * c;
    xs += x[n] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det;
  const double b = (xs * cc - xc * cs) / det;
  double residual = 0.0;
  for (size_t n = from; n < x.size(); ++n) {
    const double e = x[n] - a * cos(omega * n) - b * sin(omega * n);
    residual += e * e;
  }
  return residual / IsacSplitTestEnergy(x, from);
}

TEST(IsacPreFilterBankTest, TonesLandInTheirBandWithTheirPower) {
  struct Case {
    double hz;
    bool low;
  };
  for (const Case c : {Case{300, true}, Case{1000, true}, Case{3000, true}, Case{5000, false},
                       Case{6500, false}}) {
    const size_t kFrames = 8;
    const std::vector<float> tone = IsacSplitTestTone(c.hz, kFrames);
    const IsacSplitBands bands = IsacSplitTestRun(tone);
    const size_t skip = 2 * kPreFilterBandSamples;  // Filters settle.
    const double in_power = IsacSplitTestEnergy(tone, 2 * skip) / (tone.size() - 2 * skip);
    const size_t band_count = bands.lower.size() - skip;
    const double lower_power = IsacSplitTestEnergy(bands.lower, skip) / band_count;
    const double upper_power = IsacSplitTestEnergy(bands.upper, skip) / band_count;
    const double wanted = c.low ? lower_power : upper_power;
    const double other = c.low ? upper_power : lower_power;
    EXPECT_NEAR(wanted / in_power, 1.0, 0.1) << c.hz << " Hz";
    EXPECT_LT(other, 1e-3 * wanted) << c.hz << " Hz";
    // The causal analysis split separates the same way.
    const double la_wanted =
        IsacSplitTestEnergy(c.low ? bands.lower_la : bands.upper_la, skip) / band_count;
    const double la_other =
        IsacSplitTestEnergy(c.low ? bands.upper_la : bands.lower_la, skip) / band_count;
    EXPECT_NEAR(la_wanted / in_power, 1.0, 0.1) << c.hz << " Hz";
    EXPECT_LT(la_other, 1e-3 * la_wanted) << c.hz << " Hz";
    // Across frame boundaries the band stays one clean sinusoid (the state
    // carries); a high tone folds to 8 kHz - f in the upper band.
    const double band_hz = c.low ? c.hz : 8000.0 - c.hz;
    const double omega = 2 * kIsacSplitTestPi * band_hz / 8000.0;
    EXPECT_LT(IsacSplitTestSineFitResidual(c.low ? bands.lower : bands.upper, skip, omega), 1e-4)
        << c.hz << " Hz";
  }
}

// Reference: the same filter bank run over the whole signal at once in
// double precision, with the backward pass over all future samples instead
// of one frame plus look-ahead. Framewise processing differs from it only at
// the frame starts, where the forward channels' states lack the contribution
// of samples the previous frame could not see yet; the mapped backward
// states supply it.
std::vector<double> IsacSplitTestWholeSignalLowerBand(const std::vector<float>& input) {
  std::vector<double> hp(input.size());
  double s0 = 0.0, s1 = 0.0;
  for (size_t k = 0; k < input.size(); ++k) {
    const double x = input[k];
    hp[k] = x - 0.051018260419368744 * s0 + 0.05015483871102333 * s1;
    const double next = x + 1.9489595890045166 * s0 - 0.9498451352119446 * s1;
    s1 = s0;
    s0 = next;
  }
  auto all_pass = [](std::vector<double>* v, std::vector<double> factors) {
    for (double a : factors) {
      double s = 0.0;
      for (double& x : *v) {
        const double y = s + a * x;
        s = x - a * y;
        x = y;
      }
    }
  };
  const size_t n = input.size() / 2;
  std::vector<double> odd(n), even(n);
  for (size_t k = 0; k < n; ++k) {
    odd[n - 1 - k] = hp[2 * k + 1];
    even[n - 1 - k] = hp[2 * k];
  }
  all_pass(&odd, {0.0347, 0.1544, 0.3826, 0.744});
  all_pass(&even, {0.0347, 0.1544, 0.3826, 0.744});
  std::reverse(odd.begin(), odd.end());
  std::reverse(even.begin(), even.end());
  all_pass(&odd, {0.0347, 0.3826});
  all_pass(&even, {0.1544, 0.744});
  std::vector<double> lower(n, 0.0);
  for (size_t k = kPreFilterLookahead; k < n; ++k) {
    lower[k] = 0.5 * (odd[k - kPreFilterLookahead] + even[k - kPreFilterLookahead]);
  }
  return lower;
}

TEST(IsacPreFilterBankTest, FrameBoundariesAreInvisibleInTheDelayedBands) {
  constexpr size_t kFrames = 10;
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 1000.0f);
  std::vector<float> input(kFrames * kPreFilterFrameSamples);
  for (float& x : input) x = noise(rng);
  const IsacSplitBands bands = IsacSplitTestRun(input);
  const std::vector<double> reference = IsacSplitTestWholeSignalLowerBand(input);

  // The first frame starts from nothing and the last one's reference sees
  // the end of the signal; compare the ones between, at each frame's start
  // (where a missing state correction would show) and over the whole frame.
  double start_error = 0.0, start_energy = 0.0, error = 0.0, energy = 0.0;
  for (size_t f = 1; f + 1 < kFrames; ++f) {
    for (size_t p = 0; p < kPreFilterBandSamples; ++p) {
      const size_t k = f * kPreFilterBandSamples + p;
      const double e = bands.lower[k] - reference[k];
      error += e * e;
      energy += reference[k] * reference[k];
      if (p < 6) {
        start_error += e * e;
        start_energy += reference[k] * reference[k];
      }
    }
  }
  EXPECT_LT(start_error / start_energy, 1e-9);
  EXPECT_LT(error / energy, 1e-7);  // The backward pass is cut after the look-ahead.
}

}  // namespace
}  // namespace vrtc
