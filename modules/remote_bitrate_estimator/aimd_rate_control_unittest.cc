/*
 * Checks AimdRateControl one behaviour per test, each on a fresh controller. UpdateWith wraps a
 * usage hypothesis and an optional throughput into a RateControlInput and returns the estimate
 * from Update at the given time. The setters SetStartBitrate, SetMinBitrate, SetRtt, SetStableLoss
 * and SetNetworkStateEstimate are called before the updates they affect. Field trials come from
 * FixedTrials, and log text is checked through ScopedLogCapture.
 */
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"

#include <cmath>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using pacing_test::FixedTrials;

// Base time for every test; later updates in a test are offsets from it.
constexpr Timestamp kStart = Timestamp::Seconds(100);
// With no trials the controller keeps its defaults, such as the 0.95 back-off that turns 1 Mbps
// into 950 kbps below.
const FixedTrials kNoTrials{};

DataRate Bps(int64_t bps) { return DataRate::BitsPerSec(bps); }

// A nullopt throughput means it is unknown. The return value is the estimate Update leaves after
// this input.
DataRate UpdateWith(AimdRateControl* control, BandwidthUsage usage,
                    absl::optional<DataRate> throughput, Timestamp at_time) {
  const RateControlInput input(usage, throughput);
  return control->Update(&input, at_time);
}

// Forty updates 100 ms apart span only 3.9 s, so the controller never initialises from throughput
// and reports 30 Mbps. The overuse at 4 s then sets 0.95 × 1 Mbps = 950 kbps and makes the
// estimate valid.
TEST(AimdRateControlTest, IgnoresNormalAndUnderuseUntilTheFirstOveruse) {
  AimdRateControl control(&kNoTrials, /*send_side=*/false);
  for (int i = 0; i < 40; ++i) {
    // Even i is under-using and odd i is normal.
    const BandwidthUsage usage = i % 2 ? BandwidthUsage::kBwNormal : BandwidthUsage::kBwUnderusing;
    EXPECT_EQ(UpdateWith(&control, usage, Bps(1000000), kStart + TimeDelta::Millis(100 * i)),
              Bps(30000000));
  }
  EXPECT_FALSE(control.ValidEstimate());
  EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwOverusing, Bps(1000000),
                       kStart + TimeDelta::Seconds(4)),
            Bps(950000));
  EXPECT_TRUE(control.ValidEstimate());
}

// The first update starts the throughput window. The third update, 5001 ms later, is past 5 s, so
// it sets 400 kbps and then adds 1 kbps.
TEST(AimdRateControlTest, FiveSecondsOfThroughputInitialise) {
  AimdRateControl control(&kNoTrials, false);
  UpdateWith(&control, BandwidthUsage::kBwNormal, Bps(400000), kStart);
  UpdateWith(&control, BandwidthUsage::kBwNormal, Bps(400000), kStart + TimeDelta::Seconds(5));
  EXPECT_FALSE(control.ValidEstimate());  // exactly 5 s is not more than 5 s
  // Initialised at the throughput, then the first increase step of 1 kbps.
  EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwNormal, Bps(400000),
                       kStart + TimeDelta::Millis(5001)),
            Bps(401000));
  EXPECT_TRUE(control.ValidEstimate());
}

// A back-off to 0.95 × 1 Mbps = 950 kbps would exceed the 500 kbps start, so the estimate stays at
// 500 kbps.
TEST(AimdRateControlTest, BackoffNeverRaisesTheEstimate) {
  AimdRateControl control(&kNoTrials, false);
  control.SetStartBitrate(Bps(500000));
  EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwOverusing, Bps(1000000), kStart),
            Bps(500000));
}

TEST(AimdRateControlTest, MultiplicativeIncreaseScalesWithTimeSinceLastChange) {
  AimdRateControl control(&kNoTrials, false);
  control.SetStartBitrate(Bps(1000000));
  // Hold -> increase; no time has passed, so the 1 kbps minimum.
  EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwNormal, Bps(1000000), kStart), Bps(1001000));
  // Half a second since the last change gives a factor of 1.08^0.5 ≈ 1.03923. That adds 39,270 bps
  // to 1,001,000, for 1,040,270 bps.
  const DataRate expected =
      Bps(1001000 + std::llround((std::pow(1.08, 0.5) - 1.0) * 1001000));
  EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwNormal, Bps(1000000),
                       kStart + TimeDelta::Millis(500)),
            expected);
}

TEST(AimdRateControlTest, ThroughputCeilingGrowsWithStableLoss) {
  struct Case {
    float stable_loss;
    int64_t expected_bps;
  };
  // 1.5 x 1 Mbps, divided by (1 - loss) but by at least 0.1, plus 10 kbps.
  for (const Case& c : {Case{0.5f, 3010000}, Case{0.95f, 3241080}, Case{0.99f, 3241080}}) {
    // For 0.95 and 0.99 the divisor is clamped to 0.1, so the ceiling is 15.01 Mbps and does not
    // bind. There the 3 Mbps start gains 1 kbps and then 8% over one second: 3,001,000 × 1.08 =
    // 3,241,080. At 0.5 the ceiling of 3.01 Mbps caps that growth.
    AimdRateControl control(&kNoTrials, false);
    control.SetStartBitrate(Bps(3000000));
    control.SetStableLoss(c.stable_loss);
    UpdateWith(&control, BandwidthUsage::kBwNormal, Bps(1000000), kStart);
    EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwNormal, Bps(1000000),
                         kStart + TimeDelta::Seconds(1)),
              Bps(c.expected_bps))
        << c.stable_loss;
  }
  // Without loss the ceiling (1.51 Mbps) is below the estimate: it stays.
  AimdRateControl control(&kNoTrials, false);
  control.SetStartBitrate(Bps(3000000));
  // One update is enough. The ceiling does not lower the estimate, and the 1 kbps step is not
  // applied either.
  EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwNormal, Bps(1000000), kStart), Bps(3000000));
}

TEST(AimdRateControlTest, FeedbackIntervalFollowsTheEstimate) {
  struct Case {
    int64_t bitrate_bps;
    int64_t interval_ms;
  };
  // The expected values match 12,800 bits divided by the rate, kept between 200 and 1000 ms. So 32
  // kbps gives 400 ms and 64 kbps gives 200 ms.
  for (const Case& c : {Case{0, 1000}, Case{5000, 1000}, Case{12800, 1000}, Case{32000, 400},
                        Case{64000, 200}, Case{30000000, 200}}) {
    AimdRateControl control(&kNoTrials, false);
    control.SetMinBitrate(Bps(0));
    control.SetStartBitrate(Bps(c.bitrate_bps));
    EXPECT_EQ(control.GetFeedbackInterval(), TimeDelta::Millis(c.interval_ms)) << c.bitrate_bps;
  }
}

TEST(AimdRateControlTest, ReducesFurtherAfterAnRttOrOnHalvedThroughput) {
  AimdRateControl control(&kNoTrials, false);
  control.SetStartBitrate(Bps(1000000));
  control.SetRtt(TimeDelta::Millis(100));
  // Backs off to 0.95 × 900 kbps = 855 kbps and records the time of the decrease.
  UpdateWith(&control, BandwidthUsage::kBwOverusing, Bps(900000), kStart);
  const DataRate estimate = control.LatestEstimate();
  // Only 50 ms of the 100 ms RTT have passed and the rate is not below half the estimate, so no
  // further reduction yet.
  EXPECT_FALSE(control.TimeToReduceFurther(kStart + TimeDelta::Millis(50), estimate));
  // A throughput just under half the estimate allows a further reduction before the RTT has
  // passed.
  EXPECT_TRUE(control.TimeToReduceFurther(kStart + TimeDelta::Millis(50), estimate / 2 - Bps(1)));
  // Once a full RTT has passed, a further reduction is allowed even at the same rate.
  EXPECT_TRUE(control.TimeToReduceFurther(kStart + TimeDelta::Millis(100), estimate));
  // Without an initial back-off interval the first back-off may come at
  // once: half the estimate less one bit per second is always low enough.
  EXPECT_TRUE(control.InitialTimeToReduceFurther(kStart + TimeDelta::Millis(50)));
}

TEST(AimdRateControlTest, TrialsChangeBackoffAndLowThroughputRule) {
  struct Case {
    const char* trial;
    const char* value;
    int64_t throughput_bps;
    int64_t expected_bps;
    const char* warning;
  };
  // An out-of-range or unparsable factor falls back to 0.95 and logs the listed warning. With
  // low_throughput at 2000 kbps, the 1 Mbps throughput becomes the estimate rather than 950 kbps.
  const Case cases[] = {
      {"VRTC-BweBackOffFactor", "Enabled-0.8", 1000000, 800000, nullptr},
      {"VRTC-BweBackOffFactor", "Enabled-1.5", 1000000, 950000,
       "Back-off factor must be less than 1."},
      {"VRTC-BweBackOffFactor", "Enabled-0", 1000000, 950000,
       "Back-off factor must be greater than 0."},
      {"VRTC-BweBackOffFactor", "Enabled", 1000000, 950000,
       "Failed to parse parameters for AimdRateControl experiment from field trial string."},
      // At or below the low-throughput threshold the throughput itself is
      // the new estimate.
      {"VRTC-BweAimdRateControlConfig", "low_throughput:2000kbps", 1000000, 1000000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Captures INFO and above for this case only, so warnings from earlier cases are not seen.
    test::ScopedLogCapture log(rtc::LS_INFO);
    const FixedTrials trials{{c.trial, c.value}};
    AimdRateControl control(&trials, false);
    EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwOverusing, Bps(c.throughput_bps), kStart),
              Bps(c.expected_bps));
    if (c.warning) {
      EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING));
    }
  }
}

TEST(AimdRateControlTest, InitialBackoffIntervalTrialTimesTheFirstBackoff) {
  const FixedTrials trials{{"VRTC-BweAimdRateControlConfig", "initial_backoff_interval:200ms"}};
  test::ScopedLogCapture log(rtc::LS_INFO);
  AimdRateControl control(&trials, false);
  EXPECT_TRUE(log.Contains("Using aimd rate control with initial back-off interval 200 ms."));
  EXPECT_TRUE(log.Contains("Using aimd rate control with back off factor 0.95"));
  // No decrease has happened yet, so a first decrease is allowed at any time.
  EXPECT_TRUE(control.InitialTimeToReduceFurther(kStart));  // no decrease yet
  control.SetStartBitrate(Bps(1000000));
  UpdateWith(&control, BandwidthUsage::kBwOverusing, Bps(900000), kStart);
  // The interval is counted from the decrease at kStart, and the boundary is inclusive: 199 ms is
  // too early and 200 ms is allowed.
  EXPECT_FALSE(control.InitialTimeToReduceFurther(kStart + TimeDelta::Millis(199)));
  EXPECT_TRUE(control.InitialTimeToReduceFurther(kStart + TimeDelta::Millis(200)));
}

TEST(AimdRateControlTest, NetworkEstimateBoundsTheRateAndInfinitiesStayInfinite) {
  // The send-side controller takes a NetworkStateEstimate into account.
  AimdRateControl control(&kNoTrials, /*send_side=*/true);
  NetworkStateEstimate estimate;
  estimate.link_capacity_lower = DataRate::PlusInfinity();
  estimate.link_capacity_upper = Bps(600000);
  control.SetNetworkStateEstimate(estimate);
  control.SetStartBitrate(Bps(2000000));
  // The back-off floor is the infinite lower capacity: the rate stays, and
  // is then capped by the upper capacity.
  EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwOverusing, Bps(1000000), kStart),
            Bps(600000));
  // With a finite lower capacity the back-off floor is 0.95 × 300 kbps = 285 kbps. That is above
  // the 100 kbps throughput, which is ignored.
  estimate.link_capacity_lower = Bps(300000);
  control.SetNetworkStateEstimate(estimate);
  EXPECT_EQ(UpdateWith(&control, BandwidthUsage::kBwOverusing, Bps(100000),
                       kStart + TimeDelta::Seconds(1)),
            Bps(285000));
}

TEST(AimdRateControlTest, IncreaseRateAndBandwidthPeriod) {
  AimdRateControl control(&kNoTrials, false);
  control.SetMinBitrate(Bps(0));
  control.SetStartBitrate(Bps(0));
  EXPECT_EQ(control.GetNearMaxIncreaseRateBpsPerSecond(), 4000);  // no division by zero
  // At zero rate the expected bandwidth period is 3 s.
  EXPECT_EQ(control.GetExpectedBandwidthPeriod(), TimeDelta::Seconds(3));

  control.SetStartBitrate(Bps(1000000));
  // 1 Mbps: 4167-byte frames in 4 packets of 1042 bytes, one per 600 ms
  // (twice 200 ms RTT + 100 ms).
  EXPECT_DOUBLE_EQ(control.GetNearMaxIncreaseRateBpsPerSecond(), 13893);
  // Backs off from 1 Mbps to 0.95 × 900 kbps.
  UpdateWith(&control, BandwidthUsage::kBwOverusing, Bps(900000), kStart);
  // Down to 855 kbps: 3562-byte frames in 3 packets of 1187 bytes, 15827
  // bps; the 145 kbps lost take that long to win back.
  EXPECT_EQ(control.LatestEstimate(), Bps(855000));
  EXPECT_DOUBLE_EQ(control.GetNearMaxIncreaseRateBpsPerSecond(), 15827);
  // 145,000 / 15,827 ≈ 9.16 s to regain the lost rate, truncated to whole microseconds.
  EXPECT_EQ(control.GetExpectedBandwidthPeriod(),
            TimeDelta::Micros(static_cast<int64_t>(145000.0 / 15827 * 1e6)));
}

}  // namespace
}  // namespace vrtc
