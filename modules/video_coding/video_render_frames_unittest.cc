/*
 * Tests drive both queues from a simulated clock starting at kStartMs, with every render time set
 * relative to it. The plain queue is checked for delay bounds, drop rules and the collapsing of
 * due frames. The smart-perception queue is built per test from a testing configuration with no
 * block statistic. Its tests cover the minimum release rate, unreadable buffers, pacing, capacity
 * limits, duplicate ids and id order across the wrap.
 */
#include "modules/video_coding/video_render_frames.h"

#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

constexpr int64_t kStartMs = 100000;

// The render time comes from the microsecond timestamp; the RTP timestamp is what the warnings
// print, so the log checks use it to tell frames apart.
VideoFrame Frame(int64_t render_time_ms, uint16_t id = 0, uint32_t rtp = 0) {
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(I420Buffer::Create(16, 16))
                         .set_timestamp_us(render_time_ms * 1000)
                         .set_timestamp_rtp(rtp)
                         .Build();
  frame.set_id(id);
  return frame;
}

TEST(VideoRenderFramesTest, RenderDelayBounds) {
  const struct {
    uint32_t configured;
    uint32_t used;
  } kCases[] = {{5, 10}, {600, 10}, {300, 300}, {10, 10}, {500, 500}};
  for (const auto& c : kCases) {
    test::SimulatedClock clock(kStartMs);
    EXPECT_EQ(VideoRenderFrames(c.configured, &clock).render_delay_ms(), c.used) << c.configured;
  }
}

TEST(VideoRenderFramesTest, DropRules) {
  test::SimulatedClock clock(kStartMs);
  VideoRenderFrames queue(10, &clock);
  // Late, but the queue is empty: taken and due at once.
  EXPECT_EQ(queue.InsertFrame(Frame(kStartMs - 2000, 0, 1)), 1);
  EXPECT_EQ(queue.MsUntilNextRelease(), 0u);
  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // The same late frame is now refused because the queue is no longer empty.
    EXPECT_EQ(queue.InsertFrame(Frame(kStartMs - 2000, 0, 2)), -1);
    EXPECT_TRUE(log.Contains("Too old frame, timestamp=2"));
  }
  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // 10001 ms ahead is one past the 10 s limit.
    EXPECT_EQ(queue.InsertFrame(Frame(kStartMs + 10001, 0, 3)), -1);
    EXPECT_TRUE(log.Contains("Frame too long into the future, timestamp=3"));
  }
  EXPECT_EQ(queue.InsertFrame(Frame(kStartMs + 100)), 2);
  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_EQ(queue.InsertFrame(Frame(kStartMs + 90)), -1);
    EXPECT_TRUE(log.Contains("Frame scheduled out of order, render_time=" +
                             std::to_string(kStartMs + 90) +
                             ", latest=" + std::to_string(kStartMs + 100)));
  }
  // Three refusals; the late frame accepted into the empty queue is not a drop.
  EXPECT_EQ(queue.TakeRenderStats().frames_dropped, 3);
}

TEST(VideoRenderFramesTest, DueFramesCollapseIntoTheNewest) {
  test::SimulatedClock clock(kStartMs);
  VideoRenderFrames queue(10, &clock);
  EXPECT_EQ(queue.TakeRenderStats().render_rate_fps, 10);  // first call
  for (uint16_t id = 1; id <= 3; ++id) queue.InsertFrame(Frame(kStartMs + 50, id));
  queue.InsertFrame(Frame(kStartMs + 200, 4));
  // Frames 1 to 3 are due at kStartMs + 50 - 10, 40 ms away.
  EXPECT_EQ(queue.MsUntilNextRelease(), 40u);
  clock.AdvanceMs(40);
  absl::optional<VideoFrame> frame = queue.TakeFrameToRender();
  ASSERT_TRUE(frame);
  // Frames 1 and 2 were due too, but only the newest is returned and the other two count as drops.
  EXPECT_EQ(frame->id(), 3);
  EXPECT_TRUE(queue.HasQueuedFrames());
  // Frame 4 is due at kStartMs + 190, still 150 ms away.
  EXPECT_FALSE(queue.TakeFrameToRender());
  clock.AdvanceMs(210);
  // 3 released in 0.25 s: 12 fps (not a division by a zero whole second).
  const RenderStats stats = queue.TakeRenderStats();
  EXPECT_EQ(stats.render_rate_fps, 12);
  EXPECT_EQ(stats.frames_dropped, 2);
  EXPECT_EQ(queue.TakeRenderStats().render_rate_fps, 0);  // same millisecond
  // Now at kStartMs + 250, frame 4 is overdue.
  EXPECT_EQ(queue.MsUntilNextRelease(), 0u);
  queue.TakeFrameToRender();
  EXPECT_EQ(queue.MsUntilNextRelease(), 100u);  // empty
}

class SprQueueTest : public ::testing::Test {
 protected:
  SprQueueTest() : clock_(kStartMs), config_(VexoGlobalConfig::CreateForTesting()) {}
  // Null block statistic: once computed, the target stays at 1.
  std::unique_ptr<VideoRenderFramesV2> Make(int max_cached = 5) {
    return std::make_unique<VideoRenderFramesV2>(10, max_cached, nullptr, &clock_, config_.get());
  }
  test::SimulatedClock clock_;
  std::unique_ptr<VexoGlobalConfig> config_;
};

TEST_F(SprQueueTest, MinimumReleaseRateFromConfiguration) {
  const struct {
    int64_t threshold_ms;
    double ratio;
    uint16_t expected;
  } kCases[] = {
      {200, 5.0, 4},    // (100 - 5) x 5 / 100 = 4.75
      {100, 5.0, 9},    // (100 - 5) x 10 / 100
      {500, 5.0, 2},    // 1.9 -> below 3 -> 2
      {0, 5.0, 2},      // no threshold
      {200, 0.0, 4},    // not positive: 5.0 with a warning
      {200, -3.0, 4},
  };
  for (const auto& c : kCases) {
    // Each case builds a new queue, because only the constructor reads the configuration.
    config_->SprBlockThresholdMs = c.threshold_ms;
    config_->SprBlockRatioThreshold = c.ratio;
    test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_EQ(Make()->min_release_rate(), c.expected) << c.threshold_ms << " " << c.ratio;
    // A warning is logged only for a non-positive ratio.
    EXPECT_EQ(log.Contains("spr_block_ratio_threshold"), c.ratio <= 0);
  }
}

// A platform buffer whose pixels cannot be read (its to-I420 view is null).
class UnreadableBuffer : public VideoFrameBuffer {
 public:
  Type type() const override { return Type::kNative; }
  int width() const override { return 16; }
  int height() const override { return 16; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override { return nullptr; }
};

TEST_F(SprQueueTest, FrameWithoutReadablePixelsIsDropped) {
  auto queue = Make();
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(rtc::make_ref_counted<UnreadableBuffer>())
                         .set_timestamp_us(kStartMs * 1000)
                         .set_timestamp_rtp(7)
                         .Build();
  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // Refused like an over-capacity frame, but unlike that case it counts as a drop.
    EXPECT_EQ(queue->InsertFrame(frame), kRenderDecisionOverCapacity);
    EXPECT_TRUE(log.Contains("Frame without readable pixels dropped, timestamp=7"));
  }
  EXPECT_EQ(queue->TakeRenderStats().frames_dropped, 1);
  // The next readable frame is taken as the first.
  EXPECT_EQ(queue->InsertFrame(Frame(kStartMs, 1)), kRenderDecisionRender);
  EXPECT_EQ(queue->TakeFrameToRender()->id(), 1);
}

TEST_F(SprQueueTest, FirstFrameAtOnceThenHeldUntilPaced) {
  auto queue = Make();
  EXPECT_EQ(queue->TakeRenderStats().render_rate_fps, 0);  // rate statistic empty
  EXPECT_EQ(queue->InsertFrame(Frame(kStartMs, 1)), kRenderDecisionRender);
  EXPECT_EQ(queue->TakeFrameToRender()->id(), 1);
  EXPECT_EQ(queue->target_cached_frames(), 0);  // not computed yet: released at once
  clock_.AdvanceMs(30);
  // Within 185 ms of the last release and the queue below its target of 1.
  EXPECT_EQ(queue->InsertFrame(Frame(kStartMs + 30, 2)), kRenderDecisionHold);
  EXPECT_EQ(queue->target_cached_frames(), 1);
  // Rate 1 fps -> adjusted max(4, 1 + 0) = 4: release after 500 / 4 = 125 ms.
  clock_.AdvanceMs(95);
  // 30 + 95 = 125 ms since the release, which is not more than 125.
  EXPECT_EQ(queue->RenderDecision(0), kRenderDecisionHold);
  clock_.AdvanceMs(1);
  EXPECT_EQ(queue->RenderDecision(0), kRenderDecisionRender);
  ASSERT_EQ(queue->TakeFrameToRender()->id(), 2);
  // Frame 1 was never held and adds 0; frame 2 waited from kStartMs + 30 to kStartMs + 126.
  EXPECT_EQ(queue->AverageHoldDelayMs(false), (0 + 96) / 2);
  EXPECT_EQ(queue->TakeRenderStats().average_hold_delay_ms, 48u);
  // TakeRenderStats reset the average.
  EXPECT_EQ(queue->AverageHoldDelayMs(false), 0u);
}

TEST_F(SprQueueTest, OverCapacityDuplicatesAndOrder) {
  auto queue = Make();
  // Releasing id 100 first makes later ids follow it and keeps the span since release short.
  queue->InsertFrame(Frame(kStartMs, 100));
  queue->TakeFrameToRender();
  clock_.AdvanceMs(5);
  // Target 1, 5 ms after a release: every frame is held until more than
  // target + 20 are queued; then frames are refused.
  std::vector<int> decisions;
  for (uint16_t id = 101; id <= 123; ++id) {
    decisions.push_back(queue->InsertFrame(Frame(kStartMs + 5, id)));
  }
  // Before each of these inserts 0 to 21 frames are queued. A count of 0 is below target; above
  // target, 5 ms is under both the 11 ms minimum and the paced interval.
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(decisions[i], kRenderDecisionHold) << i;
  // The 23rd insert sees 22 queued, more than 1 + 20, and that frame is not stored.
  EXPECT_EQ(decisions.back(), kRenderDecisionOverCapacity);
  EXPECT_EQ(queue->queued_frames(), 22u);
  // Refused on capacity before its duplicate id matters.
  EXPECT_EQ(queue->InsertFrame(Frame(kStartMs + 5, 101)), kRenderDecisionOverCapacity);
  // 101 is the smallest id after the last released 100.
  EXPECT_EQ(queue->TakeFrameToRender()->id(), 101);
  // A duplicate id is discarded silently.
  queue->InsertFrame(Frame(kStartMs + 5, 102));
  // The duplicate 102 left the count at 21.
  EXPECT_EQ(queue->queued_frames(), 21u);
  // More than 185 ms since the last release: every decision is 1.
  clock_.AdvanceMs(186);
  EXPECT_EQ(queue->RenderDecision(0), kRenderDecisionRender);
  EXPECT_EQ(queue->TakeRenderStats().frames_dropped, 0);  // rejections are not drops
}

TEST_F(SprQueueTest, IdsAfterTheLastReleasedComeFirstAcrossTheWrap) {
  auto queue = Make();
  queue->InsertFrame(Frame(kStartMs, 65534));
  EXPECT_EQ(queue->TakeFrameToRender()->id(), 65534);
  for (uint16_t id : {1, 0, 65535}) queue->InsertFrame(Frame(kStartMs, id));
  std::vector<uint16_t> order;
  while (auto frame = queue->TakeFrameToRender()) order.push_back(frame->id());
  // The loop drains the queue because releases ignore render time. The larger id 65535 follows
  // 65534 first, then the order wraps to 0 and 1.
  EXPECT_EQ(order, (std::vector<uint16_t>{65535, 0, 1}));
}

}  // namespace
}  // namespace vrtc
