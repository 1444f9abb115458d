/*
 * Implements the receive stream's stand-alone rules as functions of their arguments; only
 * ApplyDecodeResult changes state, through the KeyFrameState its caller keeps between decodes.
 */
#include "video/internal/video_receive_stream_rules.h"

#include <algorithm>

namespace vrtc {
namespace video_receive_stream_internal {
namespace {
constexpr uint8_t kAbsentHop = 0xFF;
// Trailing bytes 2 to 7 hold up to six hop times.
constexpr int kFirstHopByte = 2;
constexpr int kHopBytes = 6;
}  // namespace

bool FrameGapClearsBuffer(int64_t last_complete_ms, int64_t now_ms) {
  // Strictly greater: a gap of exactly 600000 ms keeps the buffer.
  return last_complete_ms != 0 && now_ms - last_complete_ms > kFrameBufferClearGapMs;
}

int64_t DecodeWaitMs(bool is_screen, bool smooth_render_time, int64_t smooth_render_wait_ms,
                     bool keyframe_required, int64_t max_wait_for_keyframe_ms,
                     int64_t max_wait_for_frame_ms) {
  // Smooth rendering applies to camera streams only; screen content falls through to the key-frame
  // or frame wait.
  if (!is_screen && smooth_render_time) return smooth_render_wait_ms;
  return keyframe_required ? max_wait_for_keyframe_ms : max_wait_for_frame_ms;
}

bool ApplyDecodeResult(int32_t result, int64_t now_ms, int64_t max_wait_for_keyframe_ms,
                       KeyFrameState* state) {
  if (result == 0 || result == kDecodeOkRequestKeyframe) {
    state->keyframe_required = false;
    state->frame_decoded = true;
    return result == kDecodeOkRequestKeyframe;
  }
  // Stays quiet only when a frame has decoded before, a key frame is already required and the last
  // request is at most max_wait_for_keyframe_ms old; before any decoded frame, every failure asks.
  const bool recently_requested =
      state->frame_decoded && state->keyframe_required &&
      now_ms - state->last_keyframe_request_ms <= max_wait_for_keyframe_ms;
  if (recently_requested) return false;
  state->keyframe_required = true;
  return true;
}

E2eDelayInfo BuildE2eDelay(const PtpTimeStampInfo& ptp, int64_t jitter_buffer_ms,
                           int64_t decode_ms, absl::optional<int64_t> measured_ms) {
  E2eDelayInfo info;
  info.encode_elapsed_ms = ptp.encode_delay_ms();
  info.pacing_elapsed_ms = ptp.pacing_delay_ms();
  for (int i = kFirstHopByte; i < kFirstHopByte + kHopBytes; ++i) {
    if (ptp.trailing[i] != kAbsentHop) info.server_elapsed_ms.push_back(ptp.trailing[i]);
  }
  info.jitter_buffer_elapsed_ms = jitter_buffer_ms;
  info.decode_elapsed_ms = decode_ms;
  int64_t sum = info.encode_elapsed_ms + info.pacing_elapsed_ms + jitter_buffer_ms + decode_ms;
  for (int64_t hop : info.server_elapsed_ms) sum += hop;
  if (measured_ms.has_value()) {
    // A negative measurement counts as 0, and the total is the larger of sum and measurement,
    // capped at 5000.
    info.e2e_delay_ms = std::min(std::max(sum, std::max<int64_t>(0, *measured_ms)), kMaxE2eDelayMs);
  } else {
    info.e2e_delay_ms = sum;
  }
  return info;
}

int AdaptiveSubscriptionState(bool running, bool muted, bool layer_lowered, bool limited) {
  if (!running) return 0;
  if (muted) return limited ? 5 : 3;
  if (layer_lowered) return limited ? 4 : 2;
  return 1;
}

double RedRatio(uint32_t fec_bps, uint32_t rtx_bps, uint32_t media_bps) {
  if (media_bps == 0) return kMaxRedRatio;
  const double ratio = (static_cast<double>(fec_bps) + rtx_bps) / media_bps;
  return std::min(ratio, kMaxRedRatio);
}

}  // namespace video_receive_stream_internal
}  // namespace vrtc
