/*
 * Updates a per-frame voicing probability by combining two estimates. For each frame, the voice
 * and noise mixture densities of (log pitch gain, spectral peak, pitch frequency) give a Bayesian
 * posterior under the running prior p_prior_. That posterior is fused with the caller's incoming
 * p_combined[n] by multiplying odds, and the result is written back in place. Each result enters
 * the history ring, which is cleared of transients, and the ring's clamped mean becomes the next
 * frame's prior, so frames must arrive in time order.
 */
#include "modules/audio_processing/vad/pitch_based_vad.h"

#include <algorithm>

#include "modules/audio_processing/vad/internal/gmm_tables.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr double kInitialPrior = 0.3;
constexpr int kPosteriorHistorySize = 500;
constexpr double kMinProbability = 0.01;
constexpr double kMaxProbability = 0.99;
// Outside these bounds the features cannot come from voiced speech, above the
// gain bound they cannot come from noise.
constexpr double kMinSpectralPeakHz = 200.0;
constexpr double kMaxSpectralPeakHz = 2000.0;
constexpr double kMinLogPitchGain = -2.0;
constexpr double kMaxLogPitchGain = -0.9;
constexpr double kNegligibleRatio = 1e-12;
constexpr int kTransientWidth = 7;
constexpr double kTransientThreshold = 0.2;

double LimitProbability(double p) { return std::min(std::max(p, kMinProbability), kMaxProbability); }

}  // namespace

PitchBasedVad::PitchBasedVad()
    : noise_gmm_(NoiseGmm()),
      voice_gmm_(VoiceGmm()),
      p_prior_(kInitialPrior),
      circular_buffer_(PosteriorRing::Create(kPosteriorHistorySize)) {}

PitchBasedVad::~PitchBasedVad() = default;

int PitchBasedVad::VoicingProbability(const VadFeatures& features, double* p_combined) {
  for (size_t n = 0; n < features.num_frames; n++) {
    const double gmm_features[3] = {features.log_pitch_gain[n], features.spectral_peak[n],
                                    features.pitch_lag_hz[n]};
    double pdf_given_voice = EvaluateGmm(gmm_features, voice_gmm_);
    double pdf_given_noise = EvaluateGmm(gmm_features, noise_gmm_);
    // Features outside the voiced bounds make voice 1e-12 times as likely as noise, which drives
    // the posterior to the 0.01 floor; a gain above -0.9 does the opposite. If the density being
    // scaled is itself zero, both become zero and the prior stands.
    if (features.spectral_peak[n] < kMinSpectralPeakHz ||
        features.spectral_peak[n] > kMaxSpectralPeakHz ||
        features.log_pitch_gain[n] < kMinLogPitchGain) {
      pdf_given_voice = kNegligibleRatio * pdf_given_noise;
    } else if (features.log_pitch_gain[n] > kMaxLogPitchGain) {
      pdf_given_noise = kNegligibleRatio * pdf_given_voice;
    }
    const double evidence = pdf_given_voice * p_prior_ + pdf_given_noise * (1.0 - p_prior_);
    // Features far from both models underflow both densities; they then say
    // nothing, and the prior stands (a 0/0 here would poison the prior for
    // good).
    const double gmm_voice_probability =
        LimitProbability(evidence > 0.0 ? p_prior_ * pdf_given_voice / evidence : p_prior_);
    // With a GMM estimate of 0.8 and an incoming 0.5, the result is 0.4 / (0.4 + 0.1) = 0.8, so an
    // incoming 0.5 passes the GMM estimate through unchanged. Because gmm_voice_probability stays
    // within [0.01, 0.99], the denominator is positive for any incoming value in [0, 1].
    p_combined[n] = gmm_voice_probability * p_combined[n] /
                    (gmm_voice_probability * p_combined[n] +
                     (1.0 - gmm_voice_probability) * (1.0 - p_combined[n]));
    circular_buffer_->Insert(p_combined[n]);
    // On failure, the frames before n have already been overwritten and stored, while later frames
    // are left untouched.
    if (circular_buffer_->RemoveTransient(kTransientWidth, kTransientThreshold) < 0) return -1;
    // The prior starts at 0.3 and then follows the mean of the stored history, limited to [0.01,
    // 0.99].
    p_prior_ = LimitProbability(circular_buffer_->Mean());
  }
  return 0;
}

}  // namespace vrtc
