/*
 * Chooses and runs the echo canceller's transparent-mode detector. Create returns null when
 * bounded ERL is set or the kill-switch trial is on, the hidden Markov model when its trial is
 * enabled, and the legacy wrapper otherwise, logging which one it chose. The Markov model keeps
 * one probability per instance. Each block with active render updates it by one Bayes step, and
 * NextActivation turns it into an on/off decision with hysteresis; Reset sets both back to zero.
 * The legacy class passes every argument except coarse convergence to a LegacyTransparencyDetector
 * built from the configuration.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/transparent_mode.h"

#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// The chance of switching between the normal and the transparent state in
// one block.
constexpr float kHmmSwitchProbability = 0.000001f;
constexpr float kHmmStayProbability = 1.f - kHmmSwitchProbability;
// How likely a converged coarse filter is in either state.
constexpr float kConvergedInNormalState = 0.01f;
// A converged coarse filter is ten times likelier in the normal state, so each converged block
// divides the odds of transparency by ten. Each non-converged block multiplies them by 0.999/0.99,
// about 1.009.
constexpr float kConvergedInTransparentState = 0.001f;

}  // namespace

// The kill switch and bounded ERL are checked before the HMM trial, so either one disables the
// mode even when the HMM trial is enabled.
std::unique_ptr<TransparentMode> TransparentMode::Create(const EchoCanceller3Config& config) {
  if (config.ep_strength.bounded_erl ||
      field_trial::IsEnabled("VRTC-Aec3TransparentModeKillSwitch")) {
    RTC_LOG(LS_INFO) << "AEC3 Transparent Mode: Disabled";
    return nullptr;
  }
  if (field_trial::IsEnabled("VRTC-Aec3TransparentModeHmm")) {
    RTC_LOG(LS_INFO) << "AEC3 Transparent Mode: HMM";
    return std::make_unique<TransparentModeImpl>();
  }
  RTC_LOG(LS_INFO) << "AEC3 Transparent Mode: Legacy";
  return std::make_unique<LegacyTransparentModeImpl>(config);
}

void TransparentModeImpl::Reset() {
  transparency_activated_ = false;
  prob_transparent_state_ = 0.f;
}

void TransparentModeImpl::Update(int /*filter_delay_blocks*/, bool /*any_filter_consistent*/,
                                 bool /*any_filter_converged*/, bool any_coarse_filter_converged,
                                 bool /*all_filters_diverged*/, bool active_render,
                                 bool /*saturated_capture*/) {
  // Without render there is nothing to learn about the echo path.
  if (!active_render)
    return;
  // Prediction step through one Markov transition. From p = 0 the prior is 1e-6, which is where
  // the probability starts to creep up.
  const float prior = prob_transparent_state_ * kHmmStayProbability +
                      (1.f - prob_transparent_state_) * kHmmSwitchProbability;
  const float in_transparent = any_coarse_filter_converged ? kConvergedInTransparentState
                                                           : 1.f - kConvergedInTransparentState;
  const float in_normal =
      any_coarse_filter_converged ? kConvergedInNormalState : 1.f - kConvergedInNormalState;
  // Posterior from likelihood times prior, normalised over both states. For example, prior 0.5
  // with a converged block gives 0.0005 / (0.0005 + 0.005) ≈ 0.091.
  prob_transparent_state_ =
      in_transparent * prior / (in_transparent * prior + in_normal * (1.f - prior));
  transparency_activated_ = NextActivation(prob_transparent_state_, transparency_activated_);
}

bool TransparentModeImpl::NextActivation(float prob_transparent_state, bool activated) {
  // Both comparisons are strict: exactly 0.95 does not switch on and exactly 0.5 does not switch
  // off.
  if (prob_transparent_state > 0.95f)
    return true;
  if (prob_transparent_state < 0.5f)
    return false;
  return activated;
}

// Create never builds this class with bounded ERL on, but a direct construction passes the flag
// through.
LegacyTransparentModeImpl::LegacyTransparentModeImpl(const EchoCanceller3Config& config)
    : detector_(config.echo_removal_control.linear_and_stable_echo_path,
                config.ep_strength.bounded_erl) {}

void LegacyTransparentModeImpl::Update(int filter_delay_blocks, bool any_filter_consistent,
                                       bool any_filter_converged,
                                       bool /*any_coarse_filter_converged*/,
                                       bool all_filters_diverged, bool active_render,
                                       bool saturated_capture) {
  // Coarse-filter convergence is dropped; this detector decides on the other signals only.
  detector_.Update(filter_delay_blocks, any_filter_consistent, any_filter_converged,
                   all_filters_diverged, active_render, saturated_capture);
}

}  // namespace ovelo
}  // namespace vrtc
