/*
 * Tests ProbeController through its public calls only, checking the returned clusters' rates, ids
 * and the state after each step. Most tests first bring the controller to kProbingComplete with
 * CompleteStartup and then start one probing path: a requested probe, a drop recovery, a raised
 * maximum, an application-limited periodic or allocation probe, or a stream probe. The stream
 * tests pass in a ManualMonotonicClock, because StreamProbeControl reads that clock rather than
 * the `at_time_ms` arguments.
 */
#include "modules/congestion_controller/vrtc_cc/probe_controller.h"

#include <vector>

#include "gtest/gtest.h"
#include "modules/congestion_controller/vrtc_cc/test/recording_event_log.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

using pacing_test::FixedTrials;
using vrtc_cc_test::RecordingEventLog;

// A trial set with no entries, shared by every test.
const FixedTrials kNoProbeTrials{};
// Each time in the tests is an offset from this start time.
constexpr int64_t kProbeStartMs = 100000;

// Builds the two switches directly, so each test picks them without reading the global
// configuration.
ProbeControllerSettings Settings(bool positive_probe, bool stream_pause_probe) {
  ProbeControllerSettings settings;
  settings.positive_probe_enabled = positive_probe;
  settings.stream_pause_probe = stream_pause_probe;
  return settings;
}

// Brings a controller through start-up to ProbingComplete with `estimate`.
void CompleteStartup(ProbeController* probes, int64_t estimate_bps) {
  // A max of -1 means none given; this start sends the 900 kbps and 1.8 Mbps probes and waits for
  // their result.
  probes->SetBitrates(100000, 300000, -1, kProbeStartMs);
  probes->Process(kProbeStartMs + 1001);  // the wait for results times out
  probes->SetEstimatedBitrate(estimate_bps, kProbeStartMs + 1001);
  // ASSERT_EQ in a void helper returns only from the helper; the calling test still runs on.
  ASSERT_EQ(probes->state(), ProbeController::State::kProbingComplete);
}

// Start-up probes are 3x and 6x the start rate: 300 kbps gives 900 kbps and 1.8 Mbps, with ids
// counting up from 1.
TEST(ProbeControllerTest, StartupProbesThreeAndSixTimesTheStartBitrate) {
  RecordingEventLog log;
  ProbeController probes(&kNoProbeTrials, &log, Settings(false, false));
  const std::vector<ProbeClusterConfig> clusters =
      probes.SetBitrates(100000, 300000, -1, kProbeStartMs);
  ASSERT_EQ(clusters.size(), 2u);
  const int64_t rates[] = {900000, 1800000};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(clusters[i].target_data_rate.bps(), rates[i]);
    EXPECT_EQ(clusters[i].id, static_cast<int32_t>(i + 1));
    EXPECT_EQ(clusters[i].target_duration, TimeDelta::Millis(15));
    EXPECT_EQ(clusters[i].target_probe_count, 5);
    EXPECT_EQ(clusters[i].min_probe_delta, TimeDelta::Millis(2));
    EXPECT_EQ(clusters[i].at_time, Timestamp::Millis(kProbeStartMs));
  }
  EXPECT_EQ(probes.state(), ProbeController::State::kWaitingForProbingResult);
  const auto events = log.OfType<RtcEventProbeClusterCreated>();
  ASSERT_EQ(events.size(), 2u);
  // min_bytes is the rate times the 15 ms duration over 8000: 1,800,000 * 15 / 8000 = 3375 bytes.
  EXPECT_EQ(events[1]->min_bytes(), 1800000u * 15 / 8000);
  // A result above 70 % of the last probe asks for twice the result.
  const std::vector<ProbeClusterConfig> further =
      probes.SetEstimatedBitrate(1500000, kProbeStartMs + 100);
  // 1.5 Mbps is above 0.7 * 1.8 Mbps = 1.26 Mbps, so one probe at 2 * 1.5 Mbps follows, and its id
  // goes on to 3.
  ASSERT_EQ(further.size(), 1u);
  EXPECT_EQ(further[0].target_data_rate.bps(), 3000000);
  EXPECT_EQ(further[0].id, 3);
}

// A 1 Mbps start gives 3 Mbps and a 6x probe held at 5 Mbps. The state is already complete, so a
// 4.9 Mbps result asks for nothing further.
TEST(ProbeControllerTest, TheFiveMbpsCapStopsFurtherProbing) {
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, false));
  const std::vector<ProbeClusterConfig> clusters =
      probes.SetBitrates(100000, 1000000, -1, kProbeStartMs);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].target_data_rate.bps(), 3000000);
  EXPECT_EQ(clusters[1].target_data_rate.bps(), 5000000);
  EXPECT_EQ(probes.state(), ProbeController::State::kProbingComplete);
  EXPECT_TRUE(probes.SetEstimatedBitrate(4900000, kProbeStartMs + 100).empty());
}

// With the positive-probe switch, a request is probed at exactly the asked rate if it is above the
// estimate. The state stays complete, not waiting.
TEST(ProbeControllerTest, RequestedProbes) {
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(/*positive_probe=*/true, false));
  CompleteStartup(&probes, 1000000);
  const int64_t now = kProbeStartMs + 2000;
  EXPECT_TRUE(probes.RequestProbe(now, 800000).empty());  // below the estimate
  const std::vector<ProbeClusterConfig> clusters = probes.RequestProbe(now, 1500000);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].target_data_rate.bps(), 1500000);
  EXPECT_EQ(probes.state(), ProbeController::State::kProbingComplete);
}

// Without the switch, a request is dropped until an application-limited period has been recorded,
// here one that ended 500 ms earlier.
TEST(ProbeControllerTest, RequestsNeedAlrOrThePositiveProbeSwitch) {
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, false));
  CompleteStartup(&probes, 1000000);
  EXPECT_TRUE(probes.RequestProbe(kProbeStartMs + 2000, 1500000).empty());
  probes.SetAlrEndedTimeMs(kProbeStartMs + 1500);
  EXPECT_EQ(probes.RequestProbe(kProbeStartMs + 2000, 1500000).size(), 1u);
}

// The drop comes after the application-limited period began at +5000. 1 Mbps is below 0.66 * 2
// Mbps = 1.32 Mbps, so the 2 Mbps level is kept for the default request.
TEST(ProbeControllerTest, ALargeDropIsProbedBackOnce) {
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, false));
  CompleteStartup(&probes, 2000000);
  probes.SetAlrStartTimeMs(kProbeStartMs + 5000);
  const int64_t drop_ms = kProbeStartMs + 6000;
  probes.SetEstimatedBitrate(1000000, drop_ms);  // below 66 % of 2 Mbps
  std::vector<ProbeClusterConfig> clusters = probes.RequestProbe(drop_ms + 100);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].target_data_rate.bps(), 1700000);  // 85 % of 2 Mbps
  // Not again within 5 s of the last drop probe.
  EXPECT_TRUE(probes.RequestProbe(drop_ms + 200).empty());
}

// Raising the maximum mid-call with no start rate (-1) probes once at the new 3 Mbps maximum.
TEST(ProbeControllerTest, ARaisedMaximumIsProbedMidCall) {
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, false));
  CompleteStartup(&probes, 1000000);
  const std::vector<ProbeClusterConfig> clusters =
      probes.SetBitrates(100000, -1, 3000000, kProbeStartMs + 3000);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].target_data_rate.bps(), 3000000);
  EXPECT_EQ(probes.state(), ProbeController::State::kProbingComplete);
}

// Periodic probes come 5000 ms after the application-limited start and are twice the estimate: 1
// Mbps gives 2 Mbps. At 4999 ms there is none.
TEST(ProbeControllerTest, PeriodicProbesInTheApplicationLimitedRegion) {
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, false));
  CompleteStartup(&probes, 1000000);
  probes.EnablePeriodicAlrProbing(true);
  const int64_t alr_start = kProbeStartMs + 2000;
  probes.SetAlrStartTimeMs(alr_start);
  EXPECT_TRUE(probes.Process(alr_start + 4999).empty());
  const std::vector<ProbeClusterConfig> clusters = probes.Process(alr_start + 5000);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].target_data_rate.bps(), 2000000);
}

// With a 500 kbps estimate, a 1 Mbps allocation in the application-limited region probes at 1x and
// 2x the allocation.
TEST(ProbeControllerTest, AllocationProbesInTheApplicationLimitedRegion) {
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, false));
  CompleteStartup(&probes, 500000);
  probes.SetAlrStartTimeMs(kProbeStartMs + 2000);
  const std::vector<ProbeClusterConfig> clusters =
      probes.OnMaxTotalAllocatedBitrate(1000000, kProbeStartMs + 2100);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].target_data_rate.bps(), 1000000);
  EXPECT_EQ(clusters[1].target_data_rate.bps(), 2000000);
}

// The controller reads this clock for the stream timeout, while the explicit times only feed the
// estimate.
TEST(ProbeControllerTest, StreamProbes) {
  rtc::ManualMonotonicClock clock(kProbeStartMs);
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, /*stream_pause_probe=*/true),
                         &clock);
  CompleteStartup(&probes, 1000000);
  clock.SetMs(kProbeStartMs + 2000);
  std::vector<ProbeClusterConfig> clusters = probes.OnStreamProbe({7, 200000, 0});
  ASSERT_EQ(clusters.size(), 1u);
  // The first stream probe uses kStartProbeBps and cluster id 0, outside the counted ids.
  EXPECT_EQ(clusters[0].target_data_rate.bps(), 50000);
  EXPECT_EQ(clusters[0].id, 0);
  clusters = probes.SetEstimatedBitrate(1000000, kProbeStartMs + 2100);
  ASSERT_EQ(clusters.size(), 1u);
  // Once an estimate arrives, the stream probe is 80 % of it: 1 Mbps gives 800 kbps.
  EXPECT_EQ(clusters[0].target_data_rate.bps(), 800000);
  EXPECT_EQ(clusters[0].id, 0);
  // 3001 ms after the request passes kTimeoutMs (3000), so the same estimate then yields no stream
  // probe.
  clock.SetMs(kProbeStartMs + 2000 + 3001);
  EXPECT_TRUE(probes.SetEstimatedBitrate(1000000, kProbeStartMs + 5001).empty());
}

// Stream requests give nothing while start-up probes still wait for a result.
TEST(ProbeControllerTest, StreamProbesWaitForTheProbingResult) {
  rtc::ManualMonotonicClock clock(kProbeStartMs);
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, true), &clock);
  probes.SetBitrates(100000, 300000, -1, kProbeStartMs);
  ASSERT_EQ(probes.state(), ProbeController::State::kWaitingForProbingResult);
  EXPECT_TRUE(probes.OnStreamProbe({7, 200000, 0}).empty());
}

// With stream_pause_probe off, no StreamProbeControl is built and requests return nothing.
TEST(ProbeControllerTest, WithoutTheSwitchStreamProbeRequestsAreIgnored) {
  ProbeController probes(&kNoProbeTrials, nullptr, Settings(false, false));
  CompleteStartup(&probes, 1000000);
  EXPECT_FALSE(probes.has_stream_probe_control());
  EXPECT_TRUE(probes.OnStreamProbe({7, 200000, 0}).empty());
}

}  // namespace
}  // namespace vrtc
