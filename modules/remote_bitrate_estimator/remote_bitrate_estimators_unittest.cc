// The two receive-side estimators: when they report, probing, stream
// time-outs and the strongest-state rule.
#include <vector>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"
#include "modules/remote_bitrate_estimator/test/recording_observers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using bwe_test::AbsSendTime;
using bwe_test::RecordingObserver;

constexpr uint32_t kSsrc = 0x1234;

ParsedRtpHeader AbsHeader(int64_t send_ms, uint32_t ssrc = kSsrc) {
  ParsedRtpHeader header;
  header.ssrc = ssrc;
  header.extension.has_absolute_send_time = true;
  header.extension.absolute_send_time = AbsSendTime(send_ms);
  return header;
}

class AbsSendTimeEstimatorTest : public ::testing::Test {
 protected:
  AbsSendTimeEstimatorTest() : estimator_(&observer_, &second_, &clock_, &trials_) {}

  // A packet sent at `send_ms` and received `delay_ms` later; the clock is
  // moved to the arrival.
  void Receive(int64_t send_ms, int64_t delay_ms, size_t size, uint32_t ssrc = kSsrc) {
    const int64_t arrival_ms = kEpochMs + send_ms + delay_ms;
    if (clock_.NowMs() < arrival_ms) clock_.AdvanceMs(arrival_ms - clock_.NowMs());
    estimator_.IncomingPacket(arrival_ms, size, AbsHeader(send_ms, ssrc));
  }

  static constexpr int64_t kEpochMs = 1000000;
  const pacing_test::FixedTrials trials_{};
  rtp_test::SimulatedClock clock_{kEpochMs};
  RecordingObserver observer_;
  RecordingObserver second_;
  RemoteBitrateEstimatorAbsSendTime estimator_;
};

TEST_F(AbsSendTimeEstimatorTest, NoReportUntilTheRateControlIsValid) {
  // 200-byte packets every 10 ms (160 kbps, no probes) on a flat path.
  int64_t send_ms = 0;
  for (; send_ms < 5000; send_ms += 10) Receive(send_ms, 20, 200);
  EXPECT_TRUE(observer_.reports.empty());
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_FALSE(estimator_.LatestEstimate(&ssrcs, &bitrate));
  // More than 5 s of rate samples initialise it.
  for (; send_ms < 5200; send_ms += 10) Receive(send_ms, 20, 200);
  ASSERT_FALSE(observer_.reports.empty());
  EXPECT_NEAR(observer_.reports[0].bitrate_bps, 160000, 5000);
  EXPECT_EQ(observer_.reports[0].ssrcs, std::vector<uint32_t>{kSsrc});
  // The secondary observer hears the same.
  ASSERT_EQ(second_.reports.size(), observer_.reports.size());
  EXPECT_EQ(second_.reports[0].bitrate_bps, observer_.reports[0].bitrate_bps);
}

TEST_F(AbsSendTimeEstimatorTest, FiveProbesMakeTheFirstCluster) {
  // Four probes give three deltas: no cluster.
  for (int i = 0; i < 4; ++i) Receive(5 * i, 10, 1000);
  EXPECT_TRUE(observer_.reports.empty());
  // The fifth makes a cluster of four 5 ms deltas: 1000 bytes per 5 ms sets
  // the estimate, and the report's update adds the first 1 kbps increase.
  Receive(20, 10, 1000);
  ASSERT_EQ(observer_.reports.size(), 1u);
  EXPECT_EQ(observer_.reports[0].bitrate_bps, 1601000u);
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  ASSERT_TRUE(estimator_.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(bitrate, 1601000u);
}

TEST_F(AbsSendTimeEstimatorTest, OnlyTheFirstFifteenProbesAreLoggedAndClustersStillForm) {
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  // Alternating 1 ms and 12 ms spacing never clusters.
  int64_t send_ms = 0;
  for (int i = 0; i < 20; ++i) {
    send_ms += i % 2 ? 12 : 1;
    Receive(send_ms, 10, 1000);
  }
  EXPECT_TRUE(observer_.reports.empty());
  int probe_lines = 0;
  for (const std::string& line : log.texts(rtc::LS_SENSITIVE))
    probe_lines += line.find("Probe packet received: send time=") != std::string::npos;
  EXPECT_EQ(probe_lines, 15);
  // A regular run still clusters in the bounded window.
  for (int i = 0; i < 6; ++i) {
    send_ms += 10;
    Receive(send_ms, 10, 1000);
  }
  ASSERT_FALSE(observer_.reports.empty());
  EXPECT_EQ(observer_.reports[0].bitrate_bps, 801000u);
}

TEST_F(AbsSendTimeEstimatorTest, RestartAfterTwoSilentSecondsKeepsTheEstimate) {
  for (int i = 0; i < 5; ++i) Receive(5 * i, 10, 1000);
  ASSERT_EQ(observer_.reports.size(), 1u);
  // All streams silent for more than 2 s: grouping and filter restart; a
  // sender with a new send-time base does not look like a queue.
  Receive(100000, 10, 100, kSsrc + 1);
  Receive(100010, 10, 100, kSsrc + 1);
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  ASSERT_TRUE(estimator_.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(ssrcs, std::vector<uint32_t>{kSsrc + 1});  // the old one timed out
  EXPECT_GE(bitrate, 1600000u);
  EXPECT_LT(bitrate, 1800000u);
}

TEST_F(AbsSendTimeEstimatorTest, ValidEstimateWithoutStreamsIsZero) {
  for (int i = 0; i < 5; ++i) Receive(5 * i, 10, 1000);
  estimator_.RemoveStream(kSsrc);
  std::vector<uint32_t> ssrcs{1, 2};
  uint32_t bitrate = 7;
  EXPECT_TRUE(estimator_.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_TRUE(ssrcs.empty());
  EXPECT_EQ(bitrate, 0u);
  EXPECT_EQ(estimator_.TimeUntilNextProcess(), 1000);
}

TEST_F(AbsSendTimeEstimatorTest, PacketsWithoutTheExtensionAreIgnored) {
  ParsedRtpHeader header;
  header.ssrc = kSsrc;
  for (int i = 0; i < 600; ++i) {
    clock_.AdvanceMs(10);
    estimator_.IncomingPacket(clock_.NowMs(), 1000, header);
  }
  EXPECT_TRUE(observer_.reports.empty());
}

class SingleStreamEstimatorTest : public ::testing::Test {
 protected:
  SingleStreamEstimatorTest() : estimator_(&observer_, &second_, &clock_, &trials_) {}

  // One 1000-byte packet per 33 ms frame of `ssrc`, arriving `delay_ms` after
  // it was sent; the clock is moved to the arrival.
  void Frame(uint32_t ssrc, int64_t send_ms, int64_t delay_ms) {
    const int64_t arrival_ms = kEpochMs + send_ms + delay_ms;
    if (clock_.NowMs() < arrival_ms) clock_.AdvanceMs(arrival_ms - clock_.NowMs());
    ParsedRtpHeader header;
    header.ssrc = ssrc;
    header.timestamp = static_cast<uint32_t>(send_ms * 90);
    estimator_.IncomingPacket(arrival_ms, 1000, header);
  }

  static constexpr int64_t kEpochMs = 1000000;
  const pacing_test::FixedTrials trials_{};
  rtp_test::SimulatedClock clock_{kEpochMs};
  RecordingObserver observer_;
  RecordingObserver second_;
  RemoteBitrateEstimatorSingleStream estimator_;
};

TEST_F(SingleStreamEstimatorTest, ProcessScheduleStartsAtOnce) {
  EXPECT_EQ(estimator_.TimeUntilNextProcess(), 0);
  estimator_.Process();
  EXPECT_EQ(estimator_.TimeUntilNextProcess(), 500);
  clock_.AdvanceMs(200);
  EXPECT_EQ(estimator_.TimeUntilNextProcess(), 300);
}

TEST_F(SingleStreamEstimatorTest, TheMostCongestedStreamDecides) {
  constexpr uint32_t kFlat = 1;
  constexpr uint32_t kQueued = 2;
  // A flat stream and one whose queue grows by 4 ms per frame.
  int64_t send_ms = 0;
  for (int i = 0; i < 60 && observer_.reports.empty(); ++i, send_ms += 33) {
    Frame(kFlat, send_ms, 20);
    Frame(kQueued, send_ms + 1, 20 + 4 * i);
  }
  ASSERT_EQ(observer_.reports.size(), 1u);  // the over-use reported at once
  const uint32_t first = observer_.reports[0].bitrate_bps;
  EXPECT_EQ(observer_.reports[0].ssrcs, (std::vector<uint32_t>{kFlat, kQueued}));
  EXPECT_LT(first, 500000u);  // 0.95 x about 480 kbps
  // Only the flat stream continues; the other's detector still says
  // over-use, so Process backs off again instead of increasing.
  for (int i = 0; i < 10; ++i, send_ms += 33) Frame(kFlat, send_ms, 20);
  estimator_.Process();
  ASSERT_EQ(observer_.reports.size(), 2u);
  EXPECT_LT(observer_.reports[1].bitrate_bps, first);
  EXPECT_EQ(second_.reports.size(), 2u);
  // Two seconds later the silent stream is gone and the flat one decides:
  // no more back-offs (its 242 kbps alone cap any increase).
  for (int i = 0; i < 70; ++i, send_ms += 33) Frame(kFlat, send_ms, 20);
  estimator_.Process();
  for (int i = 0; i < 15; ++i, send_ms += 33) Frame(kFlat, send_ms, 20);
  estimator_.Process();
  ASSERT_EQ(observer_.reports.size(), 4u);
  EXPECT_EQ(observer_.reports[3].ssrcs, std::vector<uint32_t>{kFlat});
  EXPECT_GE(observer_.reports[3].bitrate_bps, observer_.reports[1].bitrate_bps);
}

TEST_F(SingleStreamEstimatorTest, NoReportBeforeValidAndZeroWithoutStreams) {
  for (int64_t send_ms = 0; send_ms < 3000; send_ms += 33) Frame(kSsrc, send_ms, 20);
  estimator_.Process();
  EXPECT_TRUE(observer_.reports.empty());
  estimator_.RemoveStream(kSsrc);
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_FALSE(estimator_.LatestEstimate(&ssrcs, &bitrate));
}

}  // namespace
}  // namespace vrtc
