/*
 * Drives the estimator only through its public calls at millisecond offsets from a fixed start,
 * then checks the target, the Q8 loss fraction, warning logs and logged bandwidth events.
 * FixedTrials supplies field trial strings, so each case builds its own estimator with the trials
 * it needs. Cases cover receiver and delay limits, loss accumulation and the classic increase,
 * ssbest smoothing, the minimum warning, the RTT back-off, loss experiment parsing and the trial
 * loss-based controller.
 */
#include "modules/congestion_controller/vrtc_cc/send_side_bandwidth_estimation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "modules/congestion_controller/vrtc_cc/loss_based_bandwidth_estimation.h"
#include "modules/congestion_controller/vrtc_cc/test/recording_event_log.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using pacing_test::FixedTrials;
using vrtc_cc_test::RecordingEventLog;

// An empty trial set, so every field trial keeps its default.
const FixedTrials kNoTrials{};
constexpr Timestamp kStart = Timestamp::Seconds(1000);

DataRate Bps(int64_t bps) { return DataRate::BitsPerSec(bps); }
// Offsets from kStart, in milliseconds.
Timestamp At(int64_t ms) { return kStart + TimeDelta::Millis(ms); }

TEST(SendSideBandwidthEstimationTest, ReceiverEstimateMovesTheTargetBothWays) {
  RecordingEventLog log;
  SendSideBandwidthEstimation estimation(&log, &kNoTrials, SsbestSettings());
  estimation.SetBitrates(Bps(1000000), Bps(5000), DataRate::PlusInfinity(), At(0));
  // With loss_based_bwe true the delay estimate becomes the proposal, so the target drops from 1
  // Mbps to 800 kbps.
  estimation.UpdateDelayBasedEstimate(At(10), Bps(800000), true);
  EXPECT_EQ(estimation.target_rate(), Bps(800000));
  const struct {
    int64_t receiver_bps;
    int64_t target_bps;
  } steps[] = {{500000, 500000}, {700000, 700000}, {2000000, 800000}, {300000, 300000},
               // 0 removes the receiver's limit: the delay-based one remains.
               {0, 800000}};
  int64_t now_ms = 20;
  // Each step proposes the receiver's value, capped by the 800 kbps delay limit, so 2 Mbps ends at
  // 800 kbps.
  for (const auto& step : steps) {
    estimation.UpdateReceiverEstimate(At(now_ms += 10), Bps(step.receiver_bps), true);
    EXPECT_EQ(estimation.target_rate(), Bps(step.target_bps)) << step.receiver_bps;
  }
  EXPECT_TRUE(estimation.receiver_limit().IsPlusInfinity());
  const auto events = log.OfType<RtcEventBweUpdateLossBased>();
  ASSERT_FALSE(events.empty());
  // Every target change logs an event, so the last one carries the final 800 kbps.
  EXPECT_EQ(events.back()->bitrate_bps(), 800000);
}

TEST(SendSideBandwidthEstimationTest, LossReportsUnderThirtyPacketsChangeNothing) {
  SendSideBandwidthEstimation estimation(nullptr, &kNoTrials, SsbestSettings());
  estimation.SetBitrates(Bps(1000000), Bps(5000), DataRate::PlusInfinity(), At(0));
  // 20 packets stay below the 30 needed for a fraction.
  estimation.UpdatePacketsLost(10, 20, At(100));
  EXPECT_EQ(estimation.fraction_loss(), 0);
  EXPECT_EQ(estimation.target_rate(), Bps(1000000));
  // Together with the earlier ones they reach 30: 15 of 30 lost.
  estimation.UpdatePacketsLost(5, 10, At(200));
  EXPECT_EQ(estimation.fraction_loss(), 128);
}

TEST(SendSideBandwidthEstimationTest, ClassicIncreaseIsEightPercentPlusOneKbps) {
  SendSideBandwidthEstimation estimation(nullptr, &kNoTrials, SsbestSettings());
  estimation.SetBitrates(Bps(100000), Bps(5000), DataRate::PlusInfinity(), At(0));
  // No receiver or delay limit raises the target in the start phase, so the classic increase
  // applies: 100000 × 1.08 + 1000 = 109000.
  estimation.UpdatePacketsLost(0, 100, At(0));
  EXPECT_EQ(estimation.target_rate(), Bps(109000));
  // The one-second minimum (100000) is lower, so the target drives it.
  estimation.UpdateEstimate(At(25));
  // 109000 × 1.08 + 1000 = 118720.
  EXPECT_EQ(estimation.target_rate(), Bps(118720));
}

// The ssbest configuration smooths the loss fraction and limits a decrease
// to 15 %; without it the full fraction and decrease apply.
TEST(SendSideBandwidthEstimationTest, SsbestSmoothsLossAndLimitsDecreases) {
  struct Case {
    bool ssbest;
    std::vector<int> fractions;
    std::vector<int64_t> targets;
  } cases[] = {
      // All lost is 255/256. A quarter of it, 63, takes x449/512; then
      // 0.75 x 63 + 0.25 x 255 = 111 would take x401/512, more than 15 %,
      // so x0.85.
      {true, {63, 111}, {876953, 745410}},
      {false, {255, 255}, {501953, 251956}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssbest);
    SendSideBandwidthEstimation estimation(
        nullptr, &kNoTrials, c.ssbest ? SsbestSettings::Parse("1", "", "") : SsbestSettings());
    estimation.SetBitrates(Bps(1000000), Bps(5000), DataRate::PlusInfinity(), At(0));
    // Without ssbest, each full-loss report keeps 257/512: 1 Mbps becomes 501953, then 251956.
    for (size_t i = 0; i < c.fractions.size(); ++i) {
      // Reports 400 ms apart exceed the 300 ms decrease spacing, since the RTT is zero.
      estimation.UpdatePacketsLost(100, 100, At(400 * (i + 1)));
      EXPECT_EQ(estimation.fraction_loss(), c.fractions[i]);
      EXPECT_EQ(estimation.target_rate(), Bps(c.targets[i]));
    }
  }
}

TEST(SendSideBandwidthEstimationTest, SsbestRatiosKeepTheirDefaultsWithoutANumber) {
  const struct {
    const char* old_ratio;
    const char* max_decrease;
    float expected_old;
    float expected_decrease;
  } cases[] = {
      {"", "", 0.75f, 0.85f},
      {"abc", "0.5x", 0.75f, 0.85f},
      {"0.5", "0.9", 0.5f, 0.9f},
  };
  for (const auto& c : cases) {
    const SsbestSettings settings = SsbestSettings::Parse("1", c.old_ratio, c.max_decrease);
    EXPECT_TRUE(settings.enabled);
    EXPECT_FLOAT_EQ(settings.old_fraction_loss_ratio, c.expected_old);
    EXPECT_FLOAT_EQ(settings.max_decrease_bitrate_ratio, c.expected_decrease);
  }
  // Only the text "1" enables the settings.
  EXPECT_FALSE(SsbestSettings::Parse("0", "0.5", "0.5").enabled);
  EXPECT_FALSE(SsbestSettings::Parse("", "", "").enabled);
}

TEST(SendSideBandwidthEstimationTest, BelowTheMinimumWarnsAtMostEveryTenSeconds) {
  SendSideBandwidthEstimation estimation(nullptr, &kNoTrials, SsbestSettings());
  estimation.SetBitrates(Bps(500000), Bps(100000), DataRate::PlusInfinity(), At(0));
  test::ScopedLogCapture capture(rtc::LS_WARNING);
  // Each call proposes 50 kbps, which is clamped up to the 100 kbps minimum.
  for (int64_t ms = 0; ms <= 11000; ms += 500)
    estimation.UpdateReceiverEstimate(At(ms), Bps(50000), true);
  EXPECT_EQ(estimation.target_rate(), Bps(100000));
  // Warnings come at 0 ms and 10500 ms, because 10000 ms is not strictly more than the 10 s
  // period.
  EXPECT_EQ(capture.Count("Estimated available bandwidth 50000 is below configured min bitrate "
                          "100000."),
            2u);
}

TEST(SendSideBandwidthEstimationTest, RttAboveTheLimitHalvesEvery300MsDownToTheFloor) {
  FixedTrials trials{{"VRTC-Bwe-MaxRttLimit", "limit:1s"}};
  SendSideBandwidthEstimation estimation(nullptr, &trials, SsbestSettings());
  estimation.SetBitrates(Bps(1000000), Bps(5000), DataRate::PlusInfinity(), At(0));
  // The packet sent at 0 ms makes the idle time equal the RTT's age, so no correction applies and
  // 2 s stays above the 1 s limit.
  estimation.UpdatePropagationRtt(At(0), TimeDelta::Seconds(2));
  SentPacket sent;
  sent.send_time = At(0);
  estimation.OnSentPacket(sent);
  int64_t expected = 1000000;
  for (int64_t ms = 0; ms < 6000; ms += 100) {
    estimation.UpdateEstimate(At(ms));
    if (ms % 300 == 0)
      expected = std::max<int64_t>(std::llround(expected * 0.5), 5000);
    EXPECT_EQ(estimation.target_rate(), Bps(expected)) << ms;
  }
  EXPECT_EQ(estimation.target_rate(), Bps(5000));
}

TEST(SendSideBandwidthEstimationTest, LossExperimentParametersWithAnInjectedLookup) {
  const struct {
    const char* trial;
    float low;
    float high;
    int64_t threshold_bps;
  } cases[] = {
      {"Enabled-0.05,0.2,300", 0.05f, 0.2f, 300000},
      {"Enabled-0.3,0.2,300", 0.02f, 0.1f, 0},  // low above high
      {"Enabled-garbage", 0.02f, 0.1f, 0},
      {"", 0.02f, 0.1f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trial);
    // The first case sets both thresholds and 300 kbps; the others keep 2 %, 10 % and zero.
    FixedTrials trials{{"VRTC-BweLossExperiment", c.trial}};
    SendSideBandwidthEstimation estimation(nullptr, &trials, SsbestSettings());
    EXPECT_FLOAT_EQ(estimation.low_loss_threshold(), c.low);
    EXPECT_FLOAT_EQ(estimation.high_loss_threshold(), c.high);
    EXPECT_EQ(estimation.bitrate_threshold(), Bps(c.threshold_bps));
  }
}

TEST(LossBasedBandwidthEstimationTest, TrialControllerDecreasesTowardTheLossBalance) {
  FixedTrials trials{{"VRTC-Bwe-LossBasedControl", "Enabled"}};
  LossBasedBandwidthEstimation control(&trials);
  ASSERT_TRUE(control.Enabled());
  control.SetInitialBitrate(Bps(10000000));
  control.UpdateAcknowledgedBitrate(Bps(5000000), At(0));
  std::vector<PacketResult> packets(10);  // all lost: infinite receive time
  control.UpdateLossStatistics(packets, At(0));
  // First report: a one-second span over the 800 ms window.
  const double average_loss = 1 - std::exp(-1000.0 / 800.0);
  EXPECT_NEAR(control.average_loss(), average_loss, 1e-9);
  control.Update(At(0), Bps(5000000), TimeDelta::Millis(100));
  // The decrease floor: 4000 kbps x loss^(-1 / 0.5).
  EXPECT_EQ(control.GetEstimate(),
            Bps(static_cast<int64_t>(std::round(4000000 * std::pow(average_loss, -2.0)))));
  // A second decrease waits for the next loss report.
  const DataRate after_first = control.GetEstimate();
  control.Update(At(1000), Bps(5000000), TimeDelta::Millis(100));
  EXPECT_EQ(control.GetEstimate(), after_first);
}

TEST(SendSideBandwidthEstimationTest, TrialControllerCapsTheTarget) {
  FixedTrials trials{{"VRTC-Bwe-LossBasedControl", "Enabled"}};
  SendSideBandwidthEstimation estimation(nullptr, &trials, SsbestSettings());
  estimation.SetBitrates(Bps(300000), Bps(5000), DataRate::PlusInfinity(), At(0));
  // The start phase seeds the trial controller with the target.
  estimation.UpdateEstimate(At(0));
  estimation.SetAcknowledgedRate(Bps(300000), At(0));
  TransportPacketsFeedback feedback;
  feedback.feedback_time = At(100);
  feedback.packet_feedbacks.resize(10);
  estimation.IncomingPacketFeedbackVector(feedback);
  // The first classic report. With zero loss and no limits the start phase leaves the target
  // unchanged, so every later UpdateEstimate takes the trial-controller path.
  estimation.UpdatePacketsLost(0, 100, At(3000));
  // Each call proposes the one-second minimum × 1.08 + 1 kbps, capped by the trial estimate.
  for (int64_t ms = 3000; ms < 6000; ms += 25)
    estimation.UpdateEstimate(At(ms));
  // Heavy loss keeps the trial controller from rising: the classic +8 %
  // steps would have gone far beyond it.
  EXPECT_LE(estimation.target_rate(), Bps(400000));
}

}  // namespace
}  // namespace vrtc
