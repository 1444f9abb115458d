/*
 * Computes per-bin adaptation gains G for a refined and a coarse adaptive filter from render power
 * and the error spectrum. Both set the gain to zero for size_partitions calls after poor
 * excitation or an echo path change, and while capture is saturated. Both blend new settings in
 * linearly over config_change_duration_blocks calls; Compute runs that blend first on each call.
 * The refined gain also keeps a per-bin filter error estimate, H_error_. It sets the step size and
 * rises with the ERL through a leakage term.
 */
#include "modules/audio_processing/aec3/filter_gains.h"

#include <algorithm>

#include "modules/audio_processing/aec3/echo_subtractor.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Starting filter error estimate, also restored on delay changes.
constexpr float kInitialErrorEstimate = 10000.f;
// A value this high keeps the poor-excitation gate open after an echo path change that is not only
// a gain change.
constexpr size_t kPoorExcitationCounterInitial = 1000;

// `factor` weights the old target: 1 keeps the old value and 0 gives the target.
float Mix(float old_target, float target, float factor) {
  return old_target * factor + target * (1.f - factor);
}

}  // namespace

RefinedFilterGain::RefinedFilterGain(const Settings& settings,
                                     size_t config_change_duration_blocks)
    : config_change_duration_blocks_(static_cast<int>(config_change_duration_blocks)),
      one_by_config_change_duration_blocks_(
          1.f / std::max<size_t>(1, config_change_duration_blocks)),
      current_settings_(settings),
      target_settings_(settings),
      old_target_settings_(settings) {
  H_error_.fill(kInitialErrorEstimate);
}

void RefinedFilterGain::HandleEchoPathChange(const EchoPathChange& change) {
  // Any delay change restores the initial error estimate in every bin, so steps become large
  // again.
  if (change.delay_change != EchoPathChange::DelayAdjustment::kNoChange)
    H_error_.fill(kInitialErrorEstimate);
  // Only the call counter gates adaptation here; it stays off for the next size_partitions calls.
  if (!change.gain_change) {
    poor_excitation_counter_ = kPoorExcitationCounterInitial;
    call_counter_ = 0;
  }
}

void RefinedFilterGain::SetSettings(const Settings& settings, bool immediate_effect) {
  if (immediate_effect) {
    old_target_settings_ = current_settings_ = target_settings_ = settings;
    config_change_counter_ = 0;
  } else {
    old_target_settings_ = current_settings_;
    target_settings_ = settings;
    config_change_counter_ = config_change_duration_blocks_;
  }
}

void RefinedFilterGain::UpdateCurrentSettings() {
  if (config_change_counter_ <= 0)
    return;
  // With a duration of 4 the counter goes 3, 2, 1, giving old weights 0.75, 0.5 and 0.25; the
  // fourth call adopts the target.
  if (--config_change_counter_ > 0) {
    const float f = config_change_counter_ * one_by_config_change_duration_blocks_;
    current_settings_.leak_converged =
        Mix(old_target_settings_.leak_converged, target_settings_.leak_converged, f);
    current_settings_.leak_diverged =
        Mix(old_target_settings_.leak_diverged, target_settings_.leak_diverged, f);
    current_settings_.min_error = Mix(old_target_settings_.min_error, target_settings_.min_error, f);
    current_settings_.max_error = Mix(old_target_settings_.max_error, target_settings_.max_error, f);
    current_settings_.noise_gate =
        Mix(old_target_settings_.noise_gate, target_settings_.noise_gate, f);
  } else {
    // Fields not blended above reach the target only here.
    current_settings_ = old_target_settings_ = target_settings_;
  }
}

void RefinedFilterGain::Compute(const std::array<float, kFftLengthBy2Plus1>& render_power,
                                const NarrowBandDetector& detector,
                                const SubtractorResult& result,
                                const std::array<float, kFftLengthBy2Plus1>& erl,
                                size_t size_partitions, bool saturated_capture,
                                ComplexSpectrum* G, bool disallow_leakage_diverged) {
  ++call_counter_;
  UpdateCurrentSettings();
  // Poor excitation restarts the counter, so the gain stays zero for the next size_partitions
  // calls.
  if (detector.PoorSignalExcitation())
    poor_excitation_counter_ = 0;

  const auto& E2 = result.E2_refined;
  const auto& E2_coarse = result.E2_coarse;
  const auto& X2 = render_power;
  // No adaptation right after poor excitation, an echo path change or while
  // the capture is clipped.
  if (++poor_excitation_counter_ < size_partitions || saturated_capture ||
      call_counter_ <= size_partitions) {
    G->re.fill(0.f);
    G->im.fill(0.f);
  } else {
    std::array<float, kFftLengthBy2Plus1> mu;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      // E.g. H_error 10000, X2 100, E2 1 and 10 partitions give mu = 10000 / 500010 ≈ 0.02. The
      // error step below then cuts H_error to about 0.2 before the leak.
      mu[k] = X2[k] >= current_settings_.noise_gate
                  ? H_error_[k] / (0.5f * H_error_[k] * X2[k] + size_partitions * E2[k])
                  : 0.f;
    }
    // Masking happens before the error update, so masked bins neither adapt nor lower their error
    // estimate.
    detector.MaskRegionsAroundNarrowBands(&mu);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      H_error_[k] -= 0.5f * mu[k] * X2[k] * H_error_[k];
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      G->re[k] = mu[k] * result.E_refined.re[k];
      G->im[k] = mu[k] * result.E_refined.im[k];
    }
  }
  // Runs even while the gain is zero. The error grows by leak times ERL and stays within
  // [min_error, max_error]. The converged leak applies when the refined error is not above the
  // coarse one.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    const float leak = E2[k] <= E2_coarse[k] || disallow_leakage_diverged
                           ? current_settings_.leak_converged
                           : current_settings_.leak_diverged;
    H_error_[k] = std::min(current_settings_.max_error,
                           std::max(current_settings_.min_error, H_error_[k] + leak * erl[k]));
  }
}

CoarseFilterGain::CoarseFilterGain(const Settings& settings, size_t config_change_duration_blocks)
    : config_change_duration_blocks_(static_cast<int>(config_change_duration_blocks)),
      one_by_config_change_duration_blocks_(
          1.f / std::max<size_t>(1, config_change_duration_blocks)),
      current_settings_(settings),
      target_settings_(settings),
      old_target_settings_(settings) {}

void CoarseFilterGain::HandleEchoPathChange() {
  // Both gates close, so the coarse filter stays off for size_partitions calls.
  poor_excitation_counter_ = 0;
  call_counter_ = 0;
}

void CoarseFilterGain::SetSettings(const Settings& settings, bool immediate_effect) {
  if (immediate_effect) {
    old_target_settings_ = current_settings_ = target_settings_ = settings;
    config_change_counter_ = 0;
  } else {
    old_target_settings_ = current_settings_;
    target_settings_ = settings;
    config_change_counter_ = config_change_duration_blocks_;
  }
}

void CoarseFilterGain::UpdateCurrentSettings() {
  if (config_change_counter_ <= 0)
    return;
  if (--config_change_counter_ > 0) {
    const float f = config_change_counter_ * one_by_config_change_duration_blocks_;
    current_settings_.step = Mix(old_target_settings_.step, target_settings_.step, f);
    current_settings_.noise_gate =
        Mix(old_target_settings_.noise_gate, target_settings_.noise_gate, f);
  } else {
    current_settings_ = old_target_settings_ = target_settings_;
  }
}

void CoarseFilterGain::Compute(const std::array<float, kFftLengthBy2Plus1>& render_power,
                               const NarrowBandDetector& detector, const ComplexSpectrum& E,
                               size_t size_partitions, bool saturated_capture,
                               ComplexSpectrum* G) {
  ++call_counter_;
  UpdateCurrentSettings();
  if (detector.PoorSignalExcitation())
    poor_excitation_counter_ = 0;
  // Same gating as the refined gain, without any error estimate to maintain.
  if (++poor_excitation_counter_ < size_partitions || saturated_capture ||
      call_counter_ <= size_partitions) {
    G->re.fill(0.f);
    G->im.fill(0.f);
    return;
  }
  std::array<float, kFftLengthBy2Plus1> mu;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    // A normalised step: mu is step over render power for bins strictly above the noise gate.
    mu[k] = render_power[k] > current_settings_.noise_gate
                ? current_settings_.step / render_power[k]
                : 0.f;
  }
  detector.MaskRegionsAroundNarrowBands(&mu);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    G->re[k] = mu[k] * E.re[k];
    G->im[k] = mu[k] * E.im[k];
  }
}

}  // namespace vrtc
