/*
 * Tests AsyncAudioProcessing using a processor that doubles every sample and records its activity
 * in a shared Log. A Collector callback counts deliveries and signals an event when the expected
 * count is reached. The three tests cover delivery through the queue, two objects sharing one
 * processor through the factory, and the sink being cleared on the queue during destruction.
 */
#include "modules/audio_processing/async_audio_processing.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "api/task_queue/default_task_queue_factory.h"
#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace ovelo {
namespace {

// 5 * 1000 * 1000 = 5,000,000 is the limit passed to the collector's wait. A frame that never
// arrives makes Wait return false and fails the test instead of hanging it.
constexpr int64_t kWaitUs = 5 * 1000 * 1000;

// Doubles every sample and passes the frame to its sink at once; counts what
// it sees and where its sink was last replaced.
class DoublingProcessor : public AudioFrameProcessor {
 public:
  // The log is shared through shared_ptr, so the test can still read it after the processor is
  // destroyed. Its fields are atomic because the queue thread writes them while the test thread
  // reads them.
  struct Log {
    std::atomic<int> processed{0};
    std::atomic<int> dropped{0};
    std::atomic<bool> last_sink_empty{false};
    std::atomic<bool> last_sink_set_on_a_queue{false};
    std::atomic<bool> destroyed{false};
  };
  explicit DoublingProcessor(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~DoublingProcessor() override { log_->destroyed = true; }

  void Process(std::unique_ptr<AudioFrame> frame) override {
    ++log_->processed;
    int16_t* samples = frame->mutable_data();
    // Doubling runs over samples_per_channel_ times num_channels_ samples and does not saturate.
    // The test values (at most 30) double safely.
    for (size_t i = 0; i < frame->samples_per_channel_ * frame->num_channels_; ++i) samples[i] *= 2;
    // With no sink, the frame is counted as dropped and freed on return.
    if (!sink_) {
      ++log_->dropped;
      return;
    }
    sink_(std::move(frame));
  }
  void SetSink(OnAudioFrameCallback sink) override {
    log_->last_sink_empty = !sink;
    // This records whether SetSink was called from inside a task queue. The constructor installs
    // the sink from the test thread, while the destructor clears it from the queue.
    log_->last_sink_set_on_a_queue = TaskQueueBase::Current() != nullptr;
    sink_ = std::move(sink);
  }

 private:
  std::shared_ptr<Log> log_;
  OnAudioFrameCallback sink_;
};

// Builds 10 ms of mono audio at 16 kHz: 160 samples, all equal to value.
std::unique_ptr<AudioFrame> MakeFrame(int16_t value) {
  auto frame = std::make_unique<AudioFrame>();
  frame->sample_rate_hz_ = 16000;
  frame->num_channels_ = 1;
  frame->samples_per_channel_ = 160;
  int16_t* samples = frame->mutable_data();
  for (size_t i = 0; i < 160; ++i) samples[i] = value;
  return frame;
}

class Collector {
 public:
  AudioFrameProcessor::OnAudioFrameCallback Callback() {
    return [this](std::unique_ptr<AudioFrame> frame) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_first_sample_ = frame->data()[0];
      // The event fires only when the count exactly equals expected_, so Expect must be called
      // before the frames are processed. expected_ is atomic because the queue thread reads it.
      if (++received_ == expected_) done_.Set();
    };
  }
  void Expect(int count) { expected_ = count; }
  bool Wait() { return done_.Wait(kWaitUs); }
  int last_first_sample() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_first_sample_;
  }

 private:
  std::mutex mutex_;
  int received_ = 0;
  std::atomic<int> expected_{1};
  int last_first_sample_ = 0;
  rtc::ovelo::Event done_;
};

TEST(OveloAsyncAudioProcessingTest, FramesAreProcessedAndDeliveredOnTheQueue) {
  auto task_queue_factory = CreateDefaultTaskQueueFactory();
  auto log = std::make_shared<DoublingProcessor::Log>();
  auto factory = rtc::ovelo::scoped_refptr<AsyncAudioProcessing::Factory>(
      new rtc::ovelo::RefCountedObject<AsyncAudioProcessing::Factory>(std::make_unique<DoublingProcessor>(log),
                                                                      *task_queue_factory));
  Collector collector;
  collector.Expect(3);
  auto async = factory->CreateAsyncAudioProcessing(collector.Callback());
  // The queue runs the three posts in order, so the last frame delivered is 30 doubled, which is
  // 60.
  for (int16_t value : {10, 20, 30}) async->Process(MakeFrame(value));
  ASSERT_TRUE(collector.Wait());
  EXPECT_EQ(collector.last_first_sample(), 60);
  EXPECT_EQ(log->processed, 3);
  EXPECT_FALSE(log->last_sink_empty);
}

TEST(OveloAsyncAudioProcessingTest, SecondObjectUsesTheProcessorByReference) {
  auto task_queue_factory = CreateDefaultTaskQueueFactory();
  auto log = std::make_shared<DoublingProcessor::Log>();
  auto factory = rtc::ovelo::scoped_refptr<AsyncAudioProcessing::Factory>(
      new rtc::ovelo::RefCountedObject<AsyncAudioProcessing::Factory>(std::make_unique<DoublingProcessor>(log),
                                                                      *task_queue_factory));
  Collector first_collector;
  auto first = factory->CreateAsyncAudioProcessing(first_collector.Callback());
  {
    Collector second_collector;
    // Both objects share one processor, so this SetSink replaces the first object's sink and
    // frames now go to second_collector.
    auto second = factory->CreateAsyncAudioProcessing(second_collector.Callback());
    second->Process(MakeFrame(5));
    ASSERT_TRUE(second_collector.Wait());
    // The frame value 5 doubled gives 10.
    EXPECT_EQ(second_collector.last_first_sample(), 10);
  }
  // The second object's end cleared the shared processor's sink but left the
  // processor alive: the first object owns it.
  EXPECT_FALSE(log->destroyed);
  // The second object's destructor set an empty sink, so the first object's callback no longer
  // receives frames either.
  EXPECT_TRUE(log->last_sink_empty);
  // Dropping the factory destroys nothing, because ownership already moved to first.
  factory = nullptr;
  EXPECT_FALSE(log->destroyed);
  first = nullptr;
  EXPECT_TRUE(log->destroyed);
}

TEST(OveloAsyncAudioProcessingTest, DestructionClearsTheSinkOnTheQueue) {
  auto task_queue_factory = CreateDefaultTaskQueueFactory();
  auto log = std::make_shared<DoublingProcessor::Log>();
  auto processor = std::make_unique<DoublingProcessor>(log);
  DoublingProcessor* raw = processor.get();
  Collector collector;
  // The reference constructor is used here, so `processor` keeps ownership and outlives async.
  // collector is declared before async, so it outlives the callback that captures it.
  auto async = std::make_unique<AsyncAudioProcessing>(*raw, *task_queue_factory, collector.Callback());
  EXPECT_FALSE(log->last_sink_set_on_a_queue);
  // The clearing task is posted after these 20 frames, so all of them are processed before the
  // sink is emptied.
  for (int i = 0; i < 20; ++i) async->Process(MakeFrame(1));
  async = nullptr;
  EXPECT_TRUE(log->last_sink_empty);
  EXPECT_TRUE(log->last_sink_set_on_a_queue);
  // A frame the processor finishes now is dropped, not delivered.
  raw->Process(MakeFrame(2));
  EXPECT_GE(log->dropped, 1);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
