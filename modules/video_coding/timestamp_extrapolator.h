// Maps 90 kHz RTP timestamps of a received video stream to local
// milliseconds: a two-state Kalman filter over (slope, offset) with detection
// of sudden delay changes, unwrapping 32-bit timestamps as they arrive.
//
//   vrtc::TimestampExtrapolator extrapolator(clock->TimeInMilliseconds());
//   extrapolator.Update(receive_time_ms, rtp_timestamp);
//   int64_t local_ms = extrapolator.ExtrapolateLocalTime(rtp_timestamp);  // -1: none yet
//
// Thread-safe: one extrapolator may be shared by several timings.
#ifndef MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_
#define MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_

#include <stdint.h>

#include <memory>

#include "rtc_base/synchronization/rw_lock_wrapper.h"

namespace vrtc {

class TimestampExtrapolator {
 public:
  explicit TimestampExtrapolator(int64_t start_ms);
  ~TimestampExtrapolator();
  TimestampExtrapolator(const TimestampExtrapolator&) = delete;
  TimestampExtrapolator& operator=(const TimestampExtrapolator&) = delete;

  void Update(int64_t now_ms, uint32_t ts90khz);
  int64_t ExtrapolateLocalTime(uint32_t timestamp90khz);
  void Reset(int64_t start_ms);

 private:
  void ResetLocked(int64_t start_ms);
  void CheckForWrapArounds(uint32_t ts90khz);
  bool DelayChangeDetection(double error);

  const std::unique_ptr<RWLockWrapper> lock_;
  double w_[2];
  double p_[2][2];
  int64_t start_ms_;
  int64_t prev_ms_;
  uint32_t first_timestamp_;
  int32_t wrap_arounds_;
  int64_t prev_unwrapped_timestamp_;
  int64_t prev_wrap_timestamp_;
  const double lambda_ = 1.0;
  bool first_after_reset_;
  uint32_t packet_count_;
  const uint32_t start_up_filter_delay_in_packets_ = 2;
  double detector_accumulator_pos_;
  double detector_accumulator_neg_;
  const double alarm_threshold_ = 60000;
  const double acc_drift_ = 6600;
  const double acc_max_error_ = 7000;
  const double p11_ = 1e10;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_
