#include "modules/video_coding/incoming_video_stream.h"

#include <vector>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "test/time_controller.h"
#include "test/trace_event_capture.h"

namespace vrtc {
namespace {

class RecordingSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  explicit RecordingSink(Clock* clock) : clock_(clock) {}
  void OnFrame(const VideoFrame& frame) override {
    ids.push_back(frame.id());
    times_ms.push_back(clock_->NowMs());
  }
  std::vector<uint16_t> ids;
  std::vector<int64_t> times_ms;

 private:
  Clock* const clock_;
};

VideoFrame DecodedFrame(int64_t render_time_ms, uint16_t id) {
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(I420Buffer::Create(16, 16))
                         .set_timestamp_us(render_time_ms * 1000)
                         .Build();
  frame.set_id(id);
  return frame;
}

TEST(IncomingVideoStreamTest, PlainQueueReleasesAtRenderTimeMinusDelay) {
  test::ScopedTraceEventCapture trace;
  test::SimulatedTimeController time(100000);
  RecordingSink sink(time.clock());
  {
    IncomingVideoStream stream(time.task_queue_factory(), 20, &sink, time.clock());
    const int64_t start = time.clock()->NowMs();
    for (uint16_t id = 1; id <= 5; ++id) stream.OnFrame(DecodedFrame(start + 100 + id * 33, id));
    time.AdvanceTimeMs(1000);
    ASSERT_EQ(sink.ids, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    for (size_t i = 0; i < sink.times_ms.size(); ++i) {
      EXPECT_EQ(sink.times_ms[i], start + 100 + static_cast<int64_t>(i + 1) * 33 - 20) << i;
    }
  }
  EXPECT_EQ(trace.Count("IncomingVideoStream::OnFrame"), 5);
  // One dequeue after each insertion, and one for each wake-up.
  EXPECT_GE(trace.Count("IncomingVideoStream::Dequeue"), 5);
}

TEST(IncomingVideoStreamTest, SprQueuePacesHeldFrames) {
  test::SimulatedTimeController time(100000);
  RecordingSink sink(time.clock());
  auto config = VexoGlobalConfig::CreateForTesting();
  IncomingVideoStream stream(time.task_queue_factory(), 10, 5, nullptr, &sink, time.clock(),
                             config.get());
  const int64_t start = time.clock()->NowMs();
  stream.OnFrame(DecodedFrame(start, 1));
  time.AdvanceTimeMs(0);
  ASSERT_EQ(sink.ids, (std::vector<uint16_t>{1}));  // first frame at once
  time.AdvanceTimeMs(30);
  stream.OnFrame(DecodedFrame(start + 30, 2));  // held: queue below its target of 1
  time.AdvanceTimeMs(0);
  EXPECT_EQ(sink.ids.size(), 1u);
  time.AdvanceTimeMs(300);
  ASSERT_EQ(sink.ids, (std::vector<uint16_t>{1, 2}));
  // Released by the first wake-up after 500 / 4 ms since the last release.
  EXPECT_GT(sink.times_ms[1] - sink.times_ms[0], 125);
  EXPECT_LE(sink.times_ms[1] - sink.times_ms[0], 140);
}

// A held frame due this very millisecond (render time minus render delay is
// now) asks the queue for no delay: the stream looks again a millisecond
// later instead of re-running at once until the clock moves, which a
// simulated clock never does by itself.
TEST(IncomingVideoStreamTest, HeldFrameDueNowDoesNotSpin) {
  test::ScopedTraceEventCapture trace;
  test::SimulatedTimeController time(100000);
  RecordingSink sink(time.clock());
  auto config = VexoGlobalConfig::CreateForTesting();
  IncomingVideoStream stream(time.task_queue_factory(), 10, 5, nullptr, &sink, time.clock(),
                             config.get());
  const int64_t start = time.clock()->NowMs();
  stream.OnFrame(DecodedFrame(start, 1));
  time.AdvanceTimeMs(30);
  stream.OnFrame(DecodedFrame(start + 30 + 10, 2));  // held, and due now
  time.AdvanceTimeMs(300);
  ASSERT_EQ(sink.ids, (std::vector<uint16_t>{1, 2}));
  // A wake-up after 1 ms, then one every 10 ms until the release.
  EXPECT_LT(trace.Count("IncomingVideoStream::Dequeue"), 30);
}

}  // namespace
}  // namespace vrtc
