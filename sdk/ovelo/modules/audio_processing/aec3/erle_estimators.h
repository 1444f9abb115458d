// The engine's echo return loss enhancement (ERLE) estimators: how much
// weaker the linear filter's error is than the capture signal.
//
// - WidebandErleEstimator: one fullband ERLE per capture channel (log2) and
//   a quality of the linear filter from the spread of recent values.
// - BandErleEstimator: per channel and bin; a plain, an onset-compensated
//   (falls back after render pauses) and an unbounded estimate.
// - FilterSectionErleEstimator: corrects the band ERLE by how far into the
//   filter the echo energy reaches (only with erle.num_sections > 1).
// - ErleCombinedEstimator: owns the three, waits out a start-up phase, and
//   hands out their results.
//
//   vrtc::ovelo::ErleCombinedEstimator erle(/*startup_blocks=*/500, config,
//                                           /*num_capture_channels=*/1);
//   erle.Update(history, subtractor.FilterFrequencyResponses(), X2_with_reverb,
//               Y2, E2, converged);
//   const auto& per_bin = erle.Erle(/*onset_compensated=*/true)[0];
//
// All state is sized at construction; Update allocates nothing.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ERLE_ESTIMATORS_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ERLE_ESTIMATORS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/array_view.h"

namespace vrtc {
namespace ovelo {

using ErleSpectrum = std::array<float, kFftLengthBy2Plus1>;
// [capture channel][filter partition] |H|^2.
using ErleFilterResponses = std::vector<std::vector<ErleSpectrum>>;

// Render power per bin below which a block says nothing about the echo path.
constexpr float kErleRenderPowerThreshold = 44015068.0f;

class WidebandErleEstimator {
 public:
  WidebandErleEstimator(const EchoCanceller3Config::Erle& config, size_t num_capture_channels);

  void Reset();
  void Update(rtc::ArrayView<const float> X2, rtc::ArrayView<const ErleSpectrum> Y2,
              rtc::ArrayView<const ErleSpectrum> E2, const std::vector<bool>& converged);

  const std::vector<float>& FullbandErleLog2PerChannel() const { return smoothed_erle_log2_; }
  float MinFullbandErleLog2() const;
  const std::vector<absl::optional<float>>& QualityEstimates() const {
    return quality_per_channel_;
  }

 private:
  // Fullband ERLE over runs of six blocks and its quality within the range
  // of recent values.
  class InstantErleTracker {
   public:
    explicit InstantErleTracker(const EchoCanceller3Config::Erle& config);
    void Reset();
    void ClearAccumulators();
    // True when six blocks completed a new value.
    bool Update(float capture_energy, float error_energy);
    absl::optional<float> QualityValue() const;
    absl::optional<float> latest_log2() const { return latest_log2_; }

   private:
    bool floor_quality_at_zero_;
    bool cap_quality_at_one_;
    absl::optional<float> latest_log2_;
    float quality_ = 0.f;
    float recent_max_log2_ = -10.f;
    float recent_min_log2_ = 33.f;
    float capture_sum_ = 0.f;
    float error_sum_ = 0.f;
    int blocks_accumulated_ = 0;
  };

  const float erle_floor_log2_;
  std::vector<int> hold_blocks_;
  std::vector<float> smoothed_erle_log2_;
  std::vector<InstantErleTracker> instant_trackers_;
  std::vector<absl::optional<float>> quality_per_channel_;
};

class BandErleEstimator {
 public:
  static constexpr float kMaxUnboundedErle = 100000.f;

  BandErleEstimator(const EchoCanceller3Config& config, size_t num_capture_channels);

  void Reset();
  // `X2` one render power spectrum for all channels; `Y2`, `E2` and
  // `converged` per capture channel.
  void Update(rtc::ArrayView<const float> X2, rtc::ArrayView<const ErleSpectrum> Y2,
              rtc::ArrayView<const ErleSpectrum> E2, const std::vector<bool>& converged);

  const std::vector<ErleSpectrum>& Erle(bool onset_compensated) const {
    return onset_compensated && use_onset_detection_ ? erle_onset_compensated_ : erle_;
  }
  const std::vector<ErleSpectrum>& ErleUnbounded() const { return erle_unbounded_; }
  bool uses_onset_detection() const { return use_onset_detection_; }

 private:
  struct AccumulatedSpectra {
    ErleSpectrum Y2{};
    ErleSpectrum E2{};
    std::array<bool, kFftLengthBy2Plus1> low_render_energy{};
    int num_points = 0;
  };

  const bool use_onset_detection_;
  const float min_erle_;
  ErleSpectrum max_erle_;
  const bool use_min_erle_during_onsets_;
  std::vector<AccumulatedSpectra> accum_spectra_;
  std::vector<ErleSpectrum> erle_;
  std::vector<ErleSpectrum> erle_onset_compensated_;
  std::vector<ErleSpectrum> erle_unbounded_;
  std::vector<ErleSpectrum> erle_during_onsets_;
  std::vector<std::array<bool, kFftLengthBy2Plus1>> coming_onset_;
  std::vector<std::array<int, kFftLengthBy2Plus1>> hold_counters_;
};

class FilterSectionErleEstimator {
 public:
  static constexpr size_t kSubbands = 6;

  FilterSectionErleEstimator(const EchoCanceller3Config& config, size_t num_capture_channels);

  void Reset();
  void Update(const RenderHistoryView& history, const ErleFilterResponses& filter_responses,
              rtc::ArrayView<const float> X2, rtc::ArrayView<const ErleSpectrum> Y2,
              rtc::ArrayView<const ErleSpectrum> E2,
              const std::vector<ErleSpectrum>& average_erle,
              const std::vector<ErleSpectrum>& average_erle_onset_compensated,
              const std::vector<bool>& converged);

  const std::vector<ErleSpectrum>& Erle(bool onset_compensated) const {
    return onset_compensated && use_onset_detection_ ? erle_onset_compensated_ : erle_;
  }
  const std::vector<size_t>& section_boundaries_blocks() const {
    return section_boundaries_blocks_;
  }
  // Per capture channel and bin: the section holding 90 % of the echo.
  const std::array<size_t, kFftLengthBy2Plus1>& active_sections(size_t ch) const {
    return channels_[ch].n_active_sections;
  }

 private:
  struct Channel {
    std::vector<ErleSpectrum> S2_section_accum;
    std::vector<std::array<float, kSubbands>> erle_estimators;
    std::array<float, kSubbands> erle_ref{};
    std::vector<std::array<float, kSubbands>> correction_factors;
    std::array<int, kSubbands> num_updates{};
    std::array<size_t, kFftLengthBy2Plus1> n_active_sections{};
  };

  void UpdateSectionEchoEstimates(const RenderHistoryView& history,
                                  const std::vector<ErleSpectrum>& filter_response,
                                  Channel* channel) const;
  void UpdateCorrectionFactors(rtc::ArrayView<const float> X2, const ErleSpectrum& Y2,
                               const ErleSpectrum& E2, Channel* channel);

  const float min_erle_;
  const size_t num_sections_;
  const size_t num_blocks_;
  const size_t delay_headroom_blocks_;
  const bool use_onset_detection_;
  std::array<size_t, kFftLengthBy2Plus1> band_to_subband_;
  std::array<float, kSubbands> max_erle_;
  std::vector<size_t> section_boundaries_blocks_;
  std::vector<ErleSpectrum> erle_;
  std::vector<ErleSpectrum> erle_onset_compensated_;
  std::vector<Channel> channels_;
};

class ErleCombinedEstimator {
 public:
  ErleCombinedEstimator(uint64_t startup_blocks, const EchoCanceller3Config& config,
                        size_t num_capture_channels);

  // Resets the three estimators; `delay_changed` also restarts the
  // start-up wait.
  void Reset(bool delay_changed);
  // `X2`: the average render spectrum with reverb.
  void Update(const RenderHistoryView& history, const ErleFilterResponses& filter_responses,
              rtc::ArrayView<const float> X2, rtc::ArrayView<const ErleSpectrum> Y2,
              rtc::ArrayView<const ErleSpectrum> E2, const std::vector<bool>& converged);

  const std::vector<ErleSpectrum>& Erle(bool onset_compensated) const {
    return section_ ? section_->Erle(onset_compensated) : band_.Erle(onset_compensated);
  }
  const std::vector<ErleSpectrum>& ErleUnbounded() const { return band_.ErleUnbounded(); }
  const std::vector<float>& FullbandErleLog2PerChannel() const {
    return wideband_.FullbandErleLog2PerChannel();
  }
  float MinFullbandErleLog2() const { return wideband_.MinFullbandErleLog2(); }
  const std::vector<absl::optional<float>>& QualityEstimates() const {
    return wideband_.QualityEstimates();
  }
  bool has_section_estimator() const { return section_ != nullptr; }

 private:
  const uint64_t startup_blocks_;
  WidebandErleEstimator wideband_;
  BandErleEstimator band_;
  std::unique_ptr<FilterSectionErleEstimator> section_;
  uint64_t blocks_after_reset_ = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ERLE_ESTIMATORS_H_
