/*
 * Queues decoded frames for rendering. OnFrame, on the decoder thread, copies each frame and posts
 * it to a high-priority task queue. There it goes into render buffers, either VideoRenderFrames or
 * VideoRenderFramesV2 depending on the constructor. Dequeue then runs on that queue, gives a due
 * frame to the sink, and schedules one delayed wake-up while frames remain. The render buffers and
 * the wake-up fields are touched only on that queue. TakeRenderStats blocks its caller until the
 * queue has read the stats.
 */
#include "modules/video_coding/incoming_video_stream.h"

#include <algorithm>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/trace_event.h"

namespace vrtc {

IncomingVideoStream::IncomingVideoStream(TaskQueueFactory* task_queue_factory,
                                         int32_t render_delay_ms,
                                         rtc::VideoSinkInterface<VideoFrame>* callback,
                                         Clock* clock)
    : clock_(clock != nullptr ? clock : Clock::SystemInstance()),
      render_buffers_(new VideoRenderFrames(static_cast<uint32_t>(render_delay_ms), clock_)),
      callback_(callback),
      incoming_render_queue_(task_queue_factory->CreateTaskQueue(
          "IncomingVideoStream", TaskQueueFactory::Priority::HIGH)) {}

IncomingVideoStream::IncomingVideoStream(TaskQueueFactory* task_queue_factory,
                                         int32_t render_delay_ms, int max_cached_frames,
                                         std::shared_ptr<rtc::RenderBlockStat> block_stat,
                                         rtc::VideoSinkInterface<VideoFrame>* callback,
                                         Clock* clock, const VexoGlobalConfig* config)
    : clock_(clock != nullptr ? clock : Clock::SystemInstance()),
      render_buffers_(new VideoRenderFramesV2(static_cast<uint32_t>(render_delay_ms),
                                              max_cached_frames, std::move(block_stat), clock_,
                                              config)),
      callback_(callback),
      incoming_render_queue_(task_queue_factory->CreateTaskQueue(
          "IncomingVideoStream", TaskQueueFactory::Priority::HIGH)) {}

IncomingVideoStream::~IncomingVideoStream() = default;

void IncomingVideoStream::OnFrame(const VideoFrame& video_frame) {
  TRACE_EVENT0("vrtc", "IncomingVideoStream::OnFrame");
  // The check fails, ending the process, if two threads are inside OnFrame at once.
  RTC_CHECK(decoder_race_checker_.Acquire()) << "!race_checker.RaceDetected()";
  // The copy is moved into the task, which runs after the caller's reference may be gone.
  VideoFrame frame_copy = video_frame;
  incoming_render_queue_.PostTask([this, frame = std::move(frame_copy)]() mutable {
    const int32_t result = render_buffers_->InsertFrame(std::move(frame));
    // Rendering is forced when insertion already decided to render; otherwise Dequeue asks the
    // buffers.
    Dequeue(/*force=*/result == kRenderDecisionRender);
  });
  decoder_race_checker_.Release();
}

RenderStats IncomingVideoStream::TakeRenderStats() {
  RenderStats stats;
  // Called from a task on the render queue itself, this would wait for ever, since the posted task
  // cannot run until the current one ends.
  rtc::Event done;
  incoming_render_queue_.PostTask([this, &stats, &done] {
    stats = render_buffers_->TakeRenderStats();
    done.Set();
  });
  done.Wait(rtc::Event::kForever);
  return stats;
}

void IncomingVideoStream::Dequeue(bool force) {
  TRACE_EVENT0("vrtc", "IncomingVideoStream::Dequeue");
  RTC_DCHECK(incoming_render_queue_.IsCurrent());
  if (force || render_buffers_->RenderDecision(0) == kRenderDecisionRender) {
    absl::optional<VideoFrame> frame_to_render = render_buffers_->TakeFrameToRender();
    if (frame_to_render) callback_->OnFrame(*frame_to_render);
  }
  // Keeps waking while frames stay queued.
  if (render_buffers_->HasQueuedFrames()) ScheduleDequeue(render_buffers_->MsUntilNextRelease());
}

void IncomingVideoStream::ScheduleDequeue(uint32_t delay_ms) {
  // Every insertion runs Dequeue; without this check each one would start
  // its own chain of wake-ups while frames stay queued. One wake-up is kept,
  // replaced only by an earlier one.
  // A frame due this very millisecond that the queue still holds asks for no
  // delay: waiting one millisecond instead keeps the queue from spinning
  // until the clock moves (for ever on a simulated clock).
  delay_ms = std::max<uint32_t>(delay_ms, 1);
  const int64_t wakeup_ms = clock_->NowMs() + delay_ms;
  // Example: pending wake-up at 1005 and now 1000; delay 10 gives 1010, so nothing is posted,
  // while delay 2 gives 1002 and replaces it.
  if (pending_wakeup_ms_ >= 0 && pending_wakeup_ms_ <= wakeup_ms) return;
  pending_wakeup_ms_ = wakeup_ms;
  const uint64_t generation = ++wakeup_generation_;
  incoming_render_queue_.PostDelayedTask(
      [this, generation] {
        // A replaced wake-up finds a newer generation and does nothing.
        if (generation != wakeup_generation_) return;
        // Cleared before Dequeue so that its rescheduling can post a fresh wake-up.
        pending_wakeup_ms_ = -1;
        Dequeue(/*force=*/false);
      },
      delay_ms);
}

}  // namespace vrtc
