#include "modules/audio_processing/isac/pitch_filter.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

constexpr int kIsacPfFrame = kPitchFrameSamples;
constexpr int kIsacPfLong = kPitchFrameSamples + kPitchLookahead;
const double kIsacPfDamping[5] = {-0.07, 0.25, 0.64, 0.25, -0.07};

// A voiced-like signal: a pulse train of `period` samples (fractional
// periods allowed) smeared by a short resonance, plus a little noise.
std::vector<double> IsacPfVoiced(double period, size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 20.0);
  std::vector<double> x(length, 0.0);
  for (double t = 3.0; t < length; t += period) {
    const size_t n = static_cast<size_t>(t);
    const double frac = t - n;
    x[n] += 1000.0 * (1.0 - frac);
    if (n + 1 < length) x[n + 1] += 1000.0 * frac;
  }
  double y1 = 0.0, y2 = 0.0;
  for (double& v : x) {
    const double y = v + 1.2 * y1 - 0.6 * y2;
    y2 = y1;
    y1 = y;
    v = y + noise(rng);
  }
  return x;
}

double IsacPfEnergy(const double* x, int n) {
  double e = 0.0;
  for (int i = 0; i < n; ++i) e += x[i] * x[i];
  return e;
}

TEST(IsacPitchFilterTest, IntegerLagDelaysExactlyThroughTheIdentityRow) {
  // With the lag and gain held, an impulse comes back exactly `lag` samples
  // later, spread by the damping filter: y[n0 + lag - 2 + m] = -2 g d[m]
  // (the buffer holds input + output = 2 at the impulse).
  for (int lag : {20, 50, 87, 140}) {
    PitchFilterState state;
    InitPitchFilterState(&state);
    const double g = 0.4;
    state.oldlag = lag;
    state.oldgain = g;
    const double lags[4] = {1.0 * lag, 1.0 * lag, 1.0 * lag, 1.0 * lag};
    const double gains[4] = {g, g, g, g};
    std::vector<double> in(kIsacPfFrame, 0.0), out(kIsacPfFrame);
    const int n0 = 10;
    in[n0] = 1.0;
    PitchFilterPre(in.data(), out.data(), &state, lags, gains);
    for (int n = 0; n < n0 + lag - 2; ++n) EXPECT_EQ(out[n], in[n]) << "lag " << lag << " n " << n;
    for (int m = 0; m < 5; ++m) {
      EXPECT_DOUBLE_EQ(out[n0 + lag - 2 + m], -2.0 * g * kIsacPfDamping[m]) << "lag " << lag;
    }
    EXPECT_DOUBLE_EQ(state.oldlag, lag);
    EXPECT_DOUBLE_EQ(state.oldgain, g);
  }
}

TEST(IsacPitchFilterTest, PreFilterRemovesPeriodicityAtTheRightLagOnly) {
  // Equal harmonics of a fractional period exercise the interpolators; a
  // half-sample period the rounding at the end of the table.
  for (double period : {57.375, 57.5, 33.125}) {
    std::vector<double> x(6 * kIsacPfFrame, 0.0);
    for (int h = 1; h <= period / 4; ++h) {  // Up to a quarter of the rate.
      for (size_t n = 0; n < x.size(); ++n) {
        x[n] += 100.0 * cos(2 * 3.14159265358979323846 * h * n / period + 0.7 * h * h);
      }
    }
    auto residual_energy = [&x](double lag) {
      PitchFilterState state;
      InitPitchFilterState(&state);
      state.oldlag = lag;
      const double lags[4] = {lag, lag, lag, lag};
      const double gains[4] = {0.45, 0.45, 0.45, 0.45};
      double out[kIsacPfFrame];
      double energy = 0.0;
      for (int f = 0; f < 6; ++f) {
        PitchFilterPre(&x[f * kIsacPfFrame], out, &state, lags, gains);
        if (f >= 2) energy += IsacPfEnergy(out, kIsacPfFrame);
      }
      return energy;
    };
    double input_energy = IsacPfEnergy(&x[2 * kIsacPfFrame], 4 * kIsacPfFrame);
    const double at_period = residual_energy(period);
    // A perfectly periodic input leaves (1 - g) / (1 + g) of its amplitude.
    EXPECT_LT(at_period, 0.25 * input_energy) << period;
    EXPECT_LT(at_period, 0.8 * residual_energy(period + 0.5)) << period;  // Fractions matter.
    EXPECT_LT(at_period, 0.5 * residual_energy(period * 0.75)) << period;
  }
}

TEST(IsacPitchFilterTest, PostFilterUndoesThePreFilter) {
  const std::vector<double> x = IsacPfVoiced(63.0, 8 * kIsacPfFrame, 2);
  // Lags wander by less than the restart limit except once, gains vary.
  const double frame_lags[8][4] = {{63, 63.25, 63.5, 64},     {64, 64.125, 63.75, 63.5},
                                   {63.5, 62.875, 62.5, 62},  {120, 121, 121.5, 122},
                                   {122, 121.625, 121, 120},  {60.5, 60.25, 61, 61.5},
                                   {61.5, 62, 62.375, 63},    {63, 63, 63, 63}};
  const double frame_gains[8][4] = {{0.1, 0.2, 0.3, 0.4},    {0.45, 0.4, 0.35, 0.3},
                                    {0.3, 0.3, 0.2, 0.1},    {0.0, 0.1, 0.2, 0.3},
                                    {0.4, 0.45, 0.45, 0.45}, {0.2, 0.25, 0.3, 0.35},
                                    {0.35, 0.3, 0.25, 0.2},  {0.2, 0.2, 0.2, 0.2}};
  // With the gains given as g / 1.3 the post-filter is the exact inverse;
  // with the same gains it restores the input up to the 1.3 enhancement.
  for (bool exact : {true, false}) {
    PitchFilterState pre, post;
    InitPitchFilterState(&pre);
    InitPitchFilterState(&post);
    double error = 0.0, change = 0.0;
    for (int f = 0; f < 8; ++f) {
      double filtered[kIsacPfFrame], restored[kIsacPfFrame], post_gains[4];
      for (int m = 0; m < 4; ++m) post_gains[m] = frame_gains[f][m] / (exact ? 1.3 : 1.0);
      PitchFilterPre(&x[f * kIsacPfFrame], filtered, &pre, frame_lags[f], frame_gains[f]);
      PitchFilterPost(filtered, restored, &post, frame_lags[f], post_gains);
      for (int n = 0; n < kIsacPfFrame; ++n) {
        const double e = restored[n] - x[f * kIsacPfFrame + n];
        error += e * e;
        const double c = filtered[n] - x[f * kIsacPfFrame + n];
        change += c * c;
      }
    }
    if (exact) {
      EXPECT_LT(error, 1e-18 * IsacPfEnergy(x.data(), 8 * kIsacPfFrame));
    } else {
      EXPECT_LT(error, 0.2 * change);
    }
  }
}

TEST(IsacPitchFilterTest, LargeLagJumpRestartsWithoutInterpolation) {
  const std::vector<double> x = IsacPfVoiced(45.0, 2 * kIsacPfFrame, 3);
  struct Case {
    double new_lag;
    bool restarts;
  };
  // Limits against the old lag 50: above 75 or below 33.5.
  for (const Case c : {Case{80, true}, Case{30, true}, Case{70, false}, Case{35, false}}) {
    const double lags[4] = {c.new_lag, c.new_lag, c.new_lag, c.new_lag};
    const double gains[4] = {0.3, 0.3, 0.3, 0.3};
    // A frame at lag 50 and gain 0.1 fills the history.
    PitchFilterState from_old;
    InitPitchFilterState(&from_old);
    const double old_lags[4] = {50, 50, 50, 50};
    const double old_gains[4] = {0.1, 0.1, 0.1, 0.1};
    double warm[kIsacPfFrame];
    PitchFilterPre(&x[kIsacPfFrame], warm, &from_old, old_lags, old_gains);
    PitchFilterState already_there = from_old;
    already_there.oldlag = c.new_lag;
    already_there.oldgain = gains[0];
    double out_old[kIsacPfFrame], out_there[kIsacPfFrame];
    PitchFilterPre(x.data(), out_old, &from_old, lags, gains);
    PitchFilterPre(x.data(), out_there, &already_there, lags, gains);
    bool identical = true;
    for (int n = 0; n < kIsacPfFrame; ++n) identical = identical && out_old[n] == out_there[n];
    EXPECT_EQ(identical, c.restarts) << "new lag " << c.new_lag;
  }
}

TEST(IsacPitchFilterTest, LookaheadAndGainsVariantsAgreeWithThePlainPreFilter) {
  const std::vector<double> x = IsacPfVoiced(52.5, 2 * kIsacPfLong, 4);
  const double lags[4] = {52.5, 52.5, 53.0, 53.25};
  const double gains[4] = {0.2, 0.3, 0.35, 0.4};
  PitchFilterState plain, lookahead, gains_state;
  InitPitchFilterState(&plain);
  // Give every filter the same non-trivial history first.
  double warm[kIsacPfFrame];
  PitchFilterPre(&x[kIsacPfLong], warm, &plain, lags, gains);
  lookahead = plain;
  gains_state = plain;
  const PitchFilterState before = plain;

  double out_plain[kIsacPfFrame], out_la[kIsacPfLong], out_gains[kIsacPfLong];
  static double out_dg[4][264];
  PitchFilterPre(x.data(), out_plain, &plain, lags, gains);
  PitchFilterPreLookahead(x.data(), out_la, &lookahead, lags, gains);
  PitchFilterPreGains(x.data(), out_gains, out_dg, &gains_state, lags, gains);
  for (int n = 0; n < kIsacPfFrame; ++n) EXPECT_EQ(out_la[n], out_plain[n]);
  for (int n = 0; n < kIsacPfLong; ++n) EXPECT_EQ(out_gains[n], out_la[n]);
  // The look-ahead variant keeps the state of the frame end.
  EXPECT_EQ(0, memcmp(&lookahead, &plain, sizeof(plain)));
  // The gains variant leaves the state alone.
  EXPECT_EQ(0, memcmp(&gains_state, &before, sizeof(before)));
}

TEST(IsacPitchFilterTest, GainDerivativesMatchFiniteDifferences) {
  const std::vector<double> x = IsacPfVoiced(47.25, 2 * kIsacPfLong, 5);
  const double lags[4] = {47.25, 47.5, 47.0, 47.125};
  const double gains[4] = {0.25, 0.3, 0.2, 0.35};
  for (double old_lag : {47.0, 90.0}) {  // Interpolated and restarted.
    PitchFilterState state;
    InitPitchFilterState(&state);
    double warm[kIsacPfFrame];
    const double warm_lags[4] = {old_lag, old_lag, old_lag, old_lag};
    PitchFilterPre(&x[kIsacPfLong], warm, &state, warm_lags, gains);
    static double dg[4][264], unused[4][264];
    double base[kIsacPfLong];
    PitchFilterPreGains(x.data(), base, dg, &state, lags, gains);
    const double kStep = 1e-6;
    for (int j = 0; j < 4; ++j) {
      double moved_gains[4] = {gains[0], gains[1], gains[2], gains[3]};
      moved_gains[j] += kStep;
      double moved[kIsacPfLong];
      PitchFilterPreGains(x.data(), moved, unused, &state, lags, moved_gains);
      double max_dg = 0.0, max_error = 0.0;
      for (int n = 0; n < kIsacPfLong; ++n) {
        const double numeric = (moved[n] - base[n]) / kStep;
        max_dg = std::max(max_dg, std::abs(dg[j][n]));
        max_error = std::max(max_error, std::abs(numeric - dg[j][n]));
      }
      EXPECT_GT(max_dg, 1.0) << "sub-frame " << j;
      EXPECT_LT(max_error, 1e-3 * max_dg) << "sub-frame " << j << " old lag " << old_lag;
    }
  }
}

}  // namespace
}  // namespace vrtc
