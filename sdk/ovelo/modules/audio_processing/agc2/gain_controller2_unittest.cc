/*
 * Tests the gain controller with 48 kHz, 10 ms frames of a square wave, one amplitude per channel.
 * They cover the bounds that Validate enforces, an exact pass-through at 0 dB fixed gain, the
 * per-frame ramp when the fixed gain changes, and the limiter's output range. They also cover the
 * period of the limiter log, adaptive gain driven by channel 0 and a missing speech probability
 * counted as no speech. The last tests cover the input volume recommendation, which needs Analyze
 * before Process, and the SIMD kill-switch field trials.
 */
#include "modules/audio_processing/agc2/gain_controller2.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/agc2_common.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kRate = 48000;
// One 10 ms frame at 48 kHz: 48000 / 100 = 480 samples per channel.
constexpr int kSamples = 480;

class GainController2Test : public ::testing::Test {
 protected:
  static AudioBuffer MakeBuffer(int channels) { return AudioBuffer(kRate, channels, kRate, channels, kRate, channels); }

  // Writes -a at even and +a at odd indices, so the level is constant and no sample is zero; the
  // vector needs one amplitude for each buffer channel.
  static void Fill(AudioBuffer& buffer, std::vector<float> amplitude_per_channel) {
    for (size_t c = 0; c < buffer.num_channels(); ++c) {
      for (int i = 0; i < kSamples; ++i) buffer.channels()[c][i] = amplitude_per_channel[c] * ((i % 2) ? 1.0f : -1.0f);
    }
  }
};

// Each case changes one field of the defaults; paired values such as 50 and 49.99 pin whether a
// bound is inclusive.
TEST_F(GainController2Test, ValidateChecksEveryBound) {
  struct Case {
    const char* name;
    void (*change)(GainController2Config&);
    bool valid;
  } cases[] = {
      {"defaults", [](GainController2Config&) {}, true},
      {"fixed 50", [](GainController2Config& c) { c.fixed_digital.gain_db = 50.0f; }, false},
      {"fixed 49.99", [](GainController2Config& c) { c.fixed_digital.gain_db = 49.99f; }, true},
      {"fixed negative", [](GainController2Config& c) { c.fixed_digital.gain_db = -1.0f; }, false},
      {"headroom 0", [](GainController2Config& c) { c.adaptive_digital.headroom_db = 0.0f; }, true},
      {"headroom negative", [](GainController2Config& c) { c.adaptive_digital.headroom_db = -0.1f; }, false},
      {"max gain 0", [](GainController2Config& c) { c.adaptive_digital.max_gain_db = 0.0f; }, false},
      {"initial negative", [](GainController2Config& c) { c.adaptive_digital.initial_gain_db = -1.0f; }, false},
      {"slew 0", [](GainController2Config& c) { c.adaptive_digital.max_gain_change_db_per_second = 0.0f; }, false},
      {"noise ceiling above 0", [](GainController2Config& c) { c.adaptive_digital.max_output_noise_level_dbfs = 1.0f; },
       false},
  };
  for (const Case& c : cases) {
    // A fresh config per case keeps one case's change from leaking into the next.
    GainController2Config config;
    c.change(config);
    EXPECT_EQ(GainController2::Validate(config), c.valid) << c.name;
  }
}

TEST_F(GainController2Test, ZeroDbFixedGainLeavesTheSignal) {
  // The default config has 0 dB fixed gain and the adaptive gain off, so exact equality is
  // expected; 1234.5 is far below full scale, so the limiter leaves it alone.
  GainController2 agc2(GainController2Config(), {}, kRate, 2, /*use_internal_vad=*/false);
  AudioBuffer buffer = MakeBuffer(2);
  for (int f = 0; f < 10; ++f) {
    Fill(buffer, {1234.5f, -321.25f});
    agc2.Process(absl::nullopt, false, &buffer);
    for (int i = 0; i < kSamples; ++i) {
      ASSERT_EQ(buffer.channels()[0][i], 1234.5f * ((i % 2) ? 1.0f : -1.0f));
      ASSERT_EQ(buffer.channels()[1][i], -321.25f * ((i % 2) ? 1.0f : -1.0f));
    }
  }
  // The input volume controller is off by default, so there is never a recommendation.
  EXPECT_FALSE(agc2.GetRecommendedInputVolume().has_value());
}

TEST_F(GainController2Test, FixedGainChangeRampsOverOneFrame) {
  GainController2 agc2(GainController2Config(), {}, kRate, 2, false);
  AudioBuffer buffer = MakeBuffer(2);
  Fill(buffer, {100.0f, 100.0f});
  // This first frame runs at 0 dB, so the next frame ramps from a gain of 1.
  agc2.Process(absl::nullopt, false, &buffer);
  agc2.SetFixedGainDb(6.0f);
  const float target = DbToRatio(6.0f);
  Fill(buffer, {100.0f, 100.0f});
  agc2.Process(absl::nullopt, false, &buffer);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kSamples; ++i) {
      // The gain rises linearly across the frame: with target about 1.995, sample 240 gets about
      // 1.498, so 100 becomes about 149.8.
      const float expected = 100.0f * (1.0f + i * (target - 1.0f) / kSamples) * ((i % 2) ? 1.0f : -1.0f);
      ASSERT_NEAR(buffer.channels()[c][i], expected, 0.02f) << c << " " << i;
    }
  }
  // Then the full gain, and the same value again changes nothing.
  agc2.SetFixedGainDb(6.0f);
  // The third frame runs entirely at the target gain (about 199.5 in magnitude); setting the same
  // value again must not restart the ramp.
  Fill(buffer, {100.0f, 100.0f});
  agc2.Process(absl::nullopt, false, &buffer);
  for (int i = 0; i < kSamples; ++i) ASSERT_NEAR(std::fabs(buffer.channels()[1][i]), 100.0f * target, 1e-3f);
}

TEST_F(GainController2Test, LimiterKeepsBoostedLoudInputInRange) {
  GainController2Config config;
  // 20 dB turns 20000 into 200000, far past full scale, so only the limiter keeps the output
  // within 32768.
  config.fixed_digital.gain_db = 20.0f;
  GainController2 agc2(config, {}, kRate, 1, false);
  AudioBuffer buffer = MakeBuffer(1);
  for (int f = 0; f < 20; ++f) {
    Fill(buffer, {20000.0f});
    agc2.Process(absl::nullopt, false, &buffer);
    for (int i = 0; i < kSamples; ++i) ASSERT_LE(std::fabs(buffer.channels()[0][i]), 32768.0f);
  }
}

TEST_F(GainController2Test, WritesLimiterStatsOnThe3000thCall) {
  GainController2 agc2(GainController2Config(), {}, kRate, 1, false);
  AudioBuffer buffer = MakeBuffer(1);
  // The threshold is saved here and restored at the end so later tests log as before.
  const int32_t old_threshold = rtc::ovelo::GetLogSeverityThreshold();
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO);
  // Each line reaches the Android log (tagged "I/gain_controller2.cc") and
  // standard error; count the Android log's copies.
  auto count_lines = [](const std::string& text) {
    int lines = 0;
    const std::string needle = "I/gain_controller2.cc: (line";
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      // Counts a tagged line only when its first bracket after the tag opens the limiter stats
      // text, ignoring other tagged lines.
      if (text.find("[AGC2] limiter stats", at) == text.find('[', at + needle.size())) ++lines;
    }
    return lines;
  };
  testing::internal::CaptureStderr();
  // 2999 calls stay silent and the 3000th logs one line.
  for (int f = 0; f < 2999; ++f) {
    Fill(buffer, {100.0f});
    agc2.Process(absl::nullopt, false, &buffer);
  }
  EXPECT_EQ(count_lines(testing::internal::GetCapturedStderr()), 0);
  testing::internal::CaptureStderr();
  agc2.Process(absl::nullopt, false, &buffer);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(line), 1) << line;
  // 3000 frames of 20 look-ups, all in the identity region.
  EXPECT_NE(line.find("| identity: 60000 | knee: 0 | limiter: 0 | saturation: 0"), std::string::npos) << line;
  testing::internal::CaptureStderr();
  // Another 2999 calls log nothing, so the counter restarts after each line and the period stays
  // 3000 calls.
  for (int f = 0; f < 2999; ++f) agc2.Process(absl::nullopt, false, &buffer);
  EXPECT_EQ(count_lines(testing::internal::GetCapturedStderr()), 0);
  rtc::ovelo::SetLogSeverityThreshold(old_threshold);
}

GainController2Config AdaptiveConfig() {
  GainController2Config config;
  config.adaptive_digital.enabled = true;
  config.adaptive_digital.max_output_noise_level_dbfs = 0.0f;  // no noise ceiling
  return config;
}

TEST_F(GainController2Test, AdaptiveGainRaisesQuietSpeechFromChannelZero) {
  GainController2 agc2(AdaptiveConfig(), {}, kRate, 2, false);
  AudioBuffer buffer = MakeBuffer(2);
  // Channel 0 quiet (about -50 dBFS), channel 1 loud: the levels come from
  // channel 0, so the gain rises; both channels get it.
  for (int f = 0; f < 4000; ++f) {
    // The amplitude ratio 1000 / 100 is 10, so equal gain on both channels keeps output channel 1
    // at ten times channel 0.
    Fill(buffer, {100.0f, 1000.0f});
    // 4000 frames at probability 1.0 give the estimators 40 s of speech to settle.
    agc2.Process(1.0f, false, &buffer);
  }
  // Speech at -50.3 dBFS with 6 dB headroom and a learnt peak headroom that
  // has fallen to 12 dB: the maximum, 30 dB (the noise, from the louder
  // channel at -30.3 dBFS, allows 30.3).
  EXPECT_NEAR(20.0f * std::log10(std::fabs(buffer.channels()[0][0]) / 100.0f), 30.0f, 0.5f);
  EXPECT_NEAR(std::fabs(buffer.channels()[1][0]) / std::fabs(buffer.channels()[0][0]), 10.0f, 0.01f);
}

TEST_F(GainController2Test, MissingProbabilityCountsAsNoSpeech) {
  // Without the internal detector, a nullopt probability counts as 0.
  GainController2 agc2(AdaptiveConfig(), {}, kRate, 1, false);
  AudioBuffer buffer = MakeBuffer(1);
  for (int f = 0; f < 300; ++f) {
    Fill(buffer, {100.0f});
    agc2.Process(absl::nullopt, false, &buffer);
  }
  // The initial 8 dB stay: no increase without speech.
  EXPECT_NEAR(20.0f * std::log10(std::fabs(buffer.channels()[0][0]) / 100.0f), 8.0f, 1e-3f);
}

TEST_F(GainController2Test, RecommendsAVolumeWithTheInputVolumeController) {
  GainController2Config config;
  config.input_volume_controller.enabled = true;
  InputVolumeController::Config volume_config;
  volume_config.enable_clipping_predictor = false;
  // The clipping predictor is off, so only measured clipping could lower the volume.
  GainController2 agc2(config, volume_config, kRate, 1, /*use_internal_vad=*/true);
  AudioBuffer buffer = MakeBuffer(1);
  Fill(buffer, {100.0f});
  // Analyze has to come first: the controller recommends nothing without an applied volume for the
  // frame.
  agc2.Analyze(10, buffer);
  agc2.Process(absl::nullopt, false, &buffer);
  // An applied volume of 10 is below the controller's minimum input volume, and the first check
  // raises it to that floor; the expected 20 is that minimum under these settings.
  EXPECT_EQ(agc2.GetRecommendedInputVolume(), 20);
  // Analyze alone clears the last recommendation.
  agc2.Analyze(20, buffer);
  EXPECT_FALSE(agc2.GetRecommendedInputVolume().has_value());
}

TEST_F(GainController2Test, KillSwitchTrialsClearCpuFeatures) {
  field_trial::SetFieldTrialTextForTesting(
      "VRTC-Agc2SimdSse2KillSwitch/Enabled/VRTC-Agc2SimdAvx2KillSwitch/Enabled/VRTC-Agc2SimdNeonKillSwitch/Enabled/");
  {
    // With all three kill switches on, the controller reports none of the three vector units.
    GainController2 agc2(AdaptiveConfig(), {}, kRate, 1, true);
    const AvailableCpuFeatures features = agc2.GetCpuFeatures();
    EXPECT_FALSE(features.sse2 || features.avx2 || features.neon);
  }
  // Only the SSE2 trial is set, to Disabled, so sse2 must match what the host reports.
  field_trial::SetFieldTrialTextForTesting("VRTC-Agc2SimdSse2KillSwitch/Disabled/");
  {
    GainController2 agc2(AdaptiveConfig(), {}, kRate, 1, true);
    EXPECT_EQ(agc2.GetCpuFeatures().sse2, GetAvailableCpuFeatures().sse2);
  }
  // Clears the trial text so later tests see no trials.
  field_trial::SetFieldTrialTextForTesting(nullptr);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
