/*
 * Detects a recurring pattern of delay peaks in per-packet inter-arrival times. Update counts an
 * arrival as a peak when it is far enough above the target level, using the threshold set by
 * SetPacketAudioLength. It times the gap since the previous peak with a stopwatch from the tick
 * timer and keeps the last eight gaps with their heights. CheckPeakConditions then reports a
 * pattern while enough gaps are stored and the current gap is within twice the longest one. Reset
 * drops both the history and the stopwatch, so the next peak only restarts timing.
 */
#include "modules/audio_coding/neteq/delay_peak_detector.h"

#include <algorithm>

#include "system_wrappers/include/field_trial.h"

namespace vrtc {

DelayPeakDetector::DelayPeakDetector(const TickTimer* tick_timer, bool ignore_reordered_packets)
    : tick_timer_(tick_timer),
      ignore_reordered_packets_(ignore_reordered_packets),
      frame_length_change_experiment_(
          IsFieldTrialEnabled("VRTC-Audio-NetEqFramelengthExperiment")) {
  Reset();
}

DelayPeakDetector::~DelayPeakDetector() = default;

void DelayPeakDetector::Reset() {
  peak_period_stopwatch_.reset();
  peak_found_ = false;
  peak_history_.clear();
}

void DelayPeakDetector::SetPacketAudioLength(int length_ms) {
  if (length_ms <= 0) return;
  // Integer division: 20 ms packets give 78 / 20 = 3 packets and 60 ms give 1. Anything over 78 ms
  // gives 0, so every arrival above the target level counts as a peak.
  peak_detection_threshold_ = kPeakHeightMs / length_ms;
  if (frame_length_change_experiment_) {
    // With changing frame lengths, peaks measured in packets of another
    // length mean nothing any more.
    peak_detection_threshold_ = std::max(2, peak_detection_threshold_);
    peak_history_.clear();
  }
}

bool DelayPeakDetector::PeakFound() const { return peak_found_; }

int DelayPeakDetector::MaxPeakHeight() const {
  int max_height = -1;
  for (const Peak& peak : peak_history_) max_height = std::max(max_height, peak.peak_height_packets);
  return max_height;
}

uint64_t DelayPeakDetector::MaxPeakPeriod() const {
  uint64_t max_period = 0;
  for (const Peak& peak : peak_history_) max_period = std::max(max_period, peak.period_ms);
  return max_period;
}

bool DelayPeakDetector::Update(int inter_arrival_time, bool reordered, int target_level) {
  // Skipped arrivals still re-evaluate the flag, so it can drop as time passes without a new peak.
  if (ignore_reordered_packets_ && reordered) return CheckPeakConditions();
  // Either test is enough. With target 2 and threshold 3, an arrival of 5 is not above 5 but is
  // above 4, so it is a peak.
  if (inter_arrival_time > target_level + peak_detection_threshold_ ||
      inter_arrival_time > 2 * target_level) {
    if (!peak_period_stopwatch_) {
      // The first peak: only start measuring the period.
      peak_period_stopwatch_ = tick_timer_->GetNewStopwatch();
    } else if (peak_period_stopwatch_->ElapsedMs() > 0) {
      // A second peak within the same tick, with 0 ms elapsed, never gets here, so no zero period
      // is stored.
      if (peak_period_stopwatch_->ElapsedMs() <= kMaxPeakPeriodMs) {
        peak_history_.push_back({peak_period_stopwatch_->ElapsedMs(), inter_arrival_time});
        while (peak_history_.size() > kMaxNumPeaks) peak_history_.pop_front();
        peak_period_stopwatch_ = tick_timer_->GetNewStopwatch();
      } else if (peak_period_stopwatch_->ElapsedMs() <= 2 * kMaxPeakPeriodMs) {
        // Too long since the last peak to count as a period: restart it.
        peak_period_stopwatch_ = tick_timer_->GetNewStopwatch();
      } else {
        // Peaks this rare are no pattern: forget them.
        Reset();
      }
    }
  }
  return CheckPeakConditions();
}

bool DelayPeakDetector::CheckPeakConditions() {
  // Example: stored periods of 1000 and 1500 ms keep the flag up until 3000 ms have passed since
  // the last peak. Fewer than two periods, or no stopwatch after Reset, give false.
  peak_found_ = peak_history_.size() >= kMinPeaksToTrigger && peak_period_stopwatch_ &&
                peak_period_stopwatch_->ElapsedMs() <= 2 * MaxPeakPeriod();
  return peak_found_;
}

}  // namespace vrtc
