/*
 * Tests the frame buffer that orders complete encoded frames for decoding. The fixture owns a
 * simulated clock, a high-priority decode task queue, the timing estimator and a statistics
 * recorder. Frames are built from id specs and inserted directly. Request starts an asynchronous
 * NextFrame whose callback records the frame, or just the return reason, in deliveries_. Next
 * advances simulated time in 10 ms steps until that callback fires. The tests cover decode order,
 * rejected references, the full-buffer bound, stale and jumping picture ids, key-frame-only
 * requests, spatial superframes, timeouts, timing resets and stopping.
 */
#include "modules/video_coding/frame_buffer2.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/video_coding/test/frame_maker.h"
#include "test/scoped_log_capture.h"
#include "test/time_controller.h"
#include "api/task_queue/to_queued_task.h"

namespace vrtc {
namespace video_coding {
namespace {

using ::testing::ElementsAre;

// Records what the buffer reports to its statistics callback, so tests can check completed and
// dropped frame counts; timing-frame info is ignored.
class RecordingStats : public VCMReceiveStatisticsCallback {
 public:
  void OnCompleteFrame(bool is_keyframe, size_t size_bytes, uint8_t) override {
    complete_frames.push_back({is_keyframe, size_bytes});
  }
  void OnDroppedFrames(uint32_t frames_dropped, int reason) override {
    dropped.push_back({frames_dropped, reason});
  }
  void OnFrameBufferTimingsUpdated(int, int, int, int, int, int, size_t) override {
    ++timing_updates;
  }
  void OnTimingFrameInfoUpdated(const TimingFrameInfo&) override {}

  std::vector<std::pair<bool, size_t>> complete_frames;
  std::vector<std::pair<uint32_t, int>> dropped;
  int timing_updates = 0;
};

// One callback result. When the callback gets a reason but no frame, as on a timeout, picture_id
// stays -1 and the frame fields keep their defaults.
struct Delivery {
  int64_t picture_id = -1;
  uint8_t spatial_layer = 0;
  FrameBuffer::ReturnReason reason = FrameBuffer::kTimeout;
  size_t size = 0;
  std::vector<uint8_t> data;
  int64_t render_time_ms = 0;
  int64_t at_ms = 0;
};

class FrameBufferTest : public ::testing::Test {
 protected:
  // The clock starts at 100000 ms, which the wait and timeout tests add to; burst control is off.
  FrameBufferTest()
      : time_(100000),
        queue_(time_.task_queue_factory()->CreateTaskQueue("decode",
                                                           TaskQueueFactory::Priority::HIGH)),
        timing_(time_.clock()),
        buffer_(std::make_unique<FrameBuffer>(time_.clock(), &timing_, &stats_,
                                              /*burst_control_enabled=*/false)) {}
  // Members are destroyed in reverse order, buffer first; resetting the queue first means no task
  // the buffer posted to it is left to run after the buffer is gone.
  ~FrameBufferTest() override {
    queue_ = nullptr;
    buffer_ = nullptr;
  }

  // Stamps the frame with the current simulated time when the spec leaves receive_ms at 0. Returns
  // InsertFrame's result, which the tests compare against picture ids, with 0 when the frame was
  // refused.
  int64_t Insert(const test::IdFrameSpec& spec) {
    test::IdFrameSpec with_time = spec;
    if (with_time.receive_ms == 0) with_time.receive_ms = time_.clock()->NowMs();
    return buffer_->InsertFrame(test::MakeFrameWithIds(with_time));
  }

  // Starts a request; its result lands in deliveries_.
  void Request(int64_t max_wait_ms, bool keyframe_required = false) {
    // The callback runs on the decode queue only as simulated time advances. It copies the id,
    // payload bytes and render time because the frame is destroyed when the callback returns.
    buffer_->NextFrame(max_wait_ms, keyframe_required, queue_.get(),
                       [this](std::unique_ptr<EncodedFrame> frame, FrameBuffer::ReturnReason reason) {
                         Delivery d;
                         d.reason = reason;
                         d.at_ms = time_.clock()->NowMs();
                         if (frame) {
                           d.picture_id = frame->id.picture_id;
                           d.spatial_layer = frame->id.spatial_layer;
                           d.size = frame->size();
                           d.data.assign(frame->data(), frame->data() + frame->size());
                           d.render_time_ms = frame->RenderTime();
                         }
                         deliveries_.push_back(std::move(d));
                       });
  }

  // Requests the next frame and runs simulated time until it is delivered.
  Delivery Next(int64_t max_wait_ms = 100, bool keyframe_required = false) {
    const size_t before = deliveries_.size();
    Request(max_wait_ms, keyframe_required);
    // At most 100 steps of 10 ms, so 1000 ms of simulated time; a request still pending after that
    // fails the expectation below.
    for (int i = 0; i < 100 && deliveries_.size() == before; ++i) time_.AdvanceTimeMs(10);
    EXPECT_EQ(deliveries_.size(), before + 1);
    // An empty Delivery is returned when nothing came, so callers can still read its fields.
    return deliveries_.size() > before ? deliveries_.back() : Delivery();
  }

  test::SimulatedTimeController time_;
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> queue_;
  VCMTiming timing_;
  RecordingStats stats_;
  std::unique_ptr<FrameBuffer> buffer_;
  std::vector<Delivery> deliveries_;
};

// Picture 0 is a key frame and 1 references it 3000 RTP ticks later, so both come out in order and
// each is counted once as complete.
TEST_F(FrameBufferTest, DeliversFramesInDecodeOrder) {
  Insert({0, 0, {}, 0});
  Insert({1, 0, {0}, 3000});
  EXPECT_EQ(Next().picture_id, 0);
  EXPECT_EQ(Next().picture_id, 1);
  EXPECT_EQ(stats_.complete_frames.size(), 2u);
}

TEST_F(FrameBufferTest, InvalidReferencesAreDropped) {
  struct Case {
    const char* name;
    test::IdFrameSpec spec;
  };
  // Each case breaks a rule checked before storing: references must be below the frame's own id
  // and distinct, and a layer-0 frame cannot be inter-layer predicted.
  const Case cases[] = {
      {"reference equal to own id", {5, 0, {5}, 100}},
      {"reference after own id", {5, 0, {6}, 100}},
      {"two equal references", {5, 0, {3, 3}, 100}},
      {"inter-layer on layer 0", {5, 0, {}, 100, /*inter_layer_predicted=*/true}},
  };
  // Key frame 1 stays the last continuous frame, so each rejected insert returns 1 and the buffer
  // still holds one frame at the end.
  Insert({1, 0, {}, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_EQ(Insert(c.spec), 1);
    EXPECT_TRUE(log.Contains("Frame with (picture_id:spatial_id) (5:0) has invalid frame "
                             "references, dropping frame."));
  }
  EXPECT_EQ(buffer_->frames_buffered(), 1u);
}

TEST_F(FrameBufferTest, KeyFrameIntoFullBufferClearsItAndReportsDrops) {
  Insert({0, 0, {}, 0});
  // 798 frames waiting on a missing picture 1 fill the map with 1's
  // placeholder: 800 entries, 799 of them holding a frame.
  for (int i = 2; i <= 799; ++i) Insert({i, 0, {i - 1}, static_cast<uint32_t>(i * 3000)});
  ASSERT_EQ(buffer_->frames_buffered(), 800u);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // Frame 900 needs an entry for itself and a placeholder for 899, which would pass the 800 bound,
  // so it is refused with 0.
  EXPECT_EQ(Insert({900, 0, {899}, 900 * 3000}), 0);
  EXPECT_TRUE(log.Contains("could not be inserted due to the frame buffer being full"));
  EXPECT_EQ(Insert({901, 0, {}, 901 * 3000}), 901);
  EXPECT_TRUE(log.Contains("Inserting keyframe (picture_id:spatial_id) (901:0) but buffer is "
                           "full, clearing buffer and inserting the frame."));
  ASSERT_FALSE(stats_.dropped.empty());
  // The 799 frames in the map (0 and 2..799; the placeholder holds none) are reported as one drop
  // of 799 with reason 0.
  EXPECT_EQ(stats_.dropped.back(), std::make_pair(799u, 0));
  EXPECT_EQ(Next().picture_id, 901);
}

TEST_F(FrameBufferTest, PlaceholdersNeverTakeTheMapPastItsBound) {
  Insert({0, 0, {}, 0});
  for (int i = 2; i <= 798; ++i) Insert({i, 0, {i - 1}, static_cast<uint32_t>(i * 3000)});
  // The entries are 0, the placeholder for 1, and 2..798: 1 + 1 + 797 = 799.
  ASSERT_EQ(buffer_->frames_buffered(), 799u);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  Insert({900, 0, {850, 851}, 900 * 3000});  // itself and two placeholders
  EXPECT_TRUE(log.Contains("could not be inserted due to the frame buffer being full"));
  EXPECT_EQ(buffer_->frames_buffered(), 799u);
  // Frame 798 already exists, so 799 adds only one entry and brings the map to exactly 800.
  Insert({799, 0, {798}, 799 * 3000});
  EXPECT_EQ(buffer_->frames_buffered(), 800u);
}

TEST_F(FrameBufferTest, StaleFrameIsDroppedButANewerKeyFrameClears) {
  Insert({10, 0, {}, 30000});
  EXPECT_EQ(Next().picture_id, 10);
  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // The older delta frame is refused after 10 was handed off, and the call returns the last
    // continuous id, 10.
    EXPECT_EQ(Insert({9, 0, {8}, 27000}), 10);
    EXPECT_TRUE(log.Contains("inserted after frame (10:0) was handed off for decoding"));
  }
  {
    // Same picture id range, older RTP timestamp: a late key frame.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_EQ(Insert({5, 0, {}, 20000}), 10);
    EXPECT_FALSE(log.Contains("A jump in picture id"));
  }
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // The same id with timestamp 60000, newer than 10's 30000, is taken as a picture id jump: the
  // buffer is cleared and 5 becomes decodable.
  EXPECT_EQ(Insert({5, 0, {}, 60000}), 5);
  EXPECT_TRUE(log.Contains("A jump in picture id was detected, clearing buffer."));
  EXPECT_EQ(Next().picture_id, 5);
}

// Frame 2 is passed over when 3 is decoded, so 4, 5 and 6 each depend on a frame older than the
// last decoded one. The warning is rate limited: 4 logs it, 5 within the same five seconds does
// not, and 6 after 5001 ms logs it again.
TEST_F(FrameBufferTest, DependencyOnPassedOverFrameIsLoggedOncePerFiveSeconds) {
  Insert({1, 0, {}, 0});
  Insert({3, 0, {}, 6000});
  EXPECT_EQ(Next().picture_id, 1);
  EXPECT_EQ(Next().picture_id, 3);  // 2 was never received
  test::ScopedLogCapture log(rtc::LS_WARNING);
  const char kText[] = "depends on a non-decoded frame more previous than the last decoded frame";
  Insert({4, 0, {2}, 9000});
  Insert({5, 0, {2}, 12000});
  EXPECT_EQ(log.Count(kText), 1u);
  time_.AdvanceTimeMs(5001);
  Insert({6, 0, {2}, 15000});
  EXPECT_EQ(log.Count(kText), 2u);
}

// Frame 3 waits for the missing 2, so the last continuous id stays 1; once 2 arrives both are
// continuous and the insert returns 3.
TEST_F(FrameBufferTest, HeldFrameIsReleasedWhenItsReferenceArrives) {
  Insert({1, 0, {}, 0});
  EXPECT_EQ(Insert({3, 0, {2}, 6000}), 1);
  EXPECT_EQ(Insert({2, 0, {1}, 3000}), 3);
  EXPECT_EQ(Next().picture_id, 1);
  EXPECT_EQ(Next().picture_id, 2);
  EXPECT_EQ(Next().picture_id, 3);
}

// The frame arrives 50 ms into a 1000 ms wait, and the delivery time shows the wait ended early,
// before the clock reached 101000.
TEST_F(FrameBufferTest, ArrivingFrameEndsAPendingWait) {
  Request(/*max_wait_ms=*/1000);
  time_.AdvanceTimeMs(50);
  EXPECT_TRUE(deliveries_.empty());
  Insert({1, 0, {}, 0});
  for (int i = 0; i < 100 && deliveries_.empty(); ++i) time_.AdvanceTimeMs(10);
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_EQ(deliveries_[0].picture_id, 1);
  EXPECT_LT(deliveries_[0].at_ms, 100000 + 1000);
}

// With a key frame required, delta frames 2 and 3 are skipped in favour of key frame 4 and
// reported as one drop of 2 frames.
TEST_F(FrameBufferTest, KeyFrameRequiredPassesOverDeltaFrames) {
  Insert({1, 0, {}, 0});
  EXPECT_EQ(Next().picture_id, 1);
  Insert({2, 0, {1}, 3000});
  Insert({3, 0, {2}, 6000});
  Insert({4, 0, {}, 9000});
  const Delivery d = Next(/*max_wait_ms=*/200, /*keyframe_required=*/true);
  EXPECT_EQ(d.picture_id, 4);
  ASSERT_FALSE(stats_.dropped.empty());
  EXPECT_EQ(stats_.dropped.back(), std::make_pair(2u, 0));
}

// Layer 0 is marked as not last, so the request stays pending until layer 1 arrives. The delivered
// frame carries the top layer's id and the 3 + 2 payload bytes joined in layer order.
TEST_F(FrameBufferTest, TwoLayerSuperframeIsDeliveredCombinedOnceComplete) {
  test::IdFrameSpec base{7, 0, {}, 1000};
  base.last_spatial_layer = false;
  base.size = 3;
  base.fill = 0xAA;
  test::IdFrameSpec top{7, 1, {}, 1000};
  top.inter_layer_predicted = true;
  top.size = 2;
  top.fill = 0xBB;
  Insert(base);
  Request(/*max_wait_ms=*/100);
  time_.AdvanceTimeMs(50);
  EXPECT_TRUE(deliveries_.empty());
  Insert(top);
  for (int i = 0; i < 20 && deliveries_.empty(); ++i) time_.AdvanceTimeMs(10);
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_EQ(deliveries_[0].picture_id, 7);
  EXPECT_EQ(deliveries_[0].spatial_layer, 1);
  EXPECT_EQ(deliveries_[0].size, 5u);
  EXPECT_THAT(deliveries_[0].data, ElementsAre(0xAA, 0xAA, 0xAA, 0xBB, 0xBB));
}

// Frame 2 references the never-inserted 1, so nothing is decodable and the request ends with
// kTimeout exactly 100 ms after the start time of 100000.
TEST_F(FrameBufferTest, RequestWithoutDecodableFrameTimesOut) {
  Insert({2, 0, {1}, 3000});
  const Delivery d = Next(/*max_wait_ms=*/100);
  EXPECT_EQ(d.reason, FrameBuffer::kTimeout);
  EXPECT_EQ(d.picture_id, -1);
  EXPECT_EQ(d.at_ms, 100000 + 100);
}

// Render time 0 and a render time 9000 ms in the past keep the timing; 10001 ms in the past makes
// the buffer log a jitter buffer reset for picture 100.
TEST_F(FrameBufferTest, RenderTimeFarFromNowResetsTheTiming) {
  struct Case {
    int64_t render_offset_ms;  // from now; 0 means render time 0
    bool reset;
  };
  // A render time in the past is taken at once, still that far from now.
  for (const Case& c : {Case{0, false}, Case{-10001, true}, Case{-9000, false}}) {
    SCOPED_TRACE(c.render_offset_ms);
    // Empties the buffer between cases so picture 100 can be inserted again.
    buffer_->Clear();
    test::ScopedLogCapture log(rtc::LS_WARNING);
    auto frame = test::MakeFrameWithIds({100, 0, {}, 0});
    frame->SetRenderTime(c.render_offset_ms == 0 ? 0
                                                 : time_.clock()->NowMs() + c.render_offset_ms);
    buffer_->InsertFrame(std::move(frame));
    Request(/*max_wait_ms=*/20000);
    // Allows up to 20000 ms of simulated time, matching the wait, for the frame to come out.
    for (int i = 0; i < 2000 && deliveries_.empty(); ++i) time_.AdvanceTimeMs(10);
    ASSERT_EQ(deliveries_.size(), 1u);
    EXPECT_EQ(log.Contains("Resetting the video jitter buffer frameId:100"), c.reset);
    deliveries_.clear();
  }
}

// Each frame after the key frame is marked as nacked once. A run of 40 such frames does not force
// the jitter delay; 41 do.
TEST_F(FrameBufferTest, LongRunOfRetransmittedFramesForcesTheJitterDelay) {
  for (int frames : {40, 41}) {
    SCOPED_TRACE(frames);
    buffer_->Clear();
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // Each run starts from its own base id and timestamp, so the second run's frames are newer
    // than the first run's.
    const int64_t base = frames * 1000;
    Insert({base, 0, {}, static_cast<uint32_t>(base * 3000)});
    Next();
    for (int i = 1; i <= frames; ++i) {
      test::IdFrameSpec spec{base + i, 0, {base + i - 1}, static_cast<uint32_t>((base + i) * 3000)};
      spec.times_nacked = 1;
      Insert(spec);
      Next();
    }
    EXPECT_EQ(log.Contains("force set JitterDelay:"), frames == 41);
  }
}

TEST_F(FrameBufferTest, StoppedBufferIgnoresRequests) {
  Insert({1, 0, {}, 0});
  // Stop runs on the decode queue. A request made while stopped gets no callback even after 500
  // ms, and Start lets the next request deliver frame 1.
  queue_->PostTask(ToQueuedTask([this] { buffer_->Stop(); }));
  time_.AdvanceTimeMs(0);
  Request(/*max_wait_ms=*/100);
  time_.AdvanceTimeMs(500);
  EXPECT_TRUE(deliveries_.empty());
  buffer_->Start();
  EXPECT_EQ(Next().picture_id, 1);
}

// Stopping while a request waits means its callback never runs, even past the 100 ms wait.
TEST_F(FrameBufferTest, StopCancelsAPendingRequest) {
  Request(/*max_wait_ms=*/100);
  queue_->PostTask(ToQueuedTask([this] { buffer_->Stop(); }));
  time_.AdvanceTimeMs(500);
  EXPECT_TRUE(deliveries_.empty());
}

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
