/*
 * Tests AgcManagerDirect through its test peer, which hands every channel a ScriptedAgc so that
 * each test picks the level error a frame reports. Rig owns one 10 ms, 16 kHz AudioBuffer and the
 * manager. Its Frame() makes the per-frame calls in the order the header gives and returns the
 * recommended volume. The tests read each channel's state through the peer and check captured
 * Android log lines and metrics histograms. The fixture lowers the log threshold to info so those
 * lines are emitted, and it clears the field trial text afterwards so one test's trial cannot
 * reach the next.
 */
#include "modules/audio_processing/agc/agc_manager_direct.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc/test/agc_manager_direct_test_peer.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// 16 kHz over 10 ms gives 160 samples per channel, and Fill and the clipping-rate fractions count
// against that number.
constexpr int kRate = 16000;
constexpr int kSamples = 160;
// The trial value "Enabled-N" overrides the minimum volume, and the tests build the full
// "name/value/" string from this name.
constexpr char kTrial[] = "VRTC-Audio-2ndAgcMinMicLevelExperiment";

// A level analyser that answers the errors a test queues, one per frame.
class ScriptedAgc : public Agc {
 public:
  // Only counts calls, so a test can tell whether the manager fed audio to the analyser at all.
  void Process(absl::Span<const int16_t> /*audio*/) override { ++processed_; }
  // With nothing queued it returns false, so a frame gives a level error only when the test queued
  // one. Each queued error is consumed by the first frame that asks for it.
  bool GetLevelErrorDb(int* error) override {
    if (errors_.empty()) return false;
    *error = errors_.front();
    errors_.pop_front();
    return true;
  }
  // Tests use a rise in this count as evidence that the controller rechecked the volume.
  void Reset() override { ++resets_; }
  float voice_probability() const override { return probability_; }

  void QueueError(int error_db) { errors_.push_back(error_db); }
  void set_voice_probability(float probability) { probability_ = probability; }
  int resets() const { return resets_; }
  int processed() const { return processed_; }

 private:
  std::deque<int> errors_;
  float probability_ = 0.0f;
  int resets_ = 0;
  int processed_ = 0;
};

// The buffer uses the same rate and channel count for input, processing and output. The manager
// owns the analysers, and agcs keeps non-owning pointers to them for scripting while the manager
// lives.
struct Rig {
  explicit Rig(int num_channels = 1, AnalogGainControllerConfig config = AnalogGainControllerConfig())
      : buffer(kRate, num_channels, kRate, num_channels, kRate, num_channels) {
    std::vector<std::unique_ptr<Agc>> analysers;
    for (int c = 0; c < num_channels; ++c) {
      auto agc = std::make_unique<ScriptedAgc>();
      agcs.push_back(agc.get());
      analysers.push_back(std::move(agc));
    }
    // The peer reaches the private constructor that takes the analysers. Initialize comes before
    // the first frame, and Fill(100) makes the default audio quiet and unclipped.
    manager = AgcManagerDirectTestPeer::Create(num_channels, config, std::move(analysers));
    manager->Initialize();
    Fill(100.0f);
  }
  void Fill(float value) {
    // Writes only the first kSamples of each channel, which is the whole frame at kRate.
    for (size_t c = 0; c < buffer.num_channels(); ++c) std::fill(buffer.channels()[c], buffer.channels()[c] + kSamples, value);
  }
  // One capture frame at the applied volume; the recommendation comes back.
  int Frame(int applied_volume) {
    // The applied volume must be set before analysis, because the controllers compare it with what
    // they believe the volume to be.
    manager->set_stream_analog_level(applied_volume);
    manager->AnalyzeBeforeProcessing(buffer);
    manager->Process(buffer);
    return manager->recommended_volume();
  }
  const AgcChannelController& channel(int c) const { return AgcManagerDirectTestPeer::Channel(*manager, c); }

  AudioBuffer buffer;
  std::vector<ScriptedAgc*> agcs;
  std::unique_ptr<AgcManagerDirect> manager;
};

// Matches a substring against every captured entry, so callers may pass a line without its prefix.
bool Logged(const platform::ScopedAndroidLogCapture& log, const std::string& text) {
  for (const auto& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

class AgcManagerDirectTest : public ::testing::Test {
 protected:
  void SetUp() override { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO); }
  void TearDown() override {
    rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
    field_trial::SetFieldTrialTextForTesting(nullptr);
  }
};

// Values from 0 to 255 are taken as they are. Out-of-range, negative, empty, non-numeric,
// overflowing or missing numbers fall back to 12 with a warning, and "Disabled" falls back to 12
// silently.
TEST_F(AgcManagerDirectTest, MinimumVolumeTrial) {
  struct Case {
    const char* value;
    int min_volume;
    bool warned;
  } const kCases[] = {
      {"Enabled-80", 80, false},
      {"Enabled-0", 0, false},
      {"Enabled-255", 255, false},
      {"Enabled-300", 12, true},
      {"Enabled--1", 12, true},
      {"Enabled-", 12, true},
      {"Enabled-x80", 12, true},
      {"Enabled-99999999999999999999999", 12, true},
      {"Enabled", 12, true},
      {"Disabled-80", 12, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    const std::string trial = std::string(kTrial) + "/" + c.value + "/";
    field_trial::SetFieldTrialTextForTesting(trial.c_str());
    // The capture starts before the Rig is built, so the lines logged at construction are
    // recorded.
    platform::ScopedAndroidLogCapture log;
    Rig rig;
    EXPECT_EQ(rig.channel(0).min_volume(), c.min_volume);
    EXPECT_EQ(Logged(log, std::string("[agc] Invalid parameter for ") + kTrial + ", ignored."), c.warned);
    EXPECT_TRUE(Logged(log, "[agc] analog controller enabled: yes"));
    // The log is expected to say "overridden: yes" exactly when the expected minimum differs from
    // the default 12.
    const bool overridden = c.min_volume != 12;
    EXPECT_TRUE(Logged(log, "[agc] Min mic level: " + std::to_string(c.min_volume) +
                                " (overridden: " + (overridden ? "yes" : "no") + ")"));
  }
}

TEST_F(AgcManagerDirectTest, OverrideRaisesTheAggregateButNeverAZeroVolume) {
  const std::string trial = std::string(kTrial) + "/Enabled-80/";
  field_trial::SetFieldTrialTextForTesting(trial.c_str());
  Rig rig;
  // The recommendation changes on set_stream_analog_level alone, with no frame processed: 50 is
  // raised to the 80 override, while 0 stays 0.
  rig.manager->set_stream_analog_level(50);
  EXPECT_EQ(rig.manager->recommended_volume(), 80);
  rig.manager->set_stream_analog_level(0);
  EXPECT_EQ(rig.manager->recommended_volume(), 0);
}

TEST_F(AgcManagerDirectTest, ZeroAtStartUpIsRaisedToTheMinimumLaterItIsLeftAlone) {
  Rig rig;
  // At start-up the recheck raises an applied 0 to the minimum 12 and resets the analyser once.
  EXPECT_EQ(rig.Frame(0), 12);
  EXPECT_EQ(rig.channel(0).volume(), 12);
  EXPECT_EQ(rig.agcs[0]->resets(), 1);
  // A muted microphone after start-up: no check, and a level error makes no
  // recommendation either.
  rig.manager->SetCaptureOutputUsed(false);
  rig.manager->SetCaptureOutputUsed(true);
  rig.agcs[0]->QueueError(20);
  EXPECT_EQ(rig.Frame(0), 0);
  EXPECT_EQ(rig.channel(0).volume(), 12);
  // A volume below the minimum at a check is raised, at any time.
  rig.manager->SetCaptureOutputUsed(false);
  rig.manager->SetCaptureOutputUsed(true);
  EXPECT_EQ(rig.Frame(5), 12);
}

TEST_F(AgcManagerDirectTest, TwentyDbBelowTargetMovesCompressionHalfwayAndTheVolumeTenDb) {
  Rig rig;
  // No error is queued, so the first frame only establishes the believed volume and echoes 128.
  ASSERT_EQ(rig.Frame(128), 128);
  rig.agcs[0]->QueueError(20);
  // Raw compression 12, residual 10 dB: gain[164] - gain[128] = 41 - 31.
  EXPECT_EQ(rig.Frame(128), 164);
  EXPECT_EQ(rig.channel(0).target_compression(), 9);
  EXPECT_EQ(rig.channel(0).volume(), 164);
  // The compression gain walks 0.05 dB a frame: 8 after 20 frames, 9 after
  // 40, each announced once.
  std::vector<std::pair<int, int>> announced;
  for (int frame = 2; frame <= 60; ++frame) {
    rig.Frame(164);
    if (auto gain = rig.manager->PendingCompressionGain()) announced.push_back({frame, *gain});
  }
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].second, 8);
  EXPECT_NEAR(announced[0].first, 20, 1);
  EXPECT_EQ(announced[1].second, 9);
  EXPECT_NEAR(announced[1].first, 40, 1);
}

TEST_F(AgcManagerDirectTest, GainUpdateTable) {
  struct Case {
    int volume;
    int error_db;
    int recommended;
    int target_compression;
  } const kCases[] = {
      {128, 20, 164, 9},  // residual +10
      {128, 7, 128, 8},   // 9 dB is all compression
      {128, 0, 128, 5},   // raw 2: halfway from 7, truncated
      {128, -10, 96, 5},  // residual -10: gain[96] = 21
      {128, 40, 183, 9},  // residual clamped to +15: gain[183] = 46
      {20, -40, 12, 5},   // stops at the minimum volume
      {250, 30, 255, 9},  // stops at 255
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.volume << " " << c.error_db);
    Rig rig;
    // This first frame consumes no error, so the error queued next is the only one the case
    // applies.
    rig.Frame(c.volume);
    rig.agcs[0]->QueueError(c.error_db);
    EXPECT_EQ(rig.Frame(c.volume), c.recommended);
    EXPECT_EQ(rig.channel(0).target_compression(), c.target_compression);
  }
}

TEST_F(AgcManagerDirectTest, CompressionTargetReachesTheEndsOfItsRange) {
  Rig rig;
  rig.Frame(128);
  // Halving from 7 towards 12 stops at 11; the last step is taken whole.
  for (int error : {10, 10, 10}) {
    rig.agcs[0]->QueueError(error);
    rig.Frame(rig.manager->recommended_volume());
  }
  EXPECT_EQ(rig.channel(0).target_compression(), 11);
  rig.agcs[0]->QueueError(10);
  rig.Frame(rig.manager->recommended_volume());
  EXPECT_EQ(rig.channel(0).target_compression(), 12);
  // Going down toward 2 gives 12 to 7 to 5 to 4 to 3, with the half-gap truncated toward the old
  // target.
  for (int error : {-10, -10, -10, -10}) {
    rig.agcs[0]->QueueError(error);
    rig.Frame(rig.manager->recommended_volume());
  }
  EXPECT_EQ(rig.channel(0).target_compression(), 3);
  rig.agcs[0]->QueueError(-10);
  rig.Frame(rig.manager->recommended_volume());
  EXPECT_EQ(rig.channel(0).target_compression(), 2);
}

TEST_F(AgcManagerDirectTest, UserMoveOverTwentyFiveStepsIsAdopted) {
  // Each case starts from a believed 100, and the analyser is expected to be reset in every case.
  struct Case {
    int moved_to;
    int recommended;
    int believed;
  } const kCases[] = {
      {126, 126, 126},  // a move of 26: adopted, nothing recommended
      {74, 74, 74},
      {125, 134, 134},  // a move of 25: the controller recommends from 100
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.moved_to);
    Rig rig;
    rig.Frame(100);
    const int resets = rig.agcs[0]->resets();
    rig.agcs[0]->QueueError(20);
    EXPECT_EQ(rig.Frame(c.moved_to), c.recommended);
    EXPECT_EQ(rig.channel(0).volume(), c.believed);
    EXPECT_GT(rig.agcs[0]->resets(), resets);
  }
}

TEST_F(AgcManagerDirectTest, ClippingLowersTheVolumeNotBelowTheFloorAndRaisesMaxCompression) {
  AnalogGainControllerConfig config;
  // The floor is 70, each step is 15, and 300 frames pass between actions.
  config.clipped_level_min = 70;
  config.clipped_level_step = 15;
  config.clipped_wait_frames = 300;
  Rig rig(1, config);
  metrics::EnableForTesting();
  int volume = rig.Frame(120);
  ASSERT_EQ(volume, 120);
  rig.Fill(32767.0f);
  volume = rig.Frame(volume);
  // The first clipped frame lowers both the volume (120 to 105) and the ceiling (255 to 240) by
  // one step.
  EXPECT_EQ(volume, 105);
  EXPECT_EQ(rig.channel(0).max_volume(), 240);
  // Within the wait nothing more happens.
  for (int i = 0; i < 299; ++i) ASSERT_EQ(rig.Frame(volume), 105) << i;
  // Each later event comes 301 frames after the one before.
  int previous = volume;
  int frames_since_change = 0;
  // Twenty wait periods are more than the three steps from 105 to 70 need (90, 75, then 70 at the
  // floor).
  for (int frame = 0; frame < 20 * 301; ++frame) {
    volume = rig.Frame(volume);
    ++frames_since_change;
    if (volume == previous) continue;
    EXPECT_EQ(volume, std::max(70, previous - 15));
    // The first step counts only 2 frames here, because 299 frames of the wait ran in the loop
    // above: 299 + 2 = 301.
    EXPECT_EQ(frames_since_change, previous == 105 ? 2 : 301);
    previous = volume;
    frames_since_change = 0;
  }
  EXPECT_EQ(volume, 70);
  EXPECT_EQ(rig.channel(0).max_volume(), 70);
  // The compression ceiling has risen from its initial 12.
  EXPECT_EQ(rig.channel(0).max_compression(), 18);
  auto* allowed = metrics::HistogramFactoryGetEnumeration("VRTC.Audio.AgcClippingAdjustmentAllowed", 2);
  ASSERT_NE(allowed, nullptr);
  // Both values of the histogram are expected to hold samples.
  EXPECT_GT(allowed->Samples()[1], 0);
  EXPECT_GT(allowed->Samples()[0], 0);
}

TEST_F(AgcManagerDirectTest, ClippingRateIsReportedEveryThirtySeconds) {
  metrics::EnableForTesting();
  platform::ScopedAndroidLogCapture log;
  AnalogGainControllerConfig config;
  // A 25 % frame never reaches a threshold of 1.0, so clipping is measured but the volume stays
  // put.
  config.clipped_ratio_threshold = 1.0f;  // counted, never acted on
  Rig rig(1, config);
  // 40 of 160 samples at full scale in one frame: 25 %.
  rig.Fill(32767.0f);
  std::fill(rig.buffer.channels()[0] + 40, rig.buffer.channels()[0] + kSamples, 100.0f);
  rig.Frame(120);
  rig.Fill(100.0f);
  // Together with the clipped frame this makes 3000 frames, 30 s of 10 ms frames, which is enough
  // for one report.
  for (int i = 1; i < 3000; ++i) rig.Frame(120);
  EXPECT_TRUE(Logged(log, "Input clipping rate: 25%"));
  auto* rate = metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.Agc.InputClippingRate", 0, 100, 50);
  ASSERT_NE(rate, nullptr);
  // Exactly one report falls in the 25 % bucket.
  EXPECT_EQ(rate->Samples()[25], 1);
}

TEST_F(AgcManagerDirectTest, ClippedLevelMinOutsideItsRangeIsClamped) {
  struct Case {
    int clipped_level_min;
    int floor;
  } const kCases[] = {{255, 254}, {400, 254}, {-5, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.clipped_level_min);
    platform::ScopedAndroidLogCapture log;
    AnalogGainControllerConfig config;
    config.clipped_level_min = c.clipped_level_min;
    Rig rig(1, config);
    EXPECT_TRUE(Logged(log, "[agc] Invalid clipped_level_min " + std::to_string(c.clipped_level_min)));
    rig.Frame(255);
    rig.Fill(32767.0f);
    rig.Frame(255);
    // One clipping event from 255 takes the ceiling to 240 unless the floor is higher: 254 gives
    // 254, 0 gives 240.
    EXPECT_EQ(rig.channel(0).max_volume(), std::max(c.floor, 240));
    // A finite compression ceiling between 12 and 18.
    EXPECT_GE(rig.channel(0).max_compression(), 12);
    EXPECT_LE(rig.channel(0).max_compression(), 18);
  }
}

TEST_F(AgcManagerDirectTest, InvalidAppliedVolumeIsLoggedAndChangesNothing) {
  struct Case {
    int volume;
    bool at_startup;
    const char* line;
  } const kCases[] = {
      {300, true, "[agc] VolumeCallbacks returned an invalid level=300"},
      {-1, true, "[agc] VolumeCallbacks returned an invalid level=-1"},
      {300, false, "VolumeCallbacks returned an invalid level=300"},
      {-7, false, "VolumeCallbacks returned an invalid level=-7"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.volume << " " << c.at_startup);
    Rig rig;
    if (!c.at_startup) rig.Frame(100);
    const int believed = rig.channel(0).volume();
    const int max_volume = rig.channel(0).max_volume();
    platform::ScopedAndroidLogCapture log;
    rig.agcs[0]->QueueError(20);
    rig.Frame(c.volume);
    EXPECT_TRUE(Logged(log, c.line));
    // Neither the believed volume nor the ceiling moves, even though an error was queued for that
    // frame.
    EXPECT_EQ(rig.channel(0).volume(), believed);
    EXPECT_EQ(rig.channel(0).max_volume(), max_volume);
    // A valid volume afterwards is taken as usual.
    rig.Frame(100);
    EXPECT_EQ(rig.channel(0).volume(), 100);
  }
}

TEST_F(AgcManagerDirectTest, DisabledAnalogControlReportsTheAppliedVolume) {
  AnalogGainControllerConfig config;
  config.enabled = false;
  platform::ScopedAndroidLogCapture log;
  Rig rig(1, config);
  EXPECT_TRUE(Logged(log, "[agc] analog controller enabled: no"));
  rig.Frame(100);
  rig.agcs[0]->QueueError(20);
  // A queued error and, further down, full-scale clipping both leave the recommendation equal to
  // the applied volume.
  EXPECT_EQ(rig.Frame(100), 100);
  rig.Fill(32767.0f);
  EXPECT_EQ(rig.Frame(77), 77);
}

TEST_F(AgcManagerDirectTest, LowestChannelWinsAndLeadsTheCompression) {
  Rig rig(3);
  rig.Frame(128);
  rig.agcs[0]->QueueError(20);   // 164
  rig.agcs[1]->QueueError(-10);  // 96
  rig.agcs[2]->QueueError(-10);  // 96, a tie: the first one leads
  // The smallest channel recommendation, 96, is the one returned, and on a tie the lower channel
  // index leads.
  EXPECT_EQ(rig.Frame(128), 96);
  EXPECT_EQ(AgcManagerDirectTestPeer::LeadingChannel(*rig.manager), 1);
  rig.agcs[0]->set_voice_probability(0.3f);
  rig.agcs[2]->set_voice_probability(0.8f);
  // The reported 0.8 is neither the leader's 0.0 nor channel 0's 0.3, but the highest of the
  // three.
  EXPECT_FLOAT_EQ(rig.manager->voice_probability(), 0.8f);
  // Once every channel has the applied volume again, channel 0 leads on the
  // tie: its compression gain (7 towards 9) is announced, not channel 1's
  // (7 towards 5).
  absl::optional<int> gain;
  // 25 frames is enough for a 0.05 dB-per-frame ramp to cross one whole dB, which takes about 20
  // frames.
  for (int i = 0; i < 25 && !gain; ++i) {
    rig.Frame(96);
    gain = rig.manager->PendingCompressionGain();
  }
  EXPECT_EQ(AgcManagerDirectTestPeer::LeadingChannel(*rig.manager), 0);
  EXPECT_EQ(gain, 8);
  // Channel 1 keeps ramping toward its own target of 5 even though it no longer leads.
  EXPECT_EQ(rig.channel(1).compression(), 6);
}

TEST_F(AgcManagerDirectTest, UnusedOutputStopsTheManagerAndRechecksOnReturn) {
  Rig rig;
  rig.Frame(100);
  rig.manager->SetCaptureOutputUsed(false);
  const int processed = rig.agcs[0]->processed();
  rig.Fill(32767.0f);
  // While the output is unused, a clipped frame changes neither the volume nor the ceiling, and
  // the analyser is not fed.
  EXPECT_EQ(rig.Frame(100), 100);
  EXPECT_EQ(rig.channel(0).max_volume(), 255);
  EXPECT_EQ(rig.agcs[0]->processed(), processed);
  rig.Fill(100.0f);
  rig.manager->SetCaptureOutputUsed(true);
  const int resets = rig.agcs[0]->resets();
  rig.Frame(150);
  // After the output returns, the applied 150 is adopted and the analyser is reset.
  EXPECT_EQ(rig.channel(0).volume(), 150);
  EXPECT_GT(rig.agcs[0]->resets(), resets);
}

// Records the set-up calls and fails the ones a test names.
class RecordingGainControl : public GainControl {
 public:
  // When fail is true every recorded setter returns -1; the getters return fixed values that the
  // set-up never reads.
  explicit RecordingGainControl(bool fail) : fail_(fail) {}
  int set_stream_analog_level(int) override { return 0; }
  int stream_analog_level() const override { return 0; }
  int set_mode(int mode) override { return Record("mode", mode); }
  int mode() const override { return 0; }
  int set_target_level_dbfs(int level) override { return Record("target", level); }
  int target_level_dbfs() const override { return 0; }
  int set_compression_gain_db(int gain) override { return Record("gain", gain); }
  int compression_gain_db() const override { return 0; }
  int enable_limiter(bool enable) override { return Record("limiter", enable); }
  bool is_limiter_enabled() const override { return false; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }
  bool stream_is_saturated() const override { return false; }

  std::string calls;

 private:
  int Record(const char* name, int value) {
    // Appends "name=value " in call order, and a bool limiter flag is written as 1 or 0.
    calls += std::string(name) + "=" + std::to_string(value) + " ";
    return fail_ ? -1 : 0;
  }
  const bool fail_;
};

TEST_F(AgcManagerDirectTest, DigitalGainControlSetUp) {
  struct Case {
    bool digital_adaptive;
    bool fail;
    const char* calls;
  } const kCases[] = {
      {true, false, "mode=2 target=2 gain=7 limiter=1 "},
      {false, false, "mode=2 target=0 gain=0 limiter=0 "},
      {true, true, "mode=2 target=2 gain=7 limiter=1 "},
  };
  for (const Case& c : kCases) {
    AnalogGainControllerConfig config;
    config.enable_digital_adaptive = c.digital_adaptive;
    // This case uses the public constructor with no Initialize call, since only the set-up calls
    // are inspected.
    AgcManagerDirect manager(1, config);
    RecordingGainControl gain_control(c.fail);
    platform::ScopedAndroidLogCapture log;
    manager.ConfigureDigitalGainControl(gain_control);
    EXPECT_EQ(gain_control.calls, c.calls);
    for (const char* line : {"set_mode(GainControl::kFixedDigital) failed.", "set_target_level_dbfs() failed.",
                             "set_compression_gain_db() failed.", "enable_limiter() failed."}) {
      // All four setters are still called in order when each fails, and each failure logs its own
      // line.
      EXPECT_EQ(Logged(log, line), c.fail) << line;
    }
  }
}

TEST_F(AgcManagerDirectTest, DigitalAdaptiveOffKeepsCompressionAtZero) {
  AnalogGainControllerConfig config;
  config.enable_digital_adaptive = false;
  Rig rig(1, config);
  rig.Frame(128);
  rig.agcs[0]->QueueError(20);
  rig.Frame(128);
  for (int i = 0; i < 100; ++i) {
    rig.Frame(rig.manager->recommended_volume());
    // Even after a +20 dB error, no compression gain is announced on any of these 100 frames.
    EXPECT_FALSE(rig.manager->PendingCompressionGain().has_value());
  }
  EXPECT_EQ(rig.channel(0).compression(), 0);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
