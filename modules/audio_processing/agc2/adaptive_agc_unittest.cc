/*
 * Tests the adaptive gain pieces one at a time. The gain applier is driven through
 * SignalWithLevels with chosen levels, and field trials are supplied through a map. The level and
 * noise estimators are fed synthetic VAD results, random noise and tones.
 */
#include "modules/audio_processing/agc2/adaptive_agc.h"

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/gain_applier.h"
#include "modules/audio_processing/agc2/noise_level_estimator.h"

namespace vrtc {
namespace {

// Owns the per-channel sample vectors and the pointer array that the view borrows, so a Frame must
// outlive every view taken from it.
struct Frame {
  explicit Frame(size_t samples, size_t channels = 1) : data(channels, std::vector<float>(samples)) {
    for (auto& c : data) ptrs.push_back(c.data());
  }
  AudioFrameView<float> view() { return AudioFrameView<float>(ptrs.data(), ptrs.size(), data[0].size()); }
  std::vector<std::vector<float>> data;
  std::vector<float*> ptrs;
};

// One frame through the gain applier with the given levels; returns the gain
// (dB) applied to a constant signal of 1000.
float Step(AdaptiveGainApplier* applier, float level, float noise, float probability,
           float limiter_envelope_dbfs = -90.0f, bool confident = true) {
  Frame frame(160);
  for (float& s : frame.data[0]) s = 1000.0f;
  SignalWithLevels signal(frame.view());
  signal.input_level_dbfs = level;
  signal.input_noise_level_dbfs = noise;
  signal.vad_result.speech_probability = probability;
  signal.limiter_envelope_dbfs = limiter_envelope_dbfs;
  signal.estimate_is_confident = confident;
  applier->Process(&signal);
  // The ratio of the last sample to the constant input gives the gain in force at the end of the
  // frame.
  return 20.0f * std::log10(frame.data[0].back() / 1000.0f);
}

TEST(AdaptiveGainApplierTest, StartsAt8dB) {
  AdaptiveGainApplier applier;
  // A level that asks for exactly 8 dB: nothing changes in the first frame.
  EXPECT_NEAR(8.0f, Step(&applier, -9.0f, -90.0f, 1.0f), 1e-3);
  Frame frame(160);
  for (float& s : frame.data[0]) s = 100.0f;
  SignalWithLevels signal(frame.view());
  signal.input_level_dbfs = -9.0f;
  signal.input_noise_level_dbfs = -90.0f;
  // A fresh applier at the same level keeps its initial factor, so 100 becomes 251.18864.
  AdaptiveGainApplier fresh;
  fresh.Process(&signal);
  EXPECT_NEAR(251.18864f, frame.data[0][0], 1e-3);
}

TEST(AdaptiveGainApplierTest, ReachesItsTargetAt003dBPerSpeechFrame) {
  struct Case {
    float level, noise, target;
    int frames;
  };
  // Frame counts follow from 0.03 dB steps starting at 8 dB. Reaching 30 dB needs 22/0.03 = 733.3,
  // so 734 frames; 19 dB needs 11/0.03, so 367. The noise cap of 0 needs 8/0.03, so 267, and the
  // cap of 10 needs 2/0.03, so 67. The tolerance of 2 absorbs float rounding.
  const Case cases[] = {{-40.0f, -90.0f, 30.0f, 734}, {-20.0f, -90.0f, 19.0f, 367},
                        {-40.0f, -40.0f, 0.0f, 267}, {-40.0f, -60.0f, 10.0f, 67}};
  for (const Case& c : cases) {
    AdaptiveGainApplier applier;
    int frames = 0;
    // Capped at 2000 frames, so an unreachable target fails instead of looping forever.
    while (std::fabs(applier.last_gain_db() - c.target) > 1e-3f && frames < 2000) {
      Step(&applier, c.level, c.noise, 1.0f);
      ++frames;
    }
    EXPECT_NEAR(c.target, applier.last_gain_db(), 1e-3) << c.level << " " << c.noise;
    EXPECT_NEAR(c.frames, frames, 2) << c.level << " " << c.noise;
  }
}

TEST(AdaptiveGainApplierTest, LowSpeechProbabilityNeverRaisesButMayLower) {
  AdaptiveGainApplier applier;
  // 0.9 is not above the threshold, so the 30 dB target is never approached.
  for (int i = 0; i < 100; ++i) Step(&applier, -40.0f, -90.0f, 0.9f);
  EXPECT_FLOAT_EQ(8.0f, applier.last_gain_db());
  // Level -2 asks for 1 dB, and ten frames of -0.03 dB give 7.7.
  for (int i = 0; i < 10; ++i) Step(&applier, -2.0f, -90.0f, 0.5f);
  EXPECT_NEAR(7.7f, applier.last_gain_db(), 1e-4);
}

TEST(AdaptiveGainApplierTest, LimiterEnvelopeCapsTheGainBeforeTheEstimateIsConfident) {
  AdaptiveGainApplier applier;
  // Envelope at 0 dBFS with 8 dB applied: the gain may not exceed 7 dB.
  for (int i = 0; i < 100; ++i) Step(&applier, -40.0f, -90.0f, 1.0f, 0.0f, false);
  EXPECT_LT(applier.last_gain_db(), 8.0f);
  AdaptiveGainApplier confident;
  // The confident applier ignores the envelope and climbs toward 30 dB.
  for (int i = 0; i < 100; ++i) Step(&confident, -40.0f, -90.0f, 1.0f, 0.0f, true);
  EXPECT_GT(confident.last_gain_db(), 8.0f);
}

TEST(GainApplierTest, UnityGainIsBitExactAndRampsAreLinear) {
  Frame frame(480, 2);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-32768.0f, 32767.0f);
  for (auto& c : frame.data) for (float& s : c) s = dist(rng);
  const auto copy = frame.data;
  // A factor this close to 1 leaves every sample bit-exact.
  GainApplier unity(false, 1.00003f);
  unity.ApplyGain(frame.view());
  EXPECT_EQ(copy, frame.data);

  // The factor moves from 1 to 3 across 100 samples. Sample 10 gets 1.2 times its input, and the
  // last sample, near 60000, is clipped.
  GainApplier ramp(true, 1.0f);
  ramp.SetGainFactor(3.0f);
  Frame ones(100);
  for (float& s : ones.data[0]) s = 20000.0f;
  ramp.ApplyGain(ones.view());
  EXPECT_FLOAT_EQ(20000.0f, ones.data[0][0]);
  EXPECT_NEAR(20000.0f * (1.0f + 2.0f * 10 / 100), ones.data[0][10], 0.5f);
  EXPECT_FLOAT_EQ(32767.0f, ones.data[0][99]);  // hard clipped
}

TEST(Agc2TrialsTest, MarginsComeFromTheTrialsOnlyWithinTheirRanges) {
  std::map<std::string, std::string> trials;
  // operator[] returns an empty value for any name not set, which reads as no trial.
  const Agc2TrialLookup lookup = [&trials](const std::string& name) { return trials[name]; };
  struct Case {
    std::string initial, extra;
    float expected_initial, expected_extra;
  };
  // Covers an empty value, a bare "Enabled", out-of-range values (30 > 25, 11 > 10), a wrong
  // prefix and an unparsable number, all giving defaults. 15 and 5.5 are taken, and 12 and 0 show
  // that both bounds are inclusive.
  const Case cases[] = {{"", "", 20.0f, 2.0f},
                        {"Enabled", "Enabled", 20.0f, 2.0f},
                        {"Enabled-30", "Enabled-11", 20.0f, 2.0f},
                        {"Enabled-15", "Enabled-5.5", 15.0f, 5.5f},
                        {"Disabled-15", "Enabled-x", 20.0f, 2.0f},
                        {"Enabled-12", "Enabled-0", 12.0f, 0.0f}};
  for (const Case& c : cases) {
    trials["VRTC-Audio-Agc2ForceInitialSaturationMargin"] = c.initial;
    trials["VRTC-Audio-Agc2ForceExtraSaturationMargin"] = c.extra;
    SpeechLevelEstimator estimator(lookup);
    EXPECT_FLOAT_EQ(c.expected_initial, estimator.LastSaturationMargin()) << c.initial;
    EXPECT_FLOAT_EQ(c.expected_extra, estimator.ExtraSaturationMargin()) << c.extra;
    // The initial estimate carries both margins.
    EXPECT_FLOAT_EQ(-30.0f + c.expected_initial + c.expected_extra, estimator.LatestLevelEstimate());
  }
}

TEST(SpeechLevelEstimatorTest, ConfidentAfter1200msOfSpeechAndResetKeepsTheMargin) {
  // With the saturation protector off, the estimate is the plain weighted average with no margins.
  SpeechLevelEstimator estimator(SpeechLevelEstimator::LevelEstimator::kRms, false, 0.0f);
  VadLevelAnalyzer::Result voice;
  voice.speech_probability = 1.0f;
  voice.speech_rms_dbfs = -35.0f;
  voice.speech_peak_dbfs = -20.0f;
  for (int i = 0; i < 120; ++i) {
    EXPECT_FALSE(estimator.LevelAnalysisIsConfident());
    estimator.UpdateEstimation(voice);
  }
  EXPECT_TRUE(estimator.LevelAnalysisIsConfident());
  EXPECT_FLOAT_EQ(-35.0f, estimator.LatestLevelEstimate());
  // Below 0.9, so this frame is ignored and -10 dBFS never enters the average.
  voice.speech_probability = 0.89f;
  voice.speech_rms_dbfs = -10.0f;
  estimator.UpdateEstimation(voice);
  EXPECT_FLOAT_EQ(-35.0f, estimator.LatestLevelEstimate());
  estimator.Reset();
  EXPECT_FALSE(estimator.LevelAnalysisIsConfident());
  // Back to the initial -30 dBFS with no margin, since the protector is off.
  EXPECT_FLOAT_EQ(-30.0f, estimator.LatestLevelEstimate());
}

float NoiseDbfs(NoiseLevelEstimator* estimator, const std::vector<float>& frame) {
  const float* ptr = frame.data();
  return estimator->Analyze(AudioFrameView<const float>(&ptr, 1, frame.size()));
}

std::vector<float> Noise(size_t n, float rms, std::mt19937* rng) {
  std::normal_distribution<float> dist(0.0f, rms);
  std::vector<float> out(n);
  for (float& s : out) s = dist(*rng);
  return out;
}

TEST(NoiseLevelEstimatorTest, FirstFrameIsTakenDirectly) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    NoiseLevelEstimator estimator;
    std::mt19937 rng(2);
    const std::vector<float> frame = Noise(rate / 100, 1000.0f, &rng);
    double energy = 0;
    for (float s : frame) energy += double(s) * s;
    // 90.309 is 20·log10(32768), which converts the RMS to dBFS relative to int16 full scale.
    EXPECT_NEAR(20 * std::log10(std::sqrt(energy / frame.size())) - 90.309, NoiseDbfs(&estimator, frame), 0.01);
    // Silence keeps the estimate.
    const float before = NoiseDbfs(&estimator, frame);
    EXPECT_FLOAT_EQ(before, NoiseDbfs(&estimator, std::vector<float>(rate / 100, 0.0f)));
  }
}

TEST(NoiseLevelEstimatorTest, StationaryNoiseFallsFastHoldsThenRisesSlowly) {
  NoiseLevelEstimator estimator;
  std::mt19937 rng(3);
  float last = NoiseDbfs(&estimator, Noise(480, 3000.0f, &rng));
  // Quieter stationary noise: falls at most 10 % in energy per frame.
  float level = last;
  for (int i = 0; i < 300; ++i) {
    level = NoiseDbfs(&estimator, Noise(480, 300.0f, &rng));
    // 10·log10(0.9), about -0.46 dB, is a 10 % energy fall in one frame.
    EXPECT_GE(level, last + 10 * std::log10(0.9f) - 1e-3f);
    last = level;
  }
  // After 300 frames, the estimate sits within 1.5 dB of the quieter noise's level.
  EXPECT_NEAR(20 * std::log10(300.0f) - 90.309f, level, 1.5f);
  // Louder noise: held for up to 1000 frames, then at most +1 % per frame.
  int held = 0;
  for (int i = 0; i < 1300; ++i) {
    const float next = NoiseDbfs(&estimator, Noise(480, 600.0f, &rng));
    EXPECT_LE(next, last + 10 * std::log10(1.01f) + 1e-3f);
    // Counts frames where the estimate did not rise. At least 900 of 1300 must hold, and the final
    // level must be more than 3 dB up.
    if (next <= last + 1e-4f) ++held;
    last = next;
  }
  EXPECT_GE(held, 900);
  EXPECT_GT(last, level + 3.0f);
}

TEST(NoiseLevelEstimatorTest, NonStationarySignalLowersTheEstimateToTheFloor) {
  NoiseLevelEstimator estimator;
  std::mt19937 rng(4);
  NoiseDbfs(&estimator, Noise(480, 3000.0f, &rng));
  float level = 0;
  std::uniform_real_distribution<float> pick(0.0f, 1.0f);
  for (int i = 0; i < 3000; ++i) {
    // Tones of changing pitch and loudness: never stationary.
    std::vector<float> frame(480);
    // Amplitude and frequency are drawn fresh for each frame.
    const float amplitude = 200.0f + 8000.0f * pick(rng);
    const float w = 0.02f + 0.5f * pick(rng);
    for (size_t n = 0; n < frame.size(); ++n) frame[n] = amplitude * std::sin(w * n);
    level = NoiseDbfs(&estimator, frame);
  }
  // Despite tones far louder than this, the estimate must end within 0.1 dB of -84.3 dBFS.
  EXPECT_NEAR(-84.3f, level, 0.1f);
}

TEST(NoiseLevelEstimatorTest, At8kHzTheDownSamplerCopies) {
  Agc2DownSampler down;
  down.Initialize(8000);
  std::vector<float> in(80), out(80);
  // A ramp of distinct values, so any filtering or reordering would show.
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(i) - 40.0f;
  down.DownSample(in.data(), in.size(), out.data());
  EXPECT_EQ(in, out);
}

}  // namespace
}  // namespace vrtc
