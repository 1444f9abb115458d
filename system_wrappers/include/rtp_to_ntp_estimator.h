// Maps a remote sender's RTP timestamps to its NTP time.
//
// Each RTCP sender report pairs an NTP time with an RTP timestamp. The
// estimator keeps the newest 20 plausible pairs and fits a straight line
// through them, so a receiver can tell when, in the sender's wall clock, any
// RTP timestamp was captured (audio/video synchronisation).
//
//   vrtc::RtpToNtpEstimator estimator;
//   bool new_report = false;
//   estimator.UpdateMeasurements(sr.ntp_secs, sr.ntp_frac, sr.rtp_timestamp,
//                                &new_report, ssrc);
//   int64_t capture_ntp_ms = 0;
//   if (estimator.Estimate(packet.rtp_timestamp, &capture_ntp_ms)) ...
//
// Not locked: the owner calls it from one thread at a time.
#ifndef SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_ESTIMATOR_H_
#define SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_ESTIMATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <list>

namespace vrtc {

class RtpToNtpEstimator {
 public:
  // Measurements kept for the fit.
  static constexpr size_t kNumRtcpReportsToUse = 20;
  // A report more than an hour after the newest one is implausible.
  static constexpr int64_t kMaxAllowedRtcpNtpIntervalMs = 3600000;
  // ... as is an RTP step larger than this many ticks.
  static constexpr int64_t kMaxAllowedRtpStep = int64_t{1} << 25;
  // The third implausible report in a row starts the estimate afresh.
  static constexpr int kMaxInvalidSamples = 3;

  RtpToNtpEstimator() = default;

  // Adds the pair of one sender report. Returns true when the report is
  // stored or was already known, false when it is refused or when it restarted
  // the estimate. `new_rtcp_sr` tells whether it was stored; `ssrc` only
  // labels log lines.
  bool UpdateMeasurements(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp,
                          bool* new_rtcp_sr, uint32_t ssrc);

  // The sender's NTP time in milliseconds of `rtp_timestamp`; false until two
  // reports have made a fit, or when the estimate falls before the NTP epoch.
  bool Estimate(uint32_t rtp_timestamp, int64_t* ntp_ms);

  // The fitted line: RTP ticks per millisecond and the offset in ms.
  bool params_valid() const { return params_valid_; }
  double frequency_khz() const { return frequency_khz_; }
  double offset_ms() const { return offset_ms_; }
  size_t measurement_count() const { return measurements_.size(); }

  // Extends 32-bit RTP timestamps to 64 bits across wrap-arounds, in both
  // directions, relative to the last value seen; the first value is taken as
  // it is. Shared by both operations of the estimator.
  class Unwrapper {
   public:
    int64_t Unwrap(uint32_t timestamp);

   private:
    bool has_last_ = false;
    int64_t last_ = 0;
  };

 private:
  struct RtcpMeasurement {
    uint64_t ntp;
    int64_t unwrapped_rtp_timestamp;
  };

  bool IsValid(const RtcpMeasurement& measurement, uint32_t rtp_timestamp, uint32_t ssrc) const;
  void UpdateParameters();

  int consecutive_invalid_measurements_ = 0;
  // Newest first.
  std::list<RtcpMeasurement> measurements_;
  bool params_valid_ = false;
  double frequency_khz_ = 0.0;
  double offset_ms_ = 0.0;
  Unwrapper unwrapper_;
};

}  // namespace vrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_ESTIMATOR_H_
