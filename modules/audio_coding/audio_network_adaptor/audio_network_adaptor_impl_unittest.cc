/*
 * Tests AudioNetworkAdaptorImpl through a single scripted controller and a recording event log.
 * Each Decide call sets the controller's next decision and asks the adaptor for its runtime
 * config, so each test controls exactly what the adaptor sees. The tests check several things: how
 * GetStats counts changes between successive decisions; which decisions reach the event log under
 * the bit-rate, loss, frame-length and FEC rules; and that each Set* measurement reaches the
 * controller as its own NetworkMetrics. They also check that an adaptor with no controller manager
 * decides nothing, and that a debug dump leaves its file empty.
 */
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor_impl.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/rtc_event_log/rtc_event_log.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"

namespace vrtc {
namespace {

// An event log that keeps what it is given.
class RecordingEventLog : public RtcEventLog {
 public:
  bool StartLogging(std::unique_ptr<RtcEventLogOutput> /*output*/,
                    int64_t /*output_period_ms*/) override {
    return true;
  }
  void StopLogging() override {}
  // Events are kept in arrival order, so configs() lists logged configs in the order the adaptor
  // wrote them.
  void Log(std::unique_ptr<RtcEvent> event) override { events.push_back(std::move(event)); }

  std::vector<const AudioEncoderRuntimeConfig*> configs() const {
    std::vector<const AudioEncoderRuntimeConfig*> result;
    for (const auto& event : events) {
      if (event->GetType() == RtcEvent::Type::AudioNetworkAdaptation) {
        // The type check above picks out network-adaptation events before the downcast. The
        // returned pointers stay valid only while `events` keeps the events.
        result.push_back(&static_cast<const RtcEventAudioNetworkAdaptation&>(*event).config());
      }
    }
    return result;
  }

  std::vector<std::unique_ptr<RtcEvent>> events;
};

// A controller whose next decision the test sets, and which records the
// measurements it was given.
class ScriptedController : public Controller {
 public:
  void UpdateNetworkMetrics(const NetworkMetrics& metrics) override { seen.push_back(metrics); }
  // The whole config is overwritten, so any field the test leaves unset in `next` comes back
  // empty.
  void MakeDecision(AudioEncoderRuntimeConfig* config) override { *config = next; }

  AudioEncoderRuntimeConfig next;
  std::vector<NetworkMetrics> seen;
};

class OneControllerManager : public ControllerManager {
 public:
  explicit OneControllerManager(ScriptedController* controller) : controller_(controller) {}
  // The metrics are ignored, and the same one controller is returned every time.
  std::vector<Controller*> GetSortedControllers(const NetworkMetrics&) override {
    return {controller_};
  }
  std::vector<Controller*> GetControllers() const override { return {controller_}; }

 private:
  ScriptedController* const controller_;
};

// Members are destroyed in reverse order: the adaptor goes first, before the controller and event
// log it points at.
struct AdaptorWithController {
  AdaptorWithController() {
    AudioNetworkAdaptorImpl::Config config;
    config.event_log = &event_log;
    adaptor = std::make_unique<AudioNetworkAdaptorImpl>(
        config, std::make_unique<OneControllerManager>(&controller), nullptr);
  }
  // Returns what the adaptor made of the controller's scripted decision, one call per decision.
  AudioEncoderRuntimeConfig Decide(const AudioEncoderRuntimeConfig& next) {
    controller.next = next;
    return adaptor->GetEncoderRuntimeConfig();
  }

  RecordingEventLog event_log;
  ScriptedController controller;
  std::unique_ptr<AudioNetworkAdaptorImpl> adaptor;
};

AudioEncoderRuntimeConfig WithBitrate(int bps) {
  AudioEncoderRuntimeConfig config;
  config.bitrate_bps = bps;
  return config;
}

AudioEncoderRuntimeConfig WithFrameLength(int ms) {
  AudioEncoderRuntimeConfig config;
  config.frame_length_ms = ms;
  return config;
}

AudioEncoderRuntimeConfig WithLoss(float loss) {
  AudioEncoderRuntimeConfig config;
  config.uplink_packet_loss_fraction = loss;
  return config;
}

// The first decision has nothing to compare against, so its counters stay empty rather than zero.
// A repeated identical bit rate is not counted again.
TEST(AudioNetworkAdaptorImplTest, FirstConfigCountsNothingAChangedBitrateCountsOnce) {
  AdaptorWithController t;
  t.Decide(WithBitrate(20000));
  const ANAStats first = t.adaptor->GetStats();
  // EXPECT_FALSE on an optional checks that it is empty, not that it holds 0.
  EXPECT_FALSE(first.bitrate_action_counter);
  EXPECT_FALSE(first.frame_length_increase_counter);
  t.Decide(WithBitrate(30000));
  EXPECT_EQ(1u, t.adaptor->GetStats().bitrate_action_counter.value_or(0));
  t.Decide(WithBitrate(30000));
  EXPECT_EQ(1u, t.adaptor->GetStats().bitrate_action_counter.value_or(0));
}

// 20→60 counts as one increase, 60→60 counts nothing, and 60→20 counts as one decrease.
TEST(AudioNetworkAdaptorImplTest, FrameLengthChangesCountByDirection) {
  AdaptorWithController t;
  t.Decide(WithFrameLength(20));
  t.Decide(WithFrameLength(60));
  t.Decide(WithFrameLength(60));
  ANAStats stats = t.adaptor->GetStats();
  EXPECT_EQ(1u, stats.frame_length_increase_counter.value_or(0));
  EXPECT_FALSE(stats.frame_length_decrease_counter);
  t.Decide(WithFrameLength(20));
  stats = t.adaptor->GetStats();
  EXPECT_EQ(1u, stats.frame_length_decrease_counter.value_or(0));
}

TEST(AudioNetworkAdaptorImplTest, PresenceChangesCountAndLossIsCopied) {
  AdaptorWithController t;
  AudioEncoderRuntimeConfig config;
  // An all-empty decision sets the reference for the next one.
  t.Decide(config);
  config.enable_fec = true;
  config.enable_dtx = false;
  config.num_channels = 1;
  config.uplink_packet_loss_fraction = 0.2f;
  // A field going from empty to set counts as a change, even when it is set to false as DTX is
  // here.
  t.Decide(config);
  const ANAStats stats = t.adaptor->GetStats();
  EXPECT_EQ(1u, stats.fec_action_counter.value_or(0));
  EXPECT_EQ(1u, stats.dtx_action_counter.value_or(0));
  EXPECT_EQ(1u, stats.channel_action_counter.value_or(0));
  // The loss fraction is carried into the stats from the decision itself, not counted.
  EXPECT_FLOAT_EQ(0.2f, stats.uplink_packet_loss_fraction.value_or(0));
}

TEST(AudioNetworkAdaptorImplTest, EventLogWritesBitrateChangesOfAtLeastAQuarterOrFiveThousand) {
  struct Case {
    int from;
    int to;
    bool logged;
  };
  // Each case runs on a fresh adaptor, so the only reference is the `from` bit rate. The threshold
  // is the smaller of a quarter of `from` and 5000.
  const Case cases[] = {
      {12000, 15000, true},   // 3000 = a quarter of 12000
      {12000, 14000, false},  // 2000 is below it
      {40000, 45000, true},   // 5000 caps the quarter (10000)
      {40000, 44000, false},
      {40000, 35000, true},   // decreases count too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    AdaptorWithController t;
    t.Decide(WithBitrate(c.from));
    // The first decision is always logged, because the last logged config starts out empty.
    ASSERT_EQ(1u, t.event_log.configs().size());
    t.Decide(WithBitrate(c.to));
    const auto configs = t.event_log.configs();
    EXPECT_EQ(c.logged ? 2u : 1u, configs.size());
    if (c.logged) {
      EXPECT_EQ(c.to, configs.back()->bitrate_bps);
    }
  }
}

TEST(AudioNetworkAdaptorImplTest, EventLogWritesLossChangesOfAtLeastHalf) {
  struct Case {
    float to;
    bool logged;
  };
  // From 0.10, a change of at least 0.05 is logged: 0.16 differs by 0.06 and is logged, 0.14 by
  // 0.04 is not, and 0.04 by 0.06 is.
  for (const Case& c : {Case{0.16f, true}, Case{0.14f, false}, Case{0.04f, true}}) {
    SCOPED_TRACE(c.to);
    AdaptorWithController t;
    t.Decide(WithLoss(0.10f));
    t.Decide(WithLoss(c.to));
    EXPECT_EQ(c.logged ? 2u : 1u, t.event_log.configs().size());
  }
}

TEST(AudioNetworkAdaptorImplTest, EventLogWritesAnyFrameLengthOrFecChange) {
  AdaptorWithController t;
  t.Decide(WithFrameLength(20));
  // An unchanged frame length with nothing else set adds no record.
  t.Decide(WithFrameLength(20));
  EXPECT_EQ(1u, t.event_log.configs().size());
  t.Decide(WithFrameLength(40));
  EXPECT_EQ(2u, t.event_log.configs().size());
  AudioEncoderRuntimeConfig fec = WithFrameLength(40);
  fec.enable_fec = true;
  // Only FEC changes here, and it is logged regardless of size.
  t.Decide(fec);
  EXPECT_EQ(3u, t.event_log.configs().size());
}

TEST(AudioNetworkAdaptorImplTest, EachMeasurementReachesTheControllersAlone) {
  AdaptorWithController t;
  t.adaptor->SetUplinkBandwidth(50000);
  t.adaptor->SetUplinkPacketLossFraction(0.1f);
  t.adaptor->SetUplinkRecoverablePacketLossFraction(0.05f);
  t.adaptor->SetRtt(80);
  t.adaptor->SetTargetAudioBitrate(32000);
  t.adaptor->SetOverhead(40);
  // Six calls give six separate metrics deliveries, one per measurement.
  ASSERT_EQ(6u, t.controller.seen.size());
  EXPECT_EQ(50000, t.controller.seen[0].uplink_bandwidth_bps);
  // Each delivered NetworkMetrics has only the field of its own setter filled; rtt_ms is still
  // empty alongside the bandwidth.
  EXPECT_FALSE(t.controller.seen[0].rtt_ms);
  EXPECT_FLOAT_EQ(0.1f, t.controller.seen[1].uplink_packet_loss_fraction.value_or(0));
  EXPECT_FLOAT_EQ(0.05f, t.controller.seen[2].uplink_recoverable_packet_loss_fraction.value_or(0));
  EXPECT_EQ(80, t.controller.seen[3].rtt_ms);
  EXPECT_EQ(32000, t.controller.seen[4].target_audio_bitrate_bps);
  EXPECT_EQ(40u, t.controller.seen[5].overhead_bytes_per_packet);
  EXPECT_FALSE(t.controller.seen[5].uplink_bandwidth_bps);
}

TEST(AudioNetworkAdaptorImplTest, WithoutControllersEveryDecisionIsEmpty) {
  RecordingEventLog event_log;
  AudioNetworkAdaptorImpl::Config config;
  config.event_log = &event_log;
  // No controller manager is given, so measurements have nowhere to go and decisions stay empty.
  AudioNetworkAdaptorImpl adaptor(config, nullptr, nullptr);
  adaptor.SetUplinkBandwidth(10000);
  adaptor.SetTargetAudioBitrate(10000);
  adaptor.SetUplinkPacketLossFraction(0.3f);
  for (int i = 0; i < 3; ++i) {
    const AudioEncoderRuntimeConfig decision = adaptor.GetEncoderRuntimeConfig();
    EXPECT_FALSE(decision.bitrate_bps || decision.frame_length_ms || decision.enable_fec ||
                 decision.enable_dtx || decision.num_channels ||
                 decision.uplink_packet_loss_fraction);
  }
  // Empty decisions never differ from the empty starting config, so nothing is logged.
  EXPECT_TRUE(event_log.configs().empty());
  const ANAStats stats = adaptor.GetStats();
  EXPECT_FALSE(stats.bitrate_action_counter || stats.fec_action_counter);
}

TEST(AudioNetworkAdaptorImplTest, DebugDumpWritesNothingToTheFileItIsGiven) {
  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  {
    // The inner scope destroys the adaptor before the file is inspected, so anything written on
    // teardown would also show up.
    AdaptorWithController t;
    t.adaptor->StartDebugDump(file);
    t.adaptor->SetRtt(100);
    t.Decide(WithBitrate(30000));
    t.adaptor->StopDebugDump();
  }
  fflush(file);
  EXPECT_EQ(0, fseek(file, 0, SEEK_END));
  // An end position of 0 means the file is still empty.
  EXPECT_EQ(0L, ftell(file));
  fclose(file);
}

}  // namespace
}  // namespace vrtc
