/*
 * Exercises CongestionControlHandler through its public calls: change-only reporting, the zero
 * target on an unavailable network, the pacer-queue emergency-stop threshold, the fatal check on
 * infinite timestamps, and the pacing mean. The pacing test uses a manual clock to step past the
 * three-second window. Because the handler reads its config switches at construction, each test
 * that needs particular switches creates a ScopedHandlerSwitches first. That object saves the
 * previous global values and restores them when it goes out of scope.
 */
#include "modules/congestion_controller/rtp/control_handler.h"

#include "gtest/gtest.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Every rate built here carries a 50 ms RTT, so tests can trigger a report by changing only the
// RTT.
TargetTransferRate Rate(int64_t kbps, Timestamp at = Timestamp::Millis(1000)) {
  TargetTransferRate rate;
  rate.at_time = at;
  rate.target_rate = DataRate::KilobitsPerSec(kbps);
  rate.network_estimate.round_trip_time = TimeDelta::Millis(50);
  return rate;
}

// The handler reads its switches at construction.
class ScopedHandlerSwitches {
 public:
  // The old values are captured before being overwritten, so the destructor can put them back.
  ScopedHandlerSwitches(bool emergency_stop, bool pacing_stats)
      : config_(VexoGlobalConfig::GetInstance()),
        emergency_stop_(config_->EnableVideoPacerEmergencyStop),
        pacing_stats_(config_->EnableVideoPacingStatsFeedback) {
    config_->EnableVideoPacerEmergencyStop = emergency_stop;
    config_->EnableVideoPacingStatsFeedback = pacing_stats;
  }
  ~ScopedHandlerSwitches() {
    config_->EnableVideoPacerEmergencyStop = emergency_stop_;
    config_->EnableVideoPacingStatsFeedback = pacing_stats_;
  }

 private:
  VexoGlobalConfig* const config_;
  const bool emergency_stop_;
  const bool pacing_stats_;
};

TEST(CongestionControlHandlerTest, ReportsOnlyChanges) {
  CongestionControlHandler handler;
  // No target has been set yet, so there is nothing to report.
  EXPECT_FALSE(handler.GetUpdate().has_value());
  handler.SetTargetRate(Rate(300));
  ASSERT_TRUE(handler.GetUpdate().has_value());
  // The same target asked for twice is reported only once.
  EXPECT_FALSE(handler.GetUpdate().has_value());
  TargetTransferRate same_rate_new_rtt = Rate(300);
  same_rate_new_rtt.network_estimate.round_trip_time = TimeDelta::Millis(80);
  // Same rate but RTT 80 ms instead of 50 ms, which must produce a report.
  handler.SetTargetRate(same_rate_new_rtt);
  EXPECT_TRUE(handler.GetUpdate().has_value());
}

TEST(CongestionControlHandlerTest, UnavailableNetworkGivesAZeroTargetOnce) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  CongestionControlHandler handler;
  handler.SetTargetRate(Rate(300));
  // Consumes the first report so that 300 kbps becomes the last reported value.
  handler.GetUpdate();
  handler.SetNetworkAvailability(false);
  auto update = handler.GetUpdate();
  ASSERT_TRUE(update.has_value());
  EXPECT_TRUE(update->target_rate.IsZero());
  // The log shows the incoming 300 kbps even though the update handed out is zero.
  EXPECT_TRUE(log.Contains("Bitrate estimate state changed, BWE: 300 kbps."));
  // A zero target ignores RTT changes.
  TargetTransferRate new_rtt = Rate(300);
  new_rtt.network_estimate.round_trip_time = TimeDelta::Millis(90);
  handler.SetTargetRate(new_rtt);
  // The last report was already zero, so the RTT change is suppressed.
  EXPECT_FALSE(handler.GetUpdate().has_value());
  handler.SetNetworkAvailability(true);
  // Restoring the network turns the zero back into 300 kbps, a rate change that must be reported.
  ASSERT_TRUE(handler.GetUpdate().has_value());
}

TEST(CongestionControlHandlerTest, EmergencyStopAboveTwoSecondsOfPacerQueue) {
  struct Case {
    bool emergency_stop;
    int64_t queue_ms;
    bool zero;
  };
  // The cases cover 2000 ms (not above the limit), 2001 ms (paused), and 5000 ms with the stop
  // disabled (not paused).
  for (const Case& c : {Case{true, 2000, false}, Case{true, 2001, true}, Case{false, 5000, false}}) {
    SCOPED_TRACE(c.queue_ms);
    // The switches must exist before the handler is built, since it reads them only in its
    // constructor.
    ScopedHandlerSwitches switches(c.emergency_stop, true);
    CongestionControlHandler handler;
    handler.SetTargetRate(Rate(300));
    handler.SetPacerQueue(c.queue_ms);
    auto update = handler.GetUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->target_rate.IsZero(), c.zero);
  }
}

// The death message must contain the text of the failed check expression.
TEST(CongestionControlHandlerDeathTest, InfiniteTimeIsAFatalError) {
  CongestionControlHandler handler;
  EXPECT_DEATH(handler.SetTargetRate(Rate(300, Timestamp::PlusInfinity())),
               "new_target_rate.at_time.IsFinite()");
}

TEST(CongestionControlHandlerTest, PacingStatsAverageOverThreeSeconds) {
  ScopedHandlerSwitches switches(true, true);
  // The clock starts at 10000 ms, so the first sample is stamped at that time.
  rtc::ManualMonotonicClock clock(10000);
  CongestionControlHandler handler(&clock);
  EXPECT_EQ(handler.GetPacingStatsFeedback(), 0);
  handler.RecordPacingStat(10400);  // 10 ms
  clock.AdvanceMs(1000);
  handler.RecordPacingStat(29600);  // 30 ms
  // 10400 us rounds to 10 ms and 29600 us to 30 ms, giving a mean of 20.
  EXPECT_EQ(handler.GetPacingStatsFeedback(), 20);
  clock.AdvanceMs(2001);
  handler.RecordPacingStat(50000);
  // At 13001 ms the 10 ms sample is 3001 ms old and evicted, while the 30 ms sample is 2001 ms old
  // and kept, so the mean is (30 + 50) / 2 = 40.
  EXPECT_EQ(handler.GetPacingStatsFeedback(), 40);
  handler.RecordPacingStat(int64_t{1000000} * 1000);
  // A 1,000,000 ms sample makes the mean (30 + 50 + 1000000) / 3 = 333360, which is capped to
  // 65535.
  EXPECT_EQ(handler.GetPacingStatsFeedback(), 65535);
}

TEST(CongestionControlHandlerTest, PacingStatsOffRecordsNothing) {
  ScopedHandlerSwitches switches(true, false);
  CongestionControlHandler handler;
  handler.RecordPacingStat(10000);
  // With the switch off, RecordPacingStat returns at once, so the count stays zero and the
  // feedback is 0.
  EXPECT_EQ(handler.GetPacingStatsFeedback(), 0);
}

}  // namespace
}  // namespace vrtc
