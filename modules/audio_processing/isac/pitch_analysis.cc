#include "modules/audio_processing/isac/pitch_analysis.h"

#include <math.h>
#include <string.h>

#include "modules/audio_processing/isac/internal/pitch_lag_search.h"
#include "modules/audio_processing/isac/lpc_routines.h"

namespace vrtc {

namespace {

using isac_pitch_internal::kPitchLagSpan;

constexpr int kPitchSubframeSamples = kPitchFrameSamples / kPitchSubframes;  // 60
constexpr int kPitchAnalysisSamples = kPitchFrameSamples + kPitchLookahead;   // 264

// Decimated (4 kHz) lag search: 60-sample correlation windows, the second
// half-frame's 60 samples later, lags up to 70 plus 2 of filter margin.
constexpr int kPitchCorrLength = 60;
constexpr int kPitchCorrStep = 60;
constexpr int kPitchDecimatedBuffer = kPitchCorrLength + kPitchCorrStep + 140 / 2 + 2;  // 192
static_assert(kPitchDecimatedBuffer - kPitchFrameSamples / 2 == kPitchDecimatedHistory,
              "decimated history size");

constexpr double kPitchInitialGain = 0.27;
constexpr double kPitchMaxGain = 0.45;
constexpr double kPitchLagTaper[3] = {0.2, 0.5, 0.98};

// Gain smoothness weights: row 0 / column 0 belong to the previous frame's
// last gain, the others to this frame's four.
constexpr double kPitchGainSmoothness[5][5] = {
    {0.29714285714286, -0.30857142857143, -0.05714285714286, 0.05142857142857, 0.01714285714286},
    {-0.30857142857143, 0.67428571428571, -0.27142857142857, -0.14571428571429, 0.05142857142857},
    {-0.05714285714286, -0.27142857142857, 0.65714285714286, -0.27142857142857, -0.05714285714286},
    {0.05142857142857, -0.14571428571429, -0.27142857142857, 0.67428571428571, -0.30857142857143},
    {0.01714285714286, 0.05142857142857, -0.05714285714286, -0.30857142857143, 0.29714285714286}};

// Input high-pass (pole-zero, second order).
void PitchHighPass(const double* in, double* out, double* state) {
  constexpr double kPole[2] = {1.86864659625574, -0.8836};
  constexpr double kZero[2] = {-1.9952459171827, 0.996004};
  for (int k = 0; k < kPitchFrameSamples; ++k) {
    out[k] = in[k] + state[1];
    state[1] = state[0] + kZero[0] * in[k] + kPole[0] * out[k];
    state[0] = kZero[1] * in[k] + kPole[1] * out[k];
  }
}

// out[n] = sum_k zeros[k] in[n - k], then out[n] -= sum_{k >= 1} poles[k]
// out[n - k]; `in` and `out` hold kPitchWeightingOrder samples of history
// before index 0.
void PitchZeroPoleFilter(const double* in, const double* zeros, const double* poles, int length,
                         double* out) {
  for (int n = 0; n < length; ++n) {
    double sum = 0.0;
    for (int k = 0; k <= kPitchWeightingOrder; ++k) {
      sum += zeros[k] * in[n - k];
    }
    for (int k = 1; k <= kPitchWeightingOrder; ++k) {
      sum -= poles[k] * out[n - k];
    }
    out[n] = sum;
  }
}

// Perceptually weighted (A(z) / A(z / 0.9)) and whitened (A(z / 0.9))
// versions of the frame, with an LPC model per sub-frame from a 240-sample
// window ending at the sub-frame's end.
void PitchWeightingFilter(const double* in, double* weighted, double* whitened,
                          PitchWeightingFilterState* wf) {
  constexpr int kOrder = kPitchWeightingOrder;
  double window_buffer[2 * kPitchFrameSamples];
  memcpy(window_buffer, wf->buffer, sizeof(wf->buffer));
  memcpy(window_buffer + kPitchFrameSamples, in, sizeof(double) * kPitchFrameSamples);
  memcpy(wf->buffer, in, sizeof(wf->buffer));

  double input[kOrder + kPitchFrameSamples];
  double weighted_out[kOrder + kPitchFrameSamples];
  double whitened_out[kOrder + kPitchFrameSamples];
  memcpy(input, wf->input_state, sizeof(wf->input_state));
  memcpy(input + kOrder, in, sizeof(double) * kPitchFrameSamples);
  memcpy(weighted_out, wf->weighted_state, sizeof(wf->weighted_state));
  memcpy(whitened_out, wf->whitened_state, sizeof(wf->whitened_state));

  const double kNoPoles[kOrder + 1] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int m = 0; m < kPitchSubframes; ++m) {
    const int end = kPitchFrameSamples + (m + 1) * kPitchSubframeSamples;
    const double* source = window_buffer + end - kPitchFrameSamples;
    double windowed[kPitchFrameSamples];
    for (int k = 0; k < kPitchFrameSamples; ++k) {
      windowed[k] = wf->window[k] * source[k];
    }
    double corr[kOrder + 1];
    double a[kOrder + 1];
    double reflection[kOrder];
    double a_expanded[kOrder + 1];
    AutoCorr(corr, windowed, kPitchFrameSamples, kOrder);
    corr[0] = 1.01 * corr[0] + 1.0;  // White-noise correction.
    LevDurb(a, reflection, corr, kOrder);
    double factor = 1.0;
    for (int k = 0; k <= kOrder; ++k) {
      a_expanded[k] = a[k] * factor;
      factor *= 0.9;
    }
    const int offset = kOrder + m * kPitchSubframeSamples;
    PitchZeroPoleFilter(input + offset, a, a_expanded, kPitchSubframeSamples,
                        weighted_out + offset);
    PitchZeroPoleFilter(input + offset, a_expanded, kNoPoles, kPitchSubframeSamples,
                        whitened_out + offset);
  }

  memcpy(wf->input_state, input + kPitchFrameSamples, sizeof(wf->input_state));
  memcpy(wf->weighted_state, weighted_out + kPitchFrameSamples, sizeof(wf->weighted_state));
  memcpy(wf->whitened_state, whitened_out + kPitchFrameSamples, sizeof(wf->whitened_state));
  memcpy(weighted, weighted_out + kOrder, sizeof(double) * kPitchFrameSamples);
  memcpy(whitened, whitened_out + kOrder, sizeof(double) * kPitchFrameSamples);
}

// Normalised correlation of the last kPitchCorrLength samples of the window
// (starting at `in` + 72) with the 65 earlier windows: out[k] is lag k + 8.
void PitchCorrelations(const double* in, double* out) {
  const double* target = in + 140 / 2 + 2;
  double energy = 1e-13;
  for (int n = 0; n < kPitchCorrLength; ++n) {
    energy += in[n] * in[n];
  }
  for (int k = 0; k < kPitchLagSpan; ++k) {
    if (k > 0) {
      // Slide the energy of the earlier window one sample on.
      energy -= in[k - 1] * in[k - 1];
      energy += in[kPitchCorrLength + k - 1] * in[kPitchCorrLength + k - 1];
    }
    double sum = 0.0;
    for (int n = 0; n < kPitchCorrLength; ++n) {
      sum += target[n] * in[k + n];
    }
    // The sliding sum can dip a hair below zero by rounding.
    out[kPitchLagSpan - 1 - k] = sum / sqrt(energy > 1e-13 ? energy : 1e-13);
  }
}

// Initial lag estimate from the weighted frame (see PitchLagsFromCorrelations).
void PitchInitialLags(const double* weighted, double old_lag, double old_gain,
                      PitchAnalysisState* state, double* lags) {
  double decimated[kPitchDecimatedBuffer];
  memcpy(decimated, state->dec_buffer, sizeof(state->dec_buffer));
  isac_pitch_internal::DecimatePitchInput(weighted, state->decimator_state,
                                          decimated + kPitchDecimatedHistory);
  for (int k = kPitchDecimatedHistory; k < kPitchDecimatedBuffer; ++k) {
    decimated[k] += 0.75 * decimated[k - 1] - 0.25 * decimated[k - 2];
  }
  memcpy(state->dec_buffer, decimated + kPitchFrameSamples / 2, sizeof(state->dec_buffer));

  double corr1[kPitchLagSpan];
  double corr2[kPitchLagSpan];
  PitchCorrelations(decimated, corr1);
  PitchCorrelations(decimated + kPitchCorrStep, corr2);

  // Favour the previous frame's lag in the first half, the more the more
  // voiced the previous frame was.
  const double log_old_lag = log(0.5 * old_lag);
  double gain_bias = 4.0 * old_gain * old_gain;
  if (gain_bias > 0.8) gain_bias = 0.8;
  for (int k = 0; k < kPitchLagSpan; ++k) {
    const double ratio = log(static_cast<double>(k + 8)) - log_old_lag;
    corr1[k] *= 1.0 + gain_bias * exp(-5.0 * ratio * ratio);
  }
  for (int k = 0; k < 3; ++k) {
    corr1[k] *= kPitchLagTaper[k];
    corr2[k] *= kPitchLagTaper[k];
    corr1[kPitchLagSpan - 1 - k] *= kPitchLagTaper[k];
    corr2[kPitchLagSpan - 1 - k] *= kPitchLagTaper[k];
  }
  isac_pitch_internal::PitchLagsFromCorrelations(corr1, corr2, lags);
}

}  // namespace

void InitPitchAnalysis(PitchAnalysisState* state) {
  memset(state, 0, sizeof(*state));
  InitPitchFilterState(&state->weighted_filter);
  InitPitchFilterState(&state->lookahead_filter);
  // Asymmetric window, heavier towards its end (the current sub-frame).
  constexpr double kPi = 3.14159265;
  for (int k = 0; k < kPitchFrameSamples; ++k) {
    const double t = k + 0.5;
    const double s = sin(kPi * (0.3 * t * 0.004166666666666667 + 0.7 * t * t * 1.736111111111111e-05));
    state->weighting_filter.window[k] = s * s;
  }
}

void PitchAnalysis(const double* in, double* out, PitchAnalysisState* state, double* lags,
                   double* gains) {
  double high_passed[kPitchFrameSamples];
  PitchHighPass(in, high_passed, state->hp_state);

  double weighted[kPitchFrameSamples];
  double whitened[kPitchAnalysisSamples];
  memcpy(whitened, state->whitened_buf, sizeof(state->whitened_buf));
  PitchWeightingFilter(high_passed, weighted, whitened + kPitchLookahead,
                       &state->weighting_filter);
  memcpy(state->whitened_buf, whitened + kPitchFrameSamples, sizeof(state->whitened_buf));

  const double old_lag = state->weighted_filter.oldlag;
  const double old_gain = state->weighted_filter.oldgain;
  PitchInitialLags(weighted, old_lag, old_gain, state, lags);

  double whitened_energy = 0.0;
  for (int k = 0; k < kPitchAnalysisSamples; ++k) {
    whitened_energy += whitened[k] * whitened[k];
  }
  // Digital silence has no energy to normalise by; its energy terms are
  // zero anyway, so any finite weight leaves the smoothness terms in charge.
  constexpr double kMinWhitenedEnergy = 1e-20;
  const double energy_weight =
      1.0 / (whitened_energy > kMinWhitenedEnergy ? whitened_energy : kMinWhitenedEnergy);
  constexpr double kGainPenaltyWeight = 0.005;
  constexpr double kSmoothnessWeight = 3.0;

  for (int k = 0; k < kPitchSubframes; ++k) {
    gains[k] = kPitchInitialGain;
  }
  // Two Newton steps on: pre-filtered energy (normalised) + smoothness of
  // the gains + a penalty growing towards gain 1.
  double filtered[kPitchAnalysisSamples];
  double filtered_dg[kPitchSubframes][kPitchAnalysisSamples];
  for (int iteration = 0; iteration < 2; ++iteration) {
    PitchFilterPreGains(whitened, filtered, filtered_dg, &state->weighted_filter, lags, gains);

    double grad[kPitchSubframes];
    double hessian[kPitchSubframes][kPitchSubframes];  // Lower triangle.
    for (int k = 0; k < kPitchSubframes; ++k) {
      double sum = 0.0;
      for (int n = 0; n < kPitchAnalysisSamples; ++n) {
        sum += filtered[n] * filtered_dg[k][n];
      }
      grad[k] = sum * energy_weight;
      for (int m = 0; m <= k; ++m) {
        double h = 0.0;
        for (int n = 0; n < kPitchAnalysisSamples; ++n) {
          h += filtered_dg[m][n] * filtered_dg[k][n];
        }
        hessian[k][m] = h * energy_weight;
      }
    }
    for (int k = 0; k < kPitchSubframes; ++k) {
      double sum = kPitchGainSmoothness[k + 1][0] * old_gain;
      for (int m = 0; m < kPitchSubframes; ++m) {
        sum += kPitchGainSmoothness[k + 1][m + 1] * gains[m];
      }
      grad[k] += sum * kSmoothnessWeight;
      for (int m = 0; m <= k; ++m) {
        hessian[k][m] += kPitchGainSmoothness[k + 1][m + 1] * kSmoothnessWeight;
      }
    }
    for (int k = 0; k < kPitchSubframes; ++k) {
      // The last sub-frame's gain also shapes the next frame's start.
      const double grad_scale = k < kPitchSubframes - 1 ? 1.0 : 1.33;
      const double hessian_scale = k < kPitchSubframes - 1 ? 2.0 : 2.66;
      const double t = 1.0 / (1.0 - gains[k]);
      grad[k] += grad_scale * t * t * kGainPenaltyWeight;
      hessian[k][k] += hessian_scale * t * t * t * kGainPenaltyWeight;
    }

    // Solve hessian * step = -grad by LDL^T.
    double lower[kPitchSubframes][kPitchSubframes] = {};
    double diagonal[kPitchSubframes];
    for (int k = 0; k < kPitchSubframes; ++k) {
      double d = hessian[k][k];
      for (int j = 0; j < k; ++j) {
        d -= lower[k][j] * lower[k][j] * diagonal[j];
      }
      diagonal[k] = d;
      for (int i = k + 1; i < kPitchSubframes; ++i) {
        double v = hessian[i][k];
        for (int j = 0; j < k; ++j) {
          v -= lower[i][j] * lower[k][j] * diagonal[j];
        }
        lower[i][k] = v / d;
      }
    }
    double step[kPitchSubframes];
    for (int k = 0; k < kPitchSubframes; ++k) {
      double v = -grad[k];
      for (int j = 0; j < k; ++j) {
        v -= lower[k][j] * step[j];
      }
      step[k] = v;
    }
    for (int k = 0; k < kPitchSubframes; ++k) {
      step[k] /= diagonal[k];
    }
    for (int k = kPitchSubframes - 1; k >= 0; --k) {
      for (int j = k + 1; j < kPitchSubframes; ++j) {
        step[k] -= lower[j][k] * step[j];
      }
    }
    for (int k = 0; k < kPitchSubframes; ++k) {
      const double g = gains[k] + step[k];
      // Written so that a NaN step ends at 0 too.
      gains[k] = g > kPitchMaxGain ? kPitchMaxGain : (g >= 0.0 ? g : 0.0);
    }
  }

  // Advance the weighted-domain filter with the final values; its output
  // is not needed (`out` is overwritten below).
  PitchFilterPre(whitened, out, &state->weighted_filter, lags, gains);

  double input[kPitchAnalysisSamples];
  memcpy(input, state->inbuf, sizeof(state->inbuf));
  memcpy(input + kPitchLookahead, in, sizeof(double) * kPitchFrameSamples);
  PitchFilterPreLookahead(input, out, &state->lookahead_filter, lags, gains);
  memcpy(state->inbuf, input + kPitchFrameSamples, sizeof(state->inbuf));
}

}  // namespace vrtc
