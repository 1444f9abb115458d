/*
 * Turns each stats window's 95th-percentile jitter into a smoothed target delay and a burst-hold
 * floor. Update clamps the sample and moves current_target_ms_ toward it with the rising or
 * falling factor. It then keeps the sample in a history bounded by count and age and, if peak hold
 * is enabled, runs CheckSpike. CheckSpike flags spikes and has UpdatePeakMaintainDuration set the
 * baseline, the peak target and the hold length. TargetDelayFloorMs reads this state, and Reset
 * clears it while keeping the configuration.
 */
#include "modules/video_coding/ncb_delay_estimator.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"

namespace vrtc {
namespace {

// Below this the jitter is ordinary, whatever its growth.
constexpr int kSpikeMinJitterMs = 350;
// Spike checks start once the history holds five samples, the newest included.
constexpr size_t kMinSamplesForSpikes = 5;
constexpr int32_t kMinBaselineMs = 150;

// A null config is looked up again on each call, once per field read.
const VexoGlobalConfig& ConfigOrInstance(const VexoGlobalConfig* config) {
  return config != nullptr ? *config : *VexoGlobalConfig::GetInstance();
}

}  // namespace

NcbDelayEstimator::NcbDelayEstimator(const VexoGlobalConfig* config)
    : rising_factor_(ConfigOrInstance(config).VideoNcbElevatedJitterScaleFactor),
      falling_factor_(ConfigOrInstance(config).VideoNcbDepressedJitterScaleFactor),
      history_age_limit_ms_(ConfigOrInstance(config).VideoNcbMaxReferenceDurationMs),
      max_target_delay_ms_(
          rtc::SaturatedCastToInt(ConfigOrInstance(config).VideoNcbMaxTargetDelay)),
      peak_hold_enabled_(ConfigOrInstance(config).EnableVideoNcbPeakMaintain),
      activation_threshold_(
          std::max<int64_t>(1, ConfigOrInstance(config).VideoNcbActivateSegsThreshold)),
      max_hold_duration_ms_(
          rtc::SaturatedCastToInt(ConfigOrInstance(config).VideoNcbMaxPeakMaintainMs)),
      absolute_jump_threshold_ms_(
          rtc::SaturatedCastToInt(ConfigOrInstance(config).VideoNcbSpikeAbsoluteJumpThreshold)),
      historical_ratio_threshold_(ConfigOrInstance(config).VideoNcbSpikeHistoricalRatioThreshold),
      growth_threshold_(ConfigOrInstance(config).VideoNcbSpikeAdjacentGrowthThreshold),
      peak_delay_ratio_(ConfigOrInstance(config).VideoNcbPeakDelayRedRatio),
      hold_ratio_(ConfigOrInstance(config).VideoNcbPeakMaintainRedRatio) {}

void NcbDelayEstimator::Reset() {
  history_.clear();
  current_target_ms_ = 0;
  burst_detected_ = false;
  last_spike_time_ms_ = 0;
  baseline_ms_ = 0;
  hold_duration_ms_ = 0;
  peak_target_ms_ = 0;
}

void NcbDelayEstimator::Update(const ReceiveJitterStats& stats, int64_t now_ms) {
  // The 16-bit percentile is kept as a signed 16-bit value: saturate rather
  // than let 40 s read as a negative jitter.
  int32_t jitter = std::min<int32_t>(stats.jitter95, std::numeric_limits<int16_t>::max());
  // Non-positive jitter is ignored: no smoothing, no history and no spike check.
  if (jitter <= 0) return;
  jitter = std::min(jitter, max_target_delay_ms_);

  if (jitter != current_target_ms_) {
    // Follow rises quickly and falls slowly.
    const float factor = current_target_ms_ < jitter ? rising_factor_ : falling_factor_;
    // Example: a target of 100, jitter of 200 and a rising factor of 0.5 give 0.5 * 200 + 0.5 *
    // 100 = 150. A factor above 1 zeroes the old value's weight.
    current_target_ms_ = rtc::SaturatedDoubleToInt(
        factor * static_cast<float>(jitter) +
        std::max(1.0f - factor, 0.0f) * static_cast<float>(current_target_ms_));
  }

  // The cast holds because jitter was saturated to the int16 range above.
  history_.push_back({static_cast<int16_t>(jitter), now_ms, false});
  while (!history_.empty() && (history_.size() > history_size_limit_ ||
                               now_ms - history_.front().time_ms > history_age_limit_ms_)) {
    history_.pop_front();
  }
  RTC_LOG(LS_VERBOSE) << "[NCB][Update] jitter95: " << jitter;
  if (peak_hold_enabled_) CheckSpike(now_ms);
}

bool NcbDelayEstimator::IsSpike(int16_t curr, int16_t prev) const {
  // Example: prev 300 and curr 450 give a jump of 150 and a growth of 0.5. Growth stays 0 until a
  // baseline exists.
  const int jump = curr - prev;
  const float growth = prev >= 1 && baseline_ms_ >= 1
                           ? static_cast<float>(jump) / static_cast<float>(prev)
                           : 0.0f;
  if (curr <= kSpikeMinJitterMs) return false;
  const bool historical = historical_ratio_threshold_ * static_cast<float>(baseline_ms_) <
                          static_cast<float>(curr);
  const bool relative = growth > growth_threshold_;
  const bool absolute = jump > absolute_jump_threshold_ms_;
  const bool spike = relative || absolute || historical;
  if (spike) {
    RTC_LOG(LS_VERBOSE) << "[NCB] Spike: " << ", curr_j: " << curr
                        << " | historical_spike: " << historical
                        << " | relative_spike: " << relative << " | absolute_spike: " << absolute
                        << ", baseline: " << baseline_ms_ << ", growth_rate: " << growth
                        << ", prev_j: " << prev << ", jump: " << jump;
  }
  return spike;
}

void NcbDelayEstimator::CheckSpike(int64_t now_ms) {
  if (history_.size() < kMinSamplesForSpikes) return;
  // A reference, so the spike flag is stored in the history for later scans.
  Sample& curr = history_.back();
  const Sample& prev = history_[history_.size() - 2];
  if (IsSpike(curr.jitter_ms, prev.jitter_ms)) {
    curr.spike = true;
    last_spike_time_ms_ = now_ms;
    UpdatePeakMaintainDuration();
  }
  // The hold ends only when something is set, so already-clear state is not reset and logged on
  // every update. current_target_ms_ is left to decay through smoothing.
  if (now_ms - last_spike_time_ms_ > hold_duration_ms_ &&
      (hold_duration_ms_ != 0 || peak_target_ms_ != 0 || burst_detected_)) {
    RTC_LOG(LS_VERBOSE) << "[NCB] Congestion burst period expired! peak_maintain_duration_ms_ "
                           "reset from "
                        << hold_duration_ms_ << " to 0.";
    burst_detected_ = false;
    hold_duration_ms_ = 0;
    peak_target_ms_ = 0;
  }
}

void NcbDelayEstimator::UpdatePeakMaintainDuration() {
  auto first_spike = std::find_if(history_.begin(), history_.end(),
                                  [](const Sample& s) { return s.spike; });
  if (first_spike == history_.end()) return;

  std::vector<int> spike_jitters;
  std::vector<int64_t> intervals;
  int64_t non_spike_sum = 0;
  int64_t previous_spike_time = first_spike->time_ms;
  // Interval lengths between successive spikes; two spikes at the same time add no interval.
  for (auto it = first_spike; it != history_.end(); ++it) {
    if (it->spike) {
      spike_jitters.push_back(it->jitter_ms);
      if (it != first_spike) {
        const int64_t interval = it->time_ms - previous_spike_time;
        if (interval != 0) intervals.push_back(interval);
      }
      previous_spike_time = it->time_ms;
    } else {
      non_spike_sum += it->jitter_ms;
    }
  }
  const int64_t non_spike_count =
      static_cast<int64_t>(history_.size()) - static_cast<int64_t>(spike_jitters.size());
  if (non_spike_count > 0) baseline_ms_ = static_cast<int32_t>(non_spike_sum / non_spike_count);
  // The baseline never goes below 150 ms.
  if (baseline_ms_ <= kMinBaselineMs) baseline_ms_ = kMinBaselineMs;

  // Example: an activation threshold of 2 and spikes at 1000, 3000 and 7000 ms give the intervals
  // 2000 and 4000, which starts a burst.
  if (static_cast<int64_t>(intervals.size()) >= activation_threshold_) {
    burst_detected_ = true;
    std::sort(spike_jitters.begin(), spike_jitters.end());
    int median = 0;
    const size_t n = spike_jitters.size();
    if (n > 0) {
      median = n % 2 == 1 ? spike_jitters[n / 2]
                          : (spike_jitters[n / 2 - 1] + spike_jitters[n / 2]) / 2;
    }
    // Example: spike jitters {400, 500, 600} have a median of 500; a peak ratio of 0.2 gives 600,
    // capped at the maximum target.
    peak_target_ms_ = std::min(
        max_target_delay_ms_,
        rtc::SaturatedDoubleToInt((peak_delay_ratio_ + 1.0f) * static_cast<float>(median)));
    // Raises the smoothed target at once; afterwards it falls only through the falling factor.
    current_target_ms_ = std::max(current_target_ms_, peak_target_ms_);
    const int64_t longest = *std::max_element(intervals.begin(), intervals.end());
    const double hold = static_cast<double>((hold_ratio_ + 1.0f) * static_cast<float>(longest));
    // Example: a longest interval of 4000 and a hold ratio of 0.5 give 6000 ms, capped at the
    // maximum hold. 9e18 keeps the cast within int64.
    hold_duration_ms_ =
        std::min<int64_t>(max_hold_duration_ms_, static_cast<int64_t>(std::min(hold, 9e18)));
  }
  RTC_LOG(LS_VERBOSE) << "[NCB][UpdatePeakMaintainDuration] ncb_detected_: " << burst_detected_
                      << ", peak_target_delay_: " << peak_target_ms_
                      << ", peak_maintain_duration_ms_: " << hold_duration_ms_
                      << ", current_ncb_target_delay_: " << current_target_ms_
                      << ", ncb_period_segs size: " << intervals.size();
}

int NcbDelayEstimator::TargetDelayFloorMs(int64_t now_ms) const {
  int32_t floor_ms = current_target_ms_;
  // The peak applies only within hold_duration_ms_ of the last spike, and the result is always
  // capped at the maximum target delay.
  if (burst_detected_ && now_ms - last_spike_time_ms_ < hold_duration_ms_) {
    floor_ms = std::max(floor_ms, peak_target_ms_);
  }
  return std::min(max_target_delay_ms_, floor_ms);
}

}  // namespace vrtc
