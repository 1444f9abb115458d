// vrtc::AlrDetector: detects the application-limited region (ALR), the
// periods in which the sender sends clearly less than the estimate allows.
// It runs a byte budget filled at a share of the estimate and drained by
// what is sent; ALR starts when much of the budget stays unused and ends
// when sending eats into it again.
//
//   vrtc::AlrDetector alr(&field_trials, event_log);
//   alr.SetEstimatedBitrate(target_bps);
//   alr.OnBytesSent(packet_bytes, send_time_ms);
//   if (alr.GetApplicationLimitedRegionStartTime()) probes.SetAlrStartTimeMs(...);
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_ALR_DETECTOR_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_ALR_DETECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/transport/vrtc_key_value_config.h"
#include "modules/pacing/interval_budget.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {

struct AlrDetectorConfig {
  // The share of the estimate the budget is filled at.
  double bandwidth_usage_ratio = 0.65;
  // ALR starts above this budget level and ends below the stop level.
  double start_budget_level_ratio = 0.80;
  double stop_budget_level_ratio = 0.50;

  // From the ALR experiment trials and "VRTC-AlrDetectorParameters".
  static AlrDetectorConfig FromKeyValueConfig(const VrtcKeyValueConfig& key_value_config);
};

class AlrDetector {
 public:
  // `event_log` may be null; `clock` (null: the system clock) stamps the
  // ALR start and must outlive the detector.
  AlrDetector(const VrtcKeyValueConfig* key_value_config, RtcEventLog* event_log,
              const rtc::MonotonicClock* clock = nullptr);
  AlrDetector(const AlrDetectorConfig& config, RtcEventLog* event_log,
              const rtc::MonotonicClock* clock = nullptr);
  ~AlrDetector();

  void OnBytesSent(size_t bytes_sent, int64_t send_time_ms);
  void SetEstimatedBitrate(int64_t bitrate_bps);
  absl::optional<int64_t> GetApplicationLimitedRegionStartTime() const {
    return alr_started_time_ms_;
  }
  const AlrDetectorConfig& config() const { return conf_; }

 private:
  const AlrDetectorConfig conf_;
  absl::optional<int64_t> last_send_time_ms_;
  IntervalBudget alr_budget_;
  absl::optional<int64_t> alr_started_time_ms_;
  RtcEventLog* const event_log_;
  const rtc::MonotonicClock* const clock_;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_ALR_DETECTOR_H_
