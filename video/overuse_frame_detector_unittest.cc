#include "video/overuse_frame_detector.h"

#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "rtc_base/task_queue.h"
#include "test/map_key_value_config.h"
#include "test/scoped_log_capture.h"
#include "test/time_controller.h"

namespace vrtc {
namespace {

constexpr int kFrameIntervalMs = 50;
// Encode durations giving exact usages with the kind-2 estimator at 20 fps.
constexpr int kUsage90Us = 45000;
constexpr int kUsage80Us = 40000;
constexpr int kUsage20Us = 10000;

class RecordingAdaptationObserver : public AdaptationObserverInterface {
 public:
  explicit RecordingAdaptationObserver(const rtc::MonotonicClock* clock) : clock_(clock) {}
  void AdaptUp(AdaptReason reason) override {
    EXPECT_EQ(reason, kCpu);
    calls.push_back("up@" + std::to_string(clock_->NowMillis()));
  }
  bool AdaptDown(AdaptReason reason) override {
    EXPECT_EQ(reason, kCpu);
    calls.push_back("down@" + std::to_string(clock_->NowMillis()));
    return true;
  }
  std::vector<std::string> calls;

 private:
  const rtc::MonotonicClock* const clock_;
};

class RecordingMetrics : public CpuOveruseMetricsObserver {
 public:
  void OnEncodedFrameTimeMeasured(int encode_time_ms, int encode_usage_percent) override {
    last_encode_time_ms = encode_time_ms;
    last_usage_percent = encode_usage_percent;
  }
  int last_encode_time_ms = -1;
  int last_usage_percent = -1;
};

VideoFrame MakeFrame(int width, int height, uint32_t rtp_timestamp, int64_t capture_us) {
  return VideoFrame::Builder()
      .set_video_frame_buffer(I420Buffer::Create(width, height))
      .set_timestamp_rtp(rtp_timestamp)
      .set_timestamp_us(capture_us)
      .Build();
}

// Drives the detector's checks by hand on a manual clock.
class OveruseFrameDetectorTest : public ::testing::Test {
 protected:
  OveruseFrameDetectorTest() : clock_(1000000), observer_(&clock_), detector_(&metrics_, &clock_) {}

  // Kind 2 with a short time constant follows a change of load within a
  // second, so each check sees exactly the usage just fed.
  void StartKind2() {
    CpuOveruseOptions options;
    options.filter_time_ms = 100;
    Apply(options);
  }
  void Apply(const CpuOveruseOptions& options) {
    // Starting needs a queue; the checks are run by hand here.
    test::SimulatedTimeController time(0);
    rtc::TaskQueue queue(
        time.task_queue_factory()->CreateTaskQueue("encoder", TaskQueueFactory::Priority::NORMAL));
    queue.PostTask([&] {
      detector_.StartCheckForOveruse(queue.Get(), options, &observer_);
      detector_.StopCheckForOveruse();
    });
    time.AdvanceTimeMs(0);
  }

  void Feed(int frames, int encode_us, int interval_ms = kFrameIntervalMs, int width = 640) {
    for (int i = 0; i < frames; ++i) {
      const int64_t now_us = clock_.NowMicros();
      rtp_timestamp_ += 90 * interval_ms;
      detector_.FrameCaptured(MakeFrame(width, 480, rtp_timestamp_, now_us), now_us);
      detector_.FrameSent(rtp_timestamp_, now_us + encode_us, now_us, encode_us);
      clock_.AdvanceMs(interval_ms);
    }
  }
  // One five-second period at `encode_us` per frame, then a check.
  void Period(int encode_us) {
    Feed(5000 / kFrameIntervalMs, encode_us);
    detector_.CheckForOveruse(&observer_);
  }
  std::string At(const char* what, int64_t offset_ms = 0) {
    return std::string(what) + "@" + std::to_string(clock_.NowMillis() + offset_ms);
  }

  rtc::ManualMonotonicClock clock_;
  RecordingMetrics metrics_;
  RecordingAdaptationObserver observer_;
  OveruseFrameDetector detector_;
  uint32_t rtp_timestamp_ = 0;
};

TEST(CpuOveruseOptionsTest, Defaults) {
  CpuOveruseOptions options;
  EXPECT_EQ(options.low_encode_usage_threshold_percent, 42);
  EXPECT_EQ(options.high_encode_usage_threshold_percent, 85);
  EXPECT_EQ(options.frame_timeout_interval_ms, 1500);
  EXPECT_EQ(options.min_frame_samples, 120);
  EXPECT_EQ(options.min_process_count, 3);
  EXPECT_EQ(options.high_threshold_consecutive_count, 2);
  EXPECT_EQ(options.filter_time_ms, 0);
}

TEST_F(OveruseFrameDetectorTest, TwoChecksAt90PercentAdaptDown) {
  StartKind2();
  for (int i = 0; i < 3; ++i) Period(kUsage90Us);  // the minimum process count
  EXPECT_TRUE(observer_.calls.empty());
  EXPECT_EQ(metrics_.last_usage_percent, 90);
  EXPECT_EQ(metrics_.last_encode_time_ms, 45);
  Period(kUsage90Us);
  EXPECT_TRUE(observer_.calls.empty());
  Period(kUsage90Us);
  EXPECT_EQ(observer_.calls, std::vector<std::string>{At("down")});
}

TEST_F(OveruseFrameDetectorTest, NinetyThenEightyDoesNotAdapt) {
  StartKind2();
  for (int i = 0; i < 4; ++i) Period(kUsage90Us);
  Period(kUsage80Us);
  EXPECT_EQ(metrics_.last_usage_percent, 80);
  Period(kUsage90Us);
  EXPECT_TRUE(observer_.calls.empty());
}

TEST_F(OveruseFrameDetectorTest, RampUpDelayBacksOffAfterQuickOveruse) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  StartKind2();
  for (int i = 0; i < 3; ++i) Period(kUsage20Us);
  Period(kUsage20Us);  // first ramp-up: none happened before
  ASSERT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(observer_.calls[0], At("up"));
  EXPECT_TRUE(log.Contains("rampup delay 10000"));
  // A quick ramp-up needs only 10 s: the next check (5 s) is too early.
  Period(kUsage20Us);
  EXPECT_EQ(observer_.calls.size(), 1u);
  Period(kUsage20Us);
  ASSERT_EQ(observer_.calls.size(), 2u);
  EXPECT_EQ(observer_.calls[1], At("up"));

  // Overuse within 40 s of the ramp-up doubles the delay, up to 240 s.
  const int expected_delays[] = {80000, 160000, 240000, 240000};
  for (int expected : expected_delays) {
    Period(kUsage90Us);
    Period(kUsage90Us);
    ASSERT_EQ(observer_.calls.back(), At("down"));
    EXPECT_TRUE(log.Contains("rampup delay " + std::to_string(expected))) << expected;
    // Underuse right after the overuse waits the whole delay since the last
    // ramp-up.
    const size_t calls_before = observer_.calls.size();
    int waited_periods = 0;
    while (observer_.calls.size() == calls_before) {
      Period(kUsage20Us);
      ++waited_periods;
      ASSERT_LT(waited_periods, 100);
    }
    EXPECT_EQ(observer_.calls.back(), At("up"));
    EXPECT_GE((waited_periods + 2) * 5000, expected);
    EXPECT_LT((waited_periods + 1) * 5000, expected);
  }
}

TEST_F(OveruseFrameDetectorTest, SlowOveruseResetsTheDelay) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  StartKind2();
  for (int i = 0; i < 4; ++i) Period(kUsage20Us);
  ASSERT_EQ(observer_.calls.size(), 1u);  // ramp-up
  // Stay in the middle for 40 s, then overuse: the standard delay.
  for (int i = 0; i < 8; ++i) Period(30000);
  Period(kUsage90Us);
  Period(kUsage90Us);
  EXPECT_EQ(observer_.calls.back(), At("down"));
  EXPECT_TRUE(log.Contains("rampup delay 40000"));
}

struct GapCase {
  int gap_ms;
  bool resets;
};

class OveruseFrameDetectorGapTest : public OveruseFrameDetectorTest,
                                    public ::testing::WithParamInterface<GapCase> {};

TEST_P(OveruseFrameDetectorGapTest, LongCaptureGapRestartsTheProcessCount) {
  StartKind2();
  for (int i = 0; i < 4; ++i) Period(kUsage90Us);  // one check above, next adapts
  clock_.AdvanceMs(GetParam().gap_ms - kFrameIntervalMs);
  Feed(1, kUsage90Us);
  detector_.CheckForOveruse(&observer_);
  EXPECT_EQ(observer_.calls.empty(), GetParam().resets);
}

INSTANTIATE_TEST_SUITE_P(Gaps, OveruseFrameDetectorGapTest,
                         ::testing::Values(GapCase{1500, false}, GapCase{1501, true}));

TEST_F(OveruseFrameDetectorTest, FrameSizeChangeRestartsTheProcessCount) {
  StartKind2();
  for (int i = 0; i < 4; ++i) Period(kUsage90Us);
  Feed(1, kUsage90Us, kFrameIntervalMs, /*width=*/320);
  detector_.CheckForOveruse(&observer_);
  EXPECT_TRUE(observer_.calls.empty());
}

TEST_F(OveruseFrameDetectorTest, Kind1MeasuresEncodeTimeOverFrameInterval) {
  Apply(CpuOveruseOptions());  // filter time 0: kind 1
  // 33 ms frames taking 32 ms: about 97 %. Let the filters settle first.
  for (int i = 0; i < 6; ++i) {
    Feed(5000 / 33, 32000, 33);
    detector_.CheckForOveruse(&observer_);
  }
  // The frame-interval filter (0.998 a frame) is still settling from its
  // 40 ms start towards 33 ms, so the usage approaches 97 % from below.
  EXPECT_GE(metrics_.last_usage_percent, 88);
  EXPECT_LE(metrics_.last_usage_percent, 97);
  EXPECT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(observer_.calls[0].substr(0, 4), "down");
}

TEST(SendProcessingUsage1Test, ReportsTheMiddleThresholdUntilEnoughSamples) {
  CpuOveruseOptions options;
  SendProcessingUsage1 usage(options);
  EXPECT_EQ(usage.Value(), 64);  // (42 + 85) / 2 = 63.5, rounded up
  // 119 processed samples still report the middle.
  int64_t now_us = 0;
  for (uint32_t ts = 1; ts <= 140; ++ts) {
    usage.FrameCaptured(MakeFrame(64, 64, ts, now_us), now_us, ts == 1 ? -1 : now_us - 33000);
    usage.FrameSent(ts, now_us + 5000, now_us, absl::nullopt);
    now_us += 33000;
  }
  // Frames older than one second of the last send are processed (the first
  // one only sets the reference): fewer than 120 here.
  EXPECT_EQ(usage.Value(), 64);
}

TEST_F(OveruseFrameDetectorTest, TargetFramerateBoundsTheSampleInterval) {
  Apply(CpuOveruseOptions());
  EXPECT_FLOAT_EQ(detector_.max_sample_diff_ms_for_testing(), 45.0f);
  detector_.OnTargetFramerateUpdated(5);
  EXPECT_FLOAT_EQ(detector_.max_sample_diff_ms_for_testing(), 142 * 1.35f);
  detector_.OnTargetFramerateUpdated(60);  // capped at 30 fps
  EXPECT_FLOAT_EQ(detector_.max_sample_diff_ms_for_testing(), 33 * 1.35f);
}

TEST(OveruseFrameDetectorTrialTest, MalformedSimulatedOveruseIntervalIsLoggedAndIgnored) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  test::MapKeyValueConfig trials({{OveruseFrameDetector::kSimulatedOveruseTrial, "Enabled"}});
  RecordingMetrics metrics;
  OveruseFrameDetector detector(&metrics, nullptr, &trials);
  test::SimulatedTimeController time(0);
  rtc::TaskQueue queue(
      time.task_queue_factory()->CreateTaskQueue("encoder", TaskQueueFactory::Priority::NORMAL));
  rtc::ManualMonotonicClock clock;
  RecordingAdaptationObserver observer(&clock);
  queue.PostTask([&] {
    detector.StartCheckForOveruse(queue.Get(), CpuOveruseOptions(), &observer);
    detector.StopCheckForOveruse();
  });
  time.AdvanceTimeMs(0);
  EXPECT_TRUE(log.Contains("Malformed toggling interval: Enabled"));
}

// The check runs on the queue first after 100 ms, then every 5 s.
TEST(OveruseFrameDetectorQueueTest, PeriodicCheckRunsOnTheQueue) {
  test::SimulatedTimeController time(0);
  class SimulatedMonotonic : public rtc::MonotonicClock {
   public:
    explicit SimulatedMonotonic(test::SimulatedClock* clock) : clock_(clock) {}
    int64_t NowMillis() const override { return clock_->NowMs(); }
    int64_t NowMicros() const override { return clock_->NowUs(); }
    test::SimulatedClock* clock_;
  } clock(time.clock());
  RecordingMetrics metrics;
  RecordingAdaptationObserver observer(&clock);
  OveruseFrameDetector detector(&metrics, &clock);
  rtc::TaskQueue queue(
      time.task_queue_factory()->CreateTaskQueue("encoder", TaskQueueFactory::Priority::NORMAL));
  CpuOveruseOptions options;
  options.filter_time_ms = 100;
  queue.PostTask([&] { detector.StartCheckForOveruse(queue.Get(), options, &observer); });
  time.AdvanceTimeMs(0);
  // Keep the load at 90 % with a frame every 50 ms.
  uint32_t ts = 0;
  for (int i = 0; i < 30000 / kFrameIntervalMs; ++i) {
    queue.PostTask([&] {
      const int64_t now_us = clock.NowMicros();
      ts += 4500;
      detector.FrameCaptured(MakeFrame(640, 480, ts, now_us), now_us);
      detector.FrameSent(ts, now_us + kUsage90Us, now_us, kUsage90Us);
    });
    time.AdvanceTimeMs(kFrameIntervalMs);
  }
  queue.PostTask([&] { detector.StopCheckForOveruse(); });
  time.AdvanceTimeMs(0);
  // Checks at 100, 5100, 10100, 15100 (first above), 20100 (down), 25100.
  EXPECT_EQ(observer.calls, std::vector<std::string>{"down@20100"});
}

}  // namespace
}  // namespace vrtc
