/*
 * Turns RTP timestamps of a remote stream into local NTP milliseconds. UpdateRtcpTimestamp passes
 * each sender report to rtp_to_ntp_ and, for a report not seen before, adds one remote-to-local
 * offset sample to the median filter. Estimate maps the timestamp to sender NTP ms, adds the
 * filtered offset to reach local clock ms, then moves the result onto the local NTP base; it
 * returns -1 until rtp_to_ntp_ can map.
 */
#include "modules/rtp_rtcp/source/remote_ntp_time_estimator.h"

#include <cmath>

#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {
constexpr int64_t kTimingLogIntervalMs = 10000;
}  // namespace

RemoteNtpTimeEstimator::RemoteNtpTimeEstimator(Clock* clock)
    : clock_(clock), ntp_clocks_offset_estimator_(kClockOffsetWindow) {}

RemoteNtpTimeEstimator::~RemoteNtpTimeEstimator() = default;

bool RemoteNtpTimeEstimator::UpdateRtcpTimestamp(int64_t rtt_ms, uint32_t ntp_secs,
                                                 uint32_t ntp_frac, uint32_t rtp_timestamp) {
  bool new_report = false;
  if (!rtp_to_ntp_.UpdateMeasurements(ntp_secs, ntp_frac, rtp_timestamp, &new_report, 0))
    return false;
  // A repeated report adds no offset sample, so resends do not weigh on the median.
  if (!new_report) return true;
  // Converts the fraction, in units of 1/2^32 s, to rounded ms: 2147483648 gives 500.
  const int64_t sender_send_time_ms =
      int64_t{ntp_secs} * 1000 + static_cast<int64_t>(ntp_frac / 4294967.296 + 0.5);
  // The report left the sender half a round trip ago.
  const int64_t receiver_arrival_time_ms = clock_->NowMs() - rtt_ms / 2;
  // Example: sent at 1000 ms, received now at 1500 ms with rtt 200 ms gives 1400 - 1000 = 400.
  ntp_clocks_offset_estimator_.Insert(receiver_arrival_time_ms - sender_send_time_ms);
  return true;
}

int64_t RemoteNtpTimeEstimator::Estimate(uint32_t rtp_timestamp) {
  int64_t sender_capture_ntp_ms = 0;
  if (!rtp_to_ntp_.Estimate(rtp_timestamp, &sender_capture_ntp_ms)) return -1;
  const int64_t receiver_capture_ms =
      sender_capture_ntp_ms + ntp_clocks_offset_estimator_.GetFilteredValue();
  const int64_t now_ms = clock_->NowMs();
  // NowNtpMs() - NowMs() is the gap between the local clock and local NTP time.
  const int64_t receiver_capture_ntp_ms = receiver_capture_ms + (clock_->NowNtpMs() - now_ms);
  // Logs at most once per 10 s.
  if (now_ms - last_timing_log_ms_ > kTimingLogIntervalMs) {
    RTC_LOG(LS_INFO) << "RTP timestamp: " << rtp_timestamp
                     << " in NTP clock: " << sender_capture_ntp_ms
                     << " estimated time in receiver clock: " << receiver_capture_ms
                     << " converted to NTP clock: " << receiver_capture_ntp_ms;
    last_timing_log_ms_ = now_ms;
  }
  return receiver_capture_ntp_ms;
}

}  // namespace vrtc
