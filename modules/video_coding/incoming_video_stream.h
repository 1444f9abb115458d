// Takes a receive stream's decoded frames from the decoding thread, queues
// them in a render queue on its own task queue and hands each one to the
// renderer's sink when the queue releases it.
//
//   vrtc::IncomingVideoStream stream(task_queue_factory, /*render_delay_ms=*/10, renderer);
//   stream.OnFrame(decoded_frame);   // decoding thread; returns at once
//
// With a maximum cached-frame count and a render-block statistics object the
// smart-perception queue (paced, stall-aware) is used instead of the plain one.
#ifndef MODULES_VIDEO_CODING_INCOMING_VIDEO_STREAM_H_
#define MODULES_VIDEO_CODING_INCOMING_VIDEO_STREAM_H_

#include <stdint.h>

#include <memory>

#include "api/task_queue/task_queue_factory.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "modules/video_coding/video_render_frames.h"
#include "rtc_base/numerics/race_checker.h"
#include "rtc_base/task_queue.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class IncomingVideoStream : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // `clock` null: the system clock (it must be the task queues' clock).
  IncomingVideoStream(TaskQueueFactory* task_queue_factory, int32_t render_delay_ms,
                      rtc::VideoSinkInterface<VideoFrame>* callback, Clock* clock = nullptr);
  IncomingVideoStream(TaskQueueFactory* task_queue_factory, int32_t render_delay_ms,
                      int max_cached_frames, std::shared_ptr<rtc::RenderBlockStat> block_stat,
                      rtc::VideoSinkInterface<VideoFrame>* callback, Clock* clock = nullptr,
                      const VexoGlobalConfig* config = nullptr);
  ~IncomingVideoStream() override;

  void OnFrame(const VideoFrame& video_frame) override;
  // The render queue's figures since the last call (render rate, drops,
  // average hold time), then a new count starts. Waits for the queue.
  RenderStats TakeRenderStats();

 private:
  void Dequeue(bool force);
  void ScheduleDequeue(uint32_t delay_ms);

  Clock* const clock_;
  rtc::RaceChecker decoder_race_checker_;
  std::unique_ptr<VideoRenderFramesInterface> render_buffers_;
  rtc::VideoSinkInterface<VideoFrame>* const callback_;
  // Task-queue state: the one delayed wake-up that still counts (older ones
  // find a newer generation and do nothing).
  int64_t pending_wakeup_ms_ = -1;
  uint64_t wakeup_generation_ = 0;
  // Destroyed first: no task runs after it, so the members above outlive them.
  rtc::TaskQueue incoming_render_queue_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INCOMING_VIDEO_STREAM_H_
