/*
 * Keeps a running mean and variance of RTT samples with a weight that grows from 0 toward 34/35.
 * It also watches for runs of samples far from the mean (jumps) or for a maximum far above the
 * mean (drifts). A run of five re-centres the mean and the maximum on that run and restarts the
 * weighting. RttMs reports the maximum, not the mean.
 */
#include "modules/video_coding/rtt_filter.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>

namespace vrtc {
namespace {
constexpr int64_t kMaxRttMs = 3000;
}  // namespace

VCMRttFilter::VCMRttFilter() { Reset(); }

void VCMRttFilter::Reset() {
  got_non_zero_update_ = false;
  avg_rtt_ = 0;
  var_rtt_ = 0;
  max_rtt_ = 0;
  filt_fact_count_ = 1;
  jump_count_ = 0;
  drift_count_ = 0;
  std::fill(jump_buf_, jump_buf_ + kMaxDriftJumpCount, 0);
  std::fill(drift_buf_, drift_buf_ + kMaxDriftJumpCount, 0);
}

void VCMRttFilter::Update(int64_t rtt_ms) {
  if (!got_non_zero_update_) {
    if (rtt_ms == 0) return;
    got_non_zero_update_ = true;
  }
  rtt_ms = std::min(rtt_ms, kMaxRttMs);
  double filt_factor = 0;
  // Right after Reset the count is 1, so the factor is 0 and the mean becomes the sample itself.
  // The count then rises to its cap of 35, giving factors of 1/2, 2/3 and so on up to 34/35.
  if (filt_fact_count_ > 1) {
    filt_factor = static_cast<double>(filt_fact_count_ - 1) / filt_fact_count_;
  }
  filt_fact_count_ = std::min(filt_fact_count_ + 1, filt_fact_max_);
  const double old_avg = avg_rtt_;
  const double old_var = var_rtt_;
  avg_rtt_ = filt_factor * avg_rtt_ + (1 - filt_factor) * static_cast<double>(rtt_ms);
  // The variance is measured against the mean that already includes this sample.
  var_rtt_ = filt_factor * var_rtt_ + (1 - filt_factor) * (static_cast<double>(rtt_ms) - avg_rtt_) *
                                           (static_cast<double>(rtt_ms) - avg_rtt_);
  // The maximum keeps the sample even when the mean and variance roll back below.
  max_rtt_ = std::max(rtt_ms, max_rtt_);
  // DriftDetection runs only when JumpDetection returns true, and it always returns true. So the
  // rollback happens only for a jump that has not yet been confirmed.
  if (!JumpDetection(rtt_ms) || !DriftDetection(rtt_ms)) {
    // A possible jump still being confirmed: keep it out of the average.
    avg_rtt_ = old_avg;
    var_rtt_ = old_var;
  }
}

bool VCMRttFilter::JumpDetection(int64_t rtt_ms) {
  const double diff_from_avg = avg_rtt_ - static_cast<double>(rtt_ms);
  // The threshold is 2.5 standard deviations. With a variance of 0, any sample that differs from
  // the mean counts.
  if (std::fabs(diff_from_avg) > jump_std_devs_ * std::sqrt(var_rtt_)) {
    const int diff_sign = diff_from_avg >= 0 ? 1 : -1;
    const int jump_count_sign = jump_count_ >= 0 ? 1 : -1;
    // A change of direction starts the run over.
    if (diff_sign != jump_count_sign) jump_count_ = 0;
    // The count stops growing at 5, the buffer's length.
    if (abs(jump_count_) < kMaxDriftJumpCount) {
      jump_buf_[abs(jump_count_)] = rtt_ms;
      jump_count_ += diff_sign;
    }
    if (abs(jump_count_) >= detect_threshold_) {
      // Consistently away: the RTT moved; re-centre on the new samples.
      ShortRttFilter(jump_buf_, static_cast<uint32_t>(abs(jump_count_)));
      // Setting the count to 6 makes the next factor 5/6, so the re-centred mean weighs about as
      // much as five samples.
      filt_fact_count_ = static_cast<uint32_t>(detect_threshold_ + 1);
      jump_count_ = 0;
    } else {
      return false;
    }
  } else {
    jump_count_ = 0;
  }
  return true;
}

bool VCMRttFilter::DriftDetection(int64_t rtt_ms) {
  // The drift check uses 3.5 standard deviations and never rolls a sample back.
  if (static_cast<double>(max_rtt_) - avg_rtt_ > drift_std_devs_ * std::sqrt(var_rtt_)) {
    if (drift_count_ < kMaxDriftJumpCount) {
      drift_buf_[drift_count_] = rtt_ms;
      drift_count_++;
    }
    if (drift_count_ >= detect_threshold_) {
      ShortRttFilter(drift_buf_, static_cast<uint32_t>(drift_count_));
      filt_fact_count_ = static_cast<uint32_t>(detect_threshold_ + 1);
      drift_count_ = 0;
    }
  } else {
    drift_count_ = 0;
  }
  return true;
}

void VCMRttFilter::ShortRttFilter(const int64_t* buf, uint32_t length) {
  if (length == 0) return;
  // The maximum is rebuilt from the buffer alone, so an older spike is forgotten.
  max_rtt_ = 0;
  avg_rtt_ = 0;
  for (uint32_t i = 0; i < length; i++) {
    max_rtt_ = std::max(max_rtt_, buf[i]);
    avg_rtt_ += static_cast<double>(buf[i]);
  }
  avg_rtt_ = avg_rtt_ / static_cast<double>(length);
}

int64_t VCMRttFilter::RttMs() const { return max_rtt_; }

}  // namespace vrtc
