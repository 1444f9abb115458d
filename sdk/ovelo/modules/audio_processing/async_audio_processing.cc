/*
 * Runs an AudioFrameProcessor on a private task queue and hands each processed frame to a callback
 * on that same queue. The factory owns the processor until its first CreateAsyncAudioProcessing
 * call moves it into the new object; every later object gets only a reference to it. Each
 * constructor creates the queue and then installs a sink on the processor, and Process posts
 * frames to that queue. The destructor clears the sink on the queue, waits for that to finish, and
 * then releases the queue before the owned processor.
 */
#include "modules/audio_processing/async_audio_processing.h"

#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/event.h"

namespace vrtc {
namespace ovelo {

// frame_processor must not be null, since it is dereferenced to bind the reference. Binding
// happens before the move because frame_processor_ is declared ahead of owned_frame_processor_.
AsyncAudioProcessing::Factory::Factory(std::unique_ptr<AudioFrameProcessor> frame_processor,
                                       TaskQueueFactory& task_queue_factory)
    : frame_processor_(*frame_processor),
      owned_frame_processor_(std::move(frame_processor)),
      task_queue_factory_(task_queue_factory) {}

AsyncAudioProcessing::Factory::~Factory() = default;

std::unique_ptr<AsyncAudioProcessing> AsyncAudioProcessing::Factory::CreateAsyncAudioProcessing(
    AudioFrameProcessor::OnAudioFrameCallback on_frame_processed_callback) {
  // Only the first call finds the processor still owned and moves it away, so
  // owned_frame_processor_ is null from then on. Later calls take the reference branch and share
  // the same processor.
  if (owned_frame_processor_) {
    return std::make_unique<AsyncAudioProcessing>(std::move(owned_frame_processor_), task_queue_factory_,
                                                  std::move(on_frame_processed_callback));
  }
  return std::make_unique<AsyncAudioProcessing>(frame_processor_, task_queue_factory_,
                                                std::move(on_frame_processed_callback));
}

AsyncAudioProcessing::AsyncAudioProcessing(AudioFrameProcessor& frame_processor,
                                           TaskQueueFactory& task_queue_factory,
                                           AudioFrameProcessor::OnAudioFrameCallback on_frame_processed_callback)
    : on_frame_processed_callback_(std::move(on_frame_processed_callback)),
      frame_processor_(frame_processor),
      task_queue_(task_queue_factory.CreateTaskQueue("AsyncAudioProcessing", TaskQueueFactory::Priority::NORMAL)) {
  // The sink posts to task_queue_, so it is installed only in the constructor body, once the queue
  // exists.
  InstallSink();
}

// This constructor uses the same declaration-order rule as the factory: the reference is taken
// from the pointer before owned_frame_processor_ takes ownership of it.
AsyncAudioProcessing::AsyncAudioProcessing(std::unique_ptr<AudioFrameProcessor> frame_processor,
                                           TaskQueueFactory& task_queue_factory,
                                           AudioFrameProcessor::OnAudioFrameCallback on_frame_processed_callback)
    : on_frame_processed_callback_(std::move(on_frame_processed_callback)),
      frame_processor_(*frame_processor),
      owned_frame_processor_(std::move(frame_processor)),
      task_queue_(task_queue_factory.CreateTaskQueue("AsyncAudioProcessing", TaskQueueFactory::Priority::NORMAL)) {
  InstallSink();
}

void AsyncAudioProcessing::InstallSink() {
  // Every processed frame reaches the callback: an empty one could only stop
  // the process later, on the queue.
  RTC_CHECK(on_frame_processed_callback_);
  // Process runs the processor on the queue, so the sink is called from inside a running task.
  // Posting again makes the callback a later task rather than a nested call, and this keeps it
  // from overlapping the processor's Process.
  frame_processor_.SetSink([this](std::unique_ptr<AudioFrame> frame) {
    task_queue_->PostTask([this, frame = std::move(frame)]() mutable {
      on_frame_processed_callback_(std::move(frame));
    });
  });
}

AsyncAudioProcessing::~AsyncAudioProcessing() {
  // The empty sink is set on the queue, between two Process calls, so that
  // no Process still running can call the sink being replaced.
  rtc::ovelo::Event sink_cleared;
  task_queue_->PostTask([this, &sink_cleared] {
    frame_processor_.SetSink(nullptr);
    sink_cleared.Set();
  });
  // The wait blocks until the clearing task has run on the queue. For this reason the destructor
  // must not run on that queue, or the task could never start.
  sink_cleared.Wait(rtc::ovelo::Event::kForever);
  // The queue is reset before owned_frame_processor_, so the processor is released only after the
  // queue that runs its tasks is gone.
  task_queue_ = nullptr;
  owned_frame_processor_ = nullptr;
}

void AsyncAudioProcessing::Process(std::unique_ptr<AudioFrame> frame) {
  // The lambda owns the frame, and mutable lets it move the frame on into the processor.
  task_queue_->PostTask([this, frame = std::move(frame)]() mutable { frame_processor_.Process(std::move(frame)); });
}

}  // namespace ovelo
}  // namespace vrtc
