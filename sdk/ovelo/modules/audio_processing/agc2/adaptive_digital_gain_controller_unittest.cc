/*
 * Tests the adaptive digital gain chain. The target gain formula is checked case by case, and the
 * controller's slew and speech-run rules are traced frame by frame. A 6000-frame run is compared
 * with a numpy model script, which reads settings and per-frame info from its input and returns
 * one gain per frame; this test is skipped when numpy cannot be imported. Also tested are the
 * noise floor estimator, the peak delay buffer, the speech level estimator and the saturation
 * protector.
 */
#include "modules/audio_processing/agc2/adaptive_digital_gain_controller.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/agc2_common.h"
#include "modules/audio_processing/agc2/internal/peak_delay_buffer.h"
#include "modules/audio_processing/agc2/noise_floor_estimator.h"
#include "modules/audio_processing/agc2/saturation_protector.h"
#include "modules/audio_processing/agc2/speech_level_estimator.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

using Info = AdaptiveDigitalGainController::FrameInfo;

GainController2Config::AdaptiveDigital Settings(float headroom_db, float max_gain_db, float initial_gain_db,
                                                float max_change_db_per_s, float noise_ceiling_dbfs) {
  GainController2Config::AdaptiveDigital s;
  s.enabled = true;
  s.headroom_db = headroom_db;
  s.max_gain_db = max_gain_db;
  s.initial_gain_db = initial_gain_db;
  s.max_gain_change_db_per_second = max_change_db_per_s;
  // The noise ceiling argument becomes max_output_noise_level_dbfs.
  s.max_output_noise_level_dbfs = noise_ceiling_dbfs;
  return s;
}

Info SpeechInfo(float probability, float level_dbfs) {
  // Noise and limiter envelope at -90 keep both caps out of the way, and the 20 dB headroom is
  // added to the level.
  return Info{probability, level_dbfs, /*speech_level_reliable=*/true, /*noise_rms_dbfs=*/-90.0f,
              /*headroom_db=*/20.0f, /*limiter_envelope_dbfs=*/-90.0f};
}

TEST(OveloAdaptiveDigitalTargetTest, FollowsLevelNoiseAndLimiter) {
  const auto settings = Settings(5.0f, 50.0f, 0.0f, 6.0f, 0.0f);
  struct Case {
    const char* name;
    Info info;
    float last_gain_db;
    float expected_db;
  } cases[] = {
      {"5 dB example", SpeechInfo(1.0f, -30.0f), 0.0f, 5.0f},
      {"quiet speech takes the maximum", SpeechInfo(1.0f, -90.0f), 0.0f, 50.0f},
      {"loud speech takes nothing", SpeechInfo(1.0f, -20.0f), 0.0f, 0.0f},
      {"noise ceiling", Info{1.0f, -90.0f, true, -3.0f, 20.0f, -90.0f}, 0.0f, 3.0f},
      {"noise above the ceiling", Info{1.0f, -90.0f, true, 6.0f, 20.0f, -90.0f}, 0.0f, 0.0f},
      {"limiter guard when unreliable", Info{1.0f, -90.0f, false, -90.0f, 20.0f, -0.5f}, 10.0f, 9.5f},
      {"no guard when reliable", Info{1.0f, -90.0f, true, -90.0f, 20.0f, -0.5f}, 10.0f, 50.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ComputeAdaptiveDigitalTargetGainDb(settings, c.info, c.last_gain_db), c.expected_db, 1e-5f) << c.name;
  }
}

class AdaptiveDigitalSlewTest : public ::testing::Test {
 protected:
  float Process(AdaptiveDigitalGainController& controller, float probability) {
    std::vector<float> samples(480, 100.0f);
    float* channels[] = {samples.data()};
    // A speech level of -90 keeps the target at 50, so only the slew rules shape the gain.
    controller.Process(SpeechInfo(probability, -90.0f), AudioFrameView<float>(channels, 1, 480));
    return controller.last_gain_db();
  }
};

TEST_F(AdaptiveDigitalSlewTest, WaitsTwelveSpeechFramesThenCatchesUp) {
  AdaptiveDigitalGainController controller(Settings(5.0f, 50.0f, 0.0f, 6.0f, 0.0f), 12);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Process(controller, 1.0f), 0.0f) << i;
  // Frames 1 to 11 hold the gain. The 12th releases 12 × 0.06 = 0.72, and the 13th adds one more
  // step to reach 0.78.
  EXPECT_NEAR(Process(controller, 1.0f), 0.72f, 1e-5f);
  EXPECT_NEAR(Process(controller, 1.0f), 0.78f, 1e-5f);
  // A non-speech frame restarts the countdown.
  EXPECT_NEAR(Process(controller, 0.5f), 0.78f, 1e-5f);
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(Process(controller, 1.0f), 0.78f, 1e-5f) << i;
  // After the restarted countdown, 0.72 is released again: 0.78 + 0.72 = 1.5.
  EXPECT_NEAR(Process(controller, 1.0f), 1.5f, 1e-5f);
}

TEST_F(AdaptiveDigitalSlewTest, DecreasesNeverWaitAndMoveByOneStep) {
  // Speech at -10 dBFS with 20 dB headroom: target 0, gain starts at 10.
  AdaptiveDigitalGainController controller(Settings(5.0f, 50.0f, 10.0f, 6.0f, 0.0f), 12);
  std::vector<float> samples(480, 100.0f);
  float* channels[] = {samples.data()};
  // Probability 0 would block an increase, but this decrease still takes one step: 10 - 0.06 =
  // 9.94. The level -10 + 20 = 10 is at least -5, so the target is 0.
  controller.Process(SpeechInfo(0.0f, -10.0f), AudioFrameView<float>(channels, 1, 480));
  EXPECT_NEAR(controller.last_gain_db(), 9.94f, 1e-5f);
  // The frame ramps from the start gain to the new one.
  EXPECT_NEAR(samples[0], 100.0f * DbToRatio(10.0f), 1e-2f);
  EXPECT_NEAR(samples[479], 100.0f * DbToRatio(9.94f), 0.1f);
}

// numpy follows the same level, noise and limiter sequences: the gain
// trajectories agree within 0.01 dB.
TEST(OveloAdaptiveDigitalReferenceTest, GainTrajectoryMatchesNumpy) {
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  const auto settings = Settings(6.0f, 30.0f, 8.0f, 3.0f, -50.0f);
  AdaptiveDigitalGainController controller(settings, 12);
  std::mt19937 random(139);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::ostringstream input;
  input.precision(9);
  // This line mirrors Settings' arguments in order (headroom 6, max 30, initial 8, 3 dB/s, ceiling
  // -50), followed by the threshold 12.
  input << "settings 6 30 8 3 -50 12\n";
  std::vector<float> gains;
  std::vector<float> samples(480, 10.0f);
  float* channels[] = {samples.data()};
  float level = -40.0f, noise = -70.0f, envelope = -30.0f;
  for (int frame = 0; frame < 6000; ++frame) {
    // Slowly wandering levels, runs of speech and pauses, a limiter that
    // sometimes works.
    if (frame % 300 == 0) level = -70.0f + 60.0f * uniform(random);
    if (frame % 500 == 0) noise = -90.0f + 50.0f * uniform(random);
    if (frame % 50 == 0) envelope = uniform(random) < 0.2f ? -0.5f * uniform(random) : -30.0f;
    // Every third block of 40 frames is non-speech with a probability of at most 0.3; the other
    // frames have 0.96 to 1.
    const float probability = (frame / 40) % 3 == 2 ? 0.3f * uniform(random) : 0.96f + 0.04f * uniform(random);
    // Reliability flips every 700 frames, so the limiter guard can act in half the blocks.
    const bool reliable = (frame / 700) % 2 == 1;
    const Info info{probability, level, reliable, noise, 12.0f + 8.0f * uniform(random), envelope};
    // Process applies the gain to the samples in place, so they are refilled before every frame.
    std::fill(samples.begin(), samples.end(), 10.0f);
    controller.Process(info, AudioFrameView<float>(channels, 1, 480));
    gains.push_back(controller.last_gain_db());
    input << "frame " << info.speech_probability << " " << info.speech_level_dbfs << " "
          << (info.speech_level_reliable ? 1 : 0) << " " << info.noise_rms_dbfs << " " << info.headroom_db << " "
          << info.limiter_envelope_dbfs << "\n";
  }
  const test::CommandResult model =
      test::RunPythonScript(test::ReadWholeFile(OVELO_ADAPTIVE_DIGITAL_REFERENCE), input.str());
  ASSERT_EQ(model.exit_status, 0) << model.output;
  std::istringstream lines(model.output);
  float max_error = 0.0f, min_gain = 1e9f, max_gain = -1e9f;
  for (float gain : gains) {
    float expected;
    // The script must give at least one gain for each frame.
    ASSERT_TRUE(lines >> expected);
    max_error = std::max(max_error, std::fabs(gain - expected));
    min_gain = std::min(min_gain, gain);
    max_gain = std::max(max_gain, gain);
  }
  EXPECT_LT(max_error, 0.01f);
  // The sequence moves the gain over much of its range.
  EXPECT_LT(min_gain, 3.0f);
  EXPECT_GT(max_gain, 12.0f);
}

// The default of 480 samples is one 10 ms frame at 48 kHz.
std::vector<float> Frame(float amplitude, int samples = 480) { return std::vector<float>(samples, amplitude); }

float AnalyzeNoise(NoiseLevelEstimator& noise, std::vector<float>& samples) {
  float* channels[] = {samples.data()};
  return noise.Analyze(AudioFrameView<const float>(channels, 1, samples.size()));
}

// Full scale is 32768, and 20 log10(32768) ≈ 90.309.
float Dbfs(float rms) { return 20.0f * std::log10(rms) - 90.309f; }

TEST(OveloNoiseFloorTest, IgnoresMutedFramesAndFollowsMinimaByPeriod) {
  auto noise = CreateNoiseFloorEstimator();
  std::vector<float> muted = Frame(0.0f), quiet = Frame(100.0f), loud = Frame(1000.0f);
  // Nothing seen yet: the floor sits at the muting threshold (energy 1920).
  const float start = AnalyzeNoise(*noise, muted);
  // An energy of 1920 over 480 samples is a mean square of 4, which gives about -84.3 dBFS.
  EXPECT_NEAR(start, 10.0f * std::log10(1920.0f / 480.0f) - 90.309f, 1e-3f);
  // Muted frames leave the estimate unchanged.
  EXPECT_EQ(AnalyzeNoise(*noise, muted), start);
  // First period: the running minimum.
  EXPECT_NEAR(AnalyzeNoise(*noise, loud), Dbfs(1000.0f), 1e-3f);
  EXPECT_NEAR(AnalyzeNoise(*noise, quiet), Dbfs(100.0f), 1e-3f);
  EXPECT_NEAR(AnalyzeNoise(*noise, muted), Dbfs(100.0f), 1e-3f);
  // A period is 500 counted frames; the frame after them closes it. Finish
  // the first one on loud frames: at its close the floor takes the period's
  // minimum (quiet).
  for (int i = 2; i < 500; ++i) AnalyzeNoise(*noise, loud);
  EXPECT_NEAR(AnalyzeNoise(*noise, loud), Dbfs(100.0f), 1e-3f);
  // A whole loud period: within it the floor cannot rise...
  for (int i = 0; i < 500; ++i) ASSERT_NEAR(AnalyzeNoise(*noise, loud), Dbfs(100.0f), 1e-3f);
  // ...and at its end it rises halfway in energy.
  const float half_way = 0.5f * (100.0f * 100.0f + 1000.0f * 1000.0f);
  // The mean of 100² and 1000² is 505000, which is about -33.3 dBFS.
  EXPECT_NEAR(AnalyzeNoise(*noise, loud), 10.0f * std::log10(half_way) - 90.309f, 1e-3f);
}

TEST(OveloNoiseFloorTest, ANewFrameLengthStartsAgain) {
  auto noise = CreateNoiseFloorEstimator();
  std::vector<float> quiet48 = Frame(100.0f), loud16 = Frame(1000.0f, 160);
  AnalyzeNoise(*noise, quiet48);
  // After the switch to 160-sample frames, the floor is simply the new frame's level.
  EXPECT_NEAR(AnalyzeNoise(*noise, loud16), Dbfs(1000.0f), 1e-3f);
}

TEST(OveloPeakDelayBufferTest, ReadsTheOldestEntry) {
  internal::PeakDelayBuffer ring;
  EXPECT_FALSE(ring.Front().has_value());
  for (float v : {1.0f, 2.0f, 3.0f}) ring.PushBack(v);
  EXPECT_EQ(ring.Front(), 1.0f);
  for (float v : {4.0f, 5.0f}) ring.PushBack(v);
  // After five pushes the front is 2, so the buffer holds the last four entries.
  EXPECT_EQ(ring.Front(), 2.0f);
  ring.Reset();
  EXPECT_FALSE(ring.Front().has_value());
}

TEST(OveloSpeechLevelEstimatorTest, ShortRunsAreUndoneLongRunsCount) {
  const auto settings = Settings(5.0f, 50.0f, 15.0f, 6.0f, -50.0f);
  SpeechLevelEstimator level(settings, 12);
  // Gives -40.
  const float initial = -20.0f - 15.0f - 5.0f;
  EXPECT_EQ(level.level_dbfs(), initial);
  for (int i = 0; i < 11; ++i) level.Update(-20.0f, -10.0f, 1.0f);
  EXPECT_EQ(level.level_dbfs(), initial);  // not yet 12 adjacent frames
  // A non-speech frame ends the 11-frame run, and that run is discarded.
  level.Update(-60.0f, -50.0f, 0.0f);      // run ends: undone
  for (int i = 0; i < 12; ++i) level.Update(-20.0f, -10.0f, 1.0f);
  // (initial + 12 * -20) / 13 with no leak before confidence.
  EXPECT_NEAR(level.level_dbfs(), (initial - 240.0f) / 13.0f, 1e-4f);
  EXPECT_FALSE(level.is_confident());
  for (int i = 0; i < 40; ++i) level.Update(-20.0f, -10.0f, 1.0f);
  EXPECT_TRUE(level.is_confident());  // 400 ms of speech
  level.Reset();
  EXPECT_EQ(level.level_dbfs(), initial);
  // Reset restores the initial level, but the confidence stays.
  EXPECT_TRUE(level.is_confident());
}

TEST(OveloSaturationProtectorTest, LearnsHeadroomWithinBounds) {
  // Starts with 20 dB headroom and a speech-run threshold of 12.
  auto protector = CreateSaturationProtector(20.0f, 12);
  EXPECT_EQ(protector->HeadroomDb(), 20.0f);
  // Peaks 40 dB above the level: the headroom rises to its ceiling.
  for (int i = 0; i < 10000; ++i) protector->Analyze(1.0f, -10.0f, -50.0f);
  // 25 is the ceiling seen here and 12 the floor below.
  EXPECT_EQ(protector->HeadroomDb(), 25.0f);
  // Peaks at the level: it falls to its floor.
  for (int i = 0; i < 30000; ++i) protector->Analyze(1.0f, -50.0f, -50.0f);
  EXPECT_EQ(protector->HeadroomDb(), 12.0f);
  protector->Reset();
  EXPECT_EQ(protector->HeadroomDb(), 20.0f);
  // Short speech runs never reach the output.
  for (int r = 0; r < 100; ++r) {
    // Runs of 11 speech frames, each followed by a non-speech frame, never reach 12 adjacent
    // frames.
    for (int i = 0; i < 11; ++i) protector->Analyze(1.0f, -10.0f, -50.0f);
    protector->Analyze(0.0f, -10.0f, -50.0f);
  }
  EXPECT_EQ(protector->HeadroomDb(), 20.0f);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
