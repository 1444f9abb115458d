// The small decisions of a video receive stream, kept apart so they can be
// checked one by one: how long the decode loop waits, when a decode result
// asks for a key frame, the end-to-end delay record of a PTP-timed frame,
// the adaptive-subscription state code, the redundancy ratio of the received
// bitrate and the spacing of the network statistics events.
//
//   vrtc::video_receive_stream_internal::KeyFrameState state;
//   bool request = vrtc::video_receive_stream_internal::ApplyDecodeResult(
//       result, now_ms, max_wait_for_keyframe_ms, &state);
#ifndef VIDEO_INTERNAL_VIDEO_RECEIVE_STREAM_RULES_H_
#define VIDEO_INTERNAL_VIDEO_RECEIVE_STREAM_RULES_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/e2e_delay_info.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace vrtc {
namespace video_receive_stream_internal {

// Two complete frames further apart than this belong to different runs of
// the sender: the older frames in the buffer can never become decodable.
constexpr int64_t kFrameBufferClearGapMs = 600000;
// A PTP end-to-end delay is never reported above this.
constexpr int64_t kMaxE2eDelayMs = 5000;
// A stream without packets, or without peer reports, for this long is idle.
constexpr int64_t kInactiveAfterMs = 5000;
// How long a stored end-to-end record stays reportable.
constexpr int64_t kE2eRecordLifetimeMs = 3000;
// Decode result of a decoder that decoded and wants a key frame as well.
constexpr int32_t kDecodeOkRequestKeyframe = 4;
constexpr double kMaxRedRatio = 6.0;

// True when the buffer must be emptied before inserting a frame completed at
// `now_ms`; `last_complete_ms` 0 means no frame before.
bool FrameGapClearsBuffer(int64_t last_complete_ms, int64_t now_ms);

// The decode loop's wait for the next frame.
int64_t DecodeWaitMs(bool is_screen, bool smooth_render_time, int64_t smooth_render_wait_ms,
                     bool keyframe_required, int64_t max_wait_for_keyframe_ms,
                     int64_t max_wait_for_frame_ms);

struct KeyFrameState {
  bool keyframe_required = true;
  bool frame_decoded = false;
  int64_t last_keyframe_request_ms = 0;
};

// Updates `state` for the decoder's `result` at `now_ms`; true when a key
// frame is to be requested (the caller then stamps the request time). Once a
// frame has decoded, repeated failures ask at most once per key-frame wait.
bool ApplyDecodeResult(int32_t result, int64_t now_ms, int64_t max_wait_for_keyframe_ms,
                       KeyFrameState* state);

// The end-to-end record of a frame with PTP timing: hops marked 0xFF are
// absent. `measured_ms`, the PTP clock's now minus the capture time when
// that clock runs, lifts the total when larger; the total is capped at
// kMaxE2eDelayMs only when it was measured.
E2eDelayInfo BuildE2eDelay(const PtpTimeStampInfo& ptp, int64_t jitter_buffer_ms,
                           int64_t decode_ms, absl::optional<int64_t> measured_ms);

// 0 not running; 3 muted, 5 muted and limited, 2 layer lowered, 4 lowered
// and limited, else 1. Muted outranks lowered.
int AdaptiveSubscriptionState(bool running, bool muted, bool layer_lowered, bool limited);

// (FEC + RTX) / media, at most kMaxRedRatio, which is also the answer
// without media.
double RedRatio(uint32_t fec_bps, uint32_t rtx_bps, uint32_t media_bps);

}  // namespace video_receive_stream_internal
}  // namespace vrtc

#endif  // VIDEO_INTERNAL_VIDEO_RECEIVE_STREAM_RULES_H_
