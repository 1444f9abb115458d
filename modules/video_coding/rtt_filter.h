// Smooths the round-trip times a video receive stream learns, following
// sudden jumps and slow drifts quickly instead of averaging them away. The
// jitter estimator reads the recent maximum.
//
//   vrtc::VCMRttFilter filter;
//   filter.Update(rtt_ms);
//   int64_t rtt_ms = filter.RttMs();
#ifndef MODULES_VIDEO_CODING_RTT_FILTER_H_
#define MODULES_VIDEO_CODING_RTT_FILTER_H_

#include <stdint.h>

namespace vrtc {

class VCMRttFilter {
 public:
  VCMRttFilter();

  void Reset();
  // Zeros before the first non-zero value are ignored; values are limited
  // to 3000 ms.
  void Update(int64_t rtt_ms);
  // The largest RTT seen since the last re-centring.
  int64_t RttMs() const;

 private:
  static constexpr int kMaxDriftJumpCount = 5;

  bool JumpDetection(int64_t rtt_ms);
  bool DriftDetection(int64_t rtt_ms);
  void ShortRttFilter(const int64_t* buf, uint32_t length);

  bool got_non_zero_update_;
  double avg_rtt_;
  double var_rtt_;
  int64_t max_rtt_;
  uint32_t filt_fact_count_;
  const uint32_t filt_fact_max_ = 35;
  const double jump_std_devs_ = 2.5;
  const double drift_std_devs_ = 3.5;
  int32_t jump_count_;
  int32_t drift_count_;
  const int32_t detect_threshold_ = kMaxDriftJumpCount;
  int64_t jump_buf_[kMaxDriftJumpCount];
  int64_t drift_buf_[kMaxDriftJumpCount];
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_RTT_FILTER_H_
