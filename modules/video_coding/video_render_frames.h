// Render queues between a video receive stream's decoder and its renderer.
// Decoded frames wait here until they are due:
//  - VideoRenderFrames releases frames at their render time minus a render
//    delay, collapsing late frames into the newest due one;
//  - VideoRenderFramesV2 (smart-perception render) releases frames in frame-id
//    order at a paced rate and holds back a cushion of frames that grows with
//    how much the device's renderer has been stalling recently.
//
//   vrtc::VideoRenderFrames queue(/*render_delay_ms=*/10);
//   queue.InsertFrame(std::move(frame));
//   if (queue.RenderDecision(0) == vrtc::kRenderDecisionRender)
//     if (absl::optional<vrtc::VideoFrame> due = queue.TakeFrameToRender()) sink->OnFrame(*due);
//   uint32_t wait_ms = queue.MsUntilNextRelease();
//
// Not thread-safe: the incoming video stream uses a queue from its own task
// queue only.
#ifndef MODULES_VIDEO_CODING_VIDEO_RENDER_FRAMES_H_
#define MODULES_VIDEO_CODING_VIDEO_RENDER_FRAMES_H_

#include <stdint.h>

#include <list>
#include <map>
#include <memory>

#include "absl/types/optional.h"
#include "api/video/video_frame.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/render_block_stat.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

enum RenderDecisionResult : int {
  kRenderDecisionHold = 0,
  kRenderDecisionRender = 1,
  kRenderDecisionOverCapacity = 2,
};

struct RenderStats {
  int32_t render_rate_fps = 0;
  int32_t frames_dropped = 0;
  uint32_t average_hold_delay_ms = 0;
};

class VideoRenderFramesInterface {
 public:
  virtual ~VideoRenderFramesInterface() = default;
  // The plain queue: the queue length, or -1 when the frame was dropped. The
  // smart-perception queue: a render decision (1 asks for release now).
  virtual int32_t InsertFrame(VideoFrame frame) = 0;
  virtual absl::optional<VideoFrame> TakeFrameToRender() = 0;
  virtual uint32_t MsUntilNextRelease() = 0;
  virtual bool HasQueuedFrames() const = 0;
  // Resets the counters it reports.
  virtual RenderStats TakeRenderStats() = 0;
  // `now_ms` 0: read the clock.
  virtual int RenderDecision(int64_t now_ms) = 0;
  virtual uint32_t AverageHoldDelayMs(bool reset) = 0;
};

class VideoRenderFrames : public VideoRenderFramesInterface {
 public:
  // `render_delay_ms` outside 10..500 means 10. `clock` null: the system clock.
  explicit VideoRenderFrames(uint32_t render_delay_ms, Clock* clock = nullptr);
  ~VideoRenderFrames() override;

  int32_t InsertFrame(VideoFrame frame) override;
  absl::optional<VideoFrame> TakeFrameToRender() override;
  uint32_t MsUntilNextRelease() override;
  bool HasQueuedFrames() const override { return !incoming_frames_.empty(); }
  RenderStats TakeRenderStats() override;
  int RenderDecision(int64_t /*now_ms*/) override { return kRenderDecisionRender; }
  uint32_t AverageHoldDelayMs(bool /*reset*/) override { return 0; }

  uint32_t render_delay_ms() const { return render_delay_ms_; }

 private:
  Clock* const clock_;
  const uint32_t render_delay_ms_;
  std::list<VideoFrame> incoming_frames_;
  int64_t last_render_time_ms_ = 0;
  int64_t frames_dropped_ = 0;
  uint32_t frames_released_ = 0;
  int64_t last_stats_time_ms_ = 0;
};

class VideoRenderFramesV2 : public VideoRenderFramesInterface {
 public:
  // `block_stat` may be null (no stall information: the cushion stays at one
  // frame). `config` null: the process-wide configuration.
  VideoRenderFramesV2(uint32_t render_delay_ms, int max_cached_frames,
                      std::shared_ptr<rtc::RenderBlockStat> block_stat, Clock* clock = nullptr,
                      const VexoGlobalConfig* config = nullptr);
  ~VideoRenderFramesV2() override;

  int32_t InsertFrame(VideoFrame frame) override;
  absl::optional<VideoFrame> TakeFrameToRender() override;
  uint32_t MsUntilNextRelease() override;
  bool HasQueuedFrames() const override { return !frames_.empty(); }
  RenderStats TakeRenderStats() override;
  int RenderDecision(int64_t now_ms) override;
  uint32_t AverageHoldDelayMs(bool reset) override;

  uint16_t min_release_rate() const { return min_release_rate_; }
  uint16_t target_cached_frames() const { return target_cached_frames_; }
  size_t queued_frames() const { return frames_.size(); }

 private:
  // The queued frame to release next: the smallest id after the last
  // released one, so ids wrapping past 65535 keep their order.
  std::map<uint16_t, VideoFrame>::iterator NextFrame();

  Clock* const clock_;
  const uint32_t render_delay_ms_;
  std::map<uint16_t, VideoFrame> frames_;
  int64_t frames_dropped_ = 0;
  const std::shared_ptr<rtc::RenderBlockStat> block_stat_;
  const int64_t init_cached_frames_;
  const int max_cached_frames_;
  const int64_t block_threshold_ms_;
  const float block_ratio_threshold_;
  const uint16_t min_release_rate_;
  int64_t cost_ = 0;
  int64_t average_block_duration_ms_ = 0;
  float smoothed_block_ratio_ = 0;
  uint32_t last_block_duration_ = 0;
  uint16_t adjusted_release_rate_ = 0;
  uint16_t render_rate_ = 10;
  uint16_t target_cached_frames_ = 0;
  uint16_t queued_frames_snapshot_ = 0;
  RateStatistics render_rate_counter_;
  uint32_t frames_released_ = 0;
  int64_t last_stats_time_ms_ = 0;
  int64_t hold_delay_total_ms_ = 0;
  int64_t hold_delay_count_ = 0;
  int64_t last_release_time_ms_ = 0;
  int64_t last_release_interval_ms_ = 0;
  absl::optional<uint16_t> last_released_id_;
  uint32_t block_elapsed_ms_ = 0;
  uint32_t block_time_ms_ = 0;
  uint16_t block_count_ = 0;
  float block_loss_fraction_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_VIDEO_RENDER_FRAMES_H_
