// Maps RTP timestamps of a received stream to the local NTP clock, from the
// remote sender reports and a moving median of the remote-to-local offset.
//
//   vrtc::RemoteNtpTimeEstimator estimator(clock);
//   estimator.UpdateRtcpTimestamp(rtt_ms, sr.ntp_secs, sr.ntp_frac, sr.rtp_ts);
//   int64_t local_ntp_ms = estimator.Estimate(frame.rtp_timestamp);  // -1: none
//
// Not locked: its owner serialises the calls.
#ifndef MODULES_RTP_RTCP_SOURCE_REMOTE_NTP_TIME_ESTIMATOR_H_
#define MODULES_RTP_RTCP_SOURCE_REMOTE_NTP_TIME_ESTIMATOR_H_

#include <stdint.h>

#include "modules/rtp_rtcp/source/percentile_filter.h"
#include "system_wrappers/include/rtp_to_ntp_estimator.h"

namespace vrtc {

class Clock;

class RemoteNtpTimeEstimator {
 public:
  static constexpr size_t kClockOffsetWindow = 100;

  explicit RemoteNtpTimeEstimator(Clock* clock);
  ~RemoteNtpTimeEstimator();

  // False when the report is refused.
  bool UpdateRtcpTimestamp(int64_t rtt_ms, uint32_t ntp_secs, uint32_t ntp_frac,
                           uint32_t rtp_timestamp);
  // The local NTP time in ms of `rtp_timestamp`, -1 without an estimate.
  int64_t Estimate(uint32_t rtp_timestamp);

 private:
  Clock* const clock_;
  MovingMedianFilter<int64_t> ntp_clocks_offset_estimator_;
  RtpToNtpEstimator rtp_to_ntp_;
  int64_t last_timing_log_ms_ = -1;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_REMOTE_NTP_TIME_ESTIMATOR_H_
