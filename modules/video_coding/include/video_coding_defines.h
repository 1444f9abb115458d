// The callbacks through which the video receive stages report to their
// stream: frame and drop statistics of the frame buffer and the decoder
// (vrtc::VCMReceiveStatisticsCallback, the stream's statistics proxy), and
// decoded pictures (vrtc::VCMReceiveCallback, the stream's decoder sink).
//
//   class Sink : public vrtc::VCMReceiveCallback {
//     int32_t FrameToRender(vrtc::VideoFrame& frame, absl::optional<uint8_t> qp,
//                           int32_t decode_time_ms, vrtc::VideoContentType type) override {
//       renderer_->OnFrame(frame);
//       return 0;
//     }
//     ...
//   };
#ifndef MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
#define MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "api/video/video_frame_type.h"
#include "api/video/video_frame.h"
#include "api/video/video_timing.h"

namespace vrtc {

// Why frames were dropped unseen: the frame buffer passed them over (0), the
// decoder returned a picture whose record was gone (1), or a decode failed
// or gave no picture (2).
enum VCMDropReason : int {
  kDropPassedOver = 0,
  kDropNoDecodeRecord = 1,
  kDropDecodeFailed = 2,
};

// The receive statistics (the stream's statistics proxy): frames the frame
// buffer hands on and drops, and its timing.
class VCMReceiveStatisticsCallback {
 public:
  virtual ~VCMReceiveStatisticsCallback() = default;
  // A frame left the frame buffer complete. `content_type` is the content
  // type byte (camera or screen, with the simulcast and experiment bits); it
  // travels with key frames only.
  virtual void OnCompleteFrame(bool is_keyframe, size_t size_bytes, uint8_t content_type) = 0;
  // `reason` is a VCMDropReason.
  virtual void OnDroppedFrames(uint32_t frames_dropped, int reason) = 0;
  // The frame buffer's timing after each decodable frame.
  virtual void OnFrameBufferTimingsUpdated(int max_decode_ms, int current_delay_ms,
                                           int target_delay_ms, int jitter_buffer_ms,
                                           int min_playout_delay_ms, int render_delay_ms,
                                           size_t frames_buffered) = 0;
  virtual void OnTimingFrameInfoUpdated(const TimingFrameInfo& info) = 0;
};

class VCMReceiveCallback {
 public:
  virtual int32_t FrameToRender(VideoFrame& video_frame, absl::optional<uint8_t> qp,
                                int32_t decode_time_ms, VideoContentType content_type) = 0;
  virtual void OnDroppedFrames(uint32_t frames_dropped, int reason) = 0;
  virtual void OnIncomingPayloadType(int payload_type) = 0;
  virtual void OnDecoderImplementationName(const char* implementation_name) = 0;

 protected:
  virtual ~VCMReceiveCallback() = default;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
