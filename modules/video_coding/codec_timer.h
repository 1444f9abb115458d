// The 95th percentile of a video stream's recent decode times, which the
// timing budgets for every frame.
//
//   vrtc::VCMCodecTimer timer;
//   timer.AddTiming(decode_ms, now_ms);
//   int64_t budget_ms = timer.RequiredDecodeTimeMs();  // 0 until samples count
#ifndef MODULES_VIDEO_CODING_CODEC_TIMER_H_
#define MODULES_VIDEO_CODING_CODEC_TIMER_H_

#include <stdint.h>

#include <queue>

#include "modules/rtp_rtcp/source/percentile_filter.h"

namespace vrtc {

class VCMCodecTimer {
 public:
  VCMCodecTimer();
  ~VCMCodecTimer();

  // The first few samples after creation are skipped: decoders warm up.
  void AddTiming(int64_t decode_time_ms, int64_t now_ms);
  // 0 while no sample counts.
  int64_t RequiredDecodeTimeMs() const;

 private:
  struct Sample {
    int64_t decode_time_ms;
    int64_t sample_time_ms;
  };

  int ignored_sample_count_ = 0;
  std::queue<Sample> history_;
  PercentileFilter<int64_t> filter_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODEC_TIMER_H_
