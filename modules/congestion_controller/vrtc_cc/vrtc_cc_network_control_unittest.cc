/*
 * Unit tests drive VrtcCcNetworkController through its event handlers with synthetic timestamps
 * and feedback, then check the updates it returns. The fixture builds each controller with a 30
 * kbps minimum, a 300 kbps start and an optional maximum. It then runs one process interval at
 * time zero, so first_update_ holds the initial answer. FeedSteadyLink plays a constant-rate link,
 * delivering a feedback report every 50 ms of send time, each followed by a process interval. The
 * global switches are set through a scoped object before Create, because the controller reads them
 * when constructed. Log captures observe internal decisions by their message text.
 */
#include "modules/congestion_controller/vrtc_cc/vrtc_cc_network_control.h"

#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "test/map_key_value_config.h"
#include "modules/congestion_controller/vrtc_cc/test/feedback_builder.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using vrtc_cc_test::FeedbackBuilder;

using MapKeyValueConfig = ::test::MapKeyValueConfig;

// The two switches the controller reads at construction.
class ScopedControllerSwitches {
 public:
  // The members are initialised before the body runs, so the old values are saved before being
  // overwritten. The destructor puts them back, so one test's switches never leak into the next.
  ScopedControllerSwitches(bool loss_based_bwe, int32_t positive_probe)
      : config_(VexoGlobalConfig::GetInstance()),
        loss_based_bwe_(config_->LossBasedBweEnable.load()),
        positive_probe_(config_->PositiveProbe) {
    config_->LossBasedBweEnable = loss_based_bwe;
    config_->PositiveProbe = positive_probe;
  }
  ~ScopedControllerSwitches() {
    config_->LossBasedBweEnable = loss_based_bwe_;
    config_->PositiveProbe = positive_probe_;
  }

 private:
  VexoGlobalConfig* const config_;
  const bool loss_based_bwe_;
  const int32_t positive_probe_;
};

constexpr int64_t kStartKbps = 300;

class VrtcCcNetworkControllerTest : public ::testing::Test {
 protected:
  // A max of nullopt leaves the upper bound unset. The positive-probe test relies on that to
  // disable positive probing. No estimator or predictor is supplied.
  std::unique_ptr<VrtcCcNetworkController> Create(bool feedback_only = false,
                                                  absl::optional<DataRate> max = absl::nullopt) {
    NetworkControllerConfig config;
    config.constraints.at_time = builder_.At(0);
    config.constraints.min_data_rate = DataRate::KilobitsPerSec(30);
    config.constraints.starting_rate = DataRate::KilobitsPerSec(kStartKbps);
    config.constraints.max_data_rate = max;
    config.key_value_config = &key_value_config_;
    auto controller =
        std::make_unique<VrtcCcNetworkController>(config, feedback_only, nullptr, nullptr, &clock_);
    ProcessInterval interval;
    interval.at_time = builder_.At(0);
    first_update_ = controller->OnProcessInterval(interval);
    return controller;
  }

  // Media at `kbps` in 1200-byte packets over [from_ms, to_ms), each received
  // `delay_ms` later, reported every 50 ms with that report's feedback time.
  DataRate FeedSteadyLink(VrtcCcNetworkController* controller, int64_t from_ms, int64_t to_ms,
                          int64_t kbps, int64_t delay_ms, int cluster_id = -1,
                          NetworkControlUpdate* last_update = nullptr) {
    // Milliseconds per 1200-byte packet. At 300 kbps this is 32 ms, at 10 kbps 960 ms, and at 3000
    // kbps 3.2 ms. It is kept as a double so the fractional gaps do not drift.
    const double interval_ms = 1200.0 * 8 / kbps;
    double t = from_ms;
    int64_t next_report_ms = from_ms + 50;
    DataRate target = DataRate::Zero();
    while (t < to_ms) {
      builder_.Received(static_cast<int64_t>(t), static_cast<int64_t>(t) + delay_ms, 1200,
                        cluster_id, 5, 6000);
      t += interval_ms;
      // The report boundary advances by only 50 ms per packet. At 10 kbps over [0, 200), one
      // packet goes out at 0, then t jumps to 960: a single report fires with feedback time 55 and
      // the loop ends.
      if (t >= next_report_ms) {
        NetworkControlUpdate update =
            controller->OnTransportPacketsFeedback(builder_.Build(next_report_ms + delay_ms));
        if (update.target_rate) target = update.target_rate->target_rate;
        if (last_update) *last_update = update;
        ProcessInterval interval;
        interval.at_time = builder_.At(next_report_ms + delay_ms);
        // Process-interval updates are discarded here; only feedback updates count toward the
        // returned target.
        controller->OnProcessInterval(interval);
        next_report_ms += 50;
      }
    }
    // Stays zero if no report in the run changed the target.
    return target;
  }

  MapKeyValueConfig key_value_config_;
  // Handed to every controller, but nothing here advances it. The times the controller sees come
  // from builder_.
  rtc::ManualMonotonicClock clock_{100000};
  FeedbackBuilder builder_;
  NetworkControlUpdate first_update_;
};

TEST_F(VrtcCcNetworkControllerTest, FirstProcessIntervalAppliesTheInitialConfig) {
  auto controller = Create();
  ASSERT_TRUE(first_update_.target_rate.has_value());
  EXPECT_EQ(first_update_.target_rate->target_rate, DataRate::KilobitsPerSec(kStartKbps));
  ASSERT_TRUE(first_update_.pacer_config.has_value());
  // 300 kbps x 2.5 over one second.
  EXPECT_EQ(first_update_.pacer_config->data_window, DataSize::Bytes(93750));
  EXPECT_FALSE(first_update_.probe_cluster_configs.empty());
}

TEST_F(VrtcCcNetworkControllerTest, EmptyFeedbackIsAnEmptyUpdate) {
  auto controller = Create();
  TransportPacketsFeedback empty;
  empty.feedback_time = builder_.At(100);
  // With no packets, nothing in the estimate can change.
  EXPECT_FALSE(controller->OnTransportPacketsFeedback(empty).has_updates());
}

TEST_F(VrtcCcNetworkControllerTest, AnUnchangedEstimateIsReportedOnce) {
  auto controller = Create();
  TargetRateConstraints constraints;
  constraints.at_time = builder_.At(10);
  constraints.min_data_rate = DataRate::KilobitsPerSec(30);
  constraints.starting_rate = DataRate::KilobitsPerSec(500);
  // 500 kbps differs from the 300 kbps start, so this first call must report a target and pacer
  // config.
  NetworkControlUpdate first = controller->OnTargetRateConstraints(constraints);
  ASSERT_TRUE(first.target_rate.has_value());
  EXPECT_TRUE(first.pacer_config.has_value());
  constraints.at_time = builder_.At(20);
  // Identical constraints at a later time leave the estimate unchanged, so nothing is re-sent.
  NetworkControlUpdate second = controller->OnTargetRateConstraints(constraints);
  EXPECT_FALSE(second.target_rate.has_value());
  EXPECT_FALSE(second.pacer_config.has_value());
}

TEST_F(VrtcCcNetworkControllerTest, ConstraintsAreClampedWithWarnings) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  auto controller = Create();
  TargetRateConstraints constraints;
  constraints.at_time = builder_.At(10);
  // A min of 200 kbps exceeds both the start and the max, so both warnings fire and the target
  // lands on the min.
  constraints.min_data_rate = DataRate::KilobitsPerSec(200);
  constraints.starting_rate = DataRate::KilobitsPerSec(100);
  constraints.max_data_rate = DataRate::KilobitsPerSec(150);
  NetworkControlUpdate update = controller->OnTargetRateConstraints(constraints);
  EXPECT_TRUE(log.Contains("max bitrate smaller than min bitrate", rtc::LS_WARNING));
  EXPECT_TRUE(log.Contains("start bitrate smaller than min bitrate", rtc::LS_WARNING));
  ASSERT_TRUE(update.target_rate.has_value());
  EXPECT_EQ(update.target_rate->target_rate, DataRate::KilobitsPerSec(200));
}

TEST_F(VrtcCcNetworkControllerTest, FeedbackOnlyIgnoresReceiverEstimatesAndRtcpRtt) {
  for (bool feedback_only : {false, true}) {
    SCOPED_TRACE(feedback_only);
    test::ScopedLogCapture log(rtc::LS_ERROR);
    auto controller = Create(feedback_only);
    RemoteBitrateReport remb;
    remb.receive_time = builder_.At(100);
    remb.bandwidth = DataRate::KilobitsPerSec(50);
    controller->OnRemoteBitrateReport(remb);
    RoundTripTimeUpdate rtt;
    rtt.receive_time = builder_.At(100);
    rtt.round_trip_time = TimeDelta::Millis(700);
    controller->OnRoundTripTimeUpdate(rtt);
    ProcessInterval interval;
    interval.at_time = builder_.At(125);
    // The REMB and RTT arrive at 100 ms and are only reported by the process interval at 125 ms.
    NetworkControlUpdate update = controller->OnProcessInterval(interval);
    EXPECT_EQ(log.Contains("Received REMB for packet feedback only VrtcCC", rtc::LS_ERROR),
              feedback_only);
    if (feedback_only) {
      EXPECT_FALSE(update.target_rate.has_value());
    } else {
      ASSERT_TRUE(update.target_rate.has_value());
      EXPECT_EQ(update.target_rate->target_rate, DataRate::KilobitsPerSec(50));
      EXPECT_EQ(update.target_rate->network_estimate.round_trip_time, TimeDelta::Millis(700));
    }
  }
}

TEST_F(VrtcCcNetworkControllerTest, LossBasedEstimatorSkipsRtcpLossAndThePeriodicUpdate) {
  for (bool loss_based : {false, true}) {
    SCOPED_TRACE(loss_based);
    ScopedControllerSwitches switches(loss_based, 0);
    auto controller = Create();
    EXPECT_EQ(controller->has_loss_based_bwe(), loss_based);
    DataRate target = DataRate::KilobitsPerSec(kStartKbps);
    // 50 lost and 50 received per second is 50% loss, reported for five seconds with a process
    // interval 25 ms after each report.
    for (int64_t t = 1000; t <= 5000; t += 1000) {
      TransportLossReport loss;
      loss.receive_time = builder_.At(t);
      loss.packets_lost_delta = 50;
      loss.packets_received_delta = 50;
      controller->OnTransportLossReport(loss);
      ProcessInterval interval;
      interval.at_time = builder_.At(t + 25);
      NetworkControlUpdate update = controller->OnProcessInterval(interval);
      if (update.target_rate) target = update.target_rate->target_rate;
    }
    if (loss_based) {
      // With the loss-based estimator present, RTCP loss is skipped, so the start rate is never
      // lowered.
      EXPECT_EQ(target, DataRate::KilobitsPerSec(kStartKbps));
    } else {
      EXPECT_LT(target, DataRate::KilobitsPerSec(kStartKbps));
    }
  }
}

TEST_F(VrtcCcNetworkControllerTest, CongestionWindowNeverBelowThreeThousandBytes) {
  // QueueSize alone gives a congestion window without a pushback controller, so the window appears
  // directly in the update.
  key_value_config_.Set("VRTC-CongestionWindow", "QueueSize:10");
  auto controller = Create();
  EXPECT_FALSE(controller->has_congestion_window_pushback());
  TargetRateConstraints constraints;
  constraints.at_time = builder_.At(1);
  constraints.min_data_rate = DataRate::KilobitsPerSec(5);
  constraints.starting_rate = DataRate::KilobitsPerSec(10);
  controller->OnTargetRateConstraints(constraints);
  NetworkControlUpdate update;
  // At 10 kbps over 200 ms this sends one packet and one report, as traced in FeedSteadyLink.
  FeedSteadyLink(controller.get(), 0, 200, 10, 5, -1, &update);
  ASSERT_TRUE(update.congestion_window.has_value());
  // 10 kbps over ~25 ms would be 31 bytes.
  EXPECT_EQ(*update.congestion_window, DataSize::Bytes(3000));
}

TEST_F(VrtcCcNetworkControllerTest, WithPushbackTheWindowGoesToThePushbackController) {
  key_value_config_.Set("VRTC-CongestionWindow", "QueueSize:10,MinBitrate:30000");
  auto controller = Create();
  EXPECT_TRUE(controller->has_congestion_window_pushback());
  NetworkControlUpdate update;
  // The same link at 300 kbps gives many reports, yet none of them carries a window.
  FeedSteadyLink(controller.get(), 0, 200, 300, 5, -1, &update);
  EXPECT_FALSE(update.congestion_window.has_value());
}

TEST_F(VrtcCcNetworkControllerTest, StreamProbeClusterIsNotMeasured) {
  for (int cluster : {0, 1}) {
    SCOPED_TRACE(cluster);
    test::ScopedLogCapture log(rtc::LS_INFO);
    auto controller = Create();
    // A burst well above the estimate, as a probe would be sent.
    FeedSteadyLink(controller.get(), 0, 100, 3000, 20, cluster);
    EXPECT_EQ(log.Contains("[gcc] probe_bitrate:"), cluster != 0);
  }
}

TEST_F(VrtcCcNetworkControllerTest, PositiveProbeNeedsAFiniteMaximumAndIsSpacedTwoSeconds) {
  // The loss-based estimator is off and positive probing is on for both passes.
  ScopedControllerSwitches switches(false, 1);
  for (bool finite_max : {false, true}) {
    SCOPED_TRACE(finite_max);
    test::ScopedLogCapture log(rtc::LS_INFO);
    auto controller = Create(false, finite_max ? absl::optional<DataRate>(DataRate::KilobitsPerSec(
                                                     20000))
                                               : absl::nullopt);
    RoundTripTimeUpdate rtt;
    rtt.receive_time = builder_.At(0);
    rtt.round_trip_time = TimeDelta::Millis(40);
    controller->OnRoundTripTimeUpdate(rtt);
    // 600 kbps with 20 ms delay for 5.5 s gives 110 reports.
    FeedSteadyLink(controller.get(), 0, 5500, 600, 20);
    const size_t probes = log.Count("[gcc] trigger positive probe");
    if (!finite_max) {
      EXPECT_EQ(probes, 0u);
      continue;
    }
    ASSERT_GE(probes, 1u);
    // At most one per 2000 ms of feedback time.
    EXPECT_LE(probes, 3u);
    // The log line records the 2000 ms spacing that was applied.
    EXPECT_TRUE(log.Contains("scenario:0, interval:2000"));
  }
}

}  // namespace
}  // namespace vrtc
