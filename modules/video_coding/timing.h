// When a received video frame is to be rendered, and how long the frame
// buffer may still wait before decoding it. RTP timestamps map to local time
// through a timestamp extrapolator; the target delay adds the jitter delay,
// the 95th-percentile decode time and the render delay within the playout
// delay bounds, and the current delay approaches it. With smooth render
// timing on (camera streams), render times of a thin buffer are paced from
// the source frame rate so it drains evenly rather than in bursts.
//
//   vrtc::VCMTiming timing(clock);
//   timing.IncomingTimestamp(rtp_timestamp, receive_ms);
//   timing.SetJitterDelay(jitter_ms);
//   int64_t render_ms = timing.RenderTimeMs(rtp_timestamp, clock->NowMs());
//   int64_t wait_ms = timing.MaxWaitingTime(render_ms, clock->NowMs());
//
// Thread-safe: every operation takes the timing's recursive lock.
#ifndef MODULES_VIDEO_CODING_TIMING_H_
#define MODULES_VIDEO_CODING_TIMING_H_

#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/video/video_timing.h"
#include "modules/video_coding/codec_timer.h"
#include "modules/video_coding/timestamp_extrapolator.h"
#include "rtc_base/run_rate_limited.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class VCMTiming {
 public:
  // With a `master_timing`, its extrapolator is shared (not owned). `config`
  // null: the process-wide configuration.
  explicit VCMTiming(Clock* clock, VCMTiming* master_timing = nullptr,
                     const VexoGlobalConfig* config = nullptr);
  virtual ~VCMTiming();
  VCMTiming(const VCMTiming&) = delete;
  VCMTiming& operator=(const VCMTiming&) = delete;

  // Back to the start state; keeps the maximum playout delay, the
  // configuration and the pacing state.
  void Reset();

  void set_render_delay(int render_delay_ms);
  void set_min_playout_delay(int min_playout_delay_ms);
  void set_max_playout_delay(int max_playout_delay_ms);
  // Raised to the configured jitter-delay floor.
  void SetJitterDelay(int required_delay_ms);
  // Moves the current delay towards the target by how late the frame was
  // decoded; never lowers it.
  void UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);
  void StopDecodeTimer(int32_t decode_time_ms, int64_t now_ms);
  void IncomingTimestamp(uint32_t time_stamp, int64_t now_ms);

  // 0 when both playout delay bounds are 0 (render at once).
  virtual int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const;
  // May be negative: the frame is already late.
  virtual int64_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;
  int TargetVideoDelay() const;
  int CurrentDelayMs() const;
  // True once a frame was decoded.
  virtual bool GetTimings(int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                          int* jitter_buffer_ms, int* min_playout_delay_ms,
                          int* render_delay_ms) const;

  void SetTimingFrameInfo(const TimingFrameInfo& info);
  absl::optional<TimingFrameInfo> GetTimingFrameInfo();

  // From the frame buffer: how many frames it holds and the span of picture
  // ids and RTP timestamps they cover.
  void UpdateSourceFrameRate(uint64_t frames_buffered, int64_t picture_id_span,
                             uint32_t newest_timestamp, uint32_t oldest_timestamp);
  void SetLastDeliveryTime(int64_t now_ms);
  void SetScreenContent(bool screen_content);

 private:
  int RequiredDecodeTimeMs() const;
  int TargetDelayInternal() const;
  bool PacingActive() const;
  void LogState();

  mutable rtc::RecursiveLock lock_;
  Clock* const clock_;
  const bool owns_extrapolator_;
  TimestampExtrapolator* const ts_extrapolator_;
  std::unique_ptr<VCMCodecTimer> codec_timer_;
  int render_delay_ms_;
  int min_playout_delay_ms_;
  int max_playout_delay_ms_;
  int jitter_delay_ms_;
  int current_delay_ms_;
  const int jitter_delay_floor_ms_;
  absl::optional<TimingFrameInfo> timing_frame_info_;
  uint64_t num_decoded_frames_;
  rtc::RateLimitedRuns log_runs_;
  const bool smooth_render_timing_;
  const int64_t max_pacing_step_ms_;
  uint64_t frames_buffered_ = 0;
  int source_frame_rate_ = 0;
  int64_t last_delivery_time_ms_ = 0;
  const float completion_ratio_threshold_;
  const int max_source_fps_;
  const int min_source_fps_;
  bool screen_content_ = false;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_TIMING_H_
