/*
 * Tests the loss-rate window and the loss-based estimator, each run against a manual clock so that
 * sample times are exact. LossFeeder turns "n packets, k lost" into transport feedback spaced 300
 * ms apart, which gives one estimator sample per report. The estimator tests check the 20-sample
 * window, the 300 ms sampling gap, probe results replacing the target, the Stable, Limited and
 * Unstable classification in both modes, suppression of unchanged results, and the lifecycle log
 * lines.
 */
#include "modules/congestion_controller/vrtc_cc/loss_based_bwe.h"

#include <algorithm>
#include <string>

#include "gtest/gtest.h"
#include "modules/congestion_controller/vrtc_cc/internal/loss_rate_window.h"
#include "modules/congestion_controller/vrtc_cc/test/feedback_builder.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "rtc_base/monotonic_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using pacing_test::FixedTrials;
using vrtc_cc_test::FeedbackBuilder;

// Passed as the key-value config to every estimator here; it is built with no arguments.
const FixedTrials kNoLossBweTrials{};
// Equal to the estimator's minimum sampling gap, so every default Report is far enough from the
// last to add exactly one sample.
constexpr int64_t kReportIntervalMs = 300;

DataRate Bps(int64_t bps) { return DataRate::BitsPerSec(bps); }

// Feeds reports of `per_report` packets, `lost` of them lost, every 300 ms,
// with the clock following the feedback time.
class LossFeeder {
 public:
  // Both pointers are kept, so the estimator and the clock must outlive the feeder.
  LossFeeder(LossBasedBwe* bwe, rtc::ManualMonotonicClock* clock) : bwe_(bwe), clock_(clock) {}

  LossBasedBwe::Result Report(int per_report, int lost, absl::optional<DataRate> acked,
                              int64_t interval_ms = kReportIntervalMs) {
    // The clock moves before the feedback is built, so the estimator stamps each sample with this
    // report's time; the first report lands at 100300 ms.
    now_ms_ += interval_ms;
    clock_->SetMs(now_ms_);
    // The first `lost` packets are reported lost, so Report(20, 1, ...) is a 1/20 = 5 % loss
    // sample; every packet is 1000 bytes, sent 50 ms and received 10 ms before the report.
    for (int i = 0; i < per_report; ++i) {
      if (i < lost)
        builder_.Lost(now_ms_ - 50, 1000);
      else
        builder_.Received(now_ms_ - 50, now_ms_ - 10, 1000);
    }
    // A zero propagation RTT and no probe result mean that only the loss path of Update runs.
    return bwe_->Update(builder_.Build(now_ms_), TimeDelta::Zero(), acked, absl::nullopt);
  }

 private:
  LossBasedBwe* const bwe_;
  rtc::ManualMonotonicClock* const clock_;
  FeedbackBuilder builder_{Timestamp::Seconds(0)};
  int64_t now_ms_ = 100000;
};

// Packet 2 is first reported lost and later received, and it counts as received; packet 1 is lost
// and packet 3 received, so the rate is 1 of 3. Nothing counts before it is over 1000 ms old (999
// gives nothing, 1001 gives a rate).
TEST(LossRateWindowTest, CountsAfterTheDelayAndPrefersAReceipt) {
  loss_internal::LossRateWindow window;
  window.Add(1, /*lost=*/true, 0);
  window.Add(2, /*lost=*/true, 0);
  window.Add(2, /*lost=*/false, 100);  // late report: received after all
  window.Add(3, /*lost=*/false, 0);
  EXPECT_FALSE(window.LossRate(999));  // nothing a second old yet
  ASSERT_TRUE(window.LossRate(1001));
  EXPECT_FLOAT_EQ(*window.LossRate(1001), 1.0f / 3.0f);
  // Once counted, a packet no longer changes.
  window.Add(1, /*lost=*/false, 1100);
  EXPECT_FLOAT_EQ(*window.LossRate(1200), 1.0f / 3.0f);
  // Three seconds on, everything is forgotten.
  EXPECT_FALSE(window.LossRate(3001));
  EXPECT_EQ(window.size(), 0u);
}

// Only the first arming counts. Only an Add of the armed sequence number reports a completed
// cycle; the numbers before and after it do not.
TEST(LossRateWindowTest, TheArmedPacketCompletesACycleOnce) {
  loss_internal::LossRateWindow window;
  window.ArmFirstSent(10);
  window.ArmFirstSent(20);  // already armed: ignored
  EXPECT_FALSE(window.Add(9, false, 0));
  EXPECT_TRUE(window.Add(10, false, 0));
  EXPECT_FALSE(window.Add(11, false, 0));
}

// With 19 of the 20 samples the estimator never evaluates, so the target stays at the initial 6
// Mbps maximum even at 50 % loss; lowering the maximum still clamps it.
TEST(LossBasedBweTest, FewerThanTwentySamplesKeepTheInitialTarget) {
  rtc::ManualMonotonicClock clock;
  LossBasedBwe bwe(&kNoLossBweTrials, nullptr, LossBasedBweSettings(), &clock);
  LossFeeder feeder(&bwe, &clock);
  for (int i = 0; i < 19; ++i)
    EXPECT_FALSE(feeder.Report(10, 5, Bps(500000)).updated);
  EXPECT_EQ(bwe.sample_count(), 19u);
  EXPECT_EQ(bwe.target(), Bps(6000000));
  bwe.SetMaxBitrate(Bps(2000000));
  EXPECT_EQ(bwe.target(), Bps(2000000));
}

// No clock is given, so the system clock is used; a probe result needs no samples.
TEST(LossBasedBweTest, AProbeResultReplacesTheTargetAtOnce) {
  LossBasedBwe bwe(&kNoLossBweTrials, nullptr, LossBasedBweSettings());
  FeedbackBuilder builder;
  LossBasedBwe::Result result =
      bwe.Update(builder.Build(0), TimeDelta::Zero(), absl::nullopt, Bps(900000));
  EXPECT_TRUE(result.updated);
  EXPECT_EQ(result.target, Bps(900000));
  // Clamped into the range.
  result = bwe.Update(builder.Build(10), TimeDelta::Zero(), absl::nullopt, Bps(9000000));
  EXPECT_EQ(result.target, Bps(6000000));
}

TEST(LossBasedBweTest, FeedbackWithin300MsTakesNoSample) {
  rtc::ManualMonotonicClock clock;
  LossBasedBwe bwe(&kNoLossBweTrials, nullptr, LossBasedBweSettings(), &clock);
  LossFeeder feeder(&bwe, &clock);
  feeder.Report(10, 0, absl::nullopt);
  EXPECT_EQ(bwe.sample_count(), 1u);
  // 299 ms after the last sample is too soon and adds none; 1 ms later the gap is 300 ms and a
  // sample is taken.
  feeder.Report(10, 0, absl::nullopt, 299);
  EXPECT_EQ(bwe.sample_count(), 1u);
  feeder.Report(10, 0, absl::nullopt, 1);
  EXPECT_EQ(bwe.sample_count(), 2u);
}

TEST(LossBasedBweTest, SteadyLowLossIsStableAndAnUnchangedResultIsNotReported) {
  rtc::ManualMonotonicClock clock;
  LossBasedBwe bwe(&kNoLossBweTrials, nullptr, LossBasedBweSettings(), &clock);
  LossFeeder feeder(&bwe, &clock);
  LossBasedBwe::Result result;
  // The twentieth report fills the window and triggers the first evaluation.
  for (int i = 0; i < 20; ++i)
    result = feeder.Report(20, 1, absl::nullopt);
  // The first evaluation reports; the target is already at the maximum.
  EXPECT_TRUE(result.updated);
  EXPECT_EQ(result.state, static_cast<int32_t>(LossBasedBwe::State::kStable));
  EXPECT_EQ(result.target, Bps(6000000));
  // The same target and state again produce no update.
  EXPECT_FALSE(feeder.Report(20, 1, absl::nullopt).updated);
}

TEST(LossBasedBweTest, MeanLossOfExactly70PercentIsNotStable) {
  // Without a stable period before (stable loss 0), every 0.7 sample is
  // more than 0.1 above it: Limited.
  {
    rtc::ManualMonotonicClock clock;
    LossBasedBwe bwe(&kNoLossBweTrials, nullptr, LossBasedBweSettings(), &clock);
    LossFeeder feeder(&bwe, &clock);
    // Forty reports fill the window twice, so every sample in it is 7/10.
    for (int i = 0; i < 40; ++i)
      feeder.Report(10, 7, absl::nullopt);
    EXPECT_FLOAT_EQ(bwe.mean_loss(), 0.7f);
    EXPECT_EQ(bwe.state(), LossBasedBwe::State::kLimited) << bwe.stable_loss();
    EXPECT_LT(bwe.target(), Bps(6000000));
  }
  // Creeping up from a stable 0.65 keeps the stable loss close: no sample
  // is 0.1 above it, so 0.7 is Unstable and the target holds.
  {
    rtc::ManualMonotonicClock clock;
    LossBasedBwe bwe(&kNoLossBweTrials, nullptr, LossBasedBweSettings(), &clock);
    LossFeeder feeder(&bwe, &clock);
    for (int i = 0; i < 40; ++i)
      feeder.Report(20, 13, absl::nullopt);
    ASSERT_EQ(bwe.state(), LossBasedBwe::State::kStable);
    const DataRate target = bwe.target();
    for (int i = 0; i < 40; ++i)
      feeder.Report(20, 14, absl::nullopt);
    EXPECT_FLOAT_EQ(bwe.mean_loss(), 0.7f);
    EXPECT_EQ(bwe.state(), LossBasedBwe::State::kUnstable);
    EXPECT_GE(bwe.target(), target);
  }
}

TEST(LossBasedBweTest, OptimizedModeClassifiesByGradientAndVariance) {
  LossBasedBweSettings settings;
  // Any non-zero value switches classification to the loss gradient and variance.
  settings.optimize = 1;
  struct Case {
    const char* name;
    // Returns how many of the 100 packets of report `report` are lost.
    int (*lost_of_100)(int report);
    LossBasedBwe::State state;
  } cases[] = {
      {"constant loss", [](int) { return 10; }, LossBasedBwe::State::kStable},
      {"rising loss", [](int report) { return std::min(report * 2, 90); },
       LossBasedBwe::State::kLimited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::ManualMonotonicClock clock;
    LossBasedBwe bwe(&kNoLossBweTrials, nullptr, settings, &clock);
    LossFeeder feeder(&bwe, &clock);
    // Thirty reports, so the 20-sample window covers reports 10 to 29; in the rising case that is
    // 20 % up to 58 % loss.
    for (int i = 0; i < 30; ++i)
      feeder.Report(100, c.lost_of_100(i), Bps(1000000));
    EXPECT_EQ(bwe.state(), c.state) << "gradient " << bwe.loss_gradient() << " variance "
                                    << bwe.loss_variance();
  }
}

TEST(LossBasedBweTest, LogsItsLifeWithItsAddress) {
  // Captures log lines at warning level and above for the checks below.
  test::ScopedLogCapture capture(rtc::LS_WARNING);
  LossBasedBwe bwe(&kNoLossBweTrials, nullptr, LossBasedBweSettings());
  bwe.SetMinBitrate(Bps(5000));
  bwe.Reset(1234);
  // The constructor logs the mode and the two flags of the default settings after the "]:" that
  // ends the address prefix.
  EXPECT_TRUE(capture.Contains("]: created 0 false false"));
  EXPECT_TRUE(capture.Contains("]: Update min bitrate: 5000"));
  // A Reset with a non-zero time is logged as coming from outside.
  EXPECT_TRUE(capture.Contains("]: RESET by outside"));
}

}  // namespace
}  // namespace vrtc
