// vrtc::VCMInterFrameDelay: turns each frame's RTP timestamp and arrival time
// into a delay sample for the jitter estimator: how much later (or earlier)
// the frame arrived than the previous one, relative to their capture spacing.
//
//   vrtc::VCMInterFrameDelay delay(clock->NowMs());
//   int64_t delay_ms = 0;
//   if (delay.CalculateDelay(frame.Timestamp(), &delay_ms, clock->NowMs()))
//     jitter_estimator.UpdateEstimate(delay_ms, frame.size());
#ifndef MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_
#define MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_

#include <stdint.h>

namespace vrtc {

class VCMInterFrameDelay {
 public:
  explicit VCMInterFrameDelay(int64_t current_wall_clock_ms);

  // Forgets every frame; `current_wall_clock_ms` becomes the zero time.
  void Reset(int64_t current_wall_clock_ms);

  // False with a delay of 0 for a frame older than the previous one
  // (reordered), which is not stored. The first frame gives 0 and true.
  bool CalculateDelay(uint32_t timestamp, int64_t* delay_ms, int64_t current_wall_clock_ms);

 private:
  int64_t zero_wall_clock_ms_;
  int32_t wrap_arounds_ = 0;
  uint32_t prev_timestamp_ = 0;
  int64_t prev_wall_clock_ms_ = 0;
  int64_t last_timestamp_difference_ms_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_
