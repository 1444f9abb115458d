/*
 * Computes, per capture channel, the power spectrum of the echo left after the linear stage,
 * giving R2 with the bounded ERLE and R2_unbounded with the unbounded ERLE. Estimate is the entry
 * point. It first updates a per-bin render noise floor. It then either divides the linear echo
 * estimate by the ERLE, or takes the peak render power around the minimum filter delay, gates it
 * and scales it by an early-reflection gain. Next it may add a tail from reverb_, and last it
 * applies the stationarity scaling. The noise floor, its hold counters and reverb_ carry over
 * between calls, so Estimate must run once per block, in block order.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/residual_echo_estimator.h"

#include <algorithm>

#include "absl/types/span.h"
#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Early-reflection amplitude gain while transparent mode holds the echo path
// for absent.
constexpr float kResidualEchoTransparentEarlyGain = 0.01f;
// The gain the low-reflection trials select.
constexpr float kResidualEchoLowReflectionsGain = 0.1f;

// Called once, from the constructor, so toggling the trial later has no effect on an existing
// estimator.
float ResidualEchoEarlyDefaultGain(const EchoCanceller3Config& config) {
  return field_trial::IsEnabled("VRTC-Aec3UseLowEarlyReflectionsDefaultGain")
             ? kResidualEchoLowReflectionsGain
             : config.ep_strength.default_gain;
}

float ResidualEchoLateDefaultGain(const EchoCanceller3Config& config) {
  return field_trial::IsEnabled("VRTC-Aec3UseLowLateReflectionsDefaultGain")
             ? kResidualEchoLowReflectionsGain
             : config.ep_strength.default_gain;
}

// Either the config flag or the trial enables the compensated ERLE under a dominant nearend;
// neither can disable what the other enables.
bool ResidualEchoOnsetCompensationInDominantNearend(const EchoCanceller3Config& config) {
  return config.ep_strength.erle_onset_compensation_in_dominant_nearend ||
         field_trial::IsEnabled("VRTC-Aec3UseErleOnsetCompensationInDominantNearend");
}

}  // namespace

ResidualEchoPowerEstimator::ResidualEchoPowerEstimator(const EchoCanceller3Config& config,
                                                       size_t num_render_channels)
    : config_(config),
      num_render_channels_(num_render_channels),
      early_transparent_gain_(kResidualEchoTransparentEarlyGain),
      early_default_gain_(ResidualEchoEarlyDefaultGain(config)),
      late_default_gain_(ResidualEchoLateDefaultGain(config)),
      use_onset_compensation_in_dominant_nearend_(
          ResidualEchoOnsetCompensationInDominantNearend(config)) {
  // RenderPower always reads spectra[0], so at least one render channel is required.
  RTC_CHECK_GT(num_render_channels, 0u);
  // Reset starts every hold counter at the full hold, so the floor may already rise on the first
  // block instead of waiting out a hold.
  Reset();
}

void ResidualEchoPowerEstimator::Reset() {
  reverb_.Reset();
  render_noise_floor_hold_.fill(static_cast<int>(config_.echo_model.noise_floor_hold));
  render_noise_floor_.fill(config_.echo_model.min_noise_floor_power);
}

// With one render channel this is a plain copy of channel 0; with several, the per-bin powers are
// summed.
void ResidualEchoPowerEstimator::RenderPower(const RenderHistoryView& render_buffer, int offset,
                                             Spectrum* power) const {
  const RenderSpectra& spectra = render_buffer.Spectrum(offset);
  RTC_DCHECK_EQ(spectra.size(), num_render_channels_);
  *power = spectra[0];
  for (size_t ch = 1; ch < spectra.size(); ++ch) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      (*power)[k] += spectra[ch][k];
  }
}

// Tracks a per-bin minimum with a hold. A lower power replaces the floor at once and restarts the
// counter. Otherwise the counter climbs to `hold`, after which the floor grows by 10 % on each
// block until a lower power arrives.
void ResidualEchoPowerEstimator::UpdateRenderNoiseFloor(const RenderHistoryView& render_buffer) {
  Spectrum power;
  RenderPower(render_buffer, 0, &power);
  const int hold = static_cast<int>(config_.echo_model.noise_floor_hold);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (power[k] < render_noise_floor_[k]) {
      render_noise_floor_[k] = power[k];
      render_noise_floor_hold_[k] = 0;
    } else if (render_noise_floor_hold_[k] >= hold) {
      // Example with hold 5 and min 100, starting from a floor of 40: five louder blocks count
      // 1..5, the sixth gives max(44, 100) = 100, and the seventh gives 110.
      render_noise_floor_[k] =
          std::max(1.1f * render_noise_floor_[k], config_.echo_model.min_noise_floor_power);
    } else {
      ++render_noise_floor_hold_[k];
    }
  }
}

void ResidualEchoPowerEstimator::EchoGeneratingPower(const RenderHistoryView& render_buffer,
                                                     int delay_blocks, Spectrum* X2) const {
  // The settings keep the window shorter than the ring; bounding it by the
  // ring also bounds the work when they do not.
  const size_t ring_size = static_cast<size_t>(render_buffer.spectrum_ring().size);
  // The std::min is done in size_t before the cast, so a huge configured window cannot overflow
  // int.
  const int pre = static_cast<int>(std::min(config_.echo_model.render_pre_window_size, ring_size));
  const int post =
      static_cast<int>(std::min(config_.echo_model.render_post_window_size, ring_size));
  // The window never reaches past offset 0, the newest block, toward the wrapped end of the ring.
  const int first = std::max(0, delay_blocks - pre);
  // The second bound caps the window at ring_size slots, so no slot is visited twice. Example:
  // delay 0 with post 2^40 gives last = ring_size - 1.
  const int last = std::min(delay_blocks + post, first + static_cast<int>(ring_size) - 1);
  // Zero is the starting value for the running per-bin maximum; powers are non-negative.
  X2->fill(0.f);
  Spectrum power;
  for (int offset = first; offset <= last; ++offset) {
    RenderPower(render_buffer, offset, &power);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      (*X2)[k] = std::max((*X2)[k], power[k]);
  }
}

void ResidualEchoPowerEstimator::UpdateReverb(ReverbType type,
                                              const EchoPathState& echo_path_state,
                                              const RenderHistoryView& render_buffer,
                                              bool dominant_nearend) {
  // The linear tail starts just past the filter's length. The non-linear tail starts just past the
  // direct path.
  const int first_reverb_partition = type == ReverbType::kLinear
                                         ? echo_path_state.FilterLengthBlocks() + 1
                                         : echo_path_state.MinFilterDelayBlocks() + 1;
  Spectrum power;
  RenderPower(render_buffer, first_reverb_partition, &power);
  // A dominant nearend selects the milder decay.
  const float decay = echo_path_state.ReverbDecay(/*mild=*/dominant_nearend);
  if (type == ReverbType::kLinear) {
    reverb_.UpdateReverb(power, echo_path_state.ReverbFrequencyResponse(), decay);
  } else {
    // late_default_gain_ is an amplitude gain, so it is squared to act on power.
    reverb_.UpdateReverbNoFreqShaping(power, late_default_gain_ * late_default_gain_, decay);
  }
}

// The same tail is added to every capture channel and to both outputs, on top of whatever the
// branch wrote.
void ResidualEchoPowerEstimator::AddReverb(rtc::ArrayView<Spectrum> R2,
                                           rtc::ArrayView<Spectrum> R2_unbounded) const {
  const Spectrum& reverb = reverb_.reverb();
  for (size_t ch = 0; ch < R2.size(); ++ch) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      R2[ch][k] += reverb[k];
      R2_unbounded[ch][k] += reverb[k];
    }
  }
}

void ResidualEchoPowerEstimator::Estimate(const EchoPathState& echo_path_state,
                                          const RenderHistoryView& render_buffer,
                                          rtc::ArrayView<const Spectrum> S2_linear,
                                          rtc::ArrayView<const Spectrum> Y2,
                                          bool dominant_nearend, rtc::ArrayView<Spectrum> R2,
                                          rtc::ArrayView<Spectrum> R2_unbounded) {
  RTC_DCHECK_EQ(R2.size(), R2_unbounded.size());
  RTC_DCHECK_EQ(R2.size(), Y2.size());
  // All output and input views are indexed by capture channel, and that count may differ from the
  // number of render channels.
  const size_t num_capture_channels = R2.size();
  // The floor is updated on every call, whichever branch runs below.
  UpdateRenderNoiseFloor(render_buffer);

  if (echo_path_state.LinearEstimateUsable()) {
    // With saturation, the capture spectrum itself is used as the residual in both outputs. The
    // tail is still added afterwards.
    if (echo_path_state.EchoSaturated()) {
      for (size_t ch = 0; ch < num_capture_channels; ++ch)
        R2[ch] = R2_unbounded[ch] = Y2[ch];
    } else {
      // The onset-compensated ERLE is chosen unless the nearend dominates and compensation in that
      // case is off.
      const bool onset_compensated =
          use_onset_compensation_in_dominant_nearend_ || !dominant_nearend;
      const std::vector<Spectrum>& erle = echo_path_state.Erle(onset_compensated);
      const std::vector<Spectrum>& erle_unbounded = echo_path_state.ErleUnbounded();
      for (size_t ch = 0; ch < num_capture_channels; ++ch) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          // Example: S2 of 1e6 with an ERLE of 10 gives R2 = 1e5.
          R2[ch][k] = S2_linear[ch][k] / erle[ch][k];
          R2_unbounded[ch][k] = S2_linear[ch][k] / erle_unbounded[ch][k];
        }
      }
    }
    UpdateReverb(ReverbType::kLinear, echo_path_state, render_buffer, dominant_nearend);
    AddReverb(R2, R2_unbounded);
  } else {
    const bool transparent = echo_path_state.TransparentModeOn();
    const float early_gain = transparent ? early_transparent_gain_ : early_default_gain_;
    // The gain is squared to act on power. Examples: a default gain of 0.5 gives 0.25, and the
    // transparent gain of 0.01 gives 1e-4.
    const float echo_path_gain = early_gain * early_gain;
    if (echo_path_state.EchoSaturated()) {
      for (size_t ch = 0; ch < num_capture_channels; ++ch)
        R2[ch] = R2_unbounded[ch] = Y2[ch];
    } else {
      Spectrum X2;
      EchoGeneratingPower(render_buffer, echo_path_state.MinFilterDelayBlocks(), &X2);
      // Worked example: with gate 100, slope 2 and x = 80, x becomes 80 - 2 * 20 = 40; the result
      // is floored at zero.
      if (!echo_path_state.UsesStationarity()) {
        // Quiet render bins carry mostly the far end's own noise, whose echo
        // the near end's noise masks.
        const float gate = config_.echo_model.noise_gate_power;
        const float slope = config_.echo_model.noise_gate_slope;
        for (float& x : X2) {
          if (x < gate)
            x = std::max(0.f, x - slope * (gate - x));
        }
      }
      // Removes a multiple of the render noise floor from each bin, clamped at zero; a slope of 0
      // leaves X2 unchanged.
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        X2[k] = std::max(
            0.f, X2[k] - config_.echo_model.stationary_gate_slope * render_noise_floor_[k]);
      }
      // Every capture channel gets the same value, and R2 and R2_unbounded are identical in this
      // branch.
      for (size_t ch = 0; ch < num_capture_channels; ++ch) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
          R2[ch][k] = R2_unbounded[ch][k] = echo_path_gain * X2[k];
      }
    }
    // The flat tail is skipped in transparent mode even when configured, and it is added on
    // saturated blocks too.
    if (config_.echo_model.model_reverb_in_nonlinear_mode && !transparent) {
      UpdateReverb(ReverbType::kNonLinear, echo_path_state, render_buffer, dominant_nearend);
      AddReverb(R2, R2_unbounded);
    }
  }

  // The scaling applies after every branch and after the tail, to both outputs.
  if (echo_path_state.UsesStationarity()) {
    std::array<float, kFftLengthBy2Plus1> scaling;
    echo_path_state.ComputeResidualEchoScaling(absl::MakeSpan(scaling));
    for (size_t ch = 0; ch < num_capture_channels; ++ch) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        R2[ch][k] *= scaling[k];
        R2_unbounded[ch][k] *= scaling[k];
      }
    }
  }
}

}  // namespace ovelo
}  // namespace vrtc
