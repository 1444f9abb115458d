// The receive-timing classes under concurrent use, as they are called from
// the decoding, network and render threads (meant for ThreadSanitizer).
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "modules/video_coding/incoming_video_stream.h"
#include "modules/video_coding/internal/jitter_gain_table.h"
#include "modules/video_coding/jitter_estimator.h"
#include "modules/video_coding/timing.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// Frames come in from another thread while the test thread polls, hence the atomic count.
class CountingSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& /*frame*/) override { ++frames; }
  std::atomic<int> frames{0};
};

// In both modes, a decoder thread pushes 200 frames, 1 ms apart and each due 15 ms ahead, while
// the stream releases them.
TEST(ReceiveTimingThreadedTest, FramesFromADecodeThreadWhileTheQueueReleases) {
  std::unique_ptr<TaskQueueFactory> factory = CreateDefaultTaskQueueFactory();
  CountingSink sink;
  Clock* clock = Clock::SystemInstance();
  for (bool smart : {false, true}) {
    // The sink is shared across both passes, so each pass only asks for frames beyond those
    // counted before it.
    const int before = sink.frames.load();
    {
      auto config = VexoGlobalConfig::CreateForTesting();
      // The stream is destroyed at the end of this block, after the wait, so one pass is torn down
      // before the next begins.
      std::unique_ptr<IncomingVideoStream> stream =
          smart ? std::make_unique<IncomingVideoStream>(factory.get(), 10, 5, nullptr, &sink,
                                                        clock, config.get())
                : std::make_unique<IncomingVideoStream>(factory.get(), 10, &sink, clock);
      std::thread decoder([&] {
        for (int i = 0; i < 200; ++i) {
          VideoFrame frame = VideoFrame::Builder()
                                 .set_video_frame_buffer(I420Buffer::Create(32, 32))
                                 .set_timestamp_us((clock->NowMs() + 15) * 1000)
                                 .set_id(static_cast<uint16_t>(i))
                                 .Build();
          stream->OnFrame(frame);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      decoder.join();
      EXPECT_TRUE(test::WaitUntil([&] { return sink.frames.load() > before; }));
    }
  }
}

// The follower, built with the master, reads render times and sets its jitter delay on one thread
// while the master takes timestamps on another.
TEST(ReceiveTimingThreadedTest, TimingsShareTheMasterExtrapolator) {
  Clock* clock = Clock::SystemInstance();
  VCMTiming master(clock);
  VCMTiming follower(clock, &master);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      follower.RenderTimeMs(90000, clock->NowMs());
      follower.SetJitterDelay(120);
    }
  });
  // Timestamps run from 90000 to 90000 + 1999 * 3000 = 6087000, well clear of the 32-bit wrap.
  for (uint32_t i = 0; i < 2000; ++i) master.IncomingTimestamp(90000 + i * 3000, clock->NowMs());
  stop = true;
  reader.join();
  // The check is loose on purpose, since the concurrent access is what is under test.
  EXPECT_GE(follower.RenderTimeMs(90000, clock->NowMs()), 0);
}

// One estimator reads from a single histogram sample of 40, while 200 others are built in turn
// with the gain strings "50:80" and "30:150".
TEST(ReceiveTimingThreadedTest, GainTableReplacedWhileEstimatorsRead) {
  Clock* clock = Clock::SystemInstance();
  auto config = VexoGlobalConfig::CreateForTesting();
  VCMJitterEstimator reader_estimator(clock, config.get());
  reader_estimator.UpdateDelayHistogram(40);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const int estimate = reader_estimator.GetJitterEstimate(1.0, absl::nullopt);
      // 40, 80 and 150 are the sample itself and the right-hand values of the two strings.
      EXPECT_TRUE(estimate == 40 || estimate == 80 || estimate == 150) << estimate;
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto other = VexoGlobalConfig::CreateForTesting();
    other->VideoJitterGainParam = i % 2 == 0 ? "50:80" : "30:150";
    VCMJitterEstimator estimator(clock, other.get());
  }
  stop = true;
  reader.join();
  // Clears the shared table so that later tests in the process do not see the last one set here.
  jitter_internal::ClearGainTableForTesting();
}

}  // namespace
}  // namespace vrtc
