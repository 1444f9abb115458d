/*
 * Runs QualityScaler with QP thresholds 15 and 40 on a simulated clock and checks when it calls
 * AdaptUp and AdaptDown. The fixture creates the scaler, reports frames to it and destroys it only
 * through tasks on its queue. Each task runs at once by a zero-length time advance, so the clock
 * moves only where a test advances it. The observer logs each call with its simulated time in ms,
 * and Shifted rebases those times for cases that restart the scaler partway through a test. With
 * no sampling period passed, the tests expect the first check 2000 ms after Start.
 */
#include "modules/video_coding/utility/quality_scaler.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "test/map_key_value_config.h"
#include "rtc_base/task_queue.h"
#include "test/scoped_log_capture.h"
#include "test/time_controller.h"

namespace vrtc {
namespace {

constexpr int kLowQp = 15;
constexpr int kHighQp = 40;
// Between the two thresholds, so on its own it asks for neither direction.
constexpr int kMidQp = 25;

// Records every request with its simulated time.
class RecordingObserver : public AdaptationObserverInterface {
 public:
  explicit RecordingObserver(test::SimulatedClock* clock) : clock_(clock) {}
  void AdaptUp(AdaptReason reason) override {
    // Every request must carry kQuality as its reason.
    EXPECT_EQ(reason, kQuality);
    calls.push_back("up@" + std::to_string(clock_->NowMs()));
  }
  bool AdaptDown(AdaptReason reason) override {
    EXPECT_EQ(reason, kQuality);
    calls.push_back("down@" + std::to_string(clock_->NowMs()));
    // Tests set this to false to have downscales refused.
    return adapt_down_result;
  }

  std::vector<std::string> calls;
  bool adapt_down_result = true;

 private:
  test::SimulatedClock* const clock_;
};

class QualityScalerTest : public ::testing::Test {
 protected:
  QualityScalerTest()
      : time_(0),
        queue_(time_.task_queue_factory()->CreateTaskQueue("encoder",
                                                           TaskQueueFactory::Priority::NORMAL)),
        observer_(time_.clock()) {}

  // The scaler is destroyed on its queue. The destructor body runs before the members, so the
  // queue and the clock still exist at that point.
  ~QualityScalerTest() override {
    OnQueue([this] { scaler_.reset(); });
  }

  // Posts the work, then advances by zero so it runs now without moving the clock.
  void OnQueue(std::function<void()> work) {
    queue_.PostTask(std::move(work));
    time_.AdvanceTimeMs(0);
  }

  void Start(const VrtcKeyValueConfig* trials = nullptr) {
    OnQueue([this, trials] {
      scaler_ = std::make_unique<QualityScaler>(
          &queue_, &observer_, VideoEncoder::QpThresholds(kLowQp, kHighQp), trials);
    });
  }

  // `qp_frames` frames at `qp`, then `drops` frames dropped by the rate
  // control and `encoder_drops` by the encoder.
  void Report(int qp_frames, int qp, int drops = 0, int encoder_drops = 0) {
    OnQueue([=] {
      // All frames in one batch carry the same timestamp, the current simulated time in
      // microseconds.
      for (int i = 0; i < qp_frames; ++i) scaler_->ReportQp(qp, time_.clock()->NowUs());
      for (int i = 0; i < drops; ++i) scaler_->ReportDroppedFrameByMediaOpt();
      for (int i = 0; i < encoder_drops; ++i) scaler_->ReportDroppedFrameByEncoder();
    });
  }

  test::SimulatedTimeController time_;
  rtc::TaskQueue queue_;
  RecordingObserver observer_;
  std::unique_ptr<QualityScaler> scaler_;
};

using Calls = std::vector<std::string>;

// The calls with their times counted from `start_ms`.
Calls Shifted(const Calls& calls, int64_t start_ms) {
  Calls shifted;
  for (const std::string& call : calls) {
    const size_t at = call.find('@');
    shifted.push_back(call.substr(0, at + 1) +
                      std::to_string(std::stoll(call.substr(at + 1)) - start_ms));
  }
  return shifted;
}

// With 59 frames, the check at 2000 neither adapts nor logs. The 60th frame lets the check at 4000
// downscale.
TEST_F(QualityScalerTest, DecidesOnlyAfterSixtyFrames) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Start();
  Report(59, kHighQp + 1);
  time_.AdvanceTimeMs(2000);
  EXPECT_EQ(observer_.calls, Calls{});
  EXPECT_FALSE(log.Contains("Checking average QP"));
  Report(1, kHighQp + 1);
  time_.AdvanceTimeMs(2000);
  EXPECT_EQ(observer_.calls, Calls{"down@4000"});
}

// A downscale needs an average above kHighQp, while an upscale already comes at kLowQp itself. QPs
// just inside either threshold leave the scaler alone.
TEST_F(QualityScalerTest, QpAgainstThresholds) {
  const struct {
    int qp;
    Calls calls;
  } kCases[] = {
      {kHighQp, {}},
      {kHighQp + 1, {"down@2000"}},
      {kLowQp, {"up@2000"}},
      {kLowQp + 1, {}},
  };
  for (const auto& c : kCases) {
    // Each case starts a fresh scaler and clears the calls; `start` rebases the times to that
    // case's start.
    OnQueue([this] { scaler_.reset(); });
    observer_.calls.clear();
    const int64_t start = time_.clock()->NowMs();
    Start();
    Report(60, c.qp);
    time_.AdvanceTimeMs(2000);
    EXPECT_EQ(Shifted(observer_.calls, start), c.calls) << c.qp;
  }
}

// 36 drops out of 60 frames is 60%, which downscales even though every encoded frame has a low QP.
TEST_F(QualityScalerTest, SixtyPercentDropsReportHighQp) {
  Start();
  Report(24, kLowQp, /*drops=*/36);
  time_.AdvanceTimeMs(2000);
  EXPECT_EQ(observer_.calls, Calls{"down@2000"});
}

// 35 drops out of 60 frames is about 58%, and with a mid QP nothing is requested.
TEST_F(QualityScalerTest, FewerDropsDoNot) {
  Start();
  Report(25, kMidQp, /*drops=*/35);
  time_.AdvanceTimeMs(2000);
  EXPECT_EQ(observer_.calls, Calls{});
}

// The refusal at 2000 keeps the samples, so the retry 250 ms later refuses again and the retry at
// 2500 succeeds. Fresh frames reported at 2500 then get no call until exactly 5000 ms later.
TEST_F(QualityScalerTest, RefusedDownscaleRetriesAfterAQuarterSecondWithSamplesKept) {
  Start();
  observer_.adapt_down_result = false;
  Report(60, kHighQp + 5);
  time_.AdvanceTimeMs(2250);
  EXPECT_EQ(observer_.calls, (Calls{"down@2000", "down@2250"}));
  observer_.adapt_down_result = true;
  time_.AdvanceTimeMs(250);
  // Accepted: the samples are gone, the next check comes 5 s later.
  EXPECT_EQ(observer_.calls.back(), "down@2500");
  Report(60, kHighQp + 5);
  time_.AdvanceTimeMs(4999);
  EXPECT_EQ(observer_.calls.size(), 3u);
  time_.AdvanceTimeMs(1);
  EXPECT_EQ(observer_.calls.back(), "down@7500");
}

// The last field of the experiment value decides whether encoder drops count. 60 encoder drops
// with no encoded frames give one downscale only when it is "1".
TEST_F(QualityScalerTest, EncoderDropsCountOnlyWithAllDropReasons) {
  for (const char* drop : {"0", "1"}) {
    OnQueue([this] { scaler_.reset(); });
    observer_.calls.clear();
    const test::MapKeyValueConfig trials(
        {{"VRTC-Video-QualityScaling",
          std::string("Enabled-15,40,15,40,15,40,15,40,0.9995,0.9999,") + drop}});
    Start(&trials);
    Report(0, 0, 0, /*encoder_drops=*/60);
    time_.AdvanceTimeMs(2000);
    EXPECT_EQ(observer_.calls.size(), std::string(drop) == "1" ? 1u : 0u) << drop;
    OnQueue([this] { scaler_.reset(); });
  }
}

TEST_F(QualityScalerTest, ScaleFactorSetsIntervalWhenNotAdapting) {
  const struct {
    const char* settings;
    Calls calls;
  } kCases[] = {
      // Default: 5 s after the first downscale whether or not a check adapts.
      {"", {"down@2000", "down@12000", "down@17000"}},
      // 1.0: 2 s after a check that did not adapt, 5 s after one that did.
      {"scale_factor:1.0", {"down@2000", "down@9000", "down@14000"}},
  };
  for (const auto& c : kCases) {
    OnQueue([this] { scaler_.reset(); });
    observer_.calls.clear();
    const int64_t start = time_.clock()->NowMs();
    const test::MapKeyValueConfig trials({{"VRTC-Video-QualityScalerSettings", c.settings}});
    Start(&trials);
    Report(60, kHighQp + 1);
    // Frames come again right after each downscale, except that the check
    // at 7000 finds none.
    for (int64_t ms = 1; ms <= 20000 && observer_.calls.size() < 3; ++ms) {
      const size_t calls = observer_.calls.size();
      time_.AdvanceTimeMs(1);
      if ((observer_.calls.size() > calls && calls > 0) || ms == 7001) Report(60, kHighQp + 1);
    }
    EXPECT_EQ(Shifted(observer_.calls, start), c.calls) << c.settings;
  }
}

}  // namespace
}  // namespace vrtc
