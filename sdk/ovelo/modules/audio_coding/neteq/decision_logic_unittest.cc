/*
 * Tests for the jitter buffer controller, which feed GetDecision hand-built status snapshots and
 * check the operation it picks. Most tests go through the fixture's Make, which injects a delay
 * manager with a fixed target and a level filter whose level the test sets directly, so each limit
 * can be hit to the sample. Field trials are installed with ScopedTrial before Make, because the
 * controller reads its trial only when it is built. InfoLines captures log output to check the
 * concealment and config lines. The tick timer is advanced by hand, so hold-offs and concealment
 * durations come out exact.
 */
#include "modules/audio_coding/neteq/decision_logic.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Installs a field-trial text for its own lifetime. In the loop over trials each iteration's trial
// ends with its scope, so the next Make sees only the next text.
class ScopedTrial {
 public:
  explicit ScopedTrial(const char* text) { field_trial::SetFieldTrialTextForTesting(text); }
  // Clearing on destruction keeps one test's trial from reaching later tests.
  ~ScopedTrial() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

// Captures the engine's log lines at info level and up.
class InfoLines {
 public:
  // Info lines reach the capture only while an InfoLines exists; its destructor turns logging back
  // off with LS_NONE.
  InfoLines() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO); }
  ~InfoLines() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE); }
  // Counts entries that contain the text anywhere, so a prefix such as "EXPAND STARTED" matches
  // lines whatever fields follow it.
  int Count(const std::string& text) const {
    int count = 0;
    for (const auto& entry : capture_.entries()) {
      if (entry.text.find(text) != std::string::npos) ++count;
    }
    return count;
  }
  // Returns the first matching entry or an empty string; callers then search inside it, so a
  // missing line yields npos and the EXPECT_NE fails.
  std::string Find(const std::string& text) const {
    for (const auto& entry : capture_.entries()) {
      if (entry.text.find(text) != std::string::npos) return entry.text;
    }
    return "";
  }

 private:
  platform::ScopedAndroidLogCapture capture_;
};

// A delay manager whose target the test sets.
class FixedDelayManager : public DelayManager {
 public:
  // Only TargetDelayMs and Update are overridden, so the target stays at target_ms whatever
  // arrives, while the arrivals the controller forwards are still recorded.
  FixedDelayManager(const vrtc::TickTimer* ticks, int target_ms)
      : DelayManager(DelayManager::Config(), ticks), target_ms_(target_ms) {}
  int TargetDelayMs() const override { return target_ms_; }
  // Each entry is (arrival delay in ms, reordered), which PacketArrivals compares against the
  // lateness it produces.
  void Update(int arrival_delay_ms, bool reordered) override {
    updates.push_back({arrival_delay_ms, reordered});
  }
  std::vector<std::pair<int, bool>> updates;

 private:
  int target_ms_;
};

// A level filter whose level the test sets; it records what it is told.
class FixedLevelFilter : public BufferLevelFilter {
 public:
  // The controller's view of the level is whatever the test stored, since Update below only
  // records its arguments.
  int filtered_current_level() const override { return level; }
  void Update(size_t buffer_size_samples, int time_stretched_samples) override {
    last_update = {static_cast<int>(buffer_size_samples), time_stretched_samples};
  }
  void SetFilteredBufferLevel(int samples) override { set_level = samples; }
  void SetTargetBufferLevel(int target_ms) override { target_ms_seen = target_ms; }
  int level = 0;
  // The -1 values mark "never called", so a test can tell that a decision filtered nothing.
  std::pair<int, int> last_update{-1, -1};
  int set_level = -1;
  // Lets a test confirm that the filter receives the controller's three-quarter target, not the
  // delay manager's.
  int target_ms_seen = -1;
};

class OveloDecisionLogicTest : public ::testing::Test {
 protected:
  // Rebuilds the controller, so a trial in scope applies and earlier controller state is dropped;
  // ticks_ is not reset and keeps counting. The raw pointers are taken before the unique_ptrs move
  // into the controller, which owns the fakes from then on.
  void Make(int target_ms = 80, int rate_hz = 16000, bool allow_time_stretching = true) {
    NetEqController::Config config;
    config.allow_time_stretching = allow_time_stretching;
    config.max_packets_in_buffer = 200;
    config.tick_timer = &ticks_;
    auto delay = std::make_unique<FixedDelayManager>(&ticks_, target_ms);
    auto filter = std::make_unique<FixedLevelFilter>();
    delay_ = delay.get();
    filter_ = filter.get();
    logic_ = std::make_unique<DecisionLogic>(
        config, std::move(delay), std::move(filter),
        std::make_unique<PacketArrivalHistory>(&ticks_, 5000));
    // The output block is 10 ms: 160 samples at 16 kHz, 480 at 48 kHz.
    logic_->SetSampleRate(rate_hz, static_cast<size_t>(rate_hz / 100));
  }
  // The snapshot has its target timestamp at 16000 and a 2000-sample span in both span fields.
  // Passing nullopt leaves next_packet empty, which is the no-packet case.
  NetEqController::NetEqStatus Status(Mode last_mode, absl::optional<uint32_t> next_timestamp,
                                      bool next_is_cng = false) const {
    NetEqController::NetEqStatus status;
    status.target_timestamp = 16000;
    status.last_mode = last_mode;
    status.expand_mutefactor = 16384;
    if (next_timestamp) {
      NetEqController::PacketInfo info;
      info.timestamp = *next_timestamp;
      info.is_cng = next_is_cng;
      status.next_packet = info;
    }
    status.packet_buffer_info.span_samples = 2000;
    status.packet_buffer_info.span_samples_wait_time = 2000;
    return status;
  }
  // Takes the reset flag into a local, so callers that ignore it can pass nullptr.
  Operation Decide(const NetEqController::NetEqStatus& status, bool* reset = nullptr) {
    bool reset_decoder = false;
    const Operation op = logic_->GetDecision(status, &reset_decoder);
    if (reset) *reset = reset_decoder;
    return op;
  }

  vrtc::TickTimer ticks_;
  FixedDelayManager* delay_ = nullptr;
  FixedLevelFilter* filter_ = nullptr;
  std::unique_ptr<DecisionLogic> logic_;
};

TEST_F(OveloDecisionLogicTest, TimeStretchBandsAroundThreeQuartersOfTheTarget) {
  Make(/*target_ms=*/80, 16000);
  // 80 ms times three quarters is 60 ms, which is 960 samples at 16 kHz: the T used in the cases
  // below.
  EXPECT_EQ(60, logic_->TargetLevelMs());
  ticks_.Increment(6);  // the hold after start-up is over
  struct Case {
    int level;
    Operation expected;
  };
  // T = 960: low 960, high 1152; preemptive at 1.5 * 960 and below,
  // accelerate above 1.5 * 1152, fast accelerate from 4 * 1152.
  for (const Case& c : std::vector<Case>{{0, Operation::kPreemptiveExpand},
                                         {1440, Operation::kPreemptiveExpand},
                                         {1441, Operation::kNormal},
                                         {1728, Operation::kNormal},
                                         {1729, Operation::kAccelerate},
                                         {4607, Operation::kAccelerate},
                                         {4608, Operation::kFastAccelerate}}) {
    // The fake filter ignores Update, so this level is exactly what each decision compares.
    filter_->level = c.level;
    EXPECT_EQ(c.expected, Decide(Status(Mode::kNormal, 16000))) << c.level;
  }
  // The filter was told 60 ms, the reduced target, not the manager's 80.
  EXPECT_EQ(60, filter_->target_ms_seen);
  // Right after a time stretch only fast accelerate may follow, for 5 ticks.
  logic_->set_prev_time_scale(true);
  filter_->level = 1729;
  // Level 1729 would accelerate, but a time stretch just happened and five ticks have not passed,
  // so only fast accelerate could be chosen here.
  EXPECT_EQ(Operation::kNormal, Decide(Status(Mode::kAccelerateSuccess, 16000)));
  ticks_.Increment(5);
  EXPECT_EQ(Operation::kAccelerate, Decide(Status(Mode::kAccelerateSuccess, 16000)));
  // No stretching after expand, during DTMF, or when not allowed.
  EXPECT_EQ(Operation::kNormal, Decide(Status(Mode::kExpand, 16000)));
  // A fresh controller with stretching forbidden; level 5000 is above the 4608 fast-accelerate
  // limit and still plays normally.
  Make(80, 16000, /*allow_time_stretching=*/false);
  ticks_.Increment(6);
  filter_->level = 5000;
  EXPECT_EQ(Operation::kNormal, Decide(Status(Mode::kNormal, 16000)));
}

TEST_F(OveloDecisionLogicTest, TargetLevelIsThreeQuartersButAtLeastOnePacket) {
  Make(/*target_ms=*/100, 48000);
  // 100 ms times three quarters is 75.
  EXPECT_EQ(75, logic_->TargetLevelMs());
  logic_->set_packet_length_samples(48 * 120);
  // A 120 ms packet (48 samples per ms at 48 kHz) raises the target to one packet, because 120 is
  // more than 75.
  EXPECT_EQ(120, logic_->TargetLevelMs());
  ScopedTrial trial("VRTC-Audio-NetEqDecisionLogicConfig/enable_stable_delay_mode:true/");
  Make(100, 48000);
  // In stable delay mode the full 100 ms target is used, without the three-quarter reduction.
  EXPECT_EQ(100, logic_->TargetLevelMs());
}

TEST_F(OveloDecisionLogicTest, LongConcealmentResetsTheDecoder) {
  Make(80, 16000);
  auto status = Status(Mode::kExpand, 16000 + 960);
  // 3600 ms of generated noise at 16 samples per ms; this length plays the packet and asks for a
  // decoder reset.
  status.generated_noise_samples = 3600 * 16;
  bool reset = false;
  EXPECT_EQ(Operation::kNormal, Decide(status, &reset));
  EXPECT_TRUE(reset);
  status.generated_noise_samples = 3500 * 16;  // not beyond
  EXPECT_NE(Operation::kNormal, Decide(status, &reset));
  EXPECT_FALSE(reset);
  ScopedTrial trial("VRTC-Audio-NetEqDecisionLogicConfig/combine_concealment_decision:true/");
  // With combined concealment on, the same 3600 ms gives no reset.
  Make(80, 16000);
  status.generated_noise_samples = 3600 * 16;
  Decide(status, &reset);
  EXPECT_FALSE(reset);
}

TEST_F(OveloDecisionLogicTest, ConcealmentPeriodsAreLogged) {
  Make(80, 16000);
  {
    InfoLines log;
    // No packet after normal output starts concealment and logs its start.
    EXPECT_EQ(Operation::kExpand, Decide(Status(Mode::kNormal, absl::nullopt)));
    EXPECT_EQ(Operation::kNormal, Decide(Status(Mode::kExpand, 16000)));
    EXPECT_EQ(1, log.Count("EXPAND STARTED"));
    EXPECT_EQ(1, log.Count("EXPAND ENDED"));
    EXPECT_EQ(0, log.Count("Long expand detected"));
    EXPECT_NE(std::string::npos,
              log.Find("EXPAND STARTED").find("ts=16000 span=2000 target=960 dtx=")) << log.Find("EXPAND STARTED");
    // One 10 ms concealment block gives the logged duration of 10 ms.
    EXPECT_NE(std::string::npos, log.Find("EXPAND ENDED").find("duration_ms=10"));
  }
  {
    InfoLines log;
    // Fifty 10 ms blocks of concealment make the 500 ms reported when the period ends.
    for (int i = 0; i < 50; ++i) Decide(Status(Mode::kNormal, absl::nullopt));  // 500 ms
    Decide(Status(Mode::kExpand, 16000));
    EXPECT_EQ(1, log.Count("EXPAND STARTED"));
    EXPECT_EQ(1, log.Count("Long expand detected: 500ms"));
  }
  {
    // Every 10000 decisions the window's concealment is reported.
    InfoLines log;
    // The decisions already made in this test count toward the window, so the loop is shortened by
    // them. The 510 ms are the 10 ms and 500 ms concealed above.
    for (int i = 0; i < 10000 - 52; ++i) Decide(Status(Mode::kNormal, 16000));
    EXPECT_EQ(1, log.Count("Periodic stats: total_expand_time=510ms"));
  }
}

TEST_F(OveloDecisionLogicTest, ComfortNoise) {
  Make(80, 16000);  // optimal level 960 samples
  // A comfort-noise packet 3000 samples ahead: 2040 beyond the target, more
  // than half of it, so the noise skips ahead.
  auto status = Status(Mode::kRfc3389Cng, 16000 + 3000, /*next_is_cng=*/true);
  EXPECT_EQ(Operation::kRfc3389CngNoPacket, Decide(status));
  // The fast-forward equals the excess: 3000 minus the 960-sample target.
  EXPECT_EQ(2040u, logic_->noise_fast_forward());
  // 1440 ahead (excess 480, not more than half): no skip; from normal the
  // packet is played.
  status = Status(Mode::kNormal, 16000 + 1440, true);
  EXPECT_EQ(Operation::kRfc3389Cng, Decide(status));
  EXPECT_EQ(0u, logic_->noise_fast_forward());

  struct Case {
    const char* trial;
    size_t generated;
    Operation expected;
  };
  // At 16 kHz the default 1000 ms timeout is 16000 samples and 200 ms is 3200; one sample past the
  // limit turns comfort noise into concealment. The empty value leaves no timeout, so even 1000000
  // samples stay comfort noise.
  for (const Case& c : std::vector<Case>{
           {"", 1000 * 16, Operation::kCodecInternalCng},
           {"", 1000 * 16 + 1, Operation::kExpand},
           {"VRTC-Audio-NetEqDecisionLogicConfig/cng_timeout_ms:200/", 3200,
            Operation::kCodecInternalCng},
           {"VRTC-Audio-NetEqDecisionLogicConfig/cng_timeout_ms:200/", 3201, Operation::kExpand},
           {"VRTC-Audio-NetEqDecisionLogicConfig/cng_timeout_ms:/", 1000000,
            Operation::kCodecInternalCng},
       }) {
    ScopedTrial trial(c.trial);
    Make(80, 16000);
    auto cng = Status(Mode::kCodecInternalCng, absl::nullopt);
    cng.generated_noise_samples = c.generated;
    EXPECT_EQ(c.expected, Decide(cng)) << c.trial << " " << c.generated;
  }
}

TEST_F(OveloDecisionLogicTest, TrialKeys) {
  // All five keys in one trial, parsed together and echoed in one config log line.
  ScopedTrial trial(
      "VRTC-Audio-NetEqDecisionLogicConfig/enable_stable_delay_mode:true,"
      "combine_concealment_decision:true,packet_history_size_ms:2000,cng_timeout_ms:300,"
      "deceleration_target_level_offset_ms:40/");
  InfoLines log;
  Make();
  const DecisionLogic::Config& config = logic_->config();
  EXPECT_TRUE(config.enable_stable_delay_mode);
  EXPECT_TRUE(config.combine_concealment_decision);
  EXPECT_EQ(2000, config.packet_history_size_ms);
  EXPECT_EQ(300, config.cng_timeout_ms);
  EXPECT_EQ(40, config.deceleration_target_level_offset_ms);
  EXPECT_EQ(1, log.Count("NetEq decision logic config: enable_stable_delay_mode=")) ;
  EXPECT_NE(std::string::npos, log.Find("NetEq decision logic config").find(
                                   "cng_timeout_ms=300 deceleration_target_level_offset_ms=40"));
}

TEST_F(OveloDecisionLogicTest, DecelerationOffsetLowersThePreemptiveLimit) {
  ScopedTrial trial(
      "VRTC-Audio-NetEqDecisionLogicConfig/deceleration_target_level_offset_ms:40/");
  Make(80, 16000);  // T = 960, low = max(192, 960 - 640) = 320, high = 1152
  ticks_.Increment(6);
  filter_->level = 480;
  // 40 ms at 16 kHz is 640 samples, so the low limit is 320 and preemptive expand stops above 1.5
  // times that, 480.
  EXPECT_EQ(Operation::kPreemptiveExpand, Decide(Status(Mode::kNormal, 16000)));
  filter_->level = 481;
  EXPECT_EQ(Operation::kNormal, Decide(Status(Mode::kNormal, 16000)));
}

TEST_F(OveloDecisionLogicTest, FuturePacketsAfterConcealment) {
  Make(80, 16000);
  // The packet is 3200 samples, 200 ms, past the target timestamp.
  auto status = Status(Mode::kExpand, 16000 + 3200);
  // Not due yet and only 100 ms concealed: keep concealing.
  status.generated_noise_samples = 100 * 16;
  filter_->level = 1000;
  // Level 1000 is under 5/3 of the 960-sample target (1600), so the buffer does not stop the hold.
  EXPECT_EQ(Operation::kExpand, Decide(status));
  // 250 ms concealed: merge the packet in.
  status.generated_noise_samples = 250 * 16;
  status.next_packet->timestamp = 16000 + 300 * 16;
  EXPECT_EQ(Operation::kMerge, Decide(status));
  // A full buffer (5/3 of the target) stops the hold too.
  status.generated_noise_samples = 100 * 16;
  filter_->level = 1600;
  // Level 1600 reaches 5/3 of 960, so the packet is merged after only 100 ms.
  EXPECT_EQ(Operation::kMerge, Decide(status));
  // After codec concealment or comfort noise a future packet plays normally;
  // after normal output the gap is concealed.
  EXPECT_EQ(Operation::kNormal, Decide(Status(Mode::kCodecPlc, 16000 + 160)));
  EXPECT_EQ(Operation::kExpand, Decide(Status(Mode::kNormal, 16000 + 160)));
  // A packet older than the target is obsolete.
  EXPECT_EQ(Operation::kUndefined, Decide(Status(Mode::kNormal, 16000 - 160)));
  // In error mode a waiting packet gives kUndefined, while an empty buffer still conceals.
  EXPECT_EQ(Operation::kUndefined, Decide(Status(Mode::kError, 16000)));
  EXPECT_EQ(Operation::kExpand, Decide(Status(Mode::kError, absl::nullopt)));
}

TEST_F(OveloDecisionLogicTest, PostponesDecodingAfterMutedConcealment) {
  // With 479 samples, under half the target, the muted (8191) concealment keeps going. Mute factor
  // 8192, or a span of 480, lets decoding resume.
  Make(80, 16000);  // half the target: 480 samples
  auto status = Status(Mode::kExpand, 16000);
  status.packet_buffer_info.span_samples = 479;
  status.expand_mutefactor = 8191;
  EXPECT_EQ(Operation::kExpand, Decide(status));
  status.expand_mutefactor = 8192;
  EXPECT_EQ(Operation::kNormal, Decide(status));
  status.expand_mutefactor = 0;
  status.packet_buffer_info.span_samples = 480;
  EXPECT_EQ(Operation::kNormal, Decide(status));
}

TEST_F(OveloDecisionLogicTest, PacketArrivals) {
  Make(80, 16000);
  NetEqController::PacketArrivedInfo info;
  info.packet_length_samples = 320;
  info.main_timestamp = 1000;
  // A DTMF packet changes nothing but the flush flag.
  info.is_cng_or_dtmf = true;
  info.buffer_flush = true;
  // nullopt is returned and the packet length stays 0, showing the packet was otherwise ignored.
  EXPECT_FALSE(logic_->PacketArrived(16000, true, info));
  EXPECT_EQ(0u, logic_->packet_length_samples());
  // The flush makes the next filtering jump to the span.
  Decide(Status(Mode::kNormal, 16000));
  // After a flush the level is set straight to the 2000-sample span, and Update is not called for
  // that decision.
  EXPECT_EQ(2000, filter_->set_level);
  EXPECT_EQ(-1, filter_->last_update.first);
  Decide(Status(Mode::kNormal, 16000));
  EXPECT_EQ(2000, filter_->last_update.first);

  info.is_cng_or_dtmf = false;
  info.buffer_flush = false;
  EXPECT_FALSE(logic_->PacketArrived(16000, true, info));  // one packet: no delay yet
  EXPECT_EQ(320u, logic_->packet_length_samples());
  ticks_.Increment(5);  // 50 ms later, 20 ms of RTP time on: 30 ms late
  info.main_timestamp = 1320;
  // 1320 minus 1000 is 320 samples, 20 ms at 16 kHz; arriving 50 ms later makes it 30 ms late.
  EXPECT_EQ(30, logic_->PacketArrived(16000, true, info));
  ASSERT_EQ(1u, delay_->updates.size());
  EXPECT_EQ(std::make_pair(30, false), delay_->updates[0]);
  info.main_timestamp = 1160;  // an older packet
  // A timestamp below the last one is passed on as reordered.
  ASSERT_TRUE(logic_->PacketArrived(16000, true, info));
  EXPECT_TRUE(delay_->updates.back().second);
  info.main_timestamp = 1640;
  // With should_update_stats false no delay is returned.
  EXPECT_FALSE(logic_->PacketArrived(16000, false, info));
}

TEST_F(OveloDecisionLogicTest, SampleMemoryCountsAfterATimeStretch) {
  Make(80, 16000);
  logic_->set_sample_memory(100);
  logic_->AddSampleMemory(60);
  logic_->set_prev_time_scale(true);
  Decide(Status(Mode::kAccelerateSuccess, 16000));
  // The 100 plus 60 samples of memory are reported as time-stretched on the first filtering after
  // a stretch.
  EXPECT_EQ(std::make_pair(2000, 160), filter_->last_update);
  Decide(Status(Mode::kAccelerateSuccess, 16000));
  // The memory is used up, so the next filtering reports 0.
  EXPECT_EQ(std::make_pair(2000, 0), filter_->last_update);
}

TEST_F(OveloDecisionLogicTest, ComfortNoiseBeforeAFuturePacket) {
  Make(80, 16000);  // 60 ms: window 0..135 ms of buffered delay
  auto status = Status(Mode::kRfc3389Cng, 16000 + 1600);
  status.generated_noise_samples = 800;
  status.packet_buffer_info.span_samples = 135 * 16;  // not above the window
  EXPECT_EQ(Operation::kRfc3389CngNoPacket, Decide(status));
  status.packet_buffer_info.span_samples = 136 * 16;  // above: play it
  // The 800 comfort-noise samples already generated are dropped when the packet is played.
  EXPECT_EQ(Operation::kNormal, Decide(status));
  // The skipped 800 samples count as time-stretched at the next filtering.
  Decide(Status(Mode::kNormal, 16000));
  EXPECT_EQ(std::make_pair(2000, 800), filter_->last_update);
}

// An arrival history whose delays the test sets.
class FixedArrivalHistory : public PacketArrivalHistory {
 public:
  // Records the timestamp each delay query uses, so the test can check which sample's delay the
  // controller asks about.
  explicit FixedArrivalHistory(const vrtc::TickTimer* ticks) : PacketArrivalHistory(ticks, 5000) {}
  int GetDelayMs(uint32_t rtp_timestamp) const override {
    asked_timestamp = rtp_timestamp;
    return delay_ms;
  }
  // This 20 ms maximum delay goes into the high limit of the stable-delay test.
  int GetMaxDelayMs() const override { return 20; }
  int delay_ms = 0;
  mutable uint32_t asked_timestamp = 0;
};

TEST(OveloDecisionLogic, StableDelayModeActsOnThePlayoutDelay) {
  ScopedTrial trial("VRTC-Audio-NetEqDecisionLogicConfig/enable_stable_delay_mode:true/");
  vrtc::TickTimer ticks;
  NetEqController::Config config;
  config.max_packets_in_buffer = 200;
  config.tick_timer = &ticks;
  auto history = std::make_unique<FixedArrivalHistory>(&ticks);
  FixedArrivalHistory* fixed = history.get();
  // Real delay manager and filter parts with only the arrival history faked, so the limits come
  // from the manager's own target.
  DecisionLogic logic(config, std::make_unique<DelayManager>(DelayManager::Config(), &ticks),
                      std::make_unique<BufferLevelFilter>(), std::move(history));
  logic.SetSampleRate(16000, 160);
  ticks.Increment(6);
  NetEqController::NetEqStatus status;
  status.target_timestamp = 16000;
  status.sync_buffer_samples = 320;
  status.next_packet = NetEqController::PacketInfo{16000, false, false};
  // low 80 (the whole target), high 80 + 20 + 5.
  struct Case {
    int delay_ms;
    Operation expected;
  };
  for (const Case& c : std::vector<Case>{{79, Operation::kPreemptiveExpand},
                                         {80, Operation::kNormal},
                                         {104, Operation::kNormal},
                                         {105, Operation::kAccelerate},
                                         {420, Operation::kFastAccelerate}}) {
    fixed->delay_ms = c.delay_ms;
    bool reset = false;
    // The delay is the playout delay taken from the history; the filtered buffer level is not
    // used.
    EXPECT_EQ(c.expected, logic.GetDecision(status, &reset)) << c.delay_ms;
    // The controller asks about target_timestamp minus the 320 samples still in the sync buffer.
    EXPECT_EQ(16000u - 320, fixed->asked_timestamp);
  }
}

TEST(OveloDecisionLogic, BuildsItsOwnParts) {
  vrtc::TickTimer ticks;
  NetEqController::Config config;
  config.max_packets_in_buffer = 200;
  config.base_min_delay_ms = 0;
  config.tick_timer = &ticks;
  InfoLines log;
  DecisionLogic logic(config);
  // Building its own parts logs the delay manager's config once.
  EXPECT_EQ(1, log.Count("Delay manager config: quantile=0.99 forget_factor=0.99 "
                         "start_forget_weight=2 resample_interval_ms=1000 use_reorder_optimizer="));
  logic.SetSampleRate(48000, 480);
  // 80 ms from the delay manager built with a default config, times three quarters.
  EXPECT_EQ(60, logic.TargetLevelMs());  // 3/4 of the delay manager's 80 ms
  EXPECT_TRUE(logic.SetBaseMinimumDelay(200));
  EXPECT_EQ(200, logic.GetBaseMinimumDelay());
  // A negative maximum delay is rejected.
  EXPECT_FALSE(logic.SetMaximumDelay(-1));
  EXPECT_FALSE(logic.PeakFound());
  logic.SoftReset();
  // A soft reset clears the packet length that was set by SetSampleRate.
  EXPECT_EQ(0u, logic.packet_length_samples());
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
