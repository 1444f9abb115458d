/*
 * Tests the adaptor with one scripted controller behind a one-controller manager, and tests the
 * event log writer against a log that records each decision it receives. They check that stats
 * count only changes after the first decision and that each Set call reaches the controller as a
 * metrics struct carrying only its own field. They also check the writer's bitrate and loss
 * thresholds, that the adaptor routes decisions through its writer, and that the config-string
 * builder returns no manager.
 */
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor.h"

#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

// Decides what the test scripted for the next call.
class ScriptedController : public Controller {
 public:
  // Records every metrics struct, so a test can see which fields each update carried.
  void UpdateNetworkMetrics(const NetworkMetrics& metrics) override { updates.push_back(metrics); }
  // Replaces the whole config with the scripted one, so any setting left unset in next is also
  // unset in the decision.
  void MakeDecision(AudioEncoderRuntimeConfig* config) override { *config = next; }

  AudioEncoderRuntimeConfig next;
  std::vector<NetworkMetrics> updates;
};

class Manager : public ControllerManager {
 public:
  explicit Manager(Controller* controller) : controller_(controller) {}
  // Ignores the metrics, since there is only one controller to order.
  std::vector<Controller*> GetSortedControllers(const Controller::NetworkMetrics&) override {
    return {controller_};
  }
  std::vector<Controller*> GetControllers() const override { return {controller_}; }

 private:
  Controller* const controller_;
};

class RecordingLog : public RtcEventLog {
 public:
  // Any other event type fails the test, so the cast is reached only for adaptation events.
  void Log(std::unique_ptr<RtcEvent> event) override {
    ASSERT_EQ(event->GetType(), RtcEvent::Type::AudioNetworkAdaptation);
    logged.push_back(static_cast<RtcEventAudioNetworkAdaptation*>(event.get())->config());
  }
  std::vector<AudioEncoderRuntimeConfig> logged;
};

TEST(OveloAudioNetworkAdaptorTest, CountsChangesAfterTheFirstDecision) {
  ScriptedController controller;
  AudioNetworkAdaptorImpl adaptor(AudioNetworkAdaptorImpl::Config(),
                                  std::make_unique<Manager>(&controller), nullptr);
  controller.next.frame_length_ms = 20;
  controller.next.bitrate_bps = 32000;
  // Two identical decisions: the first has no predecessor and the second matches it, so no counter
  // is set.
  adaptor.GetEncoderRuntimeConfig();
  adaptor.GetEncoderRuntimeConfig();
  ANAStats stats = adaptor.GetStats();
  EXPECT_FALSE(stats.bitrate_action_counter || stats.frame_length_increase_counter ||
               stats.frame_length_decrease_counter || stats.dtx_action_counter);

  controller.next.frame_length_ms = 60;
  // Going from 20 to 60 ms counts one increase.
  adaptor.GetEncoderRuntimeConfig();
  controller.next.frame_length_ms = 20;
  controller.next.bitrate_bps.reset();
  controller.next.enable_dtx = true;
  controller.next.uplink_packet_loss_fraction = 0.1f;
  // Compared with the 60 ms decision: one decrease, a bitrate action for 32000 becoming unset, a
  // DTX action for unset becoming true, and loss 0.1 recorded. FEC and channels stay unset on both
  // sides, so they count nothing.
  adaptor.GetEncoderRuntimeConfig();
  stats = adaptor.GetStats();
  EXPECT_EQ(stats.frame_length_increase_counter, 1u);
  EXPECT_EQ(stats.frame_length_decrease_counter, 1u);
  EXPECT_EQ(stats.bitrate_action_counter, 1u);
  EXPECT_EQ(stats.dtx_action_counter, 1u);
  EXPECT_FALSE(stats.fec_action_counter);
  EXPECT_FALSE(stats.channel_action_counter);
  EXPECT_EQ(stats.uplink_packet_loss_fraction, 0.1f);
}

TEST(OveloAudioNetworkAdaptorTest, EachMetricReachesTheControllersAlone) {
  ScriptedController controller;
  AudioNetworkAdaptorImpl adaptor(AudioNetworkAdaptorImpl::Config(),
                                  std::make_unique<Manager>(&controller), nullptr);
  // The dump writer ignores its file handle, so null is accepted, and turning dumping on or off
  // does not change what the controller receives.
  adaptor.StartDebugDump(nullptr);
  adaptor.SetUplinkBandwidth(50000);
  adaptor.SetRtt(80);
  adaptor.StopDebugDump();
  adaptor.SetOverhead(40);
  // Three Set calls give three updates, each with only its own field set.
  ASSERT_EQ(controller.updates.size(), 3u);
  EXPECT_EQ(controller.updates[0].uplink_bandwidth_bps, 50000);
  EXPECT_FALSE(controller.updates[0].rtt_ms);
  EXPECT_EQ(controller.updates[1].rtt_ms, 80);
  EXPECT_FALSE(controller.updates[1].uplink_bandwidth_bps);
  EXPECT_EQ(controller.updates[2].overhead_bytes_per_packet, 40u);
}

TEST(OveloAudioNetworkAdaptorTest, EventLogThresholds) {
  struct Case {
    absl::optional<int> bitrate;
    absl::optional<float> loss;
    bool logged;
  };
  // After 32000 bps and 0.1 loss were logged.
  for (const Case& c : {Case{26000, absl::nullopt, true}, Case{28000, absl::nullopt, false},
                        Case{absl::nullopt, 0.14f, false}, Case{absl::nullopt, 0.16f, true},
                        Case{absl::nullopt, absl::nullopt, false}}) {
    // A fresh log and writer per case measure each case against exactly the 32000 bps, 0.1 loss
    // baseline, with thresholds of 5000 bps and 0.05. 26000 (6000 off) and 0.16 (0.06 off) are
    // logged; 28000 and 0.14 are not; a decision carrying neither compares nothing.
    RecordingLog log;
    EventLogWriter writer(&log, 5000, 0.25f, 0.5f);
    AudioEncoderRuntimeConfig first;
    first.bitrate_bps = 32000;
    first.uplink_packet_loss_fraction = 0.1f;
    writer.MaybeLogEncoderConfig(first);
    ASSERT_EQ(log.logged.size(), 1u);
    AudioEncoderRuntimeConfig next;
    next.bitrate_bps = c.bitrate;
    next.uplink_packet_loss_fraction = c.loss;
    writer.MaybeLogEncoderConfig(next);
    EXPECT_EQ(log.logged.size(), c.logged ? 2u : 1u)
        << c.bitrate.value_or(-1) << " " << c.loss.value_or(-1);
  }
  RecordingLog log;
  EventLogWriter writer(&log, 5000, 0.25f, 0.5f);
  AudioEncoderRuntimeConfig config;
  config.frame_length_ms = 20;
  // Frame length 20 against the unset default is logged, adding FEC false is logged again, and
  // repeating the same decision is not.
  writer.MaybeLogEncoderConfig(config);
  config.enable_fec = false;
  writer.MaybeLogEncoderConfig(config);
  writer.MaybeLogEncoderConfig(config);
  EXPECT_EQ(log.logged.size(), 2u);
}

TEST(OveloAudioNetworkAdaptorTest, AdaptorLogsThroughItsWriterAndNoManagerExists) {
  // Both the empty string and a named controller yield no manager.
  EXPECT_FALSE(ControllerManagerFromConfig(""));
  EXPECT_FALSE(ControllerManagerFromConfig("frame_length_controller"));
  ScriptedController controller;
  RecordingLog log;
  AudioNetworkAdaptorImpl::Config config;
  config.event_log = &log;
  AudioNetworkAdaptorImpl adaptor(config, std::make_unique<Manager>(&controller), nullptr);
  controller.next.num_channels = 2;
  // num_channels 2 against the writer's all-unset reference is logged; the identical second
  // decision is not.
  adaptor.GetEncoderRuntimeConfig();
  adaptor.GetEncoderRuntimeConfig();
  ASSERT_EQ(log.logged.size(), 1u);
  EXPECT_EQ(log.logged[0].num_channels, 2u);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
