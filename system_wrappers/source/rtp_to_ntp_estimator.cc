/*
 * Fits the sender's RTP clock against its NTP clock. Each sender report's RTP timestamp is
 * unwrapped to 64 bits, checked against the newest stored report, and pushed onto a list of at
 * most 20. After each stored report, a least-squares line through all stored pairs (NTP ms against
 * unwrapped RTP) gives the slope and offset that Estimate applies. Estimate shares the unwrapper,
 * so its lookups also move the unwrapper's reference point.
 */
#include "system_wrappers/include/rtp_to_ntp_estimator.h"

#include <cmath>

#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

int64_t RtpToNtpEstimator::Unwrapper::Unwrap(uint32_t timestamp) {
  if (!has_last_) {
    has_last_ = true;
    last_ = timestamp;
    return last_;
  }
  constexpr uint32_t kHalf = uint32_t{1} << 31;
  constexpr int64_t kWrap = int64_t{1} << 32;
  const uint32_t last_low = static_cast<uint32_t>(last_);
  // Unsigned subtraction gives the forward distance modulo 2^32. A distance of 2^31 or more counts
  // as going back, and exactly half is settled by comparing the raw values.
  const uint32_t delta = timestamp - last_low;
  const bool older = timestamp != last_low &&
                     (delta == kHalf ? last_low > timestamp : delta >= kHalf);
  int64_t unwrapped = last_ + delta;
  // Step back across the wrap, unless that would go below zero.
  if (older && unwrapped > kWrap - 1) unwrapped -= kWrap;
  last_ = unwrapped;
  return unwrapped;
}

bool RtpToNtpEstimator::IsValid(const RtcpMeasurement& measurement, uint32_t rtp_timestamp,
                                uint32_t ssrc) const {
  if (measurements_.empty()) return true;
  const RtcpMeasurement& newest = measurements_.front();
  // Checked only against the newest report: NTP must move forward by at most an hour, and RTP
  // forward by at most 2^25 ticks.
  const int64_t ntp_ms_step = NtpToMs(measurement.ntp) - NtpToMs(newest.ntp);
  if (ntp_ms_step <= 0 || ntp_ms_step > kMaxAllowedRtcpNtpIntervalMs) return false;
  const int64_t rtp_step =
      measurement.unwrapped_rtp_timestamp - newest.unwrapped_rtp_timestamp;
  if (rtp_step <= 0) {
    RTC_LOG(LS_WARNING)
        << "Newer RTCP SR report with older RTP timestamp, dropping New UnWrapped RtpTimeStamp:"
        << measurement.unwrapped_rtp_timestamp << " New RtpTimeStamp:" << rtp_timestamp
        << " Old RtpTimeStamp:" << newest.unwrapped_rtp_timestamp << " SSrc:" << ssrc;
    return false;
  }
  return rtp_step <= kMaxAllowedRtpStep;
}

bool RtpToNtpEstimator::UpdateMeasurements(uint32_t ntp_secs, uint32_t ntp_frac,
                                           uint32_t rtp_timestamp, bool* new_rtcp_sr,
                                           uint32_t ssrc) {
  *new_rtcp_sr = false;
  // The timestamp is unwrapped before the duplicate check, so even a known or refused report
  // advances the unwrapper.
  const RtcpMeasurement measurement{static_cast<uint64_t>(ntp_secs) << 32 | ntp_frac,
                                    unwrapper_.Unwrap(rtp_timestamp)};
  for (const RtcpMeasurement& known : measurements_) {
    // A match on either the NTP time or the RTP timestamp counts as already known and leaves
    // new_rtcp_sr false.
    if (known.ntp == measurement.ntp ||
        known.unwrapped_rtp_timestamp == measurement.unwrapped_rtp_timestamp) {
      return true;  // Already known.
    }
  }
  // An NTP time of zero is refused and does not count toward a restart.
  if (ntp_secs == 0 && ntp_frac == 0) return false;

  bool restarted = false;
  if (!IsValid(measurement, rtp_timestamp, ssrc)) {
    // The count before the increment is 0 and then 1 for the first two invalid reports, which are
    // refused. The third in a row, at 2, falls through and restarts.
    if (consecutive_invalid_measurements_++ < kMaxInvalidSamples - 1) return false;
    // The sender's clock or timeline must have jumped: start afresh from this
    // report rather than refuse it for good.
    RTC_LOG(LS_WARNING)
        << "Multiple consecutively invalid RTCP SR reports, clearing measurements. SSRC:"
        << ssrc;
    measurements_.clear();
    params_valid_ = false;
    // The restarting report is still stored and fitted below, but the call returns false.
    restarted = true;
  }
  consecutive_invalid_measurements_ = 0;

  // The newest report sits at the front, so the oldest is dropped from the back once 20 are held.
  if (measurements_.size() == kNumRtcpReportsToUse) measurements_.pop_back();
  measurements_.push_front(measurement);
  *new_rtcp_sr = true;

  UpdateParameters();
  return !restarted;
}

void RtpToNtpEstimator::UpdateParameters() {
  // One report fixes no slope, so after a restart params_valid_ stays false until a second report
  // arrives.
  if (measurements_.size() < 2) return;
  double mean_x = 0.0;
  double mean_y = 0.0;
  for (const RtcpMeasurement& m : measurements_) {
    mean_x += static_cast<double>(m.unwrapped_rtp_timestamp);
    mean_y += static_cast<double>(NtpToMs(m.ntp));
  }
  const double n = static_cast<double>(measurements_.size());
  mean_x /= n;
  mean_y /= n;
  double sxy = 0.0;
  double sxx = 0.0;
  for (const RtcpMeasurement& m : measurements_) {
    const double dx = static_cast<double>(m.unwrapped_rtp_timestamp) - mean_x;
    const double dy = static_cast<double>(NtpToMs(m.ntp)) - mean_y;
    sxy += dx * dy;
    sxx += dx * dx;
  }
  // With no spread in the RTP timestamps there is no slope, and the previous line is kept.
  if (std::fabs(sxx) < 1e-8) return;
  const double slope = sxy / sxx;
  // The slope is ms per tick. For example, two reports 1000 ms and 90000 ticks apart give a slope
  // of 1/90 ms per tick, which is 90 ticks per ms.
  frequency_khz_ = 1.0 / slope;
  offset_ms_ = mean_y - mean_x * slope;
  params_valid_ = true;
}

bool RtpToNtpEstimator::Estimate(uint32_t rtp_timestamp, int64_t* ntp_ms) {
  if (!params_valid_) return false;
  const int64_t unwrapped = unwrapper_.Unwrap(rtp_timestamp);
  // Adding 0.5 before truncation rounds non-negative results to the nearest ms; an estimate below
  // zero is refused.
  const double estimated = static_cast<double>(unwrapped) / frequency_khz_ + offset_ms_ + 0.5;
  if (estimated < 0) return false;
  *ntp_ms = static_cast<int64_t>(estimated);
  return true;
}

}  // namespace vrtc
