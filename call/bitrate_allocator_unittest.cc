/*
 * Tests the bitrate allocator through fake streams and a fake call. A fixture builds the allocator
 * from configuration answers, feeds transfer-rate estimates stamped with a simulated clock, and
 * checks what each fake stream is given. It also checks the limits reported to the call, pause
 * events, loss smoothing, remote consumer feedback and weak-network notices. Each fake keeps only
 * its latest callback, so a test reads results right after the call that caused them. The last
 * part builds seeded random stream sets and checks the static Allocate function two ways: against
 * an external Python model fed through a text format, and against per-regime bounds.
 */
#include "call/bitrate_allocator.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using Entry = BitrateAllocator::ObserverAllocationEntry;

// Counts allocation updates and keeps the latest one. It answers the allocator's queries from
// public fields a test sets beforehand. The value returned from OnBitrateUpdated is the protection
// bitrate the stream claims to spend; ProtectionRaisesTheResumeThreshold depends on that.
class FakeStream : public BitrateAllocatorObserver {
 public:
  uint32_t OnBitrateUpdated(const AllocatedRateUpdate& update) override {
    ++updates;
    last = update;
    return protection_bps;
  }
  void GetCurrentSendBitrate(uint32_t* bitrate_bps) override { *bitrate_bps = send_bps; }
  bool IsPaused() override { return paused; }

  // Reads only the latest update, because each new update overwrites the earlier one.
  int64_t target() const { return last.target_bitrate.bps(); }

  int updates = 0;
  AllocatedRateUpdate last;
  uint32_t protection_bps = 0;
  uint32_t send_bps = 0;
  bool paused = false;
};

// Counts limit notifications, so LimitsAreReportedOnlyWhenTheyChange can show that an unchanged
// limit set is not sent again.
class FakeCall : public BitrateAllocator::LimitObserver {
 public:
  void OnAllocationLimitsChanged(AllocationLimits limits) override {
    ++calls;
    last = limits;
  }
  int calls = 0;
  AllocationLimits last;
};

class FakeNetworkObserver : public MediaNetworkObserver {
 public:
  void OnMediaNetworkAvailable(bool available) override { notices.push_back(available); }
  std::vector<bool> notices;
};

// Content type 1 is the default. The tests pass 0 for an audio stream and 2 for a screen stream;
// both change how the stream is limited and shared.
MediaStreamAllocationConfig Config(uint32_t min, uint32_t max, bool enforce_min = true,
                                   uint32_t content_type = 1) {
  MediaStreamAllocationConfig config;
  config.min_bitrate_bps = min;
  config.max_bitrate_bps = max;
  config.enforce_min_bitrate = enforce_min;
  config.content_type = content_type;
  return config;
}

// The stable target always equals the target. The estimate period is fixed at one second, and
// EstimateFiguresReachTheStreams expects it back as 1000 ms.
TargetTransferRate Estimate(int64_t now_ms, uint32_t target_bps, float loss = 0,
                            int64_t rtt_us = 0) {
  TargetTransferRate estimate;
  estimate.at_time = Timestamp::Millis(now_ms);
  estimate.target_rate = DataRate::BitsPerSec(target_bps);
  estimate.stable_target_rate = DataRate::BitsPerSec(target_bps);
  estimate.network_estimate.loss_rate_ratio = loss;
  estimate.network_estimate.round_trip_time = TimeDelta::Micros(rtt_us);
  estimate.network_estimate.bwe_period = TimeDelta::Seconds(1);
  return estimate;
}

// The FEC ratio is a redundancy percentage. For example, 50 turns a report of 600000 into 400000
// of media (600000 / 1.5), as ReportsCarryLayersAndFecAdjustedRates checks.
RemoteConsumerFeedback Report(BitrateAllocatorObserver* observer, uint32_t bitrate_bps,
                              uint16_t fec_ratio = 0) {
  RemoteConsumerFeedback record;
  record.observer = observer;
  record.bitrate_bps = bitrate_bps;
  record.expected_fec_ratio = fec_ratio;
  return record;
}

class BitrateAllocatorTest : public ::testing::Test {
 protected:
  // The allocator with these configuration answers; the rest keep their
  // defaults.
  void Build(const std::map<std::string, std::string>& answers) {
    config_ = pacing_test::GlobalConfigWith(answers);
    // Rebuilding replaces the allocator and drops every earlier observer. Tests that call Build a
    // second time must add their streams again.
    allocator_ = std::make_unique<BitrateAllocator>(&call_, config_.get(), &clock_);
  }
  void SetUp() override { Build({}); }

  // Sends an estimate stamped with the clock's time, then moves the clock.
  void Feed(uint32_t target_bps, const std::vector<RemoteConsumerFeedback>* feedback = nullptr,
            uint32_t scenario = 0, int64_t step_ms = 25) {
    // The estimate carries the time before the clock moves. With the default step, consecutive
    // feeds are 25 ms apart.
    allocator_->OnTransferRateEstimate(Estimate(clock_.NowMs(), target_bps), feedback, scenario);
    clock_.AdvanceMs(step_ms);
  }

  // The simulated clock starts at 100000 ms, so estimates fed through Feed never carry a time near
  // zero.
  rtp_test::SimulatedClock clock_{100000};
  FakeCall call_;
  std::unique_ptr<VexoGlobalConfig> config_;
  std::unique_ptr<BitrateAllocator> allocator_;
};

TEST_F(BitrateAllocatorTest, LimitsAreReportedOnlyWhenTheyChange) {
  // With no observer registered, an estimate changes no limits, so the call hears nothing.
  Feed(300000);
  EXPECT_EQ(call_.calls, 0);

  FakeStream stream;
  MediaStreamAllocationConfig config = Config(30000, 300000);
  config.pad_up_bitrate_bps = 5000;
  allocator_->AddObserver(&stream, config);
  EXPECT_EQ(call_.calls, 1);
  EXPECT_EQ(call_.last.min_allocatable_rate.bps(), 30000);
  EXPECT_EQ(call_.last.max_allocatable_rate.bps(), 300000);
  EXPECT_EQ(call_.last.max_padding_rate.bps(), 5000);

  // Adding the same observer again with the same configuration leaves the limits unchanged, so no
  // second notice is sent. Removing it twice sends only one notice, with a maximum of zero.
  allocator_->AddObserver(&stream, config);
  EXPECT_EQ(call_.calls, 1);

  allocator_->RemoveObserver(&stream);
  EXPECT_EQ(call_.calls, 2);
  EXPECT_EQ(call_.last.max_allocatable_rate.bps(), 0);
  allocator_->RemoveObserver(&stream);
  EXPECT_EQ(call_.calls, 2);
}

TEST_F(BitrateAllocatorTest, PausedStreamPadsUpToItsResumeThreshold) {
  FakeStream stream;
  // Without an enforced minimum, the 50000 estimate leaves this stream paused at 0. The call then
  // sees a minimum of 0 and padding up to 120000, the resume threshold for a 100000 minimum.
  allocator_->AddObserver(&stream, Config(100000, 500000, /*enforce_min=*/false));
  Feed(50000);
  EXPECT_EQ(stream.target(), 0);
  EXPECT_EQ(call_.last.min_allocatable_rate.bps(), 0);
  EXPECT_EQ(call_.last.max_padding_rate.bps(), 120000);
}

TEST_F(BitrateAllocatorTest, ZeroTargetGivesZeroWithoutPauseEvents) {
  FakeStream a;
  FakeStream b;
  allocator_->AddObserver(&a, Config(30000, 300000, false));
  allocator_->AddObserver(&b, Config(30000, 300000, true));
  Feed(0);
  EXPECT_EQ(a.target(), 0);
  EXPECT_EQ(b.target(), 0);
  // The first update comes from AddObserver, before any estimate, and the second from the zero
  // estimate. A zero target pauses nobody, so no event is counted.
  EXPECT_EQ(a.updates, 2);
  EXPECT_EQ(allocator_->pause_event_count(), 0);
}

TEST_F(BitrateAllocatorTest, StreamAddedBeforeAnyTargetGetsOneZeroUpdate) {
  FakeStream stream;
  allocator_->AddObserver(&stream, Config(30000, 300000));
  EXPECT_EQ(stream.updates, 1);
  EXPECT_EQ(stream.target(), 0);
  // Before any estimate, a new stream is told target 0 with network state 2. Passing false as the
  // third argument suppresses this first update.
  EXPECT_EQ(stream.last.network_state, 2);

  FakeStream silent;
  allocator_->AddObserver(&silent, Config(30000, 300000), /*update=*/false);
  EXPECT_EQ(silent.updates, 0);
}

TEST_F(BitrateAllocatorTest, StreamAddedAfterAnEstimateIsAllocatedAtOnce) {
  FakeStream first;
  allocator_->AddObserver(&first, Config(30000, 300000));
  Feed(400000);
  FakeStream second;
  allocator_->AddObserver(&second, Config(30000, 300000));
  // The new stream is allocated as soon as it is added. The 400000 is split evenly, 200000 each,
  // and nothing is left over.
  EXPECT_EQ(first.target() + second.target(), 400000);
  EXPECT_EQ(second.target(), 200000);
}

TEST_F(BitrateAllocatorTest, StartBitrate) {
  FakeStream a;
  FakeStream b;
  FakeStream unknown;
  allocator_->AddObserver(&a, Config(30000, 300000), false);
  allocator_->AddObserver(&b, Config(30000, 300000), false);
  // A start rate of 300000 is split across the two registered streams (150000 each), while an
  // unregistered observer is answered 100000. After a 100000 estimate, each registered stream's
  // start bitrate follows it (50000).
  allocator_->UpdateStartRate(300000);
  EXPECT_EQ(allocator_->GetStartBitrate(&unknown), 100000);
  EXPECT_EQ(allocator_->GetStartBitrate(&a), 150000);
  Feed(100000);
  EXPECT_EQ(allocator_->GetStartBitrate(&a), 50000);
}

TEST_F(BitrateAllocatorTest, PausedStreamNeedsItsResumeThreshold) {
  struct Case {
    uint32_t min;
    uint32_t resume;
  };
  // The thresholds are 120000 for a 100000 minimum and 330000 for a 300000 minimum. A single bps
  // below the threshold keeps the stream paused.
  for (const Case& c : {Case{100000, 120000}, Case{300000, 330000}}) {
    // A fresh allocator per case keeps the pause event count starting from zero.
    Build({});
    FakeStream stream;
    allocator_->AddObserver(&stream, Config(c.min, 2000000, /*enforce_min=*/false));
    Feed(c.min / 2);
    EXPECT_EQ(stream.target(), 0) << c.min;
    Feed(c.resume - 1);
    EXPECT_EQ(stream.target(), 0) << c.min;
    Feed(c.resume);
    EXPECT_EQ(stream.target(), c.resume) << c.min;
    // The first allocation's pause is not an event; the resume and the next
    // pause are.
    EXPECT_EQ(allocator_->pause_event_count(), 1);
    Feed(c.min / 2);
    EXPECT_EQ(allocator_->pause_event_count(), 2);
  }
}

TEST_F(BitrateAllocatorTest, ProtectionRaisesTheResumeThreshold) {
  FakeStream stream;
  allocator_->AddObserver(&stream, Config(100000, 2000000, false));
  stream.protection_bps = 40000;
  // 40000 of the 200000 goes to protection, which sets the media ratio the allocator uses from
  // then on.
  Feed(200000);  // a fifth of it protection: media ratio 0.8
  Feed(50000);
  EXPECT_EQ(stream.target(), 0);
  // (100000 + 20000) plus the fifth of that which protection would take.
  Feed(143999);
  EXPECT_EQ(stream.target(), 0);
  Feed(144000);
  EXPECT_EQ(stream.target(), 144000);
}

TEST_F(BitrateAllocatorTest, PauseAndResumeAreLogged) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeStream stream;
  allocator_->AddObserver(&stream, Config(100000, 500000, false));
  Feed(50000);
  // A single pause is logged once, and the following resume logs the minimum, the allocation and
  // the protection rate.
  EXPECT_EQ(log.Count("Pausing observer "), 1u);
  Feed(200000);
  EXPECT_TRUE(log.Contains(", configured min bitrate 100000, current allocation 200000 and "
                           "protection bitrate 0"));
}

TEST_F(BitrateAllocatorTest, LossSmoothingSteps) {
  // The three pairs fit a step of one eighth toward a higher figure and three eighths toward a
  // lower one: 0 + 255/8 = 31.875 gives 31, 31 + 224/8 gives 59, and 255 − 255·3/8 = 159.375 gives
  // 159.
  EXPECT_EQ(BitrateAllocator::SmoothedLossFraction(0, 255), 31);
  EXPECT_EQ(BitrateAllocator::SmoothedLossFraction(31, 255), 59);
  EXPECT_EQ(BitrateAllocator::SmoothedLossFraction(255, 0), 159);

  Build({{"enable_smooth_loss", "true"}});
  FakeStream stream;
  allocator_->AddObserver(&stream, Config(30000, 300000));
  // A loss ratio of 1.0 becomes 255. Smoothing from zero gives 31, and the stream receives 31 /
  // 256 as its ratio.
  allocator_->OnTransferRateEstimate(Estimate(1000, 300000, 1.0f), nullptr, 0);
  EXPECT_EQ(allocator_->last_loss_fraction(), 31);
  EXPECT_DOUBLE_EQ(stream.last.packet_loss_ratio, 31 / 256.0);
  allocator_->OnTransferRateEstimate(Estimate(1025, 300000, 1.0f), nullptr, 0);
  EXPECT_EQ(allocator_->last_loss_fraction(), 59);
  // An unchanged figure moves the average only every 900 ms.
  allocator_->OnTransferRateEstimate(Estimate(1100, 300000, 59 / 255.0f), nullptr, 0);
  EXPECT_EQ(allocator_->last_loss_fraction(), 59);

  // With default answers smoothing is off, so the raw figure 255 is kept as it is.
  Build({});
  allocator_->OnTransferRateEstimate(Estimate(1000, 300000, 1.0f), nullptr, 0);
  EXPECT_EQ(allocator_->last_loss_fraction(), 255);
}

TEST_F(BitrateAllocatorTest, EstimateFiguresReachTheStreams) {
  FakeStream stream;
  allocator_->AddObserver(&stream, Config(30000, 300000));
  // The 10500 µs round trip reaches the stream as 11000 µs, i.e. rounded to whole milliseconds.
  allocator_->OnTransferRateEstimate(Estimate(1000, 300000, 0, 10500), nullptr, 0);
  EXPECT_EQ(stream.last.round_trip_time.us(), 11000);
  EXPECT_EQ(stream.last.bwe_period.ms(), 1000);
  EXPECT_EQ(stream.last.network_state, 2);
  TargetTransferRate estimate = Estimate(1025, 300000);
  // The loss-based state is passed on as the network state, replacing the default 2 seen before.
  estimate.network_estimate.loss_based_state = 1;
  allocator_->OnTransferRateEstimate(estimate, nullptr, 0);
  EXPECT_EQ(stream.last.network_state, 1);
}

TEST_F(BitrateAllocatorTest, ScreenRatioScalesLimitsAndShare) {
  for (bool audio_allocate : {false, true}) {
    // The audio-allocate switch decides whether a screen stream's limits and share are scaled.
    Build({{"enable_audio_allocate_bitrate", audio_allocate ? "true" : "false"}});
    FakeStream screen;
    allocator_->AddObserver(&screen, Config(100000, 1000000, true, /*content_type=*/2));
    Feed(150000);
    if (!audio_allocate) {
      // With the switch off, the call sees a fifth of the configured limits (100000 → 20000,
      // 1000000 → 200000). The screen stream is given five times the 150000 estimate (750000).
      EXPECT_EQ(call_.last.min_allocatable_rate.bps(), 20000);
      EXPECT_EQ(call_.last.max_allocatable_rate.bps(), 200000);
      EXPECT_EQ(screen.target(), 750000);
    } else {
      // With the switch on, both the limits and the share are unscaled.
      EXPECT_EQ(call_.last.min_allocatable_rate.bps(), 100000);
      EXPECT_EQ(call_.last.max_allocatable_rate.bps(), 1000000);
      EXPECT_EQ(screen.target(), 150000);
    }
  }
}

TEST_F(BitrateAllocatorTest, ScreenSpecificLimitsFollowTheSendRate) {
  Build({{"enable_screen_specific_bitrate_alloc", "true"},
         {"enable_audio_allocate_bitrate", "true"}});
  FakeStream screen;
  // The allocator reads this value through GetCurrentSendBitrate when it maps the screen stream's
  // range.
  screen.send_bps = 100000;
  allocator_->AddObserver(&screen, Config(300000, 2000000, false, 2));
  // Limits to the call stay the configured ones.
  EXPECT_EQ(call_.last.max_allocatable_rate.bps(), 2000000);

  // Effective range 200000..400000: 300000 is half way, mapped half way into
  // 300000..2000000.
  Feed(300000);
  EXPECT_EQ(screen.target(), 300000 + 850000);
  // Below the effective minimum the stream pauses, and a pause maps to 0.
  Feed(150000);
  EXPECT_EQ(screen.target(), 0);
  // Far above: capped at the configured maximum.
  Feed(5000000);
  EXPECT_EQ(screen.target(), 2000000);

  // A screen that sends enough gets its configured range.
  screen.send_bps = 1000000;
  Feed(1150000);
  EXPECT_EQ(screen.target(), 1150000);
}

class FeedbackTest : public BitrateAllocatorTest {
 protected:
  void SetUp() override {
    // Feedback takes effect only with both switches on, as FeedbackTest and
    // FeedbackNeedsTheSwitchAndAScenario show.
    Build({{"enable_e2e_bitrate_allocate", "true"}, {"enable_audio_allocate_bitrate", "true"}});
  }
};

TEST_F(FeedbackTest, ForeignReportsNeverCapAStream) {
  FakeStream a;
  FakeStream b;
  allocator_->AddObserver(&a, Config(50000, 1000000));
  allocator_->AddObserver(&b, Config(50000, 1000000));
  // Each stream has exactly one report, so its remote minimum and maximum are that report's value.
  // b is held near 100000, and a takes the rest of the 800000.
  const std::vector<RemoteConsumerFeedback> feedback = {Report(&a, 5000000), Report(&b, 100000)};
  Feed(800000, &feedback, /*scenario=*/1);
  EXPECT_LE(b.target(), 100001);
  EXPECT_EQ(a.target() + b.target(), 800000);
  EXPECT_TRUE(a.last.remote_feedback_present);
  EXPECT_EQ(a.last.remote_min_bitrate_bps, 5000000);
  EXPECT_EQ(b.last.remote_max_bitrate_bps, 100000);
  EXPECT_EQ(a.last.scenario, 1);
}

TEST_F(FeedbackTest, FeedbackNeedsTheSwitchAndAScenario) {
  FakeStream a;
  allocator_->AddObserver(&a, Config(50000, 1000000));
  const std::vector<RemoteConsumerFeedback> feedback = {Report(&a, 100000)};
  // Scenario 0 ignores the reports: the stream gets the full estimate, and the presence flag stays
  // false.
  Feed(800000, &feedback, /*scenario=*/0);
  EXPECT_EQ(a.target(), 800000);
  EXPECT_FALSE(a.last.remote_feedback_present);
  // The stored list is used once a scenario allows it.
  Feed(800000, nullptr, /*scenario=*/2);
  EXPECT_EQ(a.target(), 100000);

  // Without the e2e switch, the same feedback and scenario leave the allocation untouched.
  Build({{"enable_audio_allocate_bitrate", "true"}});
  allocator_->AddObserver(&a, Config(50000, 1000000));
  Feed(800000, &feedback, 1);
  EXPECT_EQ(a.target(), 800000);
}

TEST_F(FeedbackTest, MaximumRegimeHoldsAStreamWithoutReportsAtItsMinimum) {
  FakeStream reported;
  FakeStream unreported;
  FakeStream audio;
  allocator_->AddObserver(&reported, Config(50000, 300000));
  allocator_->AddObserver(&unreported, Config(70000, 300000));
  allocator_->AddObserver(&audio, Config(20000, 64000, true, 0));
  const std::vector<RemoteConsumerFeedback> feedback = {Report(&reported, 10000000)};
  // The 2000000 estimate is far above the 664000 sum of maxima. The stream with a report gets
  // twice its maximum (600000), while the stream without one and the audio stream stay at their
  // minima.
  Feed(2000000, &feedback, 1);
  EXPECT_EQ(unreported.target(), 70000);
  EXPECT_EQ(audio.target(), 20000);
  EXPECT_EQ(reported.target(), 600000);
}

TEST_F(FeedbackTest, StreamAddedLaterUsesOnlyFreshReports) {
  FakeStream a;
  allocator_->AddObserver(&a, Config(50000, 1000000));
  const std::vector<RemoteConsumerFeedback> feedback = {Report(&a, 100000)};
  // A zero step stamps the reports at the current time, so the following advances measure their
  // age exactly.
  Feed(800000, &feedback, 1, /*step_ms=*/0);
  EXPECT_EQ(a.target(), 100000);

  // At 4999 ms old the stored reports still apply to a stream added now.
  clock_.AdvanceMs(4999);
  FakeStream b;
  allocator_->AddObserver(&b, Config(50000, 1000000));
  EXPECT_EQ(a.target(), 100000);
  // No report of its own: held at its minimum.
  EXPECT_EQ(b.target(), 50000);
  EXPECT_TRUE(b.last.remote_feedback_present);

  // At 5000 ms they have expired. The two streams split the estimate evenly, and the presence flag
  // turns false.
  clock_.AdvanceMs(1);
  allocator_->AddObserver(&b, Config(50000, 1000000));
  EXPECT_EQ(a.target(), 400000);
  EXPECT_EQ(b.target(), 400000);
  EXPECT_FALSE(b.last.remote_feedback_present);
}

TEST_F(FeedbackTest, ReportsCarryLayersAndFecAdjustedRates) {
  FakeStream video;
  allocator_->AddObserver(&video, Config(50000, 2000000));
  std::vector<RemoteConsumerFeedback> feedback = {Report(&video, 600000, 50),
                                                  Report(&video, 300000)};
  // Both reports name spatial layer 2 and it appears once; the negative temporal layer is left
  // out. The smaller downgrade layer (3) wins, and the remote minimum and maximum are the smaller
  // and larger FEC-adjusted rates.
  feedback[0].spatial_layer = 2;
  feedback[0].temporal_layer = 1;
  feedback[0].max_downgrade_layer = 13;
  feedback[1].spatial_layer = 2;
  feedback[1].temporal_layer = -1;
  feedback[1].max_downgrade_layer = 3;
  Feed(1000000, &feedback, 2);
  EXPECT_EQ(video.last.remote_spatial_layers, std::vector<uint16_t>({2}));
  EXPECT_EQ(video.last.remote_temporal_layers, std::vector<uint16_t>({1}));
  EXPECT_EQ(video.last.max_downgrade_layer, 3);
  // 600000 with 50 % redundancy is 400000 of media.
  EXPECT_EQ(video.last.remote_min_bitrate_bps, 300000);
  EXPECT_EQ(video.last.remote_max_bitrate_bps, 400000);
  EXPECT_EQ(video.target(), 400000);
}

TEST_F(BitrateAllocatorTest, WeakNetworkDetector) {
  Build({{"enable_stream_pause_probe", "true"}});
  FakeNetworkObserver network;
  allocator_->SetMediaNetworkObserver(&network);
  FakeStream video;
  MediaStreamAllocationConfig config = Config(100000, 500000, false);
  // Only a pause-eligible stream takes part in the weak-network detector switched on above.
  config.pause_eligible = true;
  allocator_->AddObserver(&video, config);

  auto feed_at = [&](int64_t now_ms, uint32_t target) {
    allocator_->OnTransferRateEstimate(Estimate(now_ms, target), nullptr, 0);
  };
  feed_at(20000, 50000);  // weak from now on
  feed_at(21000, 50000);
  EXPECT_TRUE(network.notices.empty());
  EXPECT_FALSE(allocator_->IsNetworkUnavailable());
  // 1001 ms of weak estimates (from 20000 to 21001) produce the notice; exactly 1000 ms (at 21000)
  // does not.
  feed_at(21001, 50000);
  EXPECT_EQ(network.notices, std::vector<bool>({false}));
  EXPECT_TRUE(allocator_->IsNetworkUnavailable());

  // Recovered, with the stream at its maximum and reporting itself paused,
  // but only 10 s after the last notice.
  video.paused = true;
  // At 31001 only 10000 ms have passed since the notice at 21001, which is not yet enough. The
  // notice comes at 31002.
  feed_at(31001, 2000000);
  EXPECT_EQ(network.notices.size(), 1u);
  feed_at(31002, 2000000);
  EXPECT_EQ(network.notices, std::vector<bool>({false, true}));
  EXPECT_FALSE(allocator_->IsNetworkUnavailable());
}

TEST_F(BitrateAllocatorTest, EstimateIsLoggedEveryFiveSeconds) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeStream stream;
  allocator_->AddObserver(&stream, Config(30000, 300000));
  // Thirteen estimates one second apart produce three log lines, at most one per five seconds.
  for (int64_t now = 10000; now <= 22000; now += 1000)
    allocator_->OnTransferRateEstimate(Estimate(now, 250000), nullptr, 7);
  EXPECT_EQ(log.Count("[allocator] Current BWE:250000, stable BWE:250000, scenario:7"), 3u);
  EXPECT_EQ(log.Count("[allocator] content_type:1, targetBr:250000"), 3u);
}

TEST_F(BitrateAllocatorTest, HugeMaximaDoNotWrap) {
  FakeStream a;
  FakeStream b;
  allocator_->AddObserver(&a, Config(3000000000u, 4000000000u));
  allocator_->AddObserver(&b, Config(3000000000u, 4000000000u));
  // Two maxima of 4000000000 add up to 8000000000, more than fits in 32 bits, and the reported
  // limit keeps the full sum.
  EXPECT_EQ(call_.last.max_allocatable_rate.bps(), 8000000000);
  // Far below the 6 Gbps of minima: both enforce theirs.
  Feed(1000000);
  EXPECT_EQ(a.target(), 3000000000);
}

// ---- Independent checks on random stream sets ----

struct RandomCase {
  uint32_t rate;
  std::vector<Entry> entries;
  std::vector<FakeStream> streams;
  std::vector<RemoteConsumerFeedback> records;
  // -1 marks a record aimed at a stream outside the entries, which the model receives as index
  // 1000.
  std::vector<int> record_owner;  // entry index, or -1 for another stream
};

std::unique_ptr<RandomCase> MakeCase(std::mt19937* rng, bool with_feedback) {
  auto c = std::make_unique<RandomCase>();
  std::uniform_int_distribution<int> count(1, 6);
  const int n = count(*rng);
  // The streams are sized before any entry takes an address. Growing the vector later would leave
  // every entry's observer dangling.
  c->streams.resize(n);
  std::uniform_int_distribution<uint32_t> min_bps(0, 300000);
  std::uniform_int_distribution<uint32_t> span(0, 2500000);
  std::uniform_int_distribution<int> coin(0, 3);
  std::uniform_real_distribution<double> unit(0, 1);
  uint64_t sum_max = 0;
  for (int i = 0; i < n; ++i) {
    Entry entry{&c->streams[i], {}};
    entry.config.min_bitrate_bps = min_bps(*rng);
    entry.config.max_bitrate_bps = entry.config.min_bitrate_bps + span(*rng);
    // A quarter of the entries get a priority bitrate above their minimum, clamped to the maximum.
    entry.config.priority_bitrate_bps =
        coin(*rng) == 0 ? entry.config.min_bitrate_bps + span(*rng) / 4 : 0;
    entry.config.priority_bitrate_bps =
        std::min<int64_t>(entry.config.priority_bitrate_bps, entry.config.max_bitrate_bps);
    entry.config.enforce_min_bitrate = coin(*rng) != 0;
    entry.config.bitrate_priority = 0.25 + 4 * unit(*rng);
    // A quarter are audio (0). A quarter of the remainder are screen (2), and the rest are type 1.
    entry.config.content_type = coin(*rng) == 0 ? 0 : (coin(*rng) == 0 ? 2 : 1);
    // Allocation history is absent (-1), zero, or a bit above the minimum, chosen one, one and two
    // times in four.
    const int history = coin(*rng);
    entry.allocated_bitrate_bps =
        history == 0 ? -1 : (history == 1 ? 0 : entry.config.min_bitrate_bps + span(*rng) / 8);
    entry.media_ratio = coin(*rng) == 0 ? 0.5 + unit(*rng) / 2 : 1.0;
    sum_max += entry.config.max_bitrate_bps;
    c->entries.push_back(entry);
  }
  // The estimate ranges up to a quarter above the sum of maxima plus 400000, so both regimes are
  // covered. It is then clamped to 32 bits.
  std::uniform_int_distribution<uint64_t> rate(0, sum_max * 5 / 4 + 400000);
  c->rate = static_cast<uint32_t>(std::min<uint64_t>(rate(*rng), UINT32_MAX));
  if (with_feedback) {
    std::uniform_int_distribution<int> records(0, 2 * n);
    std::uniform_int_distribution<int> owner(-1, n - 1);
    std::uniform_int_distribution<uint32_t> consumer_bps(0, 3000000);
    std::uniform_int_distribution<int> fec(0, 100);
    // A single stream shared by all cases stands for a consumer report about some other sender.
    static FakeStream stranger;
    const int m = records(*rng);
    for (int r = 0; r < m; ++r) {
      const int o = owner(*rng);
      c->record_owner.push_back(o);
      // A quarter of the records carry an FEC percentage from 0 to 100.
      c->records.push_back(Report(o < 0 ? &stranger : &c->streams[o], consumer_bps(*rng),
                                  static_cast<uint16_t>(coin(*rng) == 0 ? fec(*rng) : 0)));
    }
  }
  return c;
}

// Writes one "case" line per case, then its "entry" and "record" lines in order. Seventeen digits
// let the model read back each double exactly.
std::string ModelInput(const std::vector<std::unique_ptr<RandomCase>>& cases) {
  std::ostringstream text;
  text.precision(17);
  for (const auto& c : cases) {
    text << "case " << c->rate << " " << c->entries.size() << " " << c->records.size() << "\n";
    for (const Entry& e : c->entries) {
      text << "entry " << e.config.min_bitrate_bps << " " << e.config.max_bitrate_bps << " "
           << e.config.priority_bitrate_bps << " " << e.config.enforce_min_bitrate << " "
           << e.config.bitrate_priority << " " << e.config.content_type << " "
           << e.allocated_bitrate_bps << " " << e.media_ratio << "\n";
    }
    for (size_t r = 0; r < c->records.size(); ++r) {
      // The model keys reports by entry index; another stream's is beyond.
      const int owner = c->record_owner[r] < 0 ? 1000 : c->record_owner[r];
      text << "record " << owner << " " << c->records[r].bitrate_bps << " "
           << c->records[r].expected_fec_ratio << "\n";
    }
  }
  return text.str();
}

TEST(BitrateAllocationModelTest, MatchesThePythonModelOnRandomStreamSets) {
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  // A fixed seed keeps the 3000 cases the same on every run, so a mismatch can be reproduced.
  std::mt19937 rng(79);
  std::vector<std::unique_ptr<RandomCase>> cases;
  // Odd-numbered cases carry feedback, so half are checked with records.
  for (int i = 0; i < 3000; ++i) cases.push_back(MakeCase(&rng, /*with_feedback=*/i % 2 == 1));

  const std::string input = ModelInput(cases);
  const test::CommandResult result = test::RunPythonScript(
      "import runpy, sys\nsys.argv = ['model', sys.argv[1]]\n"
      "runpy.run_path('" NORVANE_BITRATE_ALLOCATION_MODEL "', run_name='__main__')\n",
      input);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  // The model prints one line per case, with one expected integer per entry in entry order. Each
  // is compared exactly with Allocate.
  std::istringstream lines(result.output);
  int compared = 0;
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    const BitrateAllocator::Allocation allocation =
        BitrateAllocator::Allocate(c->entries, c->rate, c->records.empty() ? nullptr : &c->records);
    for (const Entry& e : c->entries) {
      int64_t expected = 0;
      ASSERT_TRUE(fields >> expected) << line;
      EXPECT_EQ(allocation.at(e.observer), expected) << "case " << compared << " rate " << c->rate;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 3000);
}

// True when the estimate covers every minimum and an even share of the remainder lifts each
// minimum to its resume threshold. For example, two entries with minima of 100000 and a 250000
// estimate have 25000 extra each.
bool EnoughForAll(const RandomCase& c) {
  int64_t sum_min = 0;
  for (const Entry& e : c.entries) sum_min += e.config.min_bitrate_bps;
  if (c.rate < sum_min) return false;
  const int64_t extra = (c.rate - sum_min) / static_cast<int64_t>(c.entries.size());
  for (const Entry& e : c.entries) {
    if (e.config.min_bitrate_bps + extra < e.ResumeThreshold()) return false;
  }
  return true;
}

TEST(BitrateAllocationPropertyTest, RegimesKeepTheirBounds) {
  std::mt19937 rng(2079);
  int normal = 0;
  int maximum = 0;
  int capped_checks = 0;
  // Unlike the model test, these checks do not depend on an external tool.
  for (int i = 0; i < 20000; ++i) {
    const bool with_feedback = i % 2 == 1;
    std::unique_ptr<RandomCase> c = MakeCase(&rng, with_feedback);
    const BitrateAllocator::Allocation allocation = BitrateAllocator::Allocate(
        c->entries, c->rate, c->records.empty() ? nullptr : &c->records);
    int64_t sum = 0;
    int64_t sum_max = 0;
    for (const Entry& e : c->entries) {
      const int64_t a = allocation.at(e.observer);
      sum += a;
      sum_max += e.config.max_bitrate_bps;
      // An enforced minimum is honoured for any nonzero estimate, even when the minima add up to
      // more than the estimate.
      if (e.config.enforce_min_bitrate && c->rate > 0) {
        EXPECT_GE(a, e.config.min_bitrate_bps);
      }
      EXPECT_GE(a, 0);
    }
    // Below the minima, enforced minima may add up to more than the rate.
    if (c->rate == 0 || !EnoughForAll(*c)) continue;
    EXPECT_LE(sum, static_cast<int64_t>(c->rate)) << i;
    if (c->records.empty()) {
      if (c->rate <= sum_max) {
        ++normal;
        // Truncating each weighted share loses less than 1 bps per stream.
        EXPECT_LT(static_cast<int64_t>(c->rate) - sum, static_cast<int64_t>(c->entries.size()));
        for (const Entry& e : c->entries) {
          EXPECT_GE(allocation.at(e.observer), e.config.min_bitrate_bps);
          EXPECT_LE(allocation.at(e.observer), e.config.max_bitrate_bps);
        }
      } else {
        ++maximum;
        for (const Entry& e : c->entries) {
          EXPECT_GE(allocation.at(e.observer), e.config.max_bitrate_bps);
          EXPECT_LE(allocation.at(e.observer), 2 * int64_t{e.config.max_bitrate_bps});
        }
      }
      continue;
    }
    // Under feedback, a video stream gets no more than its best consumer
    // can take (after the protection it spends), unless its minimum is more.
    for (size_t k = 0; k < c->entries.size(); ++k) {
      const Entry& e = c->entries[k];
      if (e.config.content_type == 0) continue;
      int64_t best = -1;
      for (const RemoteConsumerFeedback& r : c->records) {
        // Report never sets this field. The bound therefore uses what Allocate wrote into the
        // records it received through a non-const pointer.
        if (r.observer == e.observer) best = std::max<int64_t>(best, r.fec_adjusted_bitrate_bps);
      }
      if (best < 0) continue;
      // The +1 and the division by the media ratio turn the consumer's media rate into the total
      // the stream may be given.
      const double bound = std::max<double>(e.config.min_bitrate_bps,
                                            (static_cast<double>(best) + 1) / e.media_ratio);
      EXPECT_LE(static_cast<double>(allocation.at(e.observer)), bound + 1) << i;
      ++capped_checks;
    }
  }
  // Each regime must be hit often enough that its checks are not vacuous.
  EXPECT_GT(normal, 500);
  EXPECT_GT(maximum, 500);
  EXPECT_GT(capped_checks, 500);
}

}  // namespace
}  // namespace vrtc
