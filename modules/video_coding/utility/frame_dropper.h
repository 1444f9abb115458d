// vrtc::FrameDropper: a leaky bucket of encoded bits that tells the video
// sender when to drop a frame because the encoder has been producing more
// than its target bitrate. Each encoded frame fills the bucket, each input
// frame interval leaks target / frame rate from it; large frames (key frames
// and unusually big delta frames) are paid off over several frames so that
// one of them does not cause a burst of drops.
//
//   vrtc::FrameDropper dropper;
//   dropper.SetRates(/*bitrate_kbps=*/500, /*incoming_frame_rate=*/30);
//   dropper.Leak(/*input_framerate=*/30);          // once per input frame
//   if (dropper.DropFrame()) return;               // skip encoding this one
//   dropper.Fill(encoded_bytes, /*delta_frame=*/true);
#ifndef MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_
#define MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/numerics/exp_filter.h"

namespace vrtc {

class FrameDropper {
 public:
  FrameDropper();

  void Reset();
  // A disabled dropper ignores Fill and Leak and never drops.
  void Enable(bool enable);
  // An encoded frame of `framesize_bytes` bytes.
  void Fill(size_t framesize_bytes, bool delta_frame);
  // One input frame interval at `input_framerate` frames per second.
  void Leak(uint32_t input_framerate);
  // Whether to drop the next frame.
  bool DropFrame();
  void SetRates(float bitrate_kbps, float incoming_frame_rate);

  // What is still owed (kbit) and in how many frames a large frame is still
  // being paid off; for tests.
  float accumulator_for_testing() const { return accumulator_; }
  int large_frame_chunks_left_for_testing() const { return large_frame_accumulation_count_; }

 private:
  void UpdateRatio();
  void SpreadLargeFrame(float framesize_kbits, float spread_frames);

  rtc::ExponentialFilter key_frame_ratio_;
  rtc::ExponentialFilter delta_frame_size_avg_kbits_;
  float large_frame_accumulation_spread_;
  int32_t large_frame_accumulation_count_;
  float large_frame_accumulation_chunk_size_;
  float accumulator_;
  float accumulator_max_;
  float target_bitrate_;
  bool drop_next_;
  rtc::ExponentialFilter drop_ratio_;
  // Positive: frames dropped in a row; negative: frames kept in a row.
  int32_t drop_count_;
  float incoming_frame_rate_;
  bool was_below_max_;
  bool enabled_;
  // The longest run of drops, in seconds of input.
  const float max_drop_duration_secs_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_
