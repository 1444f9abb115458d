// The receive stages across threads, for ThreadSanitizer: frames inserted on
// a network thread while the decode queue waits for and takes them, and a
// decoder that delivers its pictures on a thread of its own.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/task_queue/to_queued_task.h"
#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "modules/video_coding/frame_buffer2.h"
#include "modules/video_coding/test/frame_maker.h"
#include "modules/video_coding/video_receiver2.h"
#include "system_wrappers/include/clock.h"
#include "test/wait_until.h"

namespace vrtc {
namespace video_coding {
namespace {

// The network thread inserts this many frames, and both waits at the end need delivered, and
// rendered plus dropped, to reach exactly this count.
constexpr int kFrames = 300;

// Picks up frames until told to stop, one request at a time, as the receive
// stream's decode loop does.
class DecodeLoop {
 public:
  // Keeps raw pointers, so the buffer, queue and receiver must outlive the loop; with a null
  // receiver, frames are counted but not decoded.
  DecodeLoop(FrameBuffer* buffer, TaskQueueBase* queue, VideoReceiver2* receiver)
      : buffer_(buffer), queue_(queue), receiver_(receiver) {}

  // The first request runs on the queue, and every later one is posted from the handler, so only
  // one NextFrame request is outstanding at a time.
  void Start() { queue_->PostTask(ToQueuedTask([this] { Request(); })); }

  // Counts only non-null frames; it is atomic because the queue writes it while the test thread
  // polls it.
  std::atomic<int> delivered{0};
  // Adds one whenever a picture id is not above the one before it, for example 5 then 4, or 3 then
  // 3.
  std::atomic<int> out_of_order{0};

 private:
  // Waits up to 100 for the next frame and requires no key frame; a null frame, as on timeout,
  // skips the checks and just asks again, so the loop polls until the buffer is stopped.
  void Request() {
    buffer_->NextFrame(100, false, queue_,
                       [this](std::unique_ptr<EncodedFrame> frame, FrameBuffer::ReturnReason) {
                         if (frame) {
                           // last_picture_id_ is touched only in this handler on the queue, so it
                           // needs no atomic; starting at -1 lets picture 0 count as in order.
                           if (frame->id.picture_id <= last_picture_id_) ++out_of_order;
                           last_picture_id_ = frame->id.picture_id;
                           // Truncates the picture id to 16 bits so the sink's check can hold:
                           // picture 7 has timestamp 21000, and 21000 / 3000 = 7.
                           frame->frame_id = static_cast<uint16_t>(frame->id.picture_id);
                           if (receiver_ != nullptr) receiver_->Decode(frame.get());
                           ++delivered;
                         }
                         queue_->PostTask(ToQueuedTask([this] { Request(); }));
                       });
  }

  FrameBuffer* const buffer_;
  TaskQueueBase* const queue_;
  VideoReceiver2* const receiver_;
  int64_t last_picture_id_ = -1;
};

// Decodes nothing; hands a picture per frame to its own thread, which
// delivers it.
class ThreadedDecoder : public VideoDecoder {
 public:
  // worker_ is declared last, so the mutex, condition and deque are built before Work starts on
  // the new thread.
  ThreadedDecoder() : worker_([this] { Work(); }) {}
  // Once done_ is set, Work returns at its next check, so timestamps still pending are never
  // delivered.
  ~ThreadedDecoder() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  // Queues only the timestamp and returns at once; the picture arrives later on the worker thread,
  // out of step with the decode queue.
  int32_t Decode(const EncodedImage& image, bool, int64_t) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(image.Timestamp());
    }
    wake_.notify_one();
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      // The predicate guards against spurious wakeups and lets a stop request win over pending
      // work.
      wake_.wait(lock, [this] { return done_ || !pending_.empty(); });
      if (done_) return;
      const uint32_t timestamp = pending_.front();
      pending_.pop_front();
      // Copies the callback under the lock, then unlocks so Decode calls are not blocked while a
      // picture is built and delivered.
      DecodedImageCallback* callback = callback_;
      lock.unlock();
      // The 4x4 content is never read; only the timestamp identifies the picture.
      VideoFrame picture = VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(4, 4)).Build();
      picture.set_timestamp(timestamp);
      callback->Decoded(picture, absl::nullopt, absl::nullopt);
      // Relocks before the wait predicate reads the shared state again.
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<uint32_t> pending_;
  DecodedImageCallback* callback_ = nullptr;
  bool done_ = false;
  std::thread worker_;
};

class CountingSink : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame, absl::optional<uint8_t>, int32_t,
                        VideoContentType) override {
    // The last frame, 299, has timestamp 897000, and 897000 / 3000 = 299, which fits in 16 bits.
    if (frame.id() != static_cast<uint16_t>(frame.timestamp() / 3000)) ++wrong_ids;
    ++rendered;
    return 0;
  }
  // A single drop report can cover several frames, so the count is added, not incremented.
  void OnDroppedFrames(uint32_t count, int) override { dropped += count; }
  void OnIncomingPayloadType(int) override {}
  void OnDecoderImplementationName(const char*) override {}
  std::atomic<int> rendered{0};
  std::atomic<int> dropped{0};
  std::atomic<int> wrong_ids{0};
};

TEST(ReceiveStagesThreadedTest, InsertOnNetworkThreadWhileDecodeQueueWaits) {
  UnixRealTimeClock clock;
  auto factory = CreateDefaultTaskQueueFactory();
  auto queue = factory->CreateTaskQueue("decode", TaskQueueFactory::Priority::HIGH);
  VCMTiming timing(&clock);
  // Render at once: the test measures ordering, not pacing.
  timing.set_min_playout_delay(0);
  timing.set_max_playout_delay(0);
  auto buffer = std::make_unique<FrameBuffer>(&clock, &timing, nullptr, false);

  ThreadedDecoder decoder;
  CountingSink sink;
  VideoReceiver2 receiver(&clock, &timing);
  receiver.decoded_frame_callback()->SetUserReceiveCallback(&sink);
  // Registers the decoder under payload type 96, and the receive codec below uses the same type so
  // that this decoder is chosen.
  receiver.RegisterExternalDecoder(&decoder, 96);
  VideoCodec settings;
  settings.plType = 96;
  settings.codecType = kVideoCodecVP8;
  ASSERT_EQ(receiver.RegisterReceiveCodec(&settings, 1, false), 0);

  DecodeLoop loop(buffer.get(), queue.get(), &receiver);
  loop.Start();
  // Frame 0 has no references, and each later frame references the one before it, forming a single
  // chain in picture order.
  std::thread network([&] {
    for (int i = 0; i < kFrames; ++i) {
      test::IdFrameSpec spec;
      spec.picture_id = i;
      spec.timestamp = static_cast<uint32_t>(3000 * i);
      spec.receive_ms = clock.NowMs();
      auto frame = i == 0 ? test::MakeFrameWithIds(spec) : [&] {
        auto delta = test::MakeFrameWithIds(spec);
        delta->num_references = 1;
        delta->references[0] = i - 1;
        return delta;
      }();
      buffer->InsertFrame(std::move(frame));
      // The 1 ms pause on every tenth frame lets inserts interleave with the decode queue's waits.
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  network.join();
  ASSERT_TRUE(test::WaitUntil([&] { return loop.delivered.load() == kFrames; }))
      << loop.delivered.load();
  ASSERT_TRUE(test::WaitUntil([&] { return sink.rendered.load() + sink.dropped.load() == kFrames; }))
      << sink.rendered.load() << " + " << sink.dropped.load();
  EXPECT_EQ(loop.out_of_order.load(), 0);
  EXPECT_EQ(sink.wrong_ids.load(), 0);
  // The decoder thread may lag more than ten frames behind; each picture is
  // either rendered or reported dropped, never both.
  EXPECT_GT(sink.rendered.load(), 0);

  queue->PostTask(ToQueuedTask([&] { buffer->Stop(); }));
  queue = nullptr;  // waits for a running task, drops the pending ones
  // The buffer is released only after the queue is gone, so no posted Request can reach a freed
  // buffer.
  buffer = nullptr;
}

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
