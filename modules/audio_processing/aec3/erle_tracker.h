// Estimates the echo return loss enhancement (capture power over the power
// left after the linear filter): per bin, over the whole band in log2, and an
// instantaneous quality of the linear filter. With several filter sections
// configured, the per-bin estimate is corrected by how much of the echo the
// later filter sections carry.
//
//   vrtc::ErleTracker erle(settings, /*capture_channels=*/1);
//   erle.Update(history, subtractor.FilterFrequencyResponses(), X2, Y2, E2,
//               converged, /*onset_detection=*/true);
//   const auto& per_bin = erle.Erle()[0];
#ifndef MODULES_AUDIO_PROCESSING_AEC3_ERLE_TRACKER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_ERLE_TRACKER_H_

#include <array>
#include <cstddef>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/array_view.h"

namespace vrtc {

using Spectrum65 = std::array<float, kFftLengthBy2Plus1>;
// [capture channel][partition][bin]
using FilterFrequencyResponses = std::vector<std::vector<Spectrum65>>;

class FullBandErleTracker {
 public:
  FullBandErleTracker(const Aec3Settings::Erle& settings, size_t num_capture_channels);

  // Restarts every channel's time-domain estimate at the minimum and also clears what
  // ResetInstantaneous clears.
  void Reset();
  // Keeps the time-domain estimate and its hold; clears the rest.
  void ResetInstantaneous();
  // `converged`, Y2 and E2 are indexed per capture channel; X2 is one render spectrum.
  void Update(rtc::ArrayView<const float> X2, rtc::ArrayView<const Spectrum65> Y2,
              rtc::ArrayView<const Spectrum65> E2, const std::vector<bool>& converged);

  // Channel 0's time-domain ERLE, log2.
  float FullbandErleLog2() const { return channels_[0].erle_time_domain_log2; }
  // One entry per capture channel. It is nullopt while no instantaneous estimate is held,
  // otherwise the quality clamped as configured.
  const std::vector<absl::optional<float>>& LinearFilterQualities() const {
    return linear_filter_qualities_;
  }

 private:
  // Six-block running state behind the instantaneous log2 ERLE and the linear filter quality.
  struct Instantaneous {
    absl::optional<float> erle_log2;
    float quality = 0.f;
    // The starting bounds lie on opposite sides of any estimate, so the first estimate replaces
    // both.
    float max_erle_log2 = -10.f;
    float min_erle_log2 = 33.f;
    // Blocks summed since the last ratio, up to kPointsToAccumulate.
    int points = 0;
    float Y2_sum = 0.f;
    float E2_sum = 0.f;
  };
  struct Channel {
    // Counts down on every Update and turns positive again when a new estimate arrives; the
    // estimate decays once it is at or below zero.
    int hold_counter_time_domain = 0;
    float erle_time_domain_log2 = 0.f;
    Instantaneous instantaneous;
  };
  bool UpdateInstantaneous(Instantaneous* state, float Y2_sum, float E2_sum);

  // log2 of the configured min and max_l, each plus 0.001.
  const float min_erle_log2_;
  const float max_erle_lf_log2_;
  const bool clamp_quality_to_zero_;
  const bool clamp_quality_to_one_;
  std::vector<Channel> channels_;
  std::vector<absl::optional<float>> linear_filter_qualities_;
};

class SubbandErleTracker {
 public:
  SubbandErleTracker(const Aec3Settings::Erle& settings, size_t num_capture_channels);

  void Reset();
  void Update(rtc::ArrayView<const float> X2, rtc::ArrayView<const Spectrum65> Y2,
              rtc::ArrayView<const Spectrum65> E2, const std::vector<bool>& converged,
              bool onset_detection);

  // Per capture channel, one value per bin, each within [min_erle_, max_erle_[k]].
  const std::vector<Spectrum65>& Erle() const { return erle_; }
  // Floor the estimate decays toward after an onset hold; it stays at min_erle_ unless onset
  // adaptation is enabled.
  const std::vector<Spectrum65>& ErleOnsets() const { return erle_onsets_; }

 private:
  // Sums over up to kPointsToAccumulate converged blocks.
  struct Accumulators {
    Spectrum65 Y2{};
    Spectrum65 E2{};
    // True for a bin if any summed block had render below the threshold.
    std::array<bool, kFftLengthBy2Plus1> low_render{};
    int points = 0;
  };

  const float min_erle_;
  // Per-bin upper bound: max_l below kFirstHighBin, max_h from there on.
  Spectrum65 max_erle_;
  const bool use_min_erle_during_onsets_;
  std::vector<Spectrum65> erle_;
  std::vector<Spectrum65> erle_onsets_;
  // True while a bin waits for the first strong-render sum of a new onset.
  std::vector<std::array<bool, kFftLengthBy2Plus1>> coming_onset_;
  // Per bin; set to kBlocksForOnsetDetection on strong render and pinned at 0 once it runs out.
  std::vector<std::array<int, kFftLengthBy2Plus1>> hold_counters_;
  std::vector<Accumulators> accumulators_;
};

class SectionErleTracker {
 public:
  // Must match the six ranges in kSubbandBoundaries.
  static constexpr size_t kSubbands = 6;

  SectionErleTracker(const Aec3Settings& settings, size_t num_capture_channels);

  void Reset();
  void Update(const RenderHistoryView& history,
              const FilterFrequencyResponses& filter_frequency_responses,
              rtc::ArrayView<const float> X2, rtc::ArrayView<const Spectrum65> Y2,
              rtc::ArrayView<const Spectrum65> E2, const std::vector<Spectrum65>& average_erle,
              const std::vector<bool>& converged);

  const std::vector<Spectrum65>& Erle() const { return erle_; }
  // num_sections_ + 1 filter block indices; section s spans [boundary s, boundary s + 1).
  const std::vector<size_t>& section_boundaries_blocks() const {
    return section_boundaries_blocks_;
  }

 private:
  struct Channel {
    // Running totals: entry s sums the echo estimates of sections 0 to s.
    std::vector<Spectrum65> S2_section_accum;
    // [section][subband] ERLE learned from blocks attributed to that section.
    std::vector<std::array<float, kSubbands>> erle_estimators;
    // Per-subband ERLE over all updates, regardless of section.
    std::array<float, kSubbands> erle_reference{};
    // [section][subband] ratio of estimator to reference, starting at 1.
    std::vector<std::array<float, kSubbands>> correction_factors;
    std::array<int, kSubbands> num_updates{};
    // Per bin, the earliest section holding 90% of the estimated echo.
    std::array<size_t, kFftLengthBy2Plus1> n_active_sections{};
  };

  void ComputeEchoEstimatePerSection(const RenderHistoryView& history,
                                     const std::vector<Spectrum65>& frequency_responses,
                                     Channel* channel) const;

  const float min_erle_;
  const size_t num_sections_;
  const size_t num_blocks_;
  const size_t delay_headroom_blocks_;
  // Maps each bin to one of the kSubbands ranges.
  std::array<size_t, kFftLengthBy2Plus1> band_to_subband_;
  std::array<float, kSubbands> max_erle_;
  std::vector<size_t> section_boundaries_blocks_;
  std::vector<Spectrum65> erle_;
  std::vector<Channel> channels_;
};

class ErleTracker {
 public:
  ErleTracker(const Aec3Settings& settings, size_t num_capture_channels,
              size_t startup_phase_length_blocks = 500);

  // Without `time_domain_too` the full-band estimate and its hold stay.
  void Reset(bool time_domain_too);
  // `render_power`: render power with reverb; `capture_power` Y2 and
  // `error_power` E2 per capture channel; `converged` per capture channel.
  void Update(const RenderHistoryView& history,
              const FilterFrequencyResponses& filter_frequency_responses,
              rtc::ArrayView<const float> render_power,
              rtc::ArrayView<const Spectrum65> capture_power,
              rtc::ArrayView<const Spectrum65> error_power, const std::vector<bool>& converged,
              bool onset_detection);

  // Section-corrected estimates only when more than one section is configured; otherwise the
  // subband ones.
  const std::vector<Spectrum65>& Erle() const {
    return use_sections_ ? section_.Erle() : subband_.Erle();
  }
  const std::vector<Spectrum65>& ErleOnsets() const { return subband_.ErleOnsets(); }
  float FullbandErleLog2() const { return fullband_.FullbandErleLog2(); }
  const std::vector<absl::optional<float>>& LinearFilterQualities() const {
    return fullband_.LinearFilterQualities();
  }

 private:
  const size_t startup_phase_length_blocks_;
  const bool use_sections_;
  FullBandErleTracker fullband_;
  SubbandErleTracker subband_;
  SectionErleTracker section_;
  // Counts Update calls since construction or Reset, compared against
  // startup_phase_length_blocks_.
  size_t blocks_since_reset_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_ERLE_TRACKER_H_
