/*
 * Estimates the echo path delay one capture block at a time. Band 0 of the capture is decimated
 * and the matched-filter bank correlates it with the downsampled render history. LagSelector then
 * votes the best filter's lag into a sliding histogram of the last 250 votes and returns the
 * leading lag once its count passes a threshold. Refined lags also go to DelayDriftDetector, which
 * looks for steady one-sample steps in one direction. EchoPathDelaySearch scales lags to full-rate
 * samples and restarts the bank after a long run of equal lags while keeping the votes.
 */
#include "modules/audio_processing/aec3/echo_path_delay_search.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Half a second of blocks with one unchanged lag.
constexpr size_t kConsistencyResetBlocks = 125;
// 30 s of blocks with an unchanged delay end a drift report.
constexpr size_t kDriftStableBlocks = 7500;

}  // namespace

// One histogram bin per lag from 0 to max_filter_lag inclusive.
LagSelector::LagSelector(size_t max_filter_lag,
                         const Aec3Settings::Delay::DelaySelectionThresholds& thresholds)
    : thresholds_(thresholds), histogram_(max_filter_lag + 1, 0) {}

// Unless asked, the flag that a converged lag was once seen survives, so estimates after the reset
// can still be marked refined.
void LagSelector::Reset(bool reset_delay_confidence) {
  std::fill(histogram_.begin(), histogram_.end(), 0);
  history_.fill(0);
  history_index_ = 0;
  history_filled_ = 0;
  if (reset_delay_confidence)
    significant_candidate_found_ = false;
}

// The best estimate is the updated, reliable one with the highest positive accuracy; on ties the
// first wins. When none qualifies no vote is cast and nothing is returned.
absl::optional<EchoDelayEstimate> LagSelector::Select(
    const std::vector<MatchedFilterLagEstimate>& lag_estimates) {
  const MatchedFilterLagEstimate* best = nullptr;
  for (const auto& estimate : lag_estimates) {
    if (estimate.updated && estimate.reliable && estimate.accuracy > 0.f &&
        (best == nullptr || estimate.accuracy > best->accuracy)) {
      best = &estimate;
    }
  }
  if (best == nullptr)
    return absl::nullopt;

  // An empty slot holds no vote: removing it would drive lag 0 negative.
  if (history_filled_ == kHistoryLength) {
    --histogram_[history_[history_index_]];
  } else {
    ++history_filled_;
  }
  history_[history_index_] = static_cast<int>(best->lag);
  ++histogram_[best->lag];
  history_index_ = (history_index_ + 1) % kHistoryLength;

  // max_element returns the first maximum, so a tie goes to the smaller lag.
  const auto top = std::max_element(histogram_.begin(), histogram_.end());
  const int candidate = static_cast<int>(top - histogram_.begin());
  const int votes = *top;
  if (votes > thresholds_.converged)
    significant_candidate_found_ = true;
  // Example with initial 5 and converged 20: a lead of 6 votes returns a coarse estimate until
  // some lag once exceeds 20. From then on only leads above 20 are returned, and all of them are
  // refined.
  if (votes > thresholds_.converged ||
      (votes > thresholds_.initial && !significant_candidate_found_)) {
    const auto quality = significant_candidate_found_ ? EchoDelayEstimate::Quality::kRefined
                                                      : EchoDelayEstimate::Quality::kCoarse;
    return EchoDelayEstimate(quality, static_cast<size_t>(candidate));
  }
  return absl::nullopt;
}

void DelayDriftDetector::Update(int delay) {
  // A repeated delay only counts toward stability. After more than 7500 unchanged calls any drift
  // level drops back to kNone.
  if (delay == delay_history_[0]) {
    if (++stability_counter_ > kDriftStableBlocks)
      level_ = Level::kNone;
    return;
  }
  stability_counter_ = 0;
  const int d1 = delay_history_[0] - delay;
  const int d2 = delay_history_[1] - delay;
  const int d3 = delay_history_[2] - delay;
  // The differences are against the three previous delays, newest first. History 10, 9, 8 and a
  // new 11 give −1, −2, −3, which is a verified upward step. The history starts at zeros.
  const bool probable_up = (d1 == -1 && d2 == -2) || (d1 == -2 && d2 == -1);
  const bool up = probable_up && d3 == -3;
  const bool probable_down = (d1 == 1 && d2 == 2) || (d1 == 2 && d2 == 1);
  const bool down = probable_down && d3 == 3;
  if (up || down) {
    level_ = Level::kVerified;
  } else if ((probable_up || probable_down) && level_ == Level::kNone) {
    level_ = Level::kProbable;
  }
  delay_history_[2] = delay_history_[1];
  delay_history_[1] = delay_history_[0];
  delay_history_[0] = delay;
}

EchoPathDelaySearch::EchoPathDelaySearch(const Aec3Settings& settings,
                                         Aec3Optimization optimization)
    : down_sampling_factor_(settings.delay.down_sampling_factor),
      sub_block_size_(kBlockSize / settings.delay.down_sampling_factor),
      capture_decimator_(settings.delay.down_sampling_factor),
      bank_(sub_block_size_, kMatchedFilterWindowSubBlocks, settings.delay.num_filters,
            kMatchedFilterAlignmentShiftSubBlocks,
            settings.delay.down_sampling_factor == 8
                ? settings.render_levels.poor_excitation_render_limit_ds8
                : settings.render_levels.poor_excitation_render_limit,
            settings.delay.delay_estimate_smoothing,
            settings.delay.delay_candidate_detection_threshold, optimization),
      lag_selector_(bank_.MaxFilterLag(), settings.delay.delay_selection_thresholds),
      downmix_(settings.delay.downmix_before_delay_estimation),
      decimated_(sub_block_size_) {}

void EchoPathDelaySearch::Reset(bool reset_delay_confidence) {
  lag_selector_.Reset(reset_delay_confidence);
  bank_.Reset();
  previous_lag_ = absl::nullopt;
  consistency_counter_ = 0;
}

absl::optional<EchoDelayEstimate> EchoPathDelaySearch::EstimateDelay(
    const DownsampledRenderRing& render,
    rtc::ArrayView<const std::array<float, kBlockSize>> capture_band0) {
  capture_decimator_.Decimate(capture_band0, downmix_, absl::MakeSpan(decimated_));
  bank_.Update(render, decimated_);
  absl::optional<EchoDelayEstimate> lag = lag_selector_.Select(bank_.LagEstimates());
  // The drift detector works in decimated samples, before the lag is scaled.
  if (lag && lag->quality == EchoDelayEstimate::Quality::kRefined)
    drift_detector_.Update(static_cast<int>(lag->delay));
  if (lag)
    lag->delay *= down_sampling_factor_;

  // The counter grows only on consecutive equal full-rate lags. Any change or missing estimate
  // restarts it, so a restart comes on the 127th equal lag in a row.
  if (previous_lag_ && lag && previous_lag_->delay == lag->delay) {
    ++consistency_counter_;
  } else {
    consistency_counter_ = 0;
  }
  previous_lag_ = lag;
  if (consistency_counter_ > kConsistencyResetBlocks) {
    // Restarting the bank keeps it tracking; the votes stay.
    bank_.Reset();
    previous_lag_ = absl::nullopt;
    consistency_counter_ = 0;
  }
  return lag;
}

}  // namespace vrtc
