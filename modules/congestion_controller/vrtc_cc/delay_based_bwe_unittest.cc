#include "modules/congestion_controller/vrtc_cc/delay_based_bwe.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/congestion_controller/vrtc_cc/acknowledged_bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/probe_bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/test/feedback_builder.h"
#include "modules/congestion_controller/vrtc_cc/test/recording_event_log.h"
#include "modules/congestion_controller/vrtc_cc/trendline_estimator.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using pacing_test::FixedTrials;
using vrtc_cc_test::FeedbackBuilder;
using vrtc_cc_test::RecordingEventLog;

const FixedTrials kNoDelayBweTrials{};

DataRate RateFromBps(int64_t bps) { return DataRate::BitsPerSec(bps); }

// Says over-use whatever the detector thinks.
class OverusePredictor : public NetworkStatePredictor {
 public:
  BandwidthUsage Update(int64_t, int64_t, BandwidthUsage) override {
    return BandwidthUsage::kBwOverusing;
  }
};

// Ten packets of one report: a frame every 20 ms over a steady path.
TransportPacketsFeedback SteadyReport(FeedbackBuilder* builder, int64_t start_ms) {
  for (int i = 0; i < 10; ++i)
    builder->Received(start_ms + 20 * i, start_ms + 20 * i + 40, 1200);
  return builder->Build(start_ms + 20 * 10 + 40);
}

TEST(DelayBasedBweTest, FeedbackWithEveryPacketLostChangesNothing) {
  RecordingEventLog log;
  DelayBasedBwe bwe(&kNoDelayBweTrials, &log, nullptr);
  FeedbackBuilder builder;
  builder.Lost(0, 1200).Lost(5, 1200);
  test::ScopedLogCapture capture(rtc::LS_WARNING);
  const DelayBasedBwe::Result result = bwe.IncomingPacketFeedbackVector(
      builder.Build(100), RateFromBps(300000), absl::nullopt, absl::nullopt, false);
  EXPECT_FALSE(result.updated);
  EXPECT_TRUE(capture.Contains("Very late feedback received.", rtc::LS_WARNING));
  EXPECT_EQ(log.size(), 0u);
}

TEST(DelayBasedBweTest, ProbeResultOutsideOveruseWinsAndIsFlagged) {
  RecordingEventLog log;
  DelayBasedBwe bwe(&kNoDelayBweTrials, &log, nullptr);
  FeedbackBuilder builder;
  const DelayBasedBwe::Result result = bwe.IncomingPacketFeedbackVector(
      SteadyReport(&builder, 0), RateFromBps(300000), RateFromBps(900000), absl::nullopt, false);
  EXPECT_TRUE(result.updated);
  EXPECT_TRUE(result.probe);
  EXPECT_EQ(result.target_bitrate, RateFromBps(900000));
  EXPECT_EQ(bwe.last_estimate(), RateFromBps(900000));
  const auto events = log.OfType<RtcEventBweUpdateDelayBased>();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->bitrate_bps(), 900000);
  EXPECT_EQ(events[0]->detector_state(), BandwidthUsage::kBwNormal);
}

TEST(DelayBasedBweTest, OveruseWithoutThroughputOrValidEstimateLeavesTheEstimate) {
  OverusePredictor predictor;
  DelayBasedBwe bwe(&kNoDelayBweTrials, nullptr, &predictor);
  FeedbackBuilder builder;
  const DataRate before = bwe.last_estimate();
  const DelayBasedBwe::Result result = bwe.IncomingPacketFeedbackVector(
      SteadyReport(&builder, 0), absl::nullopt, absl::nullopt, absl::nullopt, false);
  EXPECT_FALSE(result.updated);
  EXPECT_EQ(bwe.last_estimate(), before);
}

TEST(DelayBasedBweTest, OveruseWithOnlyAValidEstimateHalvesIt) {
  OverusePredictor predictor;
  DelayBasedBwe bwe(&kNoDelayBweTrials, nullptr, &predictor);
  bwe.SetStartBitrate(RateFromBps(1000000));
  FeedbackBuilder builder;
  const DelayBasedBwe::Result result = bwe.IncomingPacketFeedbackVector(
      SteadyReport(&builder, 0), absl::nullopt, RateFromBps(2000000), absl::nullopt, false);
  EXPECT_TRUE(result.updated);
  EXPECT_FALSE(result.probe);  // over-use beats the probe result
  EXPECT_EQ(result.target_bitrate, RateFromBps(500000));
}

TEST(TrendlineEstimatorTest, WindowSizeTrial) {
  struct Case {
    const char* trial;
    size_t window;
    const char* warning;  // "" for none
  } cases[] = {
      {"", 20, ""},
      {"Enabled-30", 30, ""},
      {"Enabled-1", 20, "Window size must be greater than 1."},
      {"Enabled-x", 20, "Failed to parse parameters for BweWindowSizeInPackets"},
      {"Disabled", 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trial);
    test::ScopedLogCapture capture(rtc::LS_WARNING);
    FixedTrials trials{{"VRTC-BweWindowSizeInPackets", c.trial}};
    TrendlineEstimator estimator(&trials, nullptr);
    EXPECT_EQ(estimator.window_size(), c.window);
    if (*c.warning)
      EXPECT_TRUE(capture.Contains(c.warning, rtc::LS_WARNING));
    else
      EXPECT_TRUE(capture.texts(rtc::LS_WARNING).empty());
  }
}

// With a window of two groups the trend is the last step of the smoothed
// delay, so a test can make it rise and fall at will.
TEST(TrendlineEstimatorTest, OveruseNeedsANonDecreasingTrend) {
  FixedTrials trials{{"VRTC-BweWindowSizeInPackets", "Enabled-2"}};
  TrendlineEstimator estimator(&trials, nullptr);
  int64_t arrival_ms = 1000;
  auto step = [&](double extra_delay_ms) {
    arrival_ms += 20;
    estimator.Update(20 + extra_delay_ms, 20, arrival_ms - 40, arrival_ms, 1200, true);
  };
  // Growing queue until the trend crosses the threshold.
  int guard = 0;
  while (estimator.modified_trend() != estimator.modified_trend() ||
         estimator.modified_trend() <= estimator.threshold()) {
    step(15);
    ASSERT_LT(++guard, 50);
  }
  ASSERT_EQ(estimator.State(), BandwidthUsage::kBwNormal);
  // A flat delay makes the trend fall while it stays above the threshold:
  // the counters keep growing, the hypothesis does not change.
  int falling_steps = 0;
  // Eight steps give enough time and count to call over-use (the spread of
  // receive deltas is 15 ms, so more than 65 ms and 8 groups).
  while (falling_steps < 8) {
    const double trend_before = estimator.prev_trend();
    const int counter_before = estimator.overuse_counter();
    step(0);
    if (estimator.modified_trend() <= estimator.threshold())
      break;
    ASSERT_LT(estimator.prev_trend(), trend_before);
    EXPECT_EQ(estimator.State(), BandwidthUsage::kBwNormal);
    EXPECT_EQ(estimator.overuse_counter(), counter_before + 1);
    ++falling_steps;
  }
  ASSERT_EQ(falling_steps, 8) << "the trend left the over-use zone too early";
  // The same evidence with a rising trend is over-use.
  step(30);
  EXPECT_EQ(estimator.State(), BandwidthUsage::kBwOverusing);
  EXPECT_EQ(estimator.overuse_counter(), 0);
}

TEST(BitrateEstimatorTest, APauseLongerThanTheWindowKeepsOnlyTheRemainder) {
  BitrateEstimator estimator(&kNoDelayBweTrials);
  const Timestamp start = Timestamp::Seconds(10);
  estimator.Update(start, DataSize::Bytes(1000), false);
  estimator.Update(start + TimeDelta::Millis(100), DataSize::Bytes(1000), false);
  // 1200 ms of silence, more than the 500 ms initial window: the window
  // restarts with 1300 % 500 = 300 ms and none of the earlier bytes.
  estimator.Update(start + TimeDelta::Millis(1300), DataSize::Bytes(1000), false);
  EXPECT_FALSE(estimator.bitrate());
  ASSERT_TRUE(estimator.PeekRate());
  EXPECT_EQ(estimator.PeekRate()->bps(), 1000 * 8000000LL / (300 * 1000));
  // 200 ms later the window is full: 1000 bytes over 500 ms.
  estimator.Update(start + TimeDelta::Millis(1500), DataSize::Bytes(1000), false);
  ASSERT_TRUE(estimator.bitrate());
  EXPECT_EQ(estimator.bitrate()->bps(), 16000);
}

TEST(AcknowledgedBitrateEstimatorTest, CountsPriorUnackedBytesWithEachPacket) {
  AcknowledgedBitrateEstimator acked(&kNoDelayBweTrials);
  FeedbackBuilder builder;
  std::vector<PacketResult> packets;
  for (int i = 0; i <= 10; ++i) {
    PacketResult packet;
    packet.sent_packet.send_time = builder.At(50 * i);
    packet.sent_packet.size = DataSize::Bytes(500);
    packet.sent_packet.prior_unacknowledged_data = DataSize::Bytes(500);
    packet.receive_time = builder.At(50 * i + 30);
    packets.push_back(packet);
  }
  acked.IncomingPacketFeedbackVector(packets);
  // Ten packets of 1000 counted bytes fill the first 500 ms window.
  ASSERT_TRUE(acked.bitrate());
  EXPECT_EQ(acked.bitrate()->bps(), 160000);
}

struct ProbeCase {
  const char* name;
  int send_step_us;
  int receive_step_us;
  absl::optional<int64_t> expected_bps;
  absl::optional<ProbeFailureReason> failure;
};

TEST(ProbeBitrateEstimatorTest, ClusterResults) {
  // Five 1000-byte probes of cluster 1; by hand: 4000 bytes over the send
  // span (the last packet sent excluded) and over the receive span (the
  // first received excluded).
  const ProbeCase cases[] = {
      // 32000 bits / 8 ms = 4 Mbps sent, / 12 ms = 2.67 Mbps received: below
      // 90 % of the send rate, so 95 % of the received rate.
      {"saturated link", 2000, 3000, 2533333, absl::nullopt},
      // 4 Mbps both ways.
      {"unsaturated link", 2000, 2000, 4000000, absl::nullopt},
      // 32000 bits / 8 ms sent, / 10 ms received = 3.2 Mbps: under 3.6 Mbps,
      // so 95 % of it.
      {"slower", 2000, 2500, 3040000, absl::nullopt},
      // / 8.4 ms received = 3.81 Mbps: above 90 %, the smaller rate counts.
      {"slightly slower", 2000, 2100, 3809523, absl::nullopt},
      {"same receive instant", 2000, 0, absl::nullopt,
       ProbeFailureReason::kInvalidSendReceiveInterval},
      {"receive ratio above 2", 5000, 2000, absl::nullopt,
       ProbeFailureReason::kInvalidSendReceiveRatio},
      {"send span above 1 s", 300000, 2000, absl::nullopt,
       ProbeFailureReason::kInvalidSendReceiveInterval},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEventLog log;
    ProbeBitrateEstimator estimator(&log);
    const Timestamp start = Timestamp::Seconds(20);
    for (int i = 0; i < 5; ++i) {
      PacketResult packet;
      packet.sent_packet.send_time = start + TimeDelta::Micros(c.send_step_us * i);
      packet.sent_packet.size = DataSize::Bytes(1000);
      packet.sent_packet.pacing_info.probe_cluster_id = 1;
      packet.sent_packet.pacing_info.probe_cluster_min_probes = 5;
      packet.sent_packet.pacing_info.probe_cluster_min_bytes = 5000;
      packet.receive_time = start + TimeDelta::Millis(50) + TimeDelta::Micros(c.receive_step_us * i);
      estimator.HandleProbeAndEstimateBitrate(packet);
    }
    const absl::optional<DataRate> result = estimator.FetchAndResetLastEstimatedBitrate();
    if (c.expected_bps) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->bps(), *c.expected_bps);
      EXPECT_FALSE(estimator.FetchAndResetLastEstimatedBitrate());
      EXPECT_EQ(estimator.last_estimate(), result);
      ASSERT_FALSE(log.OfType<RtcEventProbeResultSuccess>().empty());
      EXPECT_EQ(log.OfType<RtcEventProbeResultSuccess>().back()->bitrate_bps(), *c.expected_bps);
    } else {
      EXPECT_FALSE(result);
      const auto failures = log.OfType<RtcEventProbeResultFailure>();
      ASSERT_FALSE(failures.empty());
      EXPECT_EQ(failures.back()->failure_reason(), *c.failure);
      EXPECT_EQ(failures.back()->id(), 1);
    }
  }
}

TEST(ProbeBitrateEstimatorTest, NoEventsWithoutAnEventLog) {
  ProbeBitrateEstimator estimator(nullptr);
  PacketResult packet;
  packet.sent_packet.size = DataSize::Bytes(1000);
  packet.sent_packet.pacing_info.probe_cluster_id = 2;
  packet.sent_packet.pacing_info.probe_cluster_min_probes = 1;
  packet.sent_packet.pacing_info.probe_cluster_min_bytes = 100;
  packet.sent_packet.send_time = Timestamp::Seconds(1);
  packet.receive_time = Timestamp::Seconds(2);
  EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(packet));
}

}  // namespace
}  // namespace vrtc
