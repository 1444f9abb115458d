/*
 * Tests the receive-side congestion controller, which `Create` builds from a map of global-config
 * answers, wired to a simulated clock, a manual monotonic clock and recording observers for REMB
 * reports and transport-wide feedback. `Receive` turns a send time into a parsed RTP header and an
 * arrival 10 ms later, and moves the simulated clock forward first. The tests cover four areas:
 * whether the receiver estimates itself (`enable_mas`) or only sends feedback, the switch between
 * estimators, the age and RTT rules for the send-side estimate, and transport-wide loss counting.
 */
#include "modules/congestion_controller/include/receive_side_congestion_controller.h"

#include <limits>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/remote_bitrate_estimator/test/recording_observers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using bwe_test::AbsSendTime;
using bwe_test::RecordingFeedbackSender;
using bwe_test::RecordingObserver;

// The simulated clock starts here, and arrivals are offset from it: a packet with send_ms 5
// arrives at 1000015.
constexpr int64_t kControllerStartMs = 1000000;
constexpr uint32_t kControllerSsrc = 0x5555;

class ReceiveSideControllerTest : public ::testing::Test {
 protected:
  // Must run before any other use of `controller_`. The controller gets only raw pointers. The
  // config, clocks and observers are members declared before `controller_`, so they are destroyed
  // after it.
  void Create(const std::map<std::string, std::string>& global_answers) {
    global_config_ = pacing_test::GlobalConfigWith(global_answers);
    ReceiveSideCongestionController::Dependencies dependencies;
    dependencies.clock = &clock_;
    dependencies.remb_observer = &remb_;
    dependencies.feedback_sender = &feedback_;
    dependencies.global_config = global_config_.get();
    dependencies.field_trials = &trials_;
    dependencies.monotonic_clock = &monotonic_;
    controller_ = std::make_unique<ReceiveSideCongestionController>(dependencies);
  }

  // A packet sent `send_ms` after the start, arriving 10 ms later.
  void Receive(int64_t send_ms, size_t size, bool abs_send_time,
               absl::optional<uint16_t> transport_seq = absl::nullopt) {
    // Example: send_ms 100 gives arrival 1000110.
    const int64_t arrival_ms = kControllerStartMs + send_ms + 10;
    // The clock only moves forward. A packet whose arrival lies in the past leaves it where it is.
    if (clock_.NowMs() < arrival_ms) clock_.AdvanceMs(arrival_ms - clock_.NowMs());
    ParsedRtpHeader header;
    header.ssrc = kControllerSsrc;
    // 90 ticks per ms, the 90 kHz RTP video clock: send_ms 5 gives timestamp 450.
    header.timestamp = static_cast<uint32_t>(send_ms * 90);
    header.extension.has_absolute_send_time = abs_send_time;
    header.extension.absolute_send_time = AbsSendTime(send_ms);
    // Without a transport number the flag is cleared and the value is 0, so the controller sees
    // the extension as absent.
    header.extension.has_transport_sequence_number = transport_seq.has_value();
    header.extension.transport_sequence_number = transport_seq.value_or(0);
    controller_->OnReceivedPacket(arrival_ms, size, header);
  }

  const pacing_test::FixedTrials trials_{};
  rtp_test::SimulatedClock clock_{kControllerStartMs};
  rtc::ManualMonotonicClock monotonic_{50000};
  RecordingObserver remb_;
  RecordingFeedbackSender feedback_;
  std::unique_ptr<VexoGlobalConfig> global_config_;
  std::unique_ptr<ReceiveSideCongestionController> controller_;
};

// Without `enable_mas`, neither estimator's Process yields a REMB or feedback for packets that
// only carry absolute send time. One packet with transport number 7 then gives one feedback.
TEST_F(ReceiveSideControllerTest, WithoutMasOnlyTransportFeedbackLeaves) {
  Create({});
  // Probes that would give the receiver's own estimate at once.
  for (int i = 0; i < 10; ++i) Receive(5 * i, 1000, /*abs_send_time=*/true);
  controller_->Process();
  controller_->GetRemoteBitrateEstimator(true)->Process();
  EXPECT_TRUE(remb_.reports.empty());
  EXPECT_TRUE(feedback_.feedbacks.empty());  // no transport-wide numbers either
  // With no receiver estimate, the last estimate stays 0.
  EXPECT_EQ(controller_->last_estimate_bps(), 0u);

  Receive(100, 1000, true, uint16_t{7});
  // Feedback is built only when the proxy estimator (`true`) is processed, not when the packet is
  // received.
  controller_->GetRemoteBitrateEstimator(true)->Process();
  ASSERT_EQ(feedback_.feedbacks.size(), 1u);
  EXPECT_EQ(feedback_.feedbacks[0].GetBaseSequence(), 7);
  EXPECT_EQ(feedback_.feedbacks[0].media_ssrc(), kControllerSsrc);
}

// With `enable_mas`, five 1000-byte packets 5 ms apart give a REMB report during `Receive`, with
// no Process call. The estimate comes from estimator `false`; the proxy (`true`) has none.
TEST_F(ReceiveSideControllerTest, WithMasTheReceiverEstimates) {
  Create({{"enable_mas", "true"}});
  for (int i = 0; i < 5; ++i) Receive(5 * i, 1000, true);
  ASSERT_EQ(remb_.reports.size(), 1u);
  EXPECT_EQ(remb_.reports[0].bitrate_bps, 1601000u);
  EXPECT_EQ(controller_->last_estimate_bps(), 1601000u);
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_TRUE(controller_->GetRemoteBitrateEstimator(false)->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(bitrate, 1601000u);
  EXPECT_FALSE(controller_->GetRemoteBitrateEstimator(true)->LatestEstimate(&ssrcs, &bitrate));
}

TEST_F(ReceiveSideControllerTest, MinimumSurvivesTheSwitchAndOddArrivalsAreIgnored) {
  Create({{"enable_mas", "true"}});
  // The minimum is set before any packet, so it has to carry over when the controller picks the
  // absolute-send-time estimator.
  controller_->GetRemoteBitrateEstimator(false)->SetMinBitrate(2000000);
  // Arrival times no clock gives are dropped before any estimator.
  ParsedRtpHeader header;
  header.ssrc = kControllerSsrc;
  header.extension.has_absolute_send_time = true;
  // -5 and the int64 maximum stand for arrival times outside any clock's range. The single report
  // asserted below shows that neither produced one.
  for (int64_t arrival_ms : {int64_t{-5}, std::numeric_limits<int64_t>::max()})
    controller_->OnReceivedPacket(arrival_ms, 1000, header);
  // The switch to absolute send time keeps the minimum: the 1.6 Mbps probe
  // is lifted to it.
  for (int i = 0; i < 5; ++i) Receive(5 * i, 1000, true);
  ASSERT_EQ(remb_.reports.size(), 1u);
  EXPECT_GE(remb_.reports[0].bitrate_bps, 2000000u);
}

// Each round sends one abs-send-time packet and then 29 without, 150 packets in all, so 30 in a
// row without it never happen inside the loop. The next packet without it is the 30th in a row and
// triggers the switch.
TEST_F(ReceiveSideControllerTest, SwitchesBackOnlyAfterThirtyPacketsWithoutAbsSendTime) {
  Create({{"enable_mas", "true"}});
  test::ScopedLogCapture log(rtc::LS_INFO);
  int64_t send_ms = 0;
  for (int round = 0; round < 5; ++round) {
    Receive(send_ms += 10, 100, true);
    for (int i = 0; i < 29; ++i) Receive(send_ms += 10, 100, false);
  }
  EXPECT_TRUE(log.Contains("WrappingBitrateEstimator: Switching to absolute send time RBE."));
  EXPECT_FALSE(log.Contains("Switching to transmission"));
  Receive(send_ms += 10, 100, false);
  EXPECT_TRUE(log.Contains("WrappingBitrateEstimator: Switching to transmission time offset RBE."));
  EXPECT_TRUE(log.Contains("RemoteBitrateEstimatorSingleStream: Instantiating."));
  // The single-stream estimator runs on the process thread from now on.
  EXPECT_EQ(controller_->TimeUntilNextProcess(), 0);
}

// Thresholds are 500 ms for RTT and 3000 ms for the estimate's age. Age is measured on
// `monotonic_`, not the simulated clock.
TEST_F(ReceiveSideControllerTest, SendSideEstimateRules) {
  Create({{"ssbwe_rtt_threshold", "500"}, {"ssbwe_effective_threshold", "3000"}});
  EXPECT_EQ(controller_->GetSendSideBweEstimate(), 0u);  // no report yet
  // The first report is kept even with a number in the upper half.
  controller_->OnSendSideBweFeedback(1000000, 100, 10, 40000);
  EXPECT_EQ(controller_->GetSendSideBweEstimate(), 1000000u);
  // The fourth argument rises from 40000 to 40001, so the new bitrate replaces the old one.
  controller_->OnSendSideBweFeedback(1200000, 100, 10, 40001);
  EXPECT_EQ(controller_->GetSendSideBweEstimate(), 1200000u);
  // An older number keeps the values but refreshes their age.
  monotonic_.AdvanceMs(2500);
  // 39999 is below the last number seen, so 9 Mbps is not taken. The age still restarts here: 2500
  // ms later the value is still valid, and 3001 ms after this call it is too old.
  controller_->OnSendSideBweFeedback(9000000, 100, 10, 39999);
  monotonic_.AdvanceMs(2500);
  EXPECT_EQ(controller_->GetSendSideBweEstimate(), 1200000u);
  monotonic_.AdvanceMs(501);
  EXPECT_EQ(controller_->GetSendSideBweEstimate(), 0u);  // too old
  controller_->OnSendSideBweFeedback(1300000, 501, 10, 40002);
  EXPECT_EQ(controller_->GetSendSideBweEstimate(), 0u);  // RTT above the threshold
  // An RTT exactly at the threshold is accepted.
  controller_->OnSendSideBweFeedback(1400000, 500, 10, 40003);
  EXPECT_EQ(controller_->GetSendSideBweEstimate(), 1400000u);
}

// After a target rate is set, the proxy runs every 50 ms. Turning periodic feedback off makes its
// interval 86400000 ms, which is 24 hours.
TEST_F(ReceiveSideControllerTest, TargetRateAndFeedbackSwitchReachTheProxy) {
  Create({});
  controller_->OnBitrateChanged(1000000);
  RemoteBitrateEstimator* proxy = controller_->GetRemoteBitrateEstimator(true);
  proxy->Process();
  EXPECT_EQ(proxy->TimeUntilNextProcess(), 50);
  controller_->SetSendPeriodicFeedback(false);
  EXPECT_EQ(proxy->TimeUntilNextProcess(), 86400000);
}

}  // namespace
}  // namespace vrtc

namespace vrtc {
namespace {

// Numbers 1, 2, 4 and 5 span 1..5, so 5 are expected and 4 received: 1 lost is 20 %. Reading with
// reset returns 20, and the next read starts empty and returns 0.
TEST_F(ReceiveSideControllerTest, CountsTransportWideLossUntilReset) {
  Create({});
  EXPECT_EQ(controller_->GetPacketLossPercent(false), 0);
  for (uint16_t seq : {uint16_t{1}, uint16_t{2}, uint16_t{4}, uint16_t{5}}) {
    Receive(10 * seq, 500, false, seq);
  }
  Receive(60, 500, false);  // without a number: not counted
  EXPECT_EQ(controller_->GetPacketLossPercent(true), 20);  // 1 of 5
  EXPECT_EQ(controller_->GetPacketLossPercent(false), 0);
}

}  // namespace
}  // namespace vrtc
