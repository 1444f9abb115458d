/*
 * Checks how AlrDetectorConfig is read from injected trials, how the ALR state moves with a manual
 * clock and a recording event log, and how CongestionWindowPushbackController scales target rates
 * by window fill. The trials are fixed in memory, so each case controls exactly which keys exist.
 */
#include "modules/congestion_controller/vrtc_cc/alr_detector.h"

#include "gtest/gtest.h"
#include "modules/congestion_controller/vrtc_cc/congestion_window_pushback_controller.h"
#include "modules/congestion_controller/vrtc_cc/test/recording_event_log.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/monotonic_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using pacing_test::FixedTrials;
using vrtc_cc_test::RecordingEventLog;

const FixedTrials kNoTrials{};

// With no trials at all, the expected values are 0.80/0.40/−0.60, not the struct's 0.65/0.80/0.50.
TEST(AlrDetectorTest, DefaultsComeFromTheBuiltInScreenshareSettings) {
  const AlrDetectorConfig config = AlrDetectorConfig::FromKeyValueConfig(kNoTrials);
  EXPECT_DOUBLE_EQ(config.bandwidth_usage_ratio, 0.80);
  EXPECT_DOUBLE_EQ(config.start_budget_level_ratio, 0.40);
  EXPECT_DOUBLE_EQ(config.stop_budget_level_ratio, -0.60);
}

TEST(AlrDetectorTest, ConfigurationFromInjectedTrials) {
  const struct {
    const char* name;
    FixedTrials trials;
    double usage, start, stop;
  } cases[] = {
      // "Enabled" is no settings text: the screenshare trial gives none, the
      // strict one neither, so the detector's own defaults hold.
      {"on/off answers", FixedTrials{{"VRTC-ProbingScreenshareBwe", "Enabled"}}, 0.65, 0.80,
       0.50},
      {"strict pacing", FixedTrials{{"VRTC-ProbingScreenshareBwe", "Enabled"},
                                    {"VRTC-StrictPacingAndProbing", "1.0,2875,70,30,-50,1"}},
       0.70, 0.30, -0.50},
      {"both trials", FixedTrials{{"VRTC-ProbingScreenshareBwe", "1.0,2875,90,20,-10,1"},
                                  {"VRTC-StrictPacingAndProbing", "1.0,2875,70,30,-50,1"}},
       0.90, 0.20, -0.10},
      {"parameters", FixedTrials{{"VRTC-AlrDetectorParameters", "bw_usage:0.5,stop:-0.2"}}, 0.50,
       0.40, -0.20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AlrDetectorConfig config = AlrDetectorConfig::FromKeyValueConfig(c.trials);
    EXPECT_DOUBLE_EQ(config.bandwidth_usage_ratio, c.usage);
    EXPECT_DOUBLE_EQ(config.start_budget_level_ratio, c.start);
    EXPECT_DOUBLE_EQ(config.stop_budget_level_ratio, c.stop);
  }
}

TEST(AlrDetectorTest, EntersWhenTheBudgetStaysUnusedAndLeavesWhenItIsSpent) {
  RecordingEventLog log;
  rtc::ManualMonotonicClock clock(5000);
  AlrDetector alr(&kNoTrials, &log, &clock);
  // 80 % of 1 Mbps: the 500 ms budget holds 50000 bytes.
  alr.SetEstimatedBitrate(1000000);
  alr.OnBytesSent(100, 1000);
  EXPECT_FALSE(alr.GetApplicationLimitedRegionStartTime());
  alr.OnBytesSent(100, 1100);  // 9900 bytes left: 20 %
  EXPECT_FALSE(alr.GetApplicationLimitedRegionStartTime());
  // The clock is moved before the call that crosses the threshold, because the start time is read
  // from the clock.
  clock.SetMs(6000);
  alr.OnBytesSent(100, 1300);  // 29800 bytes: 60 % > 40 %
  ASSERT_TRUE(alr.GetApplicationLimitedRegionStartTime());
  EXPECT_EQ(*alr.GetApplicationLimitedRegionStartTime(), 6000);
  alr.OnBytesSent(65000, 1310);  // -34400 bytes: -69 % < -60 %
  EXPECT_FALSE(alr.GetApplicationLimitedRegionStartTime());
  const auto events = log.OfType<RtcEventAlrState>();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0]->in_alr());
  EXPECT_FALSE(events[1]->in_alr());
}

TEST(AlrDetectorTest, TheFirstPacketNeverChangesTheState) {
  AlrDetectorConfig config;
  // A start ratio of −1 means any budget level would start ALR. The first send still cannot start
  // it, but the second one does.
  config.start_budget_level_ratio = -1.0;  // any budget level would start ALR
  AlrDetector alr(config, nullptr);
  alr.SetEstimatedBitrate(1000000);
  alr.OnBytesSent(1, 1000);
  EXPECT_FALSE(alr.GetApplicationLimitedRegionStartTime());
  alr.OnBytesSent(1, 1010);
  EXPECT_TRUE(alr.GetApplicationLimitedRegionStartTime());
}

TEST(CongestionWindowPushbackTest, RatioStepsAndRecovery) {
  // The window-fill ratio is outstanding bytes divided by the window. Each call multiplies the
  // rate scale by a factor that depends on the fill, so the order of the steps matters.
  FixedTrials trials{{"VRTC-CongestionWindow", "QueueSize:350,MinBitrate:30000"}};
  const RateControlSettings settings = RateControlSettings::ParseFromKeyValueConfig(&trials);
  ASSERT_TRUE(settings.UseCongestionWindowPushback());
  CongestionWindowPushbackController pushback(&trials, settings);
  EXPECT_EQ(pushback.UpdateTargetBitrate(1000000), 1000000u);  // no window yet
  pushback.SetDataWindow(DataSize::Bytes(10000));
  const struct {
    int64_t outstanding;
    uint32_t expected;
  } steps[] = {
      {16000, 900000},  // fill 1.6: x0.9
      {12000, 855000},  // fill 1.2: x0.95
      {5000, 897750},   // fill 0.5: x1.05
      {5000, 942637},   // x1.05 again
      {500, 1000000},   // fill 0.05: back to 1.0 at once
  };
  for (const auto& step : steps) {
    pushback.UpdateOutstandingData(step.outstanding);
    EXPECT_EQ(pushback.UpdateTargetBitrate(1000000), step.expected) << step.outstanding;
  }
}

TEST(CongestionWindowPushbackTest, NeverBelowTheMinimumNorAboveATargetUnderIt) {
  const RateControlSettings settings = RateControlSettings::ParseFromKeyValueConfig(&kNoTrials);
  CongestionWindowPushbackController pushback(&kNoTrials, settings);
  pushback.SetDataWindow(DataSize::Bytes(10000));
  pushback.UpdateOutstandingData(20000);
  // The target is returned unchanged here, but the fill of 2.0 still lowers the scale to 0.9. The
  // next call therefore applies 0.9 × 0.9 = 0.81.
  EXPECT_EQ(pushback.UpdateTargetBitrate(20000), 20000u);  // already below 30000
  EXPECT_EQ(pushback.UpdateTargetBitrate(32000), 30000u);  // 0.81 x 32000 < 30000
}

TEST(CongestionWindowPushbackTest, PacingQueueCountsOnlyWithItsTrial) {
  const RateControlSettings settings = RateControlSettings::ParseFromKeyValueConfig(&kNoTrials);
  FixedTrials with_pacing{{"VRTC-AddPacingToCongestionWindowPushback", "Enabled"}};
  CongestionWindowPushbackController plain(&kNoTrials, settings);
  CongestionWindowPushbackController paced(&with_pacing, settings);
  for (CongestionWindowPushbackController* pushback : {&plain, &paced}) {
    pushback->SetDataWindow(DataSize::Bytes(10000));
    pushback->UpdateOutstandingData(5000);
    pushback->UpdatePacingQueue(20000);
  }
  EXPECT_EQ(plain.UpdateTargetBitrate(1000000), 1000000u);
  // Only with the trial is the 20000-byte pacing queue added: (5000 + 20000) / 10000 is a fill of
  // 2.5, giving × 0.9. Without it, the fill is 0.5 and the full rate is kept.
  EXPECT_EQ(paced.UpdateTargetBitrate(1000000), 900000u);
}

}  // namespace
}  // namespace vrtc
