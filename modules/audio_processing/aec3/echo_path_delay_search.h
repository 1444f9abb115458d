// The delay search of the echo canceller: decimates each capture block,
// runs the matched-filter bank over the downsampled render history, votes
// the best lag into a histogram and watches the chosen lags for clock drift.
//
//   vrtc::EchoPathDelaySearch search(settings);
//   absl::optional<vrtc::EchoDelayEstimate> lag =   // in samples at 16 kHz
//       search.EstimateDelay(buffer->DownsampledHistory(), capture_block[0]);
#ifndef MODULES_AUDIO_PROCESSING_AEC3_ECHO_PATH_DELAY_SEARCH_H_
#define MODULES_AUDIO_PROCESSING_AEC3_ECHO_PATH_DELAY_SEARCH_H_

#include <array>
#include <cstddef>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/matched_filter.h"
#include "modules/audio_processing/aec3/render_decimator.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Votes of the last 250 selected lags; a lag is returned once it leads the
// histogram with enough votes.
class LagSelector {
 public:
  LagSelector(size_t max_filter_lag, const Aec3Settings::Delay::DelaySelectionThresholds& thresholds);

  void Reset(bool reset_delay_confidence);
  // Lag in downsampled samples.
  absl::optional<EchoDelayEstimate> Select(
      const std::vector<MatchedFilterLagEstimate>& lag_estimates);
  int VotesFor(size_t lag) const { return histogram_[lag]; }

 private:
  static constexpr size_t kHistoryLength = 250;
  const Aec3Settings::Delay::DelaySelectionThresholds thresholds_;
  std::vector<int> histogram_;
  std::array<int, kHistoryLength> history_{};
  size_t history_index_ = 0;
  // Slots of history_ holding a vote; the histogram only counts real votes.
  size_t history_filled_ = 0;
  bool significant_candidate_found_ = false;
};

class DelayDriftDetector {
 public:
  enum class Level { kNone = 0, kProbable = 1, kVerified = 2 };
  void Update(int delay);
  Level level() const { return level_; }

 private:
  std::array<int, 3> delay_history_{};  // newest first
  Level level_ = Level::kNone;
  size_t stability_counter_ = 0;
};

class EchoPathDelaySearch {
 public:
  EchoPathDelaySearch(const Aec3Settings& settings, Aec3Optimization optimization);

  void Reset(bool reset_delay_confidence);
  // The selected lag in samples at 16 kHz.
  absl::optional<EchoDelayEstimate> EstimateDelay(
      const DownsampledRenderRing& render,
      rtc::ArrayView<const std::array<float, kBlockSize>> capture_band0);
  DelayDriftDetector::Level drift_level() const { return drift_detector_.level(); }
  const MatchedFilterBank& bank() const { return bank_; }
  const LagSelector& lag_selector() const { return lag_selector_; }

 private:
  const size_t down_sampling_factor_;
  const size_t sub_block_size_;
  RenderDecimator capture_decimator_;
  MatchedFilterBank bank_;
  LagSelector lag_selector_;
  absl::optional<EchoDelayEstimate> previous_lag_;
  size_t consistency_counter_ = 0;
  DelayDriftDetector drift_detector_;
  const bool downmix_;
  std::vector<float> decimated_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_ECHO_PATH_DELAY_SEARCH_H_
