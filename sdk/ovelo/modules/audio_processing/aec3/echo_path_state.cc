/*
 * Keeps the per-block picture of the echo path that other parts of the echo canceller read: how
 * far away the direct path is, whether render is active, whether echo saturated, whether the
 * initial phase is over and whether the linear echo estimate can be used. Update must run once per
 * block, and its steps run in a fixed order because later steps read what earlier ones set: the
 * delay first, then render activity, the reverb-extended render spectrum, ERLE and ERL,
 * saturation, initial phase, transparent mode, linear usability and the reverb estimator.
 * OnEchoPathChange clears counters and estimators between blocks. ComputeResidualEchoScaling reads
 * the strong-render count that Update builds up. Field trials are read once, at construction.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/echo_path_state.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/checks.h"
#include "sdk/ovelo/modules/audio_processing/aec3/aec3_settings_adapter.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_subtractor_options.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Converts seconds to blocks; for example, 5 seconds become 5 * 250 = 1250 blocks.
constexpr size_t kEchoPathBlocksPerSecond = 250;
// Start-up blocks of the ERL and ERLE estimators.
constexpr size_t kEchoPathEstimatorStartupBlocks = 500;
// An echo estimate this loud in a saturated capture means the echo itself
// clipped.
constexpr float kSaturatedEchoEstimateLevel = 20000.f;

// Render counts as active when any channel of the first band has energy strictly above limit^2 *
// kBlockSize, which means its mean square per sample exceeds limit^2; the other bands are not
// examined.
bool EchoPathRenderActive(const Aec3Block& block, float limit) {
  const float threshold = limit * limit * kBlockSize;
  for (const auto& channel : block[0]) {
    float energy = 0.f;
    for (float v : channel)
      energy += v * v;
    if (energy > threshold)
      return true;
  }
  return false;
}

// spectra must hold at least one channel; a single channel is copied without scaling, and for two
// channels with 2 and 4 in a bin the result is 3.
void AverageOverRenderChannels(const RenderSpectra& spectra, EchoPathState::Spectrum* average) {
  *average = spectra[0];
  if (spectra.size() == 1)
    return;
  for (size_t ch = 1; ch < spectra.size(); ++ch) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      (*average)[k] += spectra[ch][k];
  }
  const float scale = 1.f / static_cast<float>(spectra.size());
  for (float& v : *average)
    v *= scale;
}

}  // namespace

// Two kill switches are negated, so the full reset on delay change and the convergence reset are
// on unless their trial is enabled. The headroom is converted to blocks by integer division, and
// every channel's delay starts at that headroom.
EchoPathState::EchoPathState(const EchoCanceller3Config& config, size_t num_capture_channels)
    : config_(config),
      leaf_settings_(ToAec3Settings(config)),
      num_capture_channels_(num_capture_channels),
      keep_initial_state_on_reset_(
          field_trial::IsEnabled("VRTC-Aec3DeactivateInitialStateResetKillSwitch")),
      full_reset_on_delay_change_(
          !field_trial::IsEnabled("VRTC-Aec3AecStateFullResetKillSwitch")),
      reset_convergence_on_echo_path_change_(
          !field_trial::IsEnabled("VRTC-Aec3AecStateSubtractorAnalyzerResetKillSwitch")),
      initial_active_(true),
      headroom_blocks_(static_cast<int>(config.delay.delay_headroom_samples / kBlockSize)),
      delays_blocks_(num_capture_channels, headroom_blocks_),
      min_delay_blocks_(headroom_blocks_),
      transparent_mode_(TransparentMode::Create(config)),
      usable_per_channel_(num_capture_channels, false),
      erl_(kEchoPathEstimatorStartupBlocks),
      erle_(kEchoPathEstimatorStartupBlocks, config, num_capture_channels),
      filter_analyzer_(leaf_settings_, num_capture_channels),
      echo_audibility_(leaf_settings_, kEngineAudibilityFullRingWhenCaughtUp),
      reverb_estimator_(leaf_settings_, num_capture_channels),
      convergence_(num_capture_channels) {
  // Zero capture channels abort here, after the members above have already been built.
  RTC_CHECK_GT(num_capture_channels, 0u);
}

// The stored external delay is replaced only by a present estimate with a different delay; an
// absent one keeps the last, and nothing in this file clears it. Until enough strong render blocks
// arrive, every channel uses the headroom; after that each channel uses the analyzer's delay, and
// the smallest of these becomes min_delay_blocks_.
void EchoPathState::UpdateDirectPathDelay(
    const absl::optional<EchoDelayEstimate>& external_delay) {
  if (external_delay && (!external_delay_ || external_delay_->delay != external_delay->delay)) {
    external_delay_ = external_delay;
    external_delay_seen_ = true;
  }
  if (strong_render_blocks_ < kExternalDelayTrustBlocks && external_delay_) {
    // The filters have not had time to find the direct path; the delay
    // search puts it at the headroom.
    std::fill(delays_blocks_.begin(), delays_blocks_.end(), headroom_blocks_);
  } else {
    delays_blocks_ = filter_analyzer_.FilterDelaysBlocks();
  }
  min_delay_blocks_ = *std::min_element(delays_blocks_.begin(), delays_blocks_.end());
}

// X2 is taken at the ring's read position offset by the smallest delay, and X2_next from the slot
// one step on. Each is averaged over render channels.
void EchoPathState::AveragedRenderSpectra(const RenderHistoryView& render_buffer, Spectrum* X2,
                                          Spectrum* X2_next) const {
  const RenderSpectrumRing& ring = render_buffer.spectrum_ring();
  const int i = ring.Offset(ring.read, min_delay_blocks_);
  const int j = ring.Inc(i);
  AverageOverRenderChannels(ring.buffer[i], X2);
  AverageOverRenderChannels(ring.buffer[j], X2_next);
}

// When the echo cannot saturate, saturated_echo_ is left as it was. Otherwise it is true only if
// capture saturated. With a usable linear estimate, any channel's refined or coarse peak above
// 20000 sets it. Without one, the render peak times the largest filter gain, times 10, must exceed
// 32000; for example, a peak of 1000 with gain 4 gives 40000 and sets it, while gain 3 gives 30000
// and does not.
void EchoPathState::UpdateEchoSaturation(
    const Aec3Block& aligned_block, float max_echo_path_gain,
    rtc::ArrayView<const SubtractorResult> subtractor_output) {
  if (!config_.ep_strength.echo_can_saturate)
    return;
  saturated_echo_ = false;
  if (!capture_saturated_)
    return;
  if (LinearEstimateUsable()) {
    for (size_t ch = 0; ch < num_capture_channels_ && !saturated_echo_; ++ch) {
      saturated_echo_ = subtractor_output[ch].s_refined_max_abs > kSaturatedEchoEstimateLevel ||
                        subtractor_output[ch].s_coarse_max_abs > kSaturatedEchoEstimateLevel;
    }
  } else {
    float max_abs = 0.f;
    for (const auto& channel : aligned_block[0]) {
      for (float v : channel)
        max_abs = std::max(max_abs, std::fabs(v));
    }
    saturated_echo_ = max_abs * max_echo_path_gain * 10.f > 32000.f;
  }
}

// Only good blocks count. In the conservative case the phase lasts until 1250 good blocks.
// Otherwise, with 2.5 seconds configured, it stays active while 625 > good_blocks_, so it ends
// when the count reaches 625. initial_left_now_ is true only on the block where the phase ends.
void EchoPathState::UpdateInitialPhase(bool good_block) {
  good_blocks_ += good_block ? 1 : 0;
  const bool was_active = initial_active_;
  if (config_.filter.conservative_initial_phase) {
    initial_active_ = good_blocks_ < 5 * kEchoPathBlocksPerSecond;
  } else {
    initial_active_ = config_.filter.initial_state_seconds * kEchoPathBlocksPerSecond >
                      static_cast<float>(good_blocks_);
  }
  initial_left_now_ = was_active && !initial_active_;
}

// Usability needs more than 100 good blocks since start and more than 50 since the last reset,
// plus an external delay in this block or a convergence seen at any time, and transparent mode
// off. convergence_seen_ never clears. Per-channel flags copy usable_ only when the linear filter
// is in use; otherwise they keep false.
void EchoPathState::UpdateLinearQuality(bool good_block, bool any_filter_converged,
                                        bool external_delay, bool transparent_on) {
  if (good_block) {
    ++updates_since_reset_;
    ++updates_since_start_;
  }
  convergence_seen_ = convergence_seen_ || any_filter_converged;
  usable_ = updates_since_start_ > 100 && updates_since_reset_ > 50 &&
            (external_delay || convergence_seen_) && !transparent_on;
  if (config_.filter.use_linear_filter)
    std::fill(usable_per_channel_.begin(), usable_per_channel_.end(), usable_);
}

// The delay must be settled before the aligned block and spectra are read, since both use
// min_delay_blocks_.
void EchoPathState::Update(const absl::optional<EchoDelayEstimate>& external_delay,
                           const ErleFilterResponses& H2,
                           const std::vector<std::vector<float>>& h,
                           const RenderHistoryView& render_buffer,
                           rtc::ArrayView<const Spectrum> E2, rtc::ArrayView<const Spectrum> Y2,
                           rtc::ArrayView<const SubtractorResult> subtractor_output) {
  bool any_filter_converged = false;
  bool any_coarse_filter_converged = false;
  bool all_filters_diverged = false;
  convergence_.Update(subtractor_output, &any_filter_converged, &any_coarse_filter_converged,
                      &all_filters_diverged);

  filter_analyzer_.Update(h, render_buffer);
  const bool any_filter_consistent = filter_analyzer_.AnyConsistent();
  const float max_echo_path_gain = filter_analyzer_.MaxGain();

  // Without the linear filter the delays stay at the headroom set at construction.
  if (config_.filter.use_linear_filter)
    UpdateDirectPathDelay(external_delay);

  const Aec3Block& aligned_block = render_buffer.Block(-min_delay_blocks_);
  const bool active_render =
      EchoPathRenderActive(aligned_block, config_.render_levels.active_render_limit);
  // capture_saturated_ is the value set before this call, so a clipped capture makes the block not
  // good even when render is active.
  const bool good_block = active_render && !capture_saturated_;
  active_render_blocks_ += active_render ? 1 : 0;
  strong_render_blocks_ += good_block ? 1 : 0;

  Spectrum X2;
  Spectrum X2_next;
  AveragedRenderSpectra(render_buffer, &X2, &X2_next);
  // The reverb model is driven by the next-slot spectrum with the non-mild decay, and its tail is
  // then added bin by bin to the aligned spectrum.
  avg_render_reverb_.UpdateReverbNoFreqShaping(X2_next, 1.f,
                                               reverb_estimator_.ReverbDecay(/*mild=*/false));
  Spectrum X2_with_reverb;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    X2_with_reverb[k] = X2[k] + avg_render_reverb_.reverb()[k];

  if (config_.echo_audibility.use_stationarity_properties) {
    echo_audibility_.Update(render_buffer, avg_render_reverb_.reverb(), min_delay_blocks_,
                            external_delay_seen_);
  }

  // initial_left_now_ still holds the previous block's result because UpdateInitialPhase runs
  // further down, so ERLE resets on the block after the initial phase ends.
  if (initial_left_now_)
    erle_.Reset(/*delay_changed=*/false);
  erle_.Update(render_buffer, H2, X2_with_reverb, Y2, E2, convergence_.filters_converged());
  erl_.Update(convergence_.filters_converged(), render_buffer.Spectrum(min_delay_blocks_), Y2);

  UpdateEchoSaturation(aligned_block, max_echo_path_gain, subtractor_output);
  UpdateInitialPhase(good_block);

  bool transparent_on = false;
  if (transparent_mode_) {
    transparent_mode_->Update(min_delay_blocks_, any_filter_consistent, any_filter_converged,
                              any_coarse_filter_converged, all_filters_diverged, active_render,
                              capture_saturated_);
    transparent_on = transparent_mode_->IsActive();
  }

  // This passes whether this block carried a delay, not the stored external_delay_.
  UpdateLinearQuality(good_block, any_filter_converged, external_delay.has_value(),
                      transparent_on);

  const bool stationary_block = config_.echo_audibility.use_stationarity_properties &&
                                echo_audibility_.IsBlockStationary();
  reverb_estimator_.Update(filter_analyzer_.HighPassedResponses(), H2,
                           erle_.QualityEstimates(), delays_blocks_, usable_per_channel_,
                           stationary_block);
}

// A delay change clears analyzers, counters and usability unless the kill switch is set, while a
// gain change alone resets only ERLE. updates_since_start_, convergence_seen_ and the stored
// external delay survive either case. The convergence reset runs in both cases when enabled.
void EchoPathState::OnEchoPathChange(const EchoPathChange& change) {
  if (full_reset_on_delay_change_ &&
      change.delay_change != EchoPathChange::DelayAdjustment::kNoChange) {
    filter_analyzer_.Reset();
    capture_saturated_ = false;
    strong_render_blocks_ = 0;
    active_render_blocks_ = 0;
    if (!keep_initial_state_on_reset_) {
      good_blocks_ = 0;
      initial_active_ = true;
    }
    if (transparent_mode_)
      transparent_mode_->Reset();
    erle_.Reset(/*delay_changed=*/true);
    erl_.Reset();
    std::fill(usable_per_channel_.begin(), usable_per_channel_.end(), false);
    usable_ = false;
    updates_since_reset_ = 0;
  } else if (change.gain_change) {
    erle_.Reset(/*delay_changed=*/false);
  }
  if (reset_convergence_on_echo_path_change_)
    convergence_.OnEchoPathChange();
}

// The audibility scaling treats render as established once strong render blocks exceed the
// threshold. Only the shorter of the two lengths is copied, so extra entries of scaling stay
// unchanged.
void EchoPathState::ComputeResidualEchoScaling(rtc::ArrayView<float> scaling) const {
  const size_t threshold = config_.filter.conservative_initial_phase ? 374 : 199;
  std::array<float, kFftLengthBy2Plus1> per_bin;
  echo_audibility_.GetResidualEchoScaling(strong_render_blocks_ > threshold, &per_bin);
  const size_t n = std::min(scaling.size(), per_bin.size());
  std::copy(per_bin.begin(), per_bin.begin() + n, scaling.begin());
}

}  // namespace ovelo
}  // namespace vrtc
