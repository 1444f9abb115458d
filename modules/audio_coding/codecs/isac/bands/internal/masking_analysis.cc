#include "modules/audio_coding/codecs/isac/bands/internal/masking_analysis.h"

#include <array>
#include <cmath>
#include <cstring>

#include "modules/audio_coding/codecs/isac/parameters/lpc_conversions.h"
#include "modules/audio_processing/isac/lpc_routines.h"

namespace vrtc {
namespace {

constexpr int kIsacMaskingFrameSamples = 240;
constexpr int kIsacMaskingSubframeSamples = 40;
// The newest sample of sub-frame j's window: 36 samples past the sub-frame's
// start in the look-ahead signal, so that the window's peak (where its taper
// begins, 40 samples before its end) falls on the middle of the coded
// sub-frame, which lags the look-ahead signal by 24 samples.
constexpr int kIsacMaskingWindowLead = 36;
constexpr int kIsacMaskingRiseSamples = 216;
constexpr int kIsacMaskingTaperSamples = 40;
// 10^(-28 / 20): coding noise below the hearing threshold costs nothing.
constexpr double kIsacHearingThreshold = 0.03981071705534971;
// The standard deviation of a uniform quantiser of step 1 is 1 / sqrt(12).
constexpr double kIsacQuantiserDeviation = 3.46;
constexpr double kIsacWhiteNoiseCorrection = 1e-6;
constexpr double kIsacAnalysisWindowLevel = 8.0;
// The upper band has no pitch gain to raise its modulation factor, so its
// correlations are taken at a lower level (finer coding): (8 / 20)^2.
constexpr double kIsacUpperBandCorrelationScale = 0.16;

std::array<double, kIsacAnalysisWindowSamples> MakeIsacAnalysisWindow() {
  // An asymmetric window: the square of a quarter sine over the older 216
  // samples (so that old samples fade in smoothly), then a quarter cosine over
  // the newest 40 (the taper keeps the window short on the look-ahead side).
  constexpr double kPi = 3.14159265358979323846;
  std::array<double, kIsacAnalysisWindowSamples> window{};
  double energy = 0.0;
  for (int n = 0; n < kIsacAnalysisWindowSamples; ++n) {
    double w;
    if (n < kIsacMaskingRiseSamples) {
      const double s =
          std::sin(0.5 * kPi * (n + 0.5) / kIsacMaskingRiseSamples);
      w = s * s;
    } else {
      w = std::cos(0.5 * kPi * (n - kIsacMaskingRiseSamples + 0.5) /
                   kIsacMaskingTaperSamples);
    }
    window[n] = w;
    energy += w * w;
  }
  // Energy 1 / 8^2: the windowed correlation at lag 0 is then the average
  // power per sample / 64. The level sets where the noise-shaping gains put
  // the quantiser: it was chosen so that a voiced signal at the target SNR of
  // a bottleneck codes at about that rate (10, 20, 32 kbit/s measured).
  const double scale = 1.0 / (kIsacAnalysisWindowLevel * std::sqrt(energy));
  for (double& w : window)
    w *= scale;
  return window;
}

void IsacWindowedCorrelation(const double* samples, int order, double* r) {
  const double* window = isac_internal::AnalysisWindow();
  double windowed[kIsacAnalysisWindowSamples];
  for (int n = 0; n < kIsacAnalysisWindowSamples; ++n)
    windowed[n] = samples[n] * window[n];
  AutoCorr(r, windowed, kIsacAnalysisWindowSamples, order);
}

// Energies of four 60-sample sections of `section_start` and the masking
// modulation they give: stationary signals tolerate more noise than changing
// ones, voiced ones (high pitch gain) less.
double IsacModulation(const double* section_start, double pitch_gain,
                      double* previous_energy) {
  double energies[4];
  for (int s = 0; s < 4; ++s) {
    double e = 1e-4;
    for (int n = 0; n < 60; ++n)
      e += section_start[60 * s + n] * section_start[60 * s + n];
    energies[s] = e;
  }
  double change = std::fabs(10.0 * std::log10(energies[0] / *previous_energy));
  for (int s = 1; s < 4; ++s)
    change += std::fabs(10.0 * std::log10(energies[s] / energies[s - 1]));
  *previous_energy = energies[3];
  const double voicing = std::exp(-200.0 * pitch_gain * pitch_gain * pitch_gain);
  return std::exp(-1.4 * voicing / (1.0 + 0.1 * change));
}

}  // namespace

namespace isac_internal {

const double* AnalysisWindow() {
  static const std::array<double, kIsacAnalysisWindowSamples> window =
      MakeIsacAnalysisWindow();
  return window.data();
}

double MaskingGain(const double* a, const double* r, int order,
                   double variance_scale, double modulation) {
  double residual = 0.0;
  for (int i = 0; i <= order; ++i) {
    for (int j = 0; j <= order; ++j)
      residual += a[i] * a[j] * r[i > j ? i - j : j - i];
  }
  if (residual < 0.0)
    residual = 0.0;
  return variance_scale /
         (std::sqrt(residual) / modulation + kIsacHearingThreshold);
}

}  // namespace isac_internal

void IsacInitMaskingState(IsacMaskingState* state) {
  std::memset(state, 0, sizeof(*state));
  state->previous_energy = 10.0;
}

void IsacMaskingAnalysis(const double* pitch_filtered, const double* upper,
                         double snr_db, double average_pitch_gain, double* lo,
                         double* hi, IsacMaskingState* state) {
  constexpr int kLow = kIsacLowerBandLowOrder;
  constexpr int kHigh = kIsacLowerBandHighOrder;
  const double variance_scale =
      std::pow(10.0, snr_db / 20.0) / kIsacQuantiserDeviation;
  const double modulation = IsacModulation(
      pitch_filtered + 12, average_pitch_gain, &state->previous_energy);

  // Earlier samples followed by this frame's look-ahead samples (the
  // pitch-filtered signal's first 24 samples are the previous frame's).
  double low[kIsacAnalysisWindowSamples + kIsacMaskingFrameSamples];
  double high[kIsacAnalysisWindowSamples + kIsacMaskingFrameSamples];
  std::memcpy(low, state->low_history, sizeof(state->low_history));
  std::memcpy(high, state->high_history, sizeof(state->high_history));
  std::memcpy(low + kIsacAnalysisWindowSamples, pitch_filtered + 24,
              kIsacMaskingFrameSamples * sizeof(double));
  std::memcpy(high + kIsacAnalysisWindowSamples, upper,
              kIsacMaskingFrameSamples * sizeof(double));

  const double tilt = 0.35 * (0.5 + 0.5 * modulation);
  for (int sub = 0; sub < kIsacLowerBandSubframes; ++sub) {
    const int start = kIsacMaskingSubframeSamples * sub + kIsacMaskingWindowLead;
    double r_low[kLow + 2];
    double r_high[kHigh + 1];
    IsacWindowedCorrelation(low + start, kLow + 1, r_low);
    IsacWindowedCorrelation(high + start, kHigh, r_high);

    // Spectral tilt of the low band (as if filtered by 1 - t z^-1): the
    // noise follows the model, and a tilted model keeps it under the strong
    // low frequencies. The high band gets the matching level change.
    double tilted[kLow + 1];
    tilted[0] = (1.0 + tilt * tilt) * r_low[0] - 2.0 * tilt * r_low[1];
    for (int k = 1; k <= kLow; ++k)
      tilted[k] = (1.0 + tilt * tilt) * r_low[k] - tilt * (r_low[k - 1] + r_low[k + 1]);
    for (int k = 0; k <= kHigh; ++k)
      r_high[k] *= (1.0 + tilt) * (1.0 + tilt);
    tilted[0] += kIsacWhiteNoiseCorrection;
    r_high[0] += kIsacWhiteNoiseCorrection;

    double used_low[kLow + 1];
    double used_high[kHigh + 1];
    for (int k = 0; k <= kLow; ++k) {
      double& average = state->low_correlation_average[k];
      average = 0.01 * average + tilted[k];
      used_low[k] = 0.99 * tilted[k] + 0.0099 * average;
    }
    for (int k = 0; k <= kHigh; ++k) {
      double& average = state->high_correlation_average[k];
      average = 0.01 * average + r_high[k];
      used_high[k] = 0.99 * r_high[k] + 0.0099 * average;
    }

    double a_low[kLow + 1];
    double k_low[kLow];
    double a_high[kHigh + 1];
    double k_high[kHigh];
    LevDurb(a_low, k_low, used_low, kLow);
    LevDurb(a_high, k_high, used_high, kHigh);
    double expansion = 1.0;
    for (int k = 1; k <= kLow; ++k) {
      expansion *= 0.9;
      a_low[k] *= expansion;
    }
    expansion = 1.0;
    for (int k = 1; k <= kHigh; ++k) {
      expansion *= 0.8;
      a_high[k] *= expansion;
    }

    double* lo_model = lo + sub * (kLow + 1);
    double* hi_model = hi + sub * (kHigh + 1);
    lo_model[0] = isac_internal::MaskingGain(a_low, used_low, kLow,
                                             variance_scale, modulation);
    hi_model[0] = isac_internal::MaskingGain(a_high, used_high, kHigh,
                                             variance_scale, modulation);
    for (int k = 1; k <= kLow; ++k)
      lo_model[k] = a_low[k];
    for (int k = 1; k <= kHigh; ++k)
      hi_model[k] = a_high[k];
  }
  std::memcpy(state->low_history, low + kIsacMaskingFrameSamples,
              sizeof(state->low_history));
  std::memcpy(state->high_history, high + kIsacMaskingFrameSamples,
              sizeof(state->high_history));
}

void IsacInitUpperBandAnalysisState(IsacUpperBandAnalysisState* state) {
  std::memset(state, 0, sizeof(*state));
  state->previous_energy = 10.0;
}

void IsacUpperBandAnalysis(const double* in, int sample_count,
                           double correlations[][kIsacUpperBandOrder + 1],
                           double* modulation,
                           IsacUpperBandAnalysisState* state) {
  constexpr int kMaxSamples = 2 * kIsacMaskingFrameSamples;
  if (sample_count > kMaxSamples)
    sample_count = kMaxSamples;
  double buffer[kIsacAnalysisWindowSamples + kMaxSamples];
  std::memcpy(buffer, state->history, sizeof(state->history));
  std::memcpy(buffer + kIsacAnalysisWindowSamples, in,
              sample_count * sizeof(double));
  const int subframes = sample_count / kIsacMaskingSubframeSamples;
  for (int sub = 0; sub < subframes; ++sub) {
    const int start = kIsacMaskingSubframeSamples * sub + kIsacMaskingWindowLead;
    double* r = correlations[sub];
    IsacWindowedCorrelation(buffer + start, kIsacUpperBandOrder, r);
    for (int k = 0; k <= kIsacUpperBandOrder; ++k)
      r[k] *= kIsacUpperBandCorrelationScale;
    r[0] += kIsacWhiteNoiseCorrection;
  }
  // The upper band has no pitch gain: only energy changes modulate.
  for (int half = 0; half < sample_count / kIsacMaskingFrameSamples; ++half) {
    modulation[half] = IsacModulation(in + half * kIsacMaskingFrameSamples,
                                      0.0, &state->previous_energy);
  }
  std::memcpy(state->history, buffer + sample_count, sizeof(state->history));
}

void IsacUpperBandLars(const double* correlation, double* lars) {
  double a[kIsacUpperBandOrder + 1];
  double k[kIsacUpperBandOrder];
  LevDurb(a, k, correlation, kIsacUpperBandOrder);
  double expansion = 1.0;
  for (int i = 1; i <= kIsacUpperBandOrder; ++i) {
    expansion *= 0.9;
    a[i] *= expansion;
  }
  IsacPolyToLar(a, kIsacUpperBandOrder, lars);
}

}  // namespace vrtc
