/*
 * Estimates the noise spectrum and a per-bin speech probability from magnitude spectra.
 * QuantileNoiseTracker runs several staggered log-domain quantile trackers and hands one of them
 * out as the noise estimate. NoiseSpectrumEstimator blends that estimate with a fitted pink or
 * white model during the short startup phase in UpdateBeforeSpeech; UpdateAfterSpeech updates the
 * noise from the speech probability instead. SignalFeatureEstimator smooths three features and
 * bins them into histograms, and at the end of each window PriorFeatureModelEstimator turns those
 * histograms into thresholds and weights. SpeechProbabilityEstimator turns the features and that
 * model into a prior probability and then a per-bin probability.
 */
#include "modules/audio_processing/ns/noise_estimation.h"

#include <algorithm>
#include <cmath>

namespace vrtc {
namespace ovelo {
namespace {

// Bins below this one are left out of the pink fit, and the model gives them bin 5's value.
constexpr size_t kPinkFitFirstBin = 5;
// These widths must be the reciprocals of the bins-per-unit factors in FeatureHistograms::Update
// (10, 20, 10), or peak positions would be read on the wrong scale.
constexpr float kLikelihoodBinWidth = 0.1f;
constexpr float kFlatnessBinWidth = 0.05f;
constexpr float kDifferenceBinWidth = 0.1f;
// A flatness or difference peak needs at least this many counts for that feature to be used.
constexpr float kPeakWeightThreshold = 150.f;

// ln k to six decimals, as the pink-noise fit was tuned with.
const std::array<float, kNsFftSizeBy2Plus1>& LogTable() {
  // Built once on the first call. t[0] stays 0 because ln 0 is undefined; the fit starts at
  // kPinkFitFirstBin, so that entry is never read.
  static const std::array<float, kNsFftSizeBy2Plus1> table = [] {
    std::array<float, kNsFftSizeBy2Plus1> t{};
    for (size_t k = 1; k < t.size(); ++k)
      t[k] = static_cast<float>(std::round(std::log(static_cast<double>(k)) * 1e6) / 1e6);
    return t;
  }();
  return table;
}

struct Peak {
  float position = 0.f;
  float weight = 0.f;
};

// The histogram's main peak, merged with the runner-up when that is close
// and nearly as tall.
Peak FindPeak(const std::array<int32_t, kNsHistogramSize>& histogram, float bin_width) {
  // Keeps the two tallest bins. Because the comparison is strict, a tie leaves the earlier bin
  // first, and an empty histogram returns position 0 with weight 0.
  Peak first, second;
  for (size_t i = 0; i < kNsHistogramSize; ++i) {
    const float centre = (i + 0.5f) * bin_width;
    const float count = static_cast<float>(histogram[i]);
    if (count > first.weight) {
      second = first;
      first = {centre, count};
    } else if (count > second.weight) {
      second = {centre, count};
    }
  }
  // Example with width 0.05: first bin at 0.625 with 300 counts, second at 0.675 with 200. They
  // are 0.05 apart (less than 0.1) and 200 > 150, so the result is weight 500 at 0.65.
  if (std::fabs(second.position - first.position) < 2 * bin_width &&
      second.weight > 0.5f * first.weight) {
    first.weight += second.weight;
    first.position = 0.5f * (first.position + second.position);
  }
  return first;
}

}  // namespace

// Tracker s starts its counter at L*(s+1)/N, where L is kNsLongStartupPhaseBlocks and N is the
// tracker count. This staggers the restarts; the last tracker starts at L, so it resets on its
// first Estimate.
QuantileNoiseTracker::QuantileNoiseTracker() {
  quantile_density_.fill(0.3f);
  log_quantiles_.fill(8.f);
  for (int s = 0; s < kNsQuantileTrackers; ++s)
    tracker_counters_[s] = kNsLongStartupPhaseBlocks * (s + 1) / kNsQuantileTrackers;
}

void QuantileNoiseTracker::Estimate(const NsSpectrum& spectrum, NsSpectrum& noise) {
  NsSpectrum log_spectrum;
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k)
    log_spectrum[k] = NsFastLog(spectrum[k]);

  // Index of a tracker that finished a full window on this frame once startup is over; stays -1
  // otherwise.
  int reported = -1;
  for (int s = 0; s < kNsQuantileTrackers; ++s) {
    const int32_t counter = tracker_counters_[s];
    // The step is 40/(counter+1), so a freshly reset tracker moves fast and then settles.
    const float one_by_counter_plus_1 = 1.f / (counter + 1.f);
    for (size_t k = 0, j = s * kNsFftSizeBy2Plus1; k < kNsFftSizeBy2Plus1; ++k, ++j) {
      // A high density near the quantile shrinks the step further.
      const float step = one_by_counter_plus_1 *
                         (quantile_density_[j] > 1.f ? 40.f / quantile_density_[j] : 40.f);
      // Steps go up by 0.25 and down by 0.75. They balance when the spectrum is above the estimate
      // three times as often as below it, so each tracker converges on the 25th percentile.
      if (log_spectrum[k] > log_quantiles_[j])
        log_quantiles_[j] += 0.25f * step;
      else
        log_quantiles_[j] -= 0.75f * step;
      // Density is refreshed only when the log spectrum lands within 0.01 of the quantile.
      if (std::fabs(log_spectrum[k] - log_quantiles_[j]) < 0.01f) {
        quantile_density_[j] =
            one_by_counter_plus_1 * (counter * quantile_density_[j] + 50.f);
      }
    }
    // A tracker that reaches L restarts from 1. Its quantile is reported only after update_count_
    // has reached L.
    if (counter >= kNsLongStartupPhaseBlocks) {
      tracker_counters_[s] = 0;
      if (update_count_ >= kNsLongStartupPhaseBlocks)
        reported = s;
    }
    ++tracker_counters_[s];
  }

  // During startup the last tracker is copied out on every frame. After startup quantile_spectrum_
  // changes only on frames where some tracker completes, and keeps its old value otherwise.
  if (update_count_ < kNsLongStartupPhaseBlocks) {
    ++update_count_;
    const size_t last = (kNsQuantileTrackers - 1) * kNsFftSizeBy2Plus1;
    for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k)
      quantile_spectrum_[k] = NsFastExp(log_quantiles_[last + k]);
  } else if (reported >= 0) {
    const size_t first = reported * kNsFftSizeBy2Plus1;
    for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k)
      quantile_spectrum_[k] = NsFastExp(log_quantiles_[first + k]);
  }
  noise = quantile_spectrum_;
}

NoiseSpectrumEstimator::NoiseSpectrumEstimator(const NsSuppressionParams& params)
    : params_(params) {}

void NoiseSpectrumEstimator::UpdateBeforeSpeech(int32_t analyzed_frames,
                                                const NsSpectrum& spectrum,
                                                float spectral_sum) {
  // The quantile estimate runs on every frame; the model blend below runs only during the short
  // startup phase.
  quantile_tracker_.Estimate(spectrum, noise_);
  if (analyzed_frames >= kNsShortStartupPhaseBlocks)
    return;

  // Least-squares fit of log magnitude against log frequency above the
  // lowest bins: the pink model's amplitude and slope.
  const auto& log_table = LogTable();
  float a1 = 0.f, a2 = 0.f, b1 = 0.f, b2 = 0.f;
  for (size_t k = kPinkFitFirstBin; k < kNsFftSizeBy2Plus1; ++k) {
    const float lambda = log_table[k];
    const float mu = NsFastLog(spectrum[k]);
    a1 += lambda;
    a2 += lambda * lambda;
    b1 += mu;
    b2 += lambda * mu;
  }
  constexpr float kFitBins = kNsFftSizeBy2Plus1 - kPinkFitFirstBin;
  // Sums the mean magnitude over frames without averaging; the 1/(n+1) factor applied further down
  // turns the sum into a mean.
  white_level_ += spectral_sum / kNsFftSizeBy2Plus1 * params_.over_subtraction;
  // Determinant of the normal equations. It is nonzero because the log frequencies differ from bin
  // to bin.
  const float d = kFitBins * a2 - a1 * a1;
  // Intercept is clamped to be non-negative. The exponent is the negated fitted slope, i.e. the
  // decay rate, clamped to [0, 1].
  const float numerator = std::max((b1 * a2 - a1 * b2) / d, 0.f);
  const float exponent = std::max(std::min((a1 * b1 - kFitBins * b2) / d, 1.f), 0.f);
  pink_log_amplitude_sum_ += numerator;
  pink_slope_sum_ += exponent;

  const float one_by_n_plus_1 = 1.f / (analyzed_frames + 1.f);
  float amplitude = 0.f;
  float slope = 0.f;
  // If no frame has produced a positive exponent, the flat white level is used for every bin.
  if (pink_slope_sum_ > 0.f) {
    // The mean log amplitude is exponentiated and then scaled by (n+1), so it is a sum on the same
    // footing as white_level_.
    amplitude = NsFastExp(one_by_n_plus_1 * pink_log_amplitude_sum_) * (analyzed_frames + 1.f);
    slope = one_by_n_plus_1 * pink_slope_sum_;
  }
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    model_noise_[k] =
        pink_slope_sum_ == 0.f
            ? white_level_
            : amplitude / NsFastPow(static_cast<float>(std::max(k, kPinkFitFirstBin)), slope);
  }
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    // The quantile estimate is weighted by the frames seen so far. The model's weight shrinks to
    // zero at the end of the short phase, and its 1/(n+1) normalises the accumulated sums.
    noise_[k] = (noise_[k] * analyzed_frames +
                 model_noise_[k] * (kNsShortStartupPhaseBlocks - analyzed_frames) *
                     one_by_n_plus_1) *
                0.02f;
  }
}

void NoiseSpectrumEstimator::UpdateAfterSpeech(const NsSpectrum& speech_probability,
                                               const NsSpectrum& spectrum) {
  // Slow noise learning where speech is likely, faster in pauses.
  float gamma = 0.9f;
  // gamma carries over from the previous bin, so the min branch applies where the rate differs
  // from the previous bin's rate.
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    const float p = speech_probability[k];
    const float previous = previous_noise_[k];
    // Where speech is likely, the previous noise is kept instead of the current spectrum.
    const float blended = p * previous + (1.f - p) * spectrum[k];
    const float tmp = gamma * previous + (1.f - gamma) * blended;
    const float gamma_new = p > 0.2f ? 0.99f : 0.9f;
    // pause_noise_ follows the spectrum at rate 0.05 only where p < 0.2. At exactly 0.2 the fast
    // rate is used but pause_noise_ is not updated.
    if (p < 0.2f)
      pause_noise_[k] += 0.05f * (spectrum[k] - pause_noise_[k]);
    // Example: p = 0.5 after a bin with p = 0.1. The rates 0.99 and 0.9 differ, so noise becomes
    // min(0.9*prev + 0.1*blended, 0.99*prev + 0.01*blended).
    if (gamma_new == gamma)
      noise_[k] = tmp;
    else
      noise_[k] = std::min(tmp, gamma_new * previous + (1.f - gamma_new) * blended);
    gamma = gamma_new;
  }
}

void FeatureHistograms::Update(const FeatureModel& features) {
  // Bin widths 0.1, 0.05 and 0.1 over 1000 bins; values past the last bin
  // are not counted.
  auto count = [](float value, float bins_per_unit, std::array<int32_t, kNsHistogramSize>& h) {
    const float position = bins_per_unit * value;
    if (value >= 0.f && position < static_cast<float>(kNsHistogramSize))
      ++h[std::min(static_cast<size_t>(position), kNsHistogramSize - 1)];
  };
  // Example: a likelihood of 0.37 gives position 3.7, which is counted in bin 3. Negative values
  // are not counted.
  count(features.likelihood, 10.f, likelihood_);
  count(features.flatness, 20.f, flatness_);
  count(features.template_difference, 10.f, difference_);
}

// Called after each model re-estimation, so each window starts from empty histograms.
void FeatureHistograms::Clear() {
  likelihood_.fill(0);
  flatness_.fill(0);
  difference_.fill(0);
}

void PriorFeatureModelEstimator::Update(const FeatureHistograms& histograms,
                                        PriorFeatureModel& model) {
  // The likelihood ratio's low values and spread.
  const auto& lrt = histograms.likelihood();
  float low_sum = 0.f;
  int32_t low_count = 0;
  // The first ten bins hold likelihood values below 1.0.
  for (size_t i = 0; i < 10; ++i) {
    const float centre = (i + 0.5f) * kLikelihoodBinWidth;
    low_sum += lrt[i] * centre;
    low_count += lrt[i];
  }
  // With no low values, low_sum is 0, so the average is 0.
  const float average = low_count > 0 ? low_sum / low_count : low_sum;
  float m1 = 0.f, m2 = 0.f;
  for (size_t i = 0; i < kNsHistogramSize; ++i) {
    const float centre = (i + 0.5f) * kLikelihoodBinWidth;
    m1 += lrt[i] * centre;
    m2 += lrt[i] * centre * centre;
  }
  // The moments are divided by the window length, not by the number of counted values.
  m1 /= kNsFeatureUpdateWindowSize;
  m2 /= kNsFeatureUpdateWindowSize;
  const bool low_fluctuation = m2 - average * m1 < 0.05f;
  // Example: an average of 0.5 gives a threshold of 0.6. With low fluctuation the threshold is 1.
  model.likelihood_threshold =
      low_fluctuation ? 1.f : std::min(std::max(1.2f * average, 0.2f), 1.f);

  const Peak flatness = FindPeak(histograms.flatness(), kFlatnessBinWidth);
  const Peak difference = FindPeak(histograms.difference(), kDifferenceBinWidth);
  // Flatness is used only if its peak has at least 150 counts and sits at 0.6 or above.
  const bool use_flatness =
      !(flatness.weight < kPeakWeightThreshold || flatness.position < 0.6f);
  const bool use_difference = !(difference.weight < kPeakWeightThreshold || low_fluctuation);

  model.difference_threshold = std::min(std::max(1.2f * difference.position, 0.16f), 1.f);
  // The weight is split evenly among the features in use: 1/3 when all three are used, 1 when only
  // the likelihood is.
  const float weight = 1.f / (1 + use_flatness + use_difference);
  model.likelihood_weight = weight;
  if (use_flatness) {
    // When flatness is not used, its threshold keeps its previous value.
    model.flatness_threshold = std::min(std::max(0.9f * flatness.position, 0.1f), 0.95f);
    model.flatness_weight = weight;
  } else {
    model.flatness_weight = 0.f;
  }
  model.difference_weight = use_difference ? weight : 0.f;
}

void SignalFeatureEstimator::UpdateDifferenceScale(int32_t analyzed_frames,
                                                   float signal_energy) {
  // Running mean of the signal energy over the frames analysed so far.
  difference_scale_ =
      (difference_scale_ * analyzed_frames + signal_energy) / (analyzed_frames + 1.f);
}

void SignalFeatureEstimator::Update(const NsSpectrum& prior_snr, const NsSpectrum& post_snr,
                                    const NsSpectrum& pause_noise, const NsSpectrum& spectrum,
                                    float spectral_sum, float signal_energy) {
  constexpr float kBins = kNsFftSizeBy2Plus1;
  // Spectral flatness: geometric over arithmetic mean, bin 0 left out.
  bool has_zero = false;
  float log_sum = 0.f;
  // Bin 0 is skipped. The first zero bin stops the sum, since its log cannot be taken.
  for (size_t k = 1; k < kNsFftSizeBy2Plus1; ++k) {
    if (spectrum[k] == 0.f) {
      has_zero = true;
      break;
    }
    log_sum += NsFastLog(spectrum[k]);
  }
  if (has_zero) {
    // A zero bin makes flatness decay by 30% instead.
    features_.flatness -= 0.3f * features_.flatness;
  } else {
    const float geometric = NsFastExp(log_sum / kBins);
    const float arithmetic = (spectral_sum - spectrum[0]) / kBins;
    features_.flatness += 0.3f * (geometric / arithmetic - features_.flatness);
  }

  // Spectral difference to the pause noise: the signal's variance left
  // after removing its best linear fit to the noise shape.
  float noise_average = 0.f;
  for (float v : pause_noise)
    noise_average += v;
  noise_average /= kBins;
  const float signal_average = spectral_sum / kBins;
  float covariance = 0.f, noise_variance = 0.f, signal_variance = 0.f;
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    const float s = spectrum[k] - signal_average;
    const float n = pause_noise[k] - noise_average;
    covariance += s * n;
    noise_variance += n * n;
    signal_variance += s * s;
  }
  covariance /= kBins;
  noise_variance /= kBins;
  signal_variance /= kBins;
  // The 0.0001 terms keep the division finite when the noise variance or the scale is zero.
  const float difference =
      (signal_variance - covariance * covariance / (noise_variance + 0.0001f)) /
      (difference_scale_ + 0.0001f);
  features_.template_difference += 0.3f * (difference - features_.template_difference);

  energy_sum_ += signal_energy;
  // Histograms take every frame of a window except the last. On that frame the model is
  // re-estimated, the histograms are cleared and the difference scale is blended with the window's
  // mean energy.
  if (--histogram_countdown_ > 0) {
    histograms_.Update(features_);
  } else {
    PriorFeatureModelEstimator::Update(histograms_, prior_model_);
    histograms_.Clear();
    histogram_countdown_ = kNsFeatureUpdateWindowSize;
    difference_scale_ =
        0.5f * (energy_sum_ / kNsFeatureUpdateWindowSize + difference_scale_);
    energy_sum_ = 0.f;
  }

  // Likelihood ratio per bin, smoothed.
  float likelihood_sum = 0.f;
  // Per-bin log likelihood ratio from the prior and posterior SNR, smoothed with factor 0.5.
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    const float t1 = 1.f + 2.f * prior_snr[k];
    const float t2 = 2.f * prior_snr[k] / (t1 + 0.0001f);
    features_.bin_log_likelihood[k] +=
        0.5f * ((post_snr[k] + 1.f) * t2 - NsFastLog(t1) - features_.bin_log_likelihood[k]);
    likelihood_sum += features_.bin_log_likelihood[k];
  }
  features_.likelihood = likelihood_sum / kBins;
}

void SpeechProbabilityEstimator::Update(int32_t analyzed_frames, const NsSpectrum& prior_snr,
                                        const NsSpectrum& post_snr,
                                        const NsSpectrum& pause_noise,
                                        const NsSpectrum& spectrum, float spectral_sum,
                                        float signal_energy) {
  // The difference scale tracks a running mean only during the long startup phase; after that it
  // changes only at window ends.
  if (analyzed_frames < kNsLongStartupPhaseBlocks)
    feature_estimator_.UpdateDifferenceScale(analyzed_frames, signal_energy);
  feature_estimator_.Update(prior_snr, post_snr, pause_noise, spectrum, spectral_sum,
                            signal_energy);

  const FeatureModel& f = feature_estimator_.features();
  const PriorFeatureModel& m = feature_estimator_.prior_model();
  // Each sigmoid is steeper (8) on one side of its threshold. i0 rises as likelihood goes above
  // its threshold, i1 as flatness drops below its threshold, i2 as difference goes above its
  // threshold.
  const float w0 = f.likelihood < m.likelihood_threshold ? 8.f : 4.f;
  const float i0 = 0.5f * (std::tanh(w0 * (f.likelihood - m.likelihood_threshold)) + 1.f);
  const float w1 = f.flatness > m.flatness_threshold ? 8.f : 4.f;
  const float i1 = 0.5f * (std::tanh(w1 * (m.flatness_threshold - f.flatness)) + 1.f);
  const float w2 = f.template_difference < m.difference_threshold ? 8.f : 4.f;
  const float i2 =
      0.5f * (std::tanh(w2 * (f.template_difference - m.difference_threshold)) + 1.f);
  const float indicator =
      m.likelihood_weight * i0 + m.flatness_weight * i1 + m.difference_weight * i2;
  // Smoothed at 0.1 and clamped to [0.01, 1], which keeps the odds below finite.
  prior_speech_probability_ += 0.1f * (indicator - prior_speech_probability_);
  prior_speech_probability_ = std::max(std::min(prior_speech_probability_, 1.f), 0.01f);

  // Example: a prior of 0.5 gives odds of about 1, so a bin with log likelihood 0 gets a
  // probability of about 0.5.
  const float odds = (1.f - prior_speech_probability_) / (prior_speech_probability_ + 0.0001f);
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    bin_speech_probability_[k] =
        1.f / (1.f + odds * NsFastExpOfNegated(f.bin_log_likelihood[k]));
  }
}

}  // namespace ovelo
}  // namespace vrtc
