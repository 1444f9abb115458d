#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/percentile_filter.h"
#include "modules/rtp_rtcp/source/playout_delay_oracle.h"
#include "modules/rtp_rtcp/source/remote_ntp_time_estimator.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

bool SameDelay(const absl::optional<PlayoutDelay>& d, int min_ms, int max_ms) {
  return d && d->min_ms == min_ms && d->max_ms == max_ms;
}

TEST(PlayoutDelayOracleTest, SendsAChangeUntilAcknowledged) {
  PlayoutDelayOracle oracle;
  EXPECT_FALSE(oracle.PlayoutDelayToSend({-1, -1}));
  absl::optional<PlayoutDelay> d = oracle.PlayoutDelayToSend({200, 300});
  EXPECT_TRUE(SameDelay(d, 200, 300));
  oracle.OnSentPacket(65535, d);
  // Unacknowledged: every packet repeats it.
  EXPECT_TRUE(SameDelay(oracle.PlayoutDelayToSend({-1, -1}), 200, 300));
  EXPECT_TRUE(SameDelay(oracle.PlayoutDelayToSend({200, 300}), 200, 300));
  oracle.OnSentPacket(0, oracle.PlayoutDelayToSend({-1, -1}));  // wraps to 65536
  oracle.OnReceivedAck(65535);  // not past the first packet that carried it
  EXPECT_TRUE(SameDelay(oracle.PlayoutDelayToSend({-1, -1}), 200, 300));
  oracle.OnReceivedAck(65536);
  EXPECT_FALSE(oracle.PlayoutDelayToSend({-1, -1}));
  EXPECT_FALSE(oracle.PlayoutDelayToSend({200, 300}));

  // Partial requests are filled from the latest delay.
  EXPECT_TRUE(SameDelay(oracle.PlayoutDelayToSend({-1, 100}), 100, 100));
  EXPECT_TRUE(SameDelay(oracle.PlayoutDelayToSend({400, -1}), 400, 400));
  // Refused: min above max, or beyond what the extension can carry.
  EXPECT_FALSE(oracle.PlayoutDelayToSend({50, 40}));
  EXPECT_FALSE(oracle.PlayoutDelayToSend({0, 40951}));
  EXPECT_TRUE(SameDelay(oracle.PlayoutDelayToSend({0, 40950}), 0, 40950));
}

TEST(PercentileFilterTest, TracksPercentileThroughInsertsAndErases) {
  PercentileFilter<int> p50(0.5f);
  EXPECT_EQ(p50.GetPercentileValue(), 0);
  for (int v : {5, 1, 9, 3, 7}) p50.Insert(v);
  EXPECT_EQ(p50.GetPercentileValue(), 5);
  EXPECT_FALSE(p50.Erase(4));
  EXPECT_TRUE(p50.Erase(5));               // the current element
  EXPECT_EQ(p50.GetPercentileValue(), 3);  // {1,3,7,9}: index 1
  EXPECT_TRUE(p50.Erase(1));
  EXPECT_EQ(p50.GetPercentileValue(), 7);  // {3,7,9}
  p50.Insert(7);
  p50.Insert(7);
  EXPECT_TRUE(p50.Erase(7));
  EXPECT_EQ(p50.GetPercentileValue(), 7);  // {3,7,7,9}: index 1

  PercentileFilter<int> p90(0.9f);
  for (int v = 100; v >= 1; --v) p90.Insert(v);
  EXPECT_EQ(p90.GetPercentileValue(), 90);  // index floor(0.9 * 99) = 89
}

TEST(MovingMedianFilterTest, ForgetsSamplesOutsideTheWindow) {
  MovingMedianFilter<int64_t> median(100);
  EXPECT_EQ(median.GetFilteredValue(), 0);
  median.Insert(1000000);  // pushed out by the 101st sample
  for (int i = 0; i < 100; ++i) median.Insert(i % 2 == 0 ? 10 : 20);
  EXPECT_EQ(median.GetNumberOfSamplesStored(), 100u);
  EXPECT_EQ(median.GetFilteredValue(), 10);  // 50 x 10 and 50 x 20, lower middle
  median.Insert(20);
  EXPECT_EQ(median.GetFilteredValue(), 20);
}

TEST(MovingMedianFilterDeathTest, WindowMustHoldASample) {
  EXPECT_DEATH(MovingMedianFilter<int> filter(0), "window_size > 0");
}

TEST(RemoteNtpTimeEstimatorTest, MapsRtpTimestampsToTheLocalClock) {
  rtp_test::SimulatedClock clock(500000);
  RemoteNtpTimeEstimator estimator(&clock);
  EXPECT_EQ(estimator.Estimate(1234), -1);

  // The sender's wall clock is 1 000 000 000 ms (+0.25 s fraction) when its
  // RTP clock (90 kHz) reads 900000; reports arrive after 20 ms (RTT 40).
  const uint32_t kSecs = 1000000;
  const uint32_t kQuarter = 1u << 30;
  test::ScopedLogCapture log(rtc::LS_INFO);
  for (int report = 0; report < 3; ++report) {
    clock.AdvanceMs(report == 0 ? 0 : 1000);
    ASSERT_TRUE(
        estimator.UpdateRtcpTimestamp(40, kSecs + report, kQuarter, 900000 + report * 90000));
  }
  // Receiver time of the first report's send instant: 500000 - 20.
  const int64_t estimate = estimator.Estimate(900000 + 45000);
  EXPECT_NEAR(estimate, 500000 - 20 + 500, 1);
  EXPECT_TRUE(log.Contains("converted to NTP clock: " + std::to_string(estimate)));
}

}  // namespace
}  // namespace vrtc
