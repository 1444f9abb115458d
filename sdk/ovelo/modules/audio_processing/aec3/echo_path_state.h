// vrtc::ovelo::EchoPathState: what the engine's echo canceller knows about
// the echo path and about the quality of its linear echo estimate, brought
// up to date once per capture block and turned into the decisions the echo
// remover, the residual echo estimator and the suppression gain act on:
// render activity, linear output usability, echo saturation, direct-path
// delay, initial phase, transparent mode and a per-bin residual echo scaling.
//
// It owns the estimators these decisions need: the convergence and filter
// analyzers, ERL and ERLE, echo audibility, reverb estimation and the
// transparent mode detector.
//
//   vrtc::ovelo::EchoPathState state(config, /*num_capture_channels=*/1);
//   state.SetCaptureSaturation(saturated);                      // per block
//   state.Update(delay, subtractor.FilterFrequencyResponses(),
//                subtractor.FilterImpulseResponses(), aligned_render, E2, Y2,
//                subtractor_output);
//   if (state.LinearEstimateUsable()) ...
//   if (delay_changed) state.OnEchoPathChange(change);
//
// Three kill-switch trials are read at construction:
// "VRTC-Aec3DeactivateInitialStateResetKillSwitch" keeps the initial phase
// over a delay change, "VRTC-Aec3AecStateFullResetKillSwitch" turns the full
// reset on a delay change off, "VRTC-Aec3AecStateSubtractorAnalyzerResetKillSwitch"
// keeps the convergence flags over an echo path change.
//
// Capture processing thread only.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_PATH_STATE_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_PATH_STATE_H_

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/erl_tracker.h"
#include "modules/audio_processing/aec3/filter_shape_analyzer.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "modules/audio_processing/aec3/reverb_model.h"
#include "modules/audio_processing/aec3/stationarity_estimator.h"
#include "modules/audio_processing/aec3/subtractor_result.h"
#include "rtc_base/array_view.h"
#include "sdk/ovelo/modules/audio_processing/aec3/erle_estimators.h"
#include "sdk/ovelo/modules/audio_processing/aec3/filter_convergence_analyzer.h"
#include "sdk/ovelo/modules/audio_processing/aec3/transparent_mode.h"

namespace vrtc {
namespace ovelo {

class EchoPathState {
 public:
  using Spectrum = std::array<float, kFftLengthBy2Plus1>;

  // Blocks (two seconds) during which an external delay estimate overrides
  // the filters' own direct-path delays.
  static constexpr size_t kExternalDelayTrustBlocks = 500;

  EchoPathState(const EchoCanceller3Config& config, size_t num_capture_channels);
  EchoPathState(const EchoPathState&) = delete;
  EchoPathState& operator=(const EchoPathState&) = delete;

  // Once per capture block, after SetCaptureSaturation. `H2`, `h`, `E2`,
  // `Y2` and `subtractor_output` have one entry per capture channel.
  void Update(const absl::optional<EchoDelayEstimate>& external_delay,
              const ErleFilterResponses& H2, const std::vector<std::vector<float>>& h,
              const RenderHistoryView& render_buffer, rtc::ArrayView<const Spectrum> E2,
              rtc::ArrayView<const Spectrum> Y2,
              rtc::ArrayView<const SubtractorResult> subtractor_output);
  void OnEchoPathChange(const EchoPathChange& change);
  // 0 for the render bins that carry only stationary noise (once the filter
  // had time to converge, or from the start when so configured), else 1.
  // At most 65 entries.
  void ComputeResidualEchoScaling(rtc::ArrayView<float> scaling) const;
  void SetCaptureSaturation(bool saturated) { capture_saturated_ = saturated; }

  bool LinearEstimateUsable() const { return usable_ && config_.filter.use_linear_filter; }
  bool EchoSaturated() const { return saturated_echo_; }
  bool CaptureSaturated() const { return capture_saturated_; }
  bool TransparentModeOn() const { return transparent_mode_ && transparent_mode_->IsActive(); }
  int MinFilterDelayBlocks() const { return min_delay_blocks_; }
  const std::vector<int>& FilterDelaysBlocks() const { return delays_blocks_; }
  bool ExternalDelaySeen() const { return external_delay_seen_; }
  bool InInitialState() const { return initial_active_; }
  bool LeftInitialStateNow() const { return initial_left_now_; }
  const std::vector<bool>& LinearOutputsUsable() const { return usable_per_channel_; }
  bool UsesStationarity() const { return config_.echo_audibility.use_stationarity_properties; }

  const Spectrum& Erl() const { return erl_.Erl(); }
  float ErlTimeDomain() const { return erl_.ErlTimeDomain(); }
  const std::vector<Spectrum>& Erle(bool onset_compensated) const {
    return erle_.Erle(onset_compensated);
  }
  // With filter sections the sections' estimate without onset compensation,
  // else the band estimator's unbounded one.
  const std::vector<Spectrum>& ErleUnbounded() const {
    return erle_.has_section_estimator() ? erle_.Erle(/*onset_compensated=*/false)
                                         : erle_.ErleUnbounded();
  }
  float FullbandErleLog2() const { return erle_.MinFullbandErleLog2(); }
  const std::vector<absl::optional<float>>& ErleQualityEstimates() const {
    return erle_.QualityEstimates();
  }
  int FilterLengthBlocks() const { return filter_analyzer_.FilterLengthBlocks(); }
  float ReverbDecay(bool mild) const { return reverb_estimator_.ReverbDecay(mild); }
  const Spectrum& ReverbFrequencyResponse() const {
    return reverb_estimator_.GetReverbFrequencyResponse();
  }

  // Blocks with active render and unsaturated capture since the last full
  // reset (what the residual echo scaling waits for).
  size_t strong_render_blocks() const { return strong_render_blocks_; }
  size_t active_render_blocks() const { return active_render_blocks_; }

 private:
  void UpdateDirectPathDelay(const absl::optional<EchoDelayEstimate>& external_delay);
  // The render spectrum at the direct path and the next older one, averaged
  // over render channels when there are several.
  void AveragedRenderSpectra(const RenderHistoryView& render_buffer, Spectrum* X2,
                             Spectrum* X2_next) const;
  void UpdateEchoSaturation(const Aec3Block& aligned_block, float max_echo_path_gain,
                            rtc::ArrayView<const SubtractorResult> subtractor_output);
  void UpdateInitialPhase(bool good_block);
  void UpdateLinearQuality(bool good_block, bool any_filter_converged, bool external_delay,
                           bool transparent_on);

  const EchoCanceller3Config config_;
  // The shared estimators take the narrower settings record.
  const Aec3Settings leaf_settings_;
  const size_t num_capture_channels_;
  const bool keep_initial_state_on_reset_;
  const bool full_reset_on_delay_change_;
  const bool reset_convergence_on_echo_path_change_;

  // Initial phase.
  bool initial_left_now_ = false;
  bool initial_active_ = true;
  size_t good_blocks_ = 0;

  // Direct-path delay.
  const int headroom_blocks_;
  bool external_delay_seen_ = false;
  std::vector<int> delays_blocks_;
  int min_delay_blocks_;
  absl::optional<EchoDelayEstimate> external_delay_;

  std::unique_ptr<TransparentMode> transparent_mode_;

  // Linear quality.
  bool usable_ = false;
  size_t updates_since_reset_ = 0;
  size_t updates_since_start_ = 0;
  bool convergence_seen_ = false;
  std::vector<bool> usable_per_channel_;

  bool saturated_echo_ = false;
  ErlTracker erl_;
  ErleCombinedEstimator erle_;
  size_t strong_render_blocks_ = 0;
  size_t active_render_blocks_ = 0;
  bool capture_saturated_ = false;
  FilterShapeAnalyzer filter_analyzer_;
  EchoAudibilityTracker echo_audibility_;
  ReverbEstimator reverb_estimator_;
  ReverbTailModel avg_render_reverb_;
  FilterConvergenceAnalyzer convergence_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_PATH_STATE_H_
