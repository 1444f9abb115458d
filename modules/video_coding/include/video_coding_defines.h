// Callbacks of the video receive path's coding stage. The frame buffer
// reports each frame it hands on, each frame it drops and its timing to the
// stream's receive statistics (the receive statistics proxy implements it).
//
//   class MyStats : public vrtc::VCMReceiveStatisticsCallback {
//     void OnCompleteFrame(bool is_keyframe, size_t size_bytes, uint8_t content_type) override;
//     ...
//   };
//   frame_buffer_stats->OnDroppedFrames(1, vrtc::VCMReceiveStatisticsCallback::kDropJitterBuffer);
#ifndef MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
#define MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

#include "api/video/video_timing.h"

namespace vrtc {

class VCMReceiveStatisticsCallback {
 public:
  // Why frames were dropped; other values count only in the totals.
  enum DropReason : uint32_t {
    kDropJitterBuffer = 0,  // by the frame buffer
    kDropBeforeDecoding = 1,
    kDropDecodingFailed = 2,
  };

  // A frame left the frame buffer complete. `content_type` is the content
  // type byte; it travels with key frames only.
  virtual void OnCompleteFrame(bool is_keyframe, size_t size_bytes, uint8_t content_type) = 0;
  virtual void OnDroppedFrames(uint32_t frames_dropped, uint32_t reason) = 0;
  // The frame buffer's timing after each decodable frame.
  virtual void OnFrameBufferTimingsUpdated(int max_decode_ms, int current_delay_ms,
                                           int target_delay_ms, int jitter_buffer_ms,
                                           int min_playout_delay_ms, int render_delay_ms,
                                           int decodable_frames) = 0;
  virtual void OnTimingFrameInfoUpdated(const TimingFrameInfo& info) = 0;

 protected:
  virtual ~VCMReceiveStatisticsCallback() = default;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
