// The noise suppressor's estimators, run once per analysed frame and channel
// on the lowest band's magnitude spectrum (every bin >= 1): the noise
// spectrum (three interleaved quantile trackers, blended during start-up
// with a parametric white/pink model) and the speech probability (three
// features whose thresholds and weights are relearnt from histograms every
// 500 frames).
//
//   vrtc::ovelo::NoiseSpectrumEstimator noise(params);
//   vrtc::ovelo::SpeechProbabilityEstimator speech;
//   noise.BeginFrame();
//   noise.UpdateBeforeSpeech(frames, spectrum, spectral_sum);
//   speech.Update(frames, prior_snr, post_snr, noise.pause_noise(), spectrum,
//                 spectral_sum, energy);
//   noise.UpdateAfterSpeech(speech.bin_speech_probability(), spectrum);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NOISE_ESTIMATION_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NOISE_ESTIMATION_H_

#include <array>
#include <cstdint>

#include "modules/audio_processing/ns/ns_common.h"

namespace vrtc {
namespace ovelo {

// quantile_density_ and log_quantiles_ hold one kNsFftSizeBy2Plus1-long row per tracker,
// tracker_counters_ one counter per tracker.
constexpr int kNsQuantileTrackers = 3;
// Bin count of each of the three feature histograms in FeatureHistograms.
constexpr size_t kNsHistogramSize = 1000;

// Three log-domain quantile trackers, each relearning over 200 frames and
// staggered by a third of that, so one of them always has a fresh estimate.
class QuantileNoiseTracker {
 public:
  QuantileNoiseTracker();
  void Estimate(const NsSpectrum& spectrum, NsSpectrum& noise);

 private:
  std::array<float, kNsQuantileTrackers * kNsFftSizeBy2Plus1> quantile_density_;
  std::array<float, kNsQuantileTrackers * kNsFftSizeBy2Plus1> log_quantiles_;
  NsSpectrum quantile_spectrum_{};
  std::array<int32_t, kNsQuantileTrackers> tracker_counters_;
  int32_t update_count_ = 1;
};

class NoiseSpectrumEstimator {
 public:
  explicit NoiseSpectrumEstimator(const NsSuppressionParams& params);

  // Must run before UpdateBeforeSpeech each frame: it saves the last estimate as previous_noise(),
  // which the decision-directed prior SNR divides by. NoiseSuppressor::Analyze calls it for every
  // channel even on a silent frame it then skips, so there previous_noise() ends equal to noise().
  void BeginFrame() { previous_noise_ = noise_; }
  void UpdateBeforeSpeech(int32_t analyzed_frames, const NsSpectrum& spectrum,
                          float spectral_sum);
  // Runs after the speech estimator's Update of the same frame, since it takes that frame's
  // per-bin speech probability.
  void UpdateAfterSpeech(const NsSpectrum& speech_probability, const NsSpectrum& spectrum);

  const NsSpectrum& previous_noise() const { return previous_noise_; }
  // pause_noise() is what the speech estimator receives between the two noise updates.
  const NsSpectrum& pause_noise() const { return pause_noise_; }
  const NsSpectrum& model_noise() const { return model_noise_; }
  const NsSpectrum& noise() const { return noise_; }
  float white_level() const { return white_level_; }
  float pink_slope_sum() const { return pink_slope_sum_; }

 private:
  // Held by reference, so the params must outlive the estimator; NoiseSuppressor passes its own
  // params_, declared before channels_, so the channels are destroyed first.
  const NsSuppressionParams& params_;
  float white_level_ = 0.f;
  float pink_log_amplitude_sum_ = 0.f;
  float pink_slope_sum_ = 0.f;
  NsSpectrum previous_noise_{};
  NsSpectrum pause_noise_{};
  NsSpectrum model_noise_{};
  NsSpectrum noise_{};
  QuantileNoiseTracker quantile_tracker_;
};

struct FeatureModel {
  // Every bin's log-likelihood starts at 0.5, like the three scalar features.
  FeatureModel() { bin_log_likelihood.fill(0.5f); }
  float likelihood = 0.5f;
  float template_difference = 0.5f;
  float flatness = 0.5f;
  NsSpectrum bin_log_likelihood;
};

struct PriorFeatureModel {
  // Until the first relearning only the likelihood feature counts: its weight is 1 and the other
  // two are 0, and every threshold starts at 0.5.
  float likelihood_threshold = 0.5f;
  float flatness_threshold = 0.5f;
  float difference_threshold = 0.5f;
  float likelihood_weight = 1.f;
  float flatness_weight = 0.f;
  float difference_weight = 0.f;
};

class FeatureHistograms {
 public:
  void Update(const FeatureModel& features);
  void Clear();
  const std::array<int32_t, kNsHistogramSize>& likelihood() const { return likelihood_; }
  const std::array<int32_t, kNsHistogramSize>& flatness() const { return flatness_; }
  const std::array<int32_t, kNsHistogramSize>& difference() const { return difference_; }
  // For tests.
  std::array<int32_t, kNsHistogramSize>& mutable_flatness() { return flatness_; }
  std::array<int32_t, kNsHistogramSize>& mutable_difference() { return difference_; }
  std::array<int32_t, kNsHistogramSize>& mutable_likelihood() { return likelihood_; }

 private:
  std::array<int32_t, kNsHistogramSize> likelihood_{};
  std::array<int32_t, kNsHistogramSize> flatness_{};
  std::array<int32_t, kNsHistogramSize> difference_{};
};

class PriorFeatureModelEstimator {
 public:
  // Keeps no state: reads the three histograms and writes its result into model.
  static void Update(const FeatureHistograms& histograms, PriorFeatureModel& model);
};

class SignalFeatureEstimator {
 public:
  void UpdateDifferenceScale(int32_t analyzed_frames, float signal_energy);
  void Update(const NsSpectrum& prior_snr, const NsSpectrum& post_snr,
              const NsSpectrum& pause_noise, const NsSpectrum& spectrum, float spectral_sum,
              float signal_energy);

  const FeatureModel& features() const { return features_; }
  const PriorFeatureModel& prior_model() const { return prior_model_; }
  float difference_scale() const { return difference_scale_; }

 private:
  float difference_scale_ = 0.f;
  float energy_sum_ = 0.f;
  FeatureHistograms histograms_;
  int32_t histogram_countdown_ = kNsFeatureUpdateWindowSize;
  PriorFeatureModel prior_model_;
  FeatureModel features_;
};

class SpeechProbabilityEstimator {
 public:
  // Bins start at 0, so a caller reading bin_speech_probability() before the first Update, such as
  // NoiseSuppressor::Process through its upper-band gain, sees no speech.
  SpeechProbabilityEstimator() { bin_speech_probability_.fill(0.f); }
  void Update(int32_t analyzed_frames, const NsSpectrum& prior_snr, const NsSpectrum& post_snr,
              const NsSpectrum& pause_noise, const NsSpectrum& spectrum, float spectral_sum,
              float signal_energy);

  float prior_speech_probability() const { return prior_speech_probability_; }
  const NsSpectrum& bin_speech_probability() const { return bin_speech_probability_; }
  const SignalFeatureEstimator& feature_estimator() const { return feature_estimator_; }

 private:
  SignalFeatureEstimator feature_estimator_;
  // Starts at 0.5; NsWienerFilter::ComputeOverallScalingFactor uses it to weigh its speech and
  // noise factors, which weigh equally at this value.
  float prior_speech_probability_ = 0.5f;
  NsSpectrum bin_speech_probability_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NOISE_ESTIMATION_H_
