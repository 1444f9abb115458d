// The analog gain control manager against a scripted level analyser, a
// recording digital gain control and a settable microphone volume.

#include "modules/audio_processing/agc/agc_manager_direct.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Stands in for the digital gain control. It records the mode, the target level, the limiter flag
// and every requested compression gain. fail_at makes one setter report -1 while still storing its
// argument. The analog-level methods are inert: they return 0, or the fixed range 0 to 255.
class RecordingGainControl : public GainControl {
 public:
  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return true; }
  int set_stream_analog_level(int) override { return 0; }
  int stream_analog_level() const override { return 0; }
  // The mode is stored before the refusal is reported, so a test can still see what was attempted
  // when fail_at is 0.
  int set_mode(Mode mode) override {
    mode_ = mode;
    return fail_at == 0 ? -1 : 0;
  }
  Mode mode() const override { return mode_; }
  int set_target_level_dbfs(int level) override {
    target_level = level;
    return fail_at == 1 ? -1 : 0;
  }
  int target_level_dbfs() const override { return target_level; }
  int set_compression_gain_db(int gain) override {
    // Every request is appended, refused ones included, so a test can compare the whole sequence
    // of compressor settings, such as {7, 8, 9}.
    compression_gains.push_back(gain);
    return fail_at == 2 ? -1 : 0;
  }
  int compression_gain_db() const override {
    // Reports the most recent request, or 0 before any request.
    return compression_gains.empty() ? 0 : compression_gains.back();
  }
  int enable_limiter(bool enable) override {
    limiter = enable;
    return fail_at == 3 ? -1 : 0;
  }
  bool is_limiter_enabled() const override { return limiter; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }
  bool stream_is_saturated() const override { return false; }

  // The default -1 matches no setter, so every call succeeds.
  int fail_at = -1;  // Which setter refuses: 0 mode, 1 target, 2 gain, 3 limiter.
  Mode mode_ = kAdaptiveAnalog;
  int target_level = -1;
  std::vector<int> compression_gains;
  bool limiter = false;
};

// Holds the volume the manager reads and logs each volume the manager writes. A test that assigns
// volume_ directly acts as the user and leaves sets unchanged, so sets holds only the manager's
// own writes.
class Microphone : public VolumeCallbacks {
 public:
  void SetMicVolume(int volume) override {
    volume_ = volume;
    sets.push_back(volume);
  }
  int GetMicVolume() override { return volume_; }
  int volume_ = 128;
  std::vector<int> sets;
};

// Answers GetRmsErrorDb from a script and counts resets.
class ScriptedAgc : public Agc {
 public:
  void Process(const int16_t*, size_t, int) override { processed++; }
  // Each call consumes one scripted error. Once the script is empty it returns false and leaves
  // *error untouched, so later frames give the manager no error to act on.
  bool GetRmsErrorDb(int* error) override {
    if (errors.empty()) return false;
    *error = errors.front();
    errors.pop_front();
    return true;
  }
  void Reset() override { resets++; }
  std::deque<int> errors;
  int processed = 0;
  int resets = 0;
};

// Answers every trial name with an empty string, which the trial test shows yields the default
// minimum mic level of 12.
AgcTrialLookup NoTrials() {
  return [](const std::string&) { return std::string(); };
}

class AgcManagerDirectTest : public ::testing::Test {
 protected:
  // Builds a manager around a fresh ScriptedAgc and keeps a raw pointer so the test can script it
  // after ownership moves. Calling Make again replaces manager_ and repoints agc_. gain_control_
  // and mic_ are shared by every manager made here, so a test that reuses them must reset them
  // itself. Initialize must return 0 for the test to go on.
  void Make(int startup_min_level = 0, int clipped_level_min = 70,
            bool disable_digital_adaptive = false) {
    auto agc = std::make_unique<ScriptedAgc>();
    agc_ = agc.get();
    manager_ = std::make_unique<AgcManagerDirect>(std::move(agc), &gain_control_, &mic_,
                                                  startup_min_level, clipped_level_min,
                                                  disable_digital_adaptive, NoTrials());
    ASSERT_EQ(manager_->Initialize(), 0);
  }
  // One 10 ms frame through both steps.
  void Frame(float value = 1000.0f) {
    // 160 samples at 16000 Hz is one 10 ms frame. Clipping analysis runs before capture processing
    // on every frame.
    std::vector<float> audio(160, value);
    manager_->AnalyzeClipping(audio.data(), 1, audio.size());
    manager_->ProcessCapture(audio.data(), audio.size(), 16000);
  }

  RecordingGainControl gain_control_;
  Microphone mic_;
  ScriptedAgc* agc_ = nullptr;
  std::unique_ptr<AgcManagerDirect> manager_;
};

// Checks how the minimum mic level is read from the trial value. Empty, "Disabled", a bare
// "Enabled" and out-of-range values such as 300 or -1 fall back to 12, while "Enabled-0" and
// "Enabled-40" are taken as given.
TEST(AgcManagerDirectTrialTest, MinMicLevelFromTrial) {
  struct Case {
    const char* value;
    int expected;
    const char* log;
  } cases[] = {
      {"", 12, "[agc] Using default min mic level: 12"},
      {"Disabled", 12, "[agc] Using default min mic level: 12"},
      // The trial store delivers the bare word: never a number.
      {"Enabled", 12, "[agc] Invalid parameter for VRTC-Audio-AgcMinMicLevelExperiment, ignored."},
      {"Enabled-300", 12,
       "[agc] Invalid parameter for VRTC-Audio-AgcMinMicLevelExperiment, ignored."},
      {"Enabled--1", 12,
       "[agc] Invalid parameter for VRTC-Audio-AgcMinMicLevelExperiment, ignored."},
      {"Enabled-0", 0, "[agc] Experimental min mic level: 0"},
      {"Enabled-40", 40, "[agc] Experimental min mic level: 40"},
  };
  for (const Case& c : cases) {
    test::ScopedLogCapture log(rtc::LS_INFO);
    RecordingGainControl gain_control;
    Microphone mic;
    std::string asked;
    // Declared before the manager, so the lookup lambda, which captures by reference, returns a
    // live string for the manager's whole lifetime.
    const std::string value = c.value;
    AgcManagerDirect manager(std::make_unique<ScriptedAgc>(), &gain_control, &mic, 0, 70, false,
                             [&](const std::string& name) {
                               asked = name;
                               return value;
                             });
    // Checked right after construction, with no Initialize call, so the constructor itself must
    // query the trial.
    EXPECT_EQ(asked, "VRTC-Audio-AgcMinMicLevelExperiment");
    EXPECT_EQ(manager.min_mic_level(), c.expected) << c.value;
    EXPECT_TRUE(log.Contains("[agc] GetMinMicLevel", rtc::LS_INFO));
    EXPECT_TRUE(log.Contains(c.log)) << c.value << "\n" << log.text();
    // rfind at position 0 is a prefix test: every "Enabled" value that still ends at the default
    // 12 must have been logged at warning severity.
    if (c.expected == 12 && std::string(c.value).rfind("Enabled", 0) == 0) {
      EXPECT_EQ(log.SeverityOf(c.log), rtc::LS_WARNING);
    }
  }
}

// The startup minimum is clamped into the level range: 0 is raised to the minimum mic level 12 and
// 300 is cut to 255.
TEST(AgcManagerDirectTrialTest, StartupMinimumClampedToRange) {
  struct Case {
    int startup_min;
    int expected;
  } cases[] = {{0, 12}, {100, 100}, {300, 255}};
  for (const Case& c : cases) {
    RecordingGainControl gain_control;
    Microphone mic;
    AgcManagerDirect manager(std::make_unique<ScriptedAgc>(), &gain_control, &mic, c.startup_min,
                             70, false, NoTrials());
    EXPECT_EQ(manager.startup_min_level(), c.expected);
  }
}

// With default arguments, Initialize is expected to select fixed-digital mode with target 2,
// request compression 7 exactly once and enable the limiter.
TEST_F(AgcManagerDirectTest, InitializeConfiguresDigitalGainControl) {
  Make();
  EXPECT_EQ(gain_control_.mode_, GainControl::kFixedDigital);
  EXPECT_EQ(gain_control_.target_level, 2);
  EXPECT_EQ(gain_control_.compression_gains, std::vector<int>{7});
  EXPECT_TRUE(gain_control_.limiter);
  EXPECT_EQ(manager_->compression(), 7);
}

// Each pass makes setter number step refuse, in the order mode, target, gain, limiter. It expects
// Initialize to fail with that setter's message at error severity and exactly one failure line.
// Capture starts after construction, so only Initialize's messages count.
TEST_F(AgcManagerDirectTest, InitializeStopsAtFirstRefusal) {
  const char* messages[] = {"set_mode(GainControl::kFixedDigital) failed.",
                            "set_target_level_dbfs() failed.",
                            "set_compression_gain_db() failed.", "enable_limiter() failed."};
  for (int step = 0; step < 4; step++) {
    RecordingGainControl gain_control;
    gain_control.fail_at = step;
    AgcManagerDirect manager(std::make_unique<ScriptedAgc>(), &gain_control, &mic_, 0, 70, false,
                             NoTrials());
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(manager.Initialize(), -1);
    EXPECT_EQ(log.SeverityOf(messages[step]), rtc::LS_ERROR) << log.text();
    EXPECT_EQ(log.Count("failed."), 1u);
  }
}

// With digital adaptation disabled, Initialize is expected to request compression 0 once, with
// target 0 and the limiter off. After that, 500 frames with scripted 20 dB errors must request no
// further gain.
TEST_F(AgcManagerDirectTest, DisableDigitalAdaptiveNeverTouchesCompressor) {
  Make(0, 70, /*disable_digital_adaptive=*/true);
  EXPECT_EQ(gain_control_.target_level, 0);
  EXPECT_EQ(gain_control_.compression_gains, std::vector<int>{0});
  EXPECT_FALSE(gain_control_.limiter);
  agc_->errors = {20, 20, 20};
  for (int i = 0; i < 500; i++) Frame();
  EXPECT_EQ(gain_control_.compression_gains, std::vector<int>{0});
  EXPECT_EQ(manager_->compression(), 0);
}

// Each case seeds a volume and a startup minimum. After the first frame the level must be at least
// the larger of 12 and the startup minimum, and it is written once only when it had to be raised.
TEST_F(AgcManagerDirectTest, StartupVolumeCheck) {
  struct Case {
    int startup_min;
    int volume;
    int expected_level;
    std::vector<int> sets;
  } cases[] = {
      {0, 5, 12, {12}},      // Raised to the minimum level.
      {100, 50, 100, {100}},  // Raised to the startup minimum.
      {0, 0, 12, {12}},      // Zero is raised at start-up.
      {0, 128, 128, {}},
  };
  for (const Case& c : cases) {
    // A fresh Microphone clears the sets left by the previous case.
    mic_ = Microphone();
    mic_.volume_ = c.volume;
    Make(c.startup_min);
    Frame();
    EXPECT_EQ(manager_->level(), c.expected_level) << c.volume;
    EXPECT_EQ(mic_.sets, c.sets) << c.volume;
    // The first frame must reset the analyser once and feed it once.
    EXPECT_EQ(agc_->resets, 1);
    EXPECT_EQ(agc_->processed, 1);
  }
}

// 300 is above the 255 maximum, so it is refused with an error log and the level stays 0. The
// manager stays in start-up, so a later valid reading is still taken.
TEST_F(AgcManagerDirectTest, InvalidVolumeIsRefusedAndRetriedAfterUnmute) {
  mic_.volume_ = 300;
  Make();
  test::ScopedLogCapture log(rtc::LS_INFO);
  Frame();
  EXPECT_EQ(log.SeverityOf("[agc] VolumeCallbacks returned an invalid level=300"), rtc::LS_ERROR);
  EXPECT_EQ(manager_->level(), 0);
  // Still in start-up: the next check takes the volume.
  manager_->SetCaptureMuted(true);
  // While muted, the frame must not reach the analyser, so processed stays at the 1 from the first
  // frame.
  Frame();  // Muted: nothing happens.
  EXPECT_EQ(agc_->processed, 1);
  manager_->SetCaptureMuted(false);
  mic_.volume_ = 0;
  // After unmuting, the volume 0 is read and raised to 12 as at start-up.
  Frame();
  EXPECT_EQ(manager_->level(), 12);
  EXPECT_EQ(mic_.sets, std::vector<int>{12});
}

TEST_F(AgcManagerDirectTest, ClippingLowersMaximumAndLevelThenWaits) {
  mic_.volume_ = 128;
  Make(0, 70);
  Frame();  // Takes the volume.
  // 49 of 480 samples at full scale is about 10.2 %, just over the 10 % clipping share.
  std::vector<float> clipped(480, 1000.0f);
  for (size_t i = 0; i < 49; i++) clipped[i] = 32767.0f;  // Just above 10 %.
  manager_->AnalyzeClipping(clipped.data(), 1, clipped.size());
  // One clipped call lowers the maximum from 255 to 240 and the level from 128 to 113, both by 15,
  // and writes 113 once.
  EXPECT_EQ(manager_->max_level(), 240);
  EXPECT_EQ(manager_->level(), 113);
  EXPECT_EQ(mic_.sets, std::vector<int>{113});
  EXPECT_EQ(manager_->frames_since_clipped(), 0);
  // 12 + round((255 - 240) / (255 - 70) * 6) = 12.
  EXPECT_EQ(manager_->max_compression_gain(), 12);
  // The next 300 clipped calls change nothing; only the 301st lowers both again by 15, to 225 and
  // 98.
  for (int i = 0; i < 300; i++) manager_->AnalyzeClipping(clipped.data(), 1, clipped.size());
  EXPECT_EQ(manager_->max_level(), 240);
  manager_->AnalyzeClipping(clipped.data(), 1, clipped.size());
  EXPECT_EQ(manager_->max_level(), 225);
  EXPECT_EQ(manager_->level(), 98);

  // Exactly 10 % does not count.
  Make(0, 70);
  // 48 of 480 is exactly 10 %, which must not count. 1000.4 makes the rounding of the analysed
  // buffer to int16 visible as 1000.0.
  std::vector<float> at_threshold(480, 1000.4f);
  for (size_t i = 0; i < 48; i++) at_threshold[i] = -32768.0f;
  manager_->AnalyzeClipping(at_threshold.data(), 1, at_threshold.size());
  EXPECT_EQ(manager_->max_level(), 255);
  // Analysed samples come back rounded to int16.
  EXPECT_EQ(at_threshold[100], 1000.0f);
}

TEST_F(AgcManagerDirectTest, ClippingNeverGoesBelowClippedLevelMin) {
  mic_.volume_ = 80;
  Make(0, 70);
  Frame();
  std::vector<float> clipped(160, 32767.0f);
  // 80 minus the 15 step would be 65, which is raised to clipped_level_min 70, while the maximum
  // still drops to 240.
  manager_->AnalyzeClipping(clipped.data(), 1, clipped.size());
  EXPECT_EQ(manager_->level(), 70);
  EXPECT_EQ(manager_->max_level(), 240);
  mic_.volume_ = 70;
  // 301 calls pass the 300-call wait once, so the maximum drops again to 225 while the level,
  // already at 70, stays.
  for (int i = 0; i < 301; i++) manager_->AnalyzeClipping(clipped.data(), 1, clipped.size());
  EXPECT_EQ(manager_->level(), 70);  // At the minimum: not lowered further.
  // 12 + round(30 / 185 * 6) = 13: the lowered maximum allows more compression.
  EXPECT_EQ(manager_->max_level(), 225);
  EXPECT_EQ(manager_->max_compression_gain(), 13);
}

// Places the user-change slack between 25 and 26. A move of 26 from the manager's level is adopted
// without a write, while a move of 25 is replaced by the manager's next setting.
TEST_F(AgcManagerDirectTest, UserVolumeChangeBeyondSlackIsAccepted) {
  mic_.volume_ = 128;
  Make();
  Frame();
  // Counted after the start-up frame, so later resets are measured from here.
  const int resets = agc_->resets;
  // The user moves the volume by 26: taken as the new level, no set.
  mic_.volume_ = 154;
  agc_->errors = {20};  // A 10 dB residual asks for a higher level.
  Frame();
  EXPECT_EQ(manager_->level(), 154);
  EXPECT_TRUE(mic_.sets.empty());
  EXPECT_EQ(agc_->resets, resets + 2);  // For the user's change and the new level.
  // A move of 25 is overridden by the next level setting.
  mic_.volume_ = 179;
  agc_->errors = {-20};
  Frame();
  EXPECT_LT(manager_->level(), 154);
  // The lowered level must have been written to the microphone.
  EXPECT_EQ(mic_.sets.back(), manager_->level());
}

// The level follows a gain map: level 128 maps to 31 dB, and a 10 dB residual asks for 41 dB,
// first met at level 164.
TEST_F(AgcManagerDirectTest, GainErrorMovesLevelAlongGainMap) {
  mic_.volume_ = 128;  // Map gain 31 dB.
  Make();
  Frame();
  // Error 20 dB: compression takes clamp(22, 2, 12) = 12, the residual 10 dB
  // moves the level to the first with map gain >= 41 (level 164).
  agc_->errors = {20};
  Frame();
  EXPECT_EQ(manager_->level(), 164);
  EXPECT_EQ(manager_->target_compression(), 9);  // 7 + (12 - 7) / 2.
  // Error -40: the residual is clamped to -15 dB: down to the first level
  // with map gain <= 26.
  agc_->errors = {-40};
  Frame();
  EXPECT_EQ(manager_->level(), 112);
  EXPECT_EQ(manager_->target_compression(), 6);  // 9 + (2 - 9) / 2.
}

// The target compression moves halfway from its value toward the raw value each frame, using
// integer division. When that would leave it one short of an end it jumps there: 11 toward 12
// gives 11 + 1 / 2 = 11, so it becomes 12. Likewise 3 toward 2 gives 3 + (-1) / 2 = 3, so it
// becomes 2.
TEST_F(AgcManagerDirectTest, TargetCompressionHalfwayAndJumpToEnds) {
  mic_.volume_ = 128;
  Make();
  Frame();
  struct Step {
    int error;
    int target;
  } steps[] = {
      {10, 9},   // raw 12: 7 + 5 / 2.
      {10, 10},  // 9 + 3 / 2.
      {10, 11},  // 10 + 2 / 2.
      {10, 12},  // One short of the maximum: jumps.
      {0, 7},    // raw 2: 12 + (-10) / 2.
      {0, 5},    // 7 - 5 / 2 (truncation toward zero).
      {0, 4},
      {0, 3},
      {0, 2},    // One short of the minimum: jumps.
  };
  for (const Step& s : steps) {
    agc_->errors = {s.error};
    Frame();
    EXPECT_EQ(manager_->target_compression(), s.target) << s.error;
  }
}

// The scripted frame sets target 9. The applied compression starts at 7 and must reach 8 on the
// 20th frame, counting that one, then 9 within 40 more. The bound of 100 stops the loop if
// compression never moves.
TEST_F(AgcManagerDirectTest, CompressorMovesInSmallSteps) {
  mic_.volume_ = 128;
  Make();
  Frame();
  agc_->errors = {10};  // Target 9.
  Frame();
  int calls = 1;
  while (manager_->compression() == 7 && calls < 100) {
    Frame();
    calls++;
  }
  // 0.05 dB per call: a whole dB after 20 calls.
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(manager_->compression(), 8);
  for (int i = 0; i < 40; i++) Frame();
  EXPECT_EQ(manager_->compression(), 9);
  // The setter is called only when the whole-dB value changes: 7 from Initialize, then 8, then 9.
  EXPECT_EQ(gain_control_.compression_gains, (std::vector<int>{7, 8, 9}));
}

// A refused setter must be logged with its value at error severity, yet compression() still
// reports 8.
TEST_F(AgcManagerDirectTest, RefusedCompressionIsLoggedAndKept) {
  mic_.volume_ = 128;
  Make();
  Frame();
  gain_control_.fail_at = 2;
  agc_->errors = {10};
  test::ScopedLogCapture log(rtc::LS_INFO);
  for (int i = 0; i < 20; i++) Frame();
  EXPECT_EQ(log.SeverityOf("set_compression_gain_db(8) failed."), rtc::LS_ERROR);
  EXPECT_EQ(manager_->compression(), 8);
}

// Null audio must not reach the analyser and must leave the level at the microphone's default 128.
TEST_F(AgcManagerDirectTest, NullAudioIsSafe) {
  Make();
  manager_->AnalyzeClipping(nullptr, 1, 160);
  manager_->ProcessCapture(nullptr, 160, 16000);
  EXPECT_EQ(agc_->processed, 0);
  EXPECT_EQ(manager_->level(), 128);
}

}  // namespace
}  // namespace vrtc
