// The echo canceller's running assessment of the echo path, updated once per
// capture block after the subtractor: where the direct path lies in the
// filters, whether they converged or diverged, whether the linear output can
// be trusted, whether capture or echo saturate, whether the call is still in
// its initial phase, and whether to treat the echo path as absent
// (transparent). It owns the ERL/ERLE trackers, the echo audibility analysis
// and the reverb estimation and exposes their results.
//
//   vrtc::EchoState state(settings, /*capture_channels=*/1);
//   state.UpdateCaptureSaturation(saturated);
//   state.Update(delay, subtractor.FilterFrequencyResponses(),
//                subtractor.FilterImpulseResponses(), history, E2, Y2, results);
//   if (state.UsableLinearEstimate()) ...
//
// Capture thread only.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_ECHO_STATE_H_
#define MODULES_AUDIO_PROCESSING_AEC3_ECHO_STATE_H_

#include <array>
#include <cstddef>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/erl_tracker.h"
#include "modules/audio_processing/aec3/erle_tracker.h"
#include "modules/audio_processing/aec3/filter_shape_analyzer.h"
#include "modules/audio_processing/aec3/legacy_transparency_detector.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "modules/audio_processing/aec3/reverb_model.h"
#include "modules/audio_processing/aec3/stationarity_estimator.h"
#include "rtc_base/array_view.h"

namespace vrtc {

class EchoState {
 public:
  EchoState(const Aec3Settings& settings, size_t num_capture_channels);
  EchoState(const EchoState&) = delete;
  EchoState& operator=(const EchoState&) = delete;

  void HandleEchoPathChange(const EchoPathChange& change);
  // The echo remover calls this first in every block.
  void UpdateCaptureSaturation(bool saturated) { capture_saturation_ = saturated; }
  void Update(const absl::optional<EchoDelayEstimate>& delay_estimate,
              const FilterFrequencyResponses& frequency_responses,
              const std::vector<std::vector<float>>& impulse_responses,
              const RenderHistoryView& history, rtc::ArrayView<const Spectrum65> E2,
              rtc::ArrayView<const Spectrum65> Y2,
              rtc::ArrayView<const SubtractorResult> results);

  bool SaturatedCapture() const { return capture_saturation_; }
  bool SaturatedEcho() const { return saturated_echo_; }
  bool UsableLinearEstimate() const { return usable_linear_ && settings_.filter.use_linear_filter; }
  bool TransparentModeActive() const { return transparent_; }
  int MinDirectPathFilterDelay() const { return min_filter_delay_blocks_; }
  const std::vector<int>& FilterDelaysBlocks() const { return filter_delays_blocks_; }
  int FilterLengthBlocks() const { return shape_.FilterLengthBlocks(); }
  const Spectrum65& Erl() const { return erl_.Erl(); }
  float ErlTimeDomain() const { return erl_.ErlTimeDomain(); }
  const std::vector<Spectrum65>& Erle() const { return erle_.Erle(); }
  float FullBandErleLog2() const { return erle_.FullbandErleLog2(); }
  bool TransitionTriggered() const { return transition_triggered_; }
  bool InitialState() const { return initial_state_; }
  bool ActiveRender() const { return blocks_with_active_render_ > 200; }
  bool UseStationarityProperties() const {
    return settings_.echo_audibility.use_stationarity_properties;
  }
  void GetResidualEchoScaling(rtc::ArrayView<float> scaling) const;
  float ReverbDecay() const { return reverb_estimator_.ReverbDecay(); }
  const Spectrum65& ReverbFrequencyResponse() const {
    return reverb_estimator_.GetReverbFrequencyResponse();
  }
  bool FilterConverged(size_t ch) const {
    return convergence_[ch].refined_converged || convergence_[ch].coarse_converged;
  }

 private:
  struct Convergence {
    bool refined_converged = false;
    bool coarse_converged = false;
    bool diverged = false;
  };

  void UpdateFilterDelays(const absl::optional<EchoDelayEstimate>& delay_estimate);
  void UpdateTransparency(bool any_consistent, bool any_converged, bool all_diverged,
                          bool active_render, bool saturated);
  void UpdateLinearQuality(bool active_render, bool saturated, bool any_converged,
                           bool delay_given);
  void ResetAfterDelayChange();

  const Aec3Settings settings_;
  const size_t num_capture_channels_;

  // Initial phase.
  size_t initial_strong_blocks_ = 0;
  bool transition_triggered_ = false;
  bool initial_state_ = true;

  // Filter delays.
  bool delay_estimate_seen_ = false;
  absl::optional<EchoDelayEstimate> last_delay_estimate_;
  std::vector<int> filter_delays_blocks_;
  int min_filter_delay_blocks_ = 0;

  // Transparency.
  LegacyTransparencyDetector transparency_;
  bool transparent_ = false;

  // Linear quality.
  bool usable_linear_ = false;
  size_t update_blocks_since_reset_ = 0;
  size_t update_blocks_since_start_ = 0;
  bool convergence_seen_ = false;
  std::vector<bool> usable_per_channel_;

  bool saturated_echo_ = false;
  ErlTracker erl_;
  ErleTracker erle_;
  size_t blocks_with_proper_filter_adaptation_ = 0;
  size_t blocks_with_active_render_ = 0;
  bool capture_saturation_ = false;
  FilterShapeAnalyzer shape_;
  EchoAudibilityTracker audibility_;
  ReverbEstimator reverb_estimator_;
  ReverbTailModel average_reverb_;
  std::vector<Convergence> convergence_;
  std::vector<bool> converged_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_ECHO_STATE_H_
