/*
 * Fits a line from local time to unwrapped RTP timestamps, with w_[0] as ticks per ms and w_[1] as
 * offset, through a recursive least-squares (Kalman) update on each Update call. An Update first
 * restarts after long silence, unwraps the timestamp and anchors the offset on the first sample
 * after a reset. It then feeds the residual to a two-sided CUSUM detector that, on alarm, widens
 * the offset variance, skips the fit for timestamps older than the newest, and otherwise updates
 * gain and covariance. ExtrapolateLocalTime inverts the line. Both take the write lock, because
 * both change the wrap-around state.
 */
#include "modules/video_coding/timestamp_extrapolator.h"

#include <algorithm>

namespace vrtc {
namespace {
// Without a timestamp for this long, the stream restarted or paused: start over.
constexpr int64_t kResetAfterSilenceMs = 10000;
// Initial slope: the nominal 90 kHz video RTP clock, in ticks per ms.
constexpr double kRtpTicksPerMs = 90.0;
}  // namespace

TimestampExtrapolator::TimestampExtrapolator(int64_t start_ms)
    : lock_(RWLockWrapper::Create()) {
  Reset(start_ms);
}

TimestampExtrapolator::~TimestampExtrapolator() = default;

void TimestampExtrapolator::Reset(int64_t start_ms) {
  WriteLockScoped write(*lock_);
  ResetLocked(start_ms);
}

// The slope starts with variance 1 and the offset with the large prior p11_, so early samples
// mostly move the offset.
void TimestampExtrapolator::ResetLocked(int64_t start_ms) {
  start_ms_ = start_ms;
  prev_ms_ = start_ms;
  first_timestamp_ = 0;
  w_[0] = kRtpTicksPerMs;
  w_[1] = 0;
  p_[0][0] = 1;
  p_[0][1] = 0;
  p_[1][0] = 0;
  p_[1][1] = p11_;
  first_after_reset_ = true;
  prev_unwrapped_timestamp_ = -1;
  prev_wrap_timestamp_ = -1;
  wrap_arounds_ = 0;
  packet_count_ = 0;
  detector_accumulator_pos_ = 0;
  detector_accumulator_neg_ = 0;
}

void TimestampExtrapolator::Update(int64_t now_ms, uint32_t ts90khz) {
  WriteLockScoped write(*lock_);
  // Compared with the previous update time; with prev_ms_ 1000 and now_ms 11001 the filter
  // restarts with start_ms_ = 11001.
  if (now_ms - prev_ms_ > kResetAfterSilenceMs) {
    ResetLocked(now_ms);
  } else {
    prev_ms_ = now_ms;
  }

  const double t_ms = static_cast<double>(now_ms - start_ms_);
  CheckForWrapArounds(ts90khz);
  const int64_t unwrapped = static_cast<int64_t>(ts90khz) +
                            static_cast<int64_t>(wrap_arounds_) * ((static_cast<int64_t>(1) << 32));

  if (first_after_reset_) {
    // Sets the offset so that the first sample's residual is zero: w0*t + w1 = 0.
    w_[1] = -w_[0] * t_ms;
    first_timestamp_ = static_cast<uint32_t>(unwrapped);
    first_after_reset_ = false;
  }

  // Residual in RTP ticks between the observed timestamp and the current line.
  const double residual = (static_cast<double>(unwrapped) - first_timestamp_) - t_ms * w_[0] - w_[1];
  // The detector sees every sample, reordered ones too, but only acts once the startup count is
  // reached.
  if (DelayChangeDetection(residual) && packet_count_ >= start_up_filter_delay_in_packets_) {
    // A sudden delay change: let the offset move freely again.
    p_[1][1] = p11_;
  }

  // Reordered timestamps would pull the filter backwards.
  if (prev_unwrapped_timestamp_ >= 0 && unwrapped < prev_unwrapped_timestamp_) return;
  prev_unwrapped_timestamp_ = unwrapped;

  // Gain for the regressor (t_ms, 1); with lambda_ at 1 nothing is forgotten.
  double k[2] = {p_[0][0] * t_ms + p_[0][1], p_[1][0] * t_ms + p_[1][1]};
  const double tpk = lambda_ + t_ms * k[0] + k[1];
  k[0] /= tpk;
  k[1] /= tpk;
  w_[0] += residual * k[0];
  w_[1] += residual * k[1];
  // Held in temporaries because the second-row updates need the old first-row values.
  const double p00 = 1 / lambda_ * (p_[0][0] - (k[0] * t_ms * p_[0][0] + k[0] * p_[1][0]));
  const double p01 = 1 / lambda_ * (p_[0][1] - (k[0] * t_ms * p_[0][1] + k[0] * p_[1][1]));
  p_[1][0] = 1 / lambda_ * (p_[1][0] - (k[1] * t_ms * p_[0][0] + k[1] * p_[1][0]));
  p_[1][1] = 1 / lambda_ * (p_[1][1] - (k[1] * t_ms * p_[0][1] + k[1] * p_[1][1]));
  p_[0][0] = p00;
  p_[0][1] = p01;
  // Saturates at the startup delay of 2 packets.
  if (packet_count_ < start_up_filter_delay_in_packets_) packet_count_++;
}

int64_t TimestampExtrapolator::ExtrapolateLocalTime(uint32_t timestamp90khz) {
  WriteLockScoped write(*lock_);
  // The query also advances the wrap tracking, which is why it takes the write lock.
  CheckForWrapArounds(timestamp90khz);
  const double unwrapped = static_cast<double>(timestamp90khz) +
                           static_cast<double>(wrap_arounds_) * 4294967296.0;
  // -1 until the first Update after a reset.
  if (packet_count_ == 0) return -1;
  // During startup, extrapolates from the last update at the nominal rate and rounds; with the
  // last timestamp 9000 at prev_ms_ 100, a query for 9900 gives 110.
  if (packet_count_ < start_up_filter_delay_in_packets_) {
    return prev_ms_ + static_cast<int64_t>(
                          (unwrapped - static_cast<double>(prev_unwrapped_timestamp_)) /
                              kRtpTicksPerMs +
                          0.5);
  }
  // Avoids dividing by a slope near zero.
  if (w_[0] < 1e-3) return start_ms_;
  const double local = static_cast<double>(start_ms_) +
                       (unwrapped - first_timestamp_ - w_[1]) / w_[0] + 0.5;
  return static_cast<int64_t>(local);
}

void TimestampExtrapolator::CheckForWrapArounds(uint32_t ts90khz) {
  if (prev_wrap_timestamp_ == -1) {
    prev_wrap_timestamp_ = ts90khz;
    return;
  }
  const uint32_t prev = static_cast<uint32_t>(prev_wrap_timestamp_);
  // With prev 0xFFFFFF00 and new 0x100, the new value is smaller but its wrapped difference 0x200
  // is positive, so one wrap forward is counted.
  if (ts90khz < prev) {
    // Forward across the wrap: the new timestamp is "ahead" modulo 2^32.
    if (static_cast<int32_t>(ts90khz - prev) > 0) wrap_arounds_++;
  } else {
    // Backward across the wrap (a late timestamp from before it).
    if (static_cast<int32_t>(prev - ts90khz) > 0) wrap_arounds_--;
  }
  prev_wrap_timestamp_ = ts90khz;
}

bool TimestampExtrapolator::DelayChangeDetection(double error) {
  // The error is clamped to ±7000 and 6600 drift is taken off. A steady error of 7000 grows the
  // positive sum by 400 per sample and alarms on the 151st (60400 > 60000), and both sums then
  // restart at zero.
  error = std::min(std::max(error, -acc_max_error_), acc_max_error_);
  detector_accumulator_pos_ = std::max(detector_accumulator_pos_ + error - acc_drift_, 0.0);
  detector_accumulator_neg_ = std::min(detector_accumulator_neg_ + error + acc_drift_, 0.0);
  if (detector_accumulator_pos_ > alarm_threshold_ ||
      detector_accumulator_neg_ < -alarm_threshold_) {
    detector_accumulator_pos_ = 0;
    detector_accumulator_neg_ = 0;
    return true;
  }
  return false;
}

}  // namespace vrtc
