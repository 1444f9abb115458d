// A floor under a video stream's jitter-buffer delay that follows the 95th
// percentile of recent packet jitter and, after repeated jitter spikes
// (periodic network congestion bursts), holds a raised floor for a while so
// that each recurring burst does not stall playback again.
//
//   vrtc::NcbDelayEstimator ncb;
//   ncb.Update(receive_jitter_stats, clock->NowMs());   // every stats window
//   int floor_ms = ncb.TargetDelayFloorMs(clock->NowMs());
//
// Not thread-safe: the frame buffer calls it under its own lock.
#ifndef MODULES_VIDEO_CODING_NCB_DELAY_ESTIMATOR_H_
#define MODULES_VIDEO_CODING_NCB_DELAY_ESTIMATOR_H_

#include <stdint.h>

#include <deque>

#include "call/receive_jitter_statistics.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {

class NcbDelayEstimator {
 public:
  // `config` null: the process-wide configuration.
  explicit NcbDelayEstimator(const VexoGlobalConfig* config = nullptr);

  void Update(const ReceiveJitterStats& stats, int64_t now_ms);
  int TargetDelayFloorMs(int64_t now_ms) const;
  void Reset();

  size_t history_size() const { return history_.size(); }
  int current_target_ms() const { return current_target_ms_; }
  bool burst_detected() const { return burst_detected_; }
  int peak_target_ms() const { return peak_target_ms_; }
  int64_t hold_duration_ms() const { return hold_duration_ms_; }
  int baseline_ms() const { return baseline_ms_; }
  int64_t last_spike_time_ms() const { return last_spike_time_ms_; }

 private:
  struct Sample {
    int16_t jitter_ms;
    int64_t time_ms;
    bool spike;
  };

  void CheckSpike(int64_t now_ms);
  bool IsSpike(int16_t curr, int16_t prev) const;
  void UpdatePeakMaintainDuration();

  const float rising_factor_;
  const float falling_factor_;
  const size_t history_size_limit_ = 30;
  const int64_t history_age_limit_ms_;
  const int32_t max_target_delay_ms_;
  const bool peak_hold_enabled_;
  const int64_t activation_threshold_;
  const int32_t max_hold_duration_ms_;
  const int32_t absolute_jump_threshold_ms_;
  const float historical_ratio_threshold_;
  const float growth_threshold_;
  const float peak_delay_ratio_;
  const float hold_ratio_;

  std::deque<Sample> history_;
  int32_t current_target_ms_ = 0;
  bool burst_detected_ = false;
  int64_t last_spike_time_ms_ = 0;
  int32_t baseline_ms_ = 0;
  int64_t hold_duration_ms_ = 0;
  int32_t peak_target_ms_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_NCB_DELAY_ESTIMATOR_H_
