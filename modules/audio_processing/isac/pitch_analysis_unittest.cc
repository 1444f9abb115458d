#include "modules/audio_processing/isac/pitch_analysis.h"

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/isac/internal/pitch_lag_search.h"
#include "modules/audio_processing/isac/pre_filter_bank.h"

namespace vrtc {
namespace {

using isac_pitch_internal::kPitchLagSpan;

constexpr double kIsacPaPi = 3.14159265358979323846;

// 16 kHz voiced-like test signal: harmonics of `f0` with a falling
// spectral envelope, plus a little noise.
std::vector<float> IsacPaVoiced16k(double f0, int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 10.0);
  std::vector<float> x(frames * kPreFilterFrameSamples);
  for (size_t n = 0; n < x.size(); ++n) {
    double v = 0.0;
    for (int h = 1; h * f0 < 3800.0; ++h) {
      v += 3000.0 / h * sin(2 * kIsacPaPi * h * f0 * n / 16000.0 + 0.3 * h * h);
    }
    x[n] = static_cast<float>(v + noise(rng));
  }
  return x;
}

struct IsacPaFrameResult {
  double lags[4];
  double gains[4];
  double out[264];
};

// Splits 16 kHz input and runs the pitch analysis on every lower-band frame.
std::vector<IsacPaFrameResult> IsacPaAnalyse(const std::vector<float>& input) {
  PreFilterBankState bank;
  InitPreFilterBankState(&bank);
  PitchAnalysisState pitch;
  InitPitchAnalysis(&pitch);
  std::vector<IsacPaFrameResult> results;
  for (size_t f = 0; f + kPreFilterFrameSamples <= input.size(); f += kPreFilterFrameSamples) {
    float lower[240], upper[240];
    double lower_la[240], upper_la[240];
    SplitAndFilter(&input[f], lower, upper, lower_la, upper_la, &bank);
    double band[240];
    for (int k = 0; k < 240; ++k) band[k] = lower[k];
    IsacPaFrameResult r;
    PitchAnalysis(band, r.out, &pitch, r.lags, r.gains);
    results.push_back(r);
  }
  return results;
}

TEST(IsacPitchAnalysisTest, FindsTheLagOfAHarmonicSignal) {
  // Periods in 8 kHz lower-band samples across the lag range.
  for (double period : {25.0, 40.0, 57.5, 80.0, 110.0, 135.0}) {
    const double f0 = 8000.0 / period;
    const std::vector<IsacPaFrameResult> results = IsacPaAnalyse(IsacPaVoiced16k(f0, 12, 1));
    for (size_t f = 3; f < results.size(); ++f) {
      for (int m = 0; m < 4; ++m) {
        EXPECT_NEAR(results[f].lags[m], period, 1.0) << "period " << period << " frame " << f;
        EXPECT_GT(results[f].gains[m], 0.3) << "period " << period << " frame " << f;
        EXPECT_LE(results[f].gains[m], 0.45);
      }
    }
  }
}

TEST(IsacPitchAnalysisTest, FollowsAGlidingPitch) {
  // f0 from 120 Hz up to 180 Hz over 20 frames (period 66.7 -> 44.4).
  constexpr int kFrames = 20;
  std::vector<float> x(kFrames * kPreFilterFrameSamples);
  double phase = 0.0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double f0 = 120.0 + 60.0 * n / x.size();
    phase += 2 * kIsacPaPi * f0 / 16000.0;
    double v = 0.0;
    for (int h = 1; h * f0 < 3800.0; ++h) v += 3000.0 / h * sin(h * phase + 0.3 * h * h);
    x[n] = static_cast<float>(v);
  }
  const std::vector<IsacPaFrameResult> results = IsacPaAnalyse(x);
  for (int f = 3; f < kFrames; ++f) {
    // The lower band lags the input by 24 samples of look-ahead; the
    // frame's centre is close enough for a two-sample tolerance.
    const double centre = (f + 0.5) * kPreFilterFrameSamples;
    const double period = 8000.0 / (120.0 + 60.0 * centre / x.size());
    EXPECT_NEAR(results[f].lags[1], period, 2.0) << "frame " << f;
    EXPECT_NEAR(results[f].lags[2], period, 2.0) << "frame " << f;
  }
}

TEST(IsacPitchAnalysisTest, SilenceAndNoiseGiveSmallGains) {
  const std::vector<IsacPaFrameResult> silent =
      IsacPaAnalyse(std::vector<float>(8 * kPreFilterFrameSamples, 0.0f));
  for (const IsacPaFrameResult& r : silent) {
    for (int m = 0; m < 4; ++m) {
      EXPECT_LT(r.gains[m], 0.05);
      EXPECT_GE(r.gains[m], 0.0);
      EXPECT_GE(r.lags[m], 20.0);
      EXPECT_LE(r.lags[m], 140.0);
    }
    for (double v : r.out) EXPECT_EQ(v, 0.0);
  }

  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 1000.0f);
  std::vector<float> x(12 * kPreFilterFrameSamples);
  for (float& v : x) v = noise(rng);
  const std::vector<IsacPaFrameResult> noisy = IsacPaAnalyse(x);
  double mean_gain = 0.0;
  for (size_t f = 2; f < noisy.size(); ++f) {
    for (int m = 0; m < 4; ++m) {
      EXPECT_TRUE(std::isfinite(noisy[f].gains[m]));
      mean_gain += noisy[f].gains[m];
    }
  }
  mean_gain /= 4.0 * (noisy.size() - 2);
  EXPECT_LT(mean_gain, 0.1);
}

TEST(IsacPitchAnalysisTest, OutputIsTheInputPreFilteredWithTheEstimates) {
  // out = the 24 held-back samples and the frame, pre-filtered by the
  // look-ahead filter with the returned lags and gains.
  const std::vector<float> x = IsacPaVoiced16k(8000.0 / 63.0, 6, 2);
  PreFilterBankState bank;
  InitPreFilterBankState(&bank);
  PitchAnalysisState pitch;
  InitPitchAnalysis(&pitch);
  PitchFilterState reference;
  InitPitchFilterState(&reference);
  std::vector<double> previous(24, 0.0);
  for (int f = 0; f < 6; ++f) {
    float lower[240], upper[240];
    double lower_la[240], upper_la[240], band[240];
    SplitAndFilter(&x[f * kPreFilterFrameSamples], lower, upper, lower_la, upper_la, &bank);
    for (int k = 0; k < 240; ++k) band[k] = lower[k];
    double out[264], lags[4], gains[4];
    PitchAnalysis(band, out, &pitch, lags, gains);

    double input[264], expected[264];
    for (int k = 0; k < 24; ++k) input[k] = previous[k];
    for (int k = 0; k < 240; ++k) input[24 + k] = band[k];
    PitchFilterPreLookahead(input, expected, &reference, lags, gains);
    for (int k = 0; k < 264; ++k) EXPECT_DOUBLE_EQ(out[k], expected[k]) << "frame " << f;
    for (int k = 0; k < 24; ++k) previous[k] = band[216 + k];
  }
}

TEST(IsacPitchLagSearchTest, DecimatorIsAHalfBandLowPass) {
  double state[5] = {0, 0, 0, 0, 0};
  for (const double cycles : {0.02, 0.1, 0.3, 0.4, 0.6, 0.7, 0.9}) {  // Of 4 kHz.
    std::fill(state, state + 5, 0.0);
    double energy = 0.0;
    for (int f = 0; f < 4; ++f) {
      double in[240], out[120];
      for (int n = 0; n < 240; ++n) in[n] = sin(kIsacPaPi * cycles * (n + 240 * f));
      isac_pitch_internal::DecimatePitchInput(in, state, out);
      if (f >= 2) {
        for (double v : out) energy += v * v;
      }
    }
    const double gain = sqrt(energy / 240.0 * 2.0);  // Amplitude gain.
    if (cycles < 0.45) {
      EXPECT_NEAR(gain, 2.0, 0.05) << cycles;  // The two branches add.
    } else if (cycles > 0.65) {
      EXPECT_LT(gain, 0.01) << cycles;
    }
  }
}

TEST(IsacPitchLagSearchTest, PeakFitFindsTheMaximumOfAQuadratic) {
  // f(l1, l2) = 5 - (l1 - p1)^2 - (l2 + 0.5)^2 sampled on the neighbourhood's
  // points; the fit's cross term is exact for this family.
  struct Case {
    double p1;
    double lag1, lag2, value;
  };
  for (const Case c : {Case{0.3, 40.3, 49.5, 5.0},
                       // Optimum 1.58 away: the step is divided by its
                       // squared length 2.5, value = c + 0.5 b.delta.
                       Case{1.5, 40.6, 49.8, 5.0 - 2.25 - 0.25 + 0.5 * (3.0 * 0.6 + 1.0 * 0.2)}}) {
    auto f = [&c](double l1, double l2) {
      return 5.0 - (l1 - c.p1) * (l1 - c.p1) - (l2 + 0.5) * (l2 + 0.5);
    };
    double t[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) t[i][j] = f((i + j - 2) / 2.0, (i - j) / 2.0);
    }
    double lag1 = 40.0, lag2 = 50.0, value = 0.0;
    isac_pitch_internal::FitPitchPeak(t, &lag1, &lag2, &value);
    EXPECT_NEAR(lag1, c.lag1, 1e-9) << c.p1;
    EXPECT_NEAR(lag2, c.lag2, 1e-9) << c.p1;
    EXPECT_NEAR(value, c.value, 1e-9) << c.p1;
  }

  // A flat neighbourhood is no maximum: the lags stay, the value is the centre's.
  const double flat[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  double lag1 = 40.0, lag2 = 50.0, value = 0.0;
  isac_pitch_internal::FitPitchPeak(flat, &lag1, &lag2, &value);
  EXPECT_EQ(lag1, 40.0);
  EXPECT_EQ(lag2, 50.0);
  EXPECT_EQ(value, 1.0);
}

TEST(IsacPitchLagSearchTest, WithoutAPeakTheMaximumCellGivesUndoubledLags) {
  double corr1[kPitchLagSpan], corr2[kPitchLagSpan], lags[4];
  // Rising correlations: every cell is exceeded by a neighbour at a longer
  // lag, so there is no peak; the maximum is at the longest lag pair,
  // lag index 64 (column 66): lag1 = lag2 = 66 + 6, not doubled.
  for (int k = 0; k < kPitchLagSpan; ++k) corr1[k] = corr2[k] = 1.0 + k;
  isac_pitch_internal::PitchLagsFromCorrelations(corr1, corr2, lags);
  EXPECT_EQ(lags[0], 72.0);
  EXPECT_EQ(lags[1], 72.0);
  EXPECT_EQ(lags[2], 72.0);
  EXPECT_EQ(lags[3], 72.0);

  // Falling correlations: the maximum is at the shortest lags (column 2,
  // lag 8), raised to the minimum of 20.
  for (int k = 0; k < kPitchLagSpan; ++k) corr1[k] = corr2[k] = 65.0 - k;
  isac_pitch_internal::PitchLagsFromCorrelations(corr1, corr2, lags);
  for (double lag : lags) EXPECT_EQ(lag, 20.0);

  // Off the main diagonal: only lag index 64 of the first half and 55 of the
  // second correlate, so the maximum is their pair, in row 11 + 9 at the
  // row's last (unsearched) column 66, and every other cell is below the
  // peak threshold: lag1 = 66 + 6 = 72, lag2 = lag1 + 11 - 20 = 63.
  std::fill(corr1, corr1 + kPitchLagSpan, 0.0);
  std::fill(corr2, corr2 + kPitchLagSpan, 0.0);
  corr1[64] = 1.0;
  corr2[55] = 1.0;
  isac_pitch_internal::PitchLagsFromCorrelations(corr1, corr2, lags);
  EXPECT_EQ(lags[0], 72.0);
  EXPECT_EQ(lags[1], 72.0);
  EXPECT_EQ(lags[2], 63.0);
  EXPECT_EQ(lags[3], 63.0);
}

TEST(IsacPitchLagSearchTest, APeakIsRefinedAndDoubled) {
  // A bump at lag index 30 (lag 38 at 4 kHz) in both halves.
  double corr1[kPitchLagSpan], corr2[kPitchLagSpan], lags[4];
  for (int k = 0; k < kPitchLagSpan; ++k) {
    corr1[k] = corr2[k] = exp(-0.02 * (k - 30.25) * (k - 30.25));
  }
  isac_pitch_internal::PitchLagsFromCorrelations(corr1, corr2, lags);
  EXPECT_NEAR(lags[0], 2 * 38.25, 0.3);
  EXPECT_NEAR(lags[2], 2 * 38.25, 0.3);
  EXPECT_NE(lags[0], std::floor(lags[0]));  // Refined off the grid.

  // Different lags in the two halves: (lag1, lag1, lag2, lag2).
  for (int k = 0; k < kPitchLagSpan; ++k) {
    corr1[k] = exp(-0.05 * (k - 30.0) * (k - 30.0));
    corr2[k] = exp(-0.05 * (k - 34.0) * (k - 34.0));
  }
  isac_pitch_internal::PitchLagsFromCorrelations(corr1, corr2, lags);
  EXPECT_NEAR(lags[0], 2 * 38.0, 1.0);
  EXPECT_EQ(lags[0], lags[1]);
  EXPECT_NEAR(lags[2], 2 * 42.0, 1.0);
  EXPECT_EQ(lags[2], lags[3]);
}

TEST(IsacPitchLagSearchTest, RandomCorrelationsGiveLagsInRange) {
  // Rough and spiky surfaces put peaks at the search's edges, where the
  // refinement reads the most neighbours.
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::bernoulli_distribution spike(0.05);
  double corr1[kPitchLagSpan], corr2[kPitchLagSpan], lags[4];
  for (int trial = 0; trial < 2000; ++trial) {
    for (int k = 0; k < kPitchLagSpan; ++k) {
      corr1[k] = value(rng) + (spike(rng) ? 5.0 : 0.0);
      corr2[k] = value(rng) + (spike(rng) ? 5.0 : 0.0);
    }
    isac_pitch_internal::PitchLagsFromCorrelations(corr1, corr2, lags);
    for (double lag : lags) {
      ASSERT_GE(lag, 20.0) << trial;
      ASSERT_LE(lag, 140.0) << trial;
    }
    ASSERT_EQ(lags[0], lags[1]);
    ASSERT_EQ(lags[2], lags[3]);
  }
}

}  // namespace
}  // namespace vrtc
