// vrtc::ovelo::AsyncAudioProcessing moves the processing of captured frames
// off the real-time audio thread: frames handed to Process are processed by
// an AudioFrameProcessor on a task queue of its own ("AsyncAudioProcessing"),
// and each processed frame is handed to a callback on that same queue.
//
//   auto factory = rtc::ovelo::make_ref_counted<vrtc::ovelo::AsyncAudioProcessing::Factory>(
//       std::make_unique<MyFrameProcessor>(), *task_queue_factory);
//   std::unique_ptr<vrtc::ovelo::AsyncAudioProcessing> async =
//       factory->CreateAsyncAudioProcessing([](std::unique_ptr<AudioFrame> frame) { Send(*frame); });
//   async->Process(std::move(captured));   // from the audio thread, never waits
//
// The processor's Process and the callback never run at the same time.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_ASYNC_AUDIO_PROCESSING_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_ASYNC_AUDIO_PROCESSING_H_

#include <functional>
#include <memory>

#include "api/audio/audio_frame.h"
#include "api/task_queue/task_queue_base.h"
#include "api/task_queue/task_queue_factory.h"
#include "rtc_base/ref_count.h"

namespace vrtc {
namespace ovelo {

// Processes captured frames and hands each processed frame to its sink.
class AudioFrameProcessor {
 public:
  using OnAudioFrameCallback = std::function<void(std::unique_ptr<AudioFrame>)>;
  virtual ~AudioFrameProcessor() = default;
  virtual void Process(std::unique_ptr<AudioFrame> frame) = 0;
  // An empty sink means processed frames are dropped.
  virtual void SetSink(OnAudioFrameCallback sink) = 0;
};

class AsyncAudioProcessing final {
 public:
  // Holds the processor until the first processing object takes it over;
  // later ones use it by reference (it lives as long as the first).
  class Factory : public rtc::ovelo::RefCountInterface {
   public:
    Factory(std::unique_ptr<AudioFrameProcessor> frame_processor, TaskQueueFactory& task_queue_factory);
    ~Factory() override;
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    std::unique_ptr<AsyncAudioProcessing> CreateAsyncAudioProcessing(
        AudioFrameProcessor::OnAudioFrameCallback on_frame_processed_callback);

   private:
    AudioFrameProcessor& frame_processor_;
    std::unique_ptr<AudioFrameProcessor> owned_frame_processor_;
    TaskQueueFactory& task_queue_factory_;
  };

  AsyncAudioProcessing(AudioFrameProcessor& frame_processor, TaskQueueFactory& task_queue_factory,
                       AudioFrameProcessor::OnAudioFrameCallback on_frame_processed_callback);
  AsyncAudioProcessing(std::unique_ptr<AudioFrameProcessor> frame_processor, TaskQueueFactory& task_queue_factory,
                       AudioFrameProcessor::OnAudioFrameCallback on_frame_processed_callback);
  ~AsyncAudioProcessing();
  AsyncAudioProcessing(const AsyncAudioProcessing&) = delete;
  AsyncAudioProcessing& operator=(const AsyncAudioProcessing&) = delete;

  // Any thread; returns at once.
  void Process(std::unique_ptr<AudioFrame> frame);

 private:
  void InstallSink();

  AudioFrameProcessor::OnAudioFrameCallback on_frame_processed_callback_;
  AudioFrameProcessor& frame_processor_;
  std::unique_ptr<AudioFrameProcessor> owned_frame_processor_;
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> task_queue_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_ASYNC_AUDIO_PROCESSING_H_
