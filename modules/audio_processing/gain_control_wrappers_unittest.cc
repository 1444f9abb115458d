/*
 * Checks the processing module's gain controls on synthetic 10 ms frames. It covers the legacy
 * gain control's range checks, its per-chunk analog level rule, channel averaging, fixed digital
 * gain and render downmix. It also covers the wrapper used by the analog gain control manager, the
 * second gain controller's validation, printing and limiting, and the noise suppressor's policy
 * choice on two channels.
 */
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/gain_controller2.h"
#include "modules/audio_processing/include/stream_config.h"
#include "modules/audio_processing/noise_suppression.h"

namespace vrtc {
namespace {

// Fills a buffer with one frame per channel; `amplitude` in [0, 1] of full
// scale, per channel.
void Fill(AudioBuffer* buffer, int rate, const std::vector<float>& amplitudes, int frame_index) {
  // 10 ms of samples, which is 160 at 16 kHz and 480 at 48 kHz.
  const size_t n = static_cast<size_t>(rate / 100);
  std::vector<std::vector<float>> data(amplitudes.size(), std::vector<float>(n));
  std::vector<const float*> ptrs;
  for (size_t c = 0; c < amplitudes.size(); ++c) {
    for (size_t i = 0; i < n; ++i) {
      // Full scale stays full scale; quieter channels wobble a little.
      const float wobble = amplitudes[c] >= 1.0f ? 1.0f : 0.7f + 0.3f * std::sin(0.01f * (i + n * frame_index));
      // Alternating signs put the signal at half the sample rate, scaled by the slow envelope.
      data[c][i] = amplitudes[c] * ((i % 2) ? 1.0f : -1.0f) * wobble;
    }
    ptrs.push_back(data[c].data());
  }
  buffer->CopyFromFloat(ptrs.data(), StreamConfig(rate, amplitudes.size()));
  if (rate > 16000) buffer->SplitIntoBands();
}

TEST(GainControlImplTest, SettersRefuseOutOfRangeValuesAndKeepTheOldOnes) {
  GainControlImpl gc;
  // Both ends of each range are accepted, so 31 and 90 pass. One more is refused with -6, and the
  // stored value stays.
  EXPECT_EQ(0, gc.set_target_level_dbfs(31));
  EXPECT_EQ(-6, gc.set_target_level_dbfs(32));
  EXPECT_EQ(31, gc.target_level_dbfs());
  EXPECT_EQ(0, gc.set_compression_gain_db(90));
  EXPECT_EQ(-6, gc.set_compression_gain_db(91));
  EXPECT_EQ(90, gc.compression_gain_db());
  EXPECT_EQ(0, gc.set_analog_level_limits(0, 65535));
  // A reversed or negative pair is refused, and the limits stay at 0 and 65535.
  EXPECT_EQ(-6, gc.set_analog_level_limits(10, 5));
  EXPECT_EQ(-6, gc.set_analog_level_limits(-1, 5));
  EXPECT_EQ(0, gc.analog_level_minimum());
  EXPECT_EQ(65535, gc.analog_level_maximum());
  // 3 lies past kFixedDigital, so the default analog mode stays.
  EXPECT_EQ(-6, gc.set_mode(static_cast<GainControl::Mode>(3)));
  EXPECT_EQ(GainControl::kAdaptiveAnalog, gc.mode());
}

TEST(GainControlImplTest, RefusedAnalogLevelStillCountsAsSet) {
  GainControlImpl gc;
  gc.Initialize(1, 16000);
  ASSERT_EQ(0, gc.Enable(true));
  AudioBuffer buffer(16000, 1, 16000, 1, 16000, 1);
  Fill(&buffer, 16000, {0.1f}, 0);
  // The default mode is adaptive analog, so a chunk with no level set is refused with -11.
  EXPECT_EQ(-11, gc.ProcessCaptureAudio(&buffer, false));
  EXPECT_EQ(0, gc.set_stream_analog_level(100));
  // 300 is above the default maximum of 255. It is refused, yet the chunk now counts as having a
  // level, and 100 is kept.
  EXPECT_EQ(-6, gc.set_stream_analog_level(300));
  EXPECT_EQ(100, gc.stream_analog_level());
  ASSERT_EQ(0, gc.AnalyzeCaptureAudio(&buffer));
  EXPECT_EQ(0, gc.ProcessCaptureAudio(&buffer, false));
  // Cleared after the chunk.
  EXPECT_EQ(-11, gc.ProcessCaptureAudio(&buffer, false));
}

TEST(GainControlImplTest, AnalogLevelIsTheTruncatedChannelMean) {
  GainControlImpl gc;
  gc.Initialize(2, 16000);
  ASSERT_EQ(0, gc.Enable(true));
  AudioBuffer buffer(16000, 2, 16000, 2, 16000, 2);
  for (int f = 0; f < 3; ++f) {
    // The level is set before every chunk, since each processed chunk clears it.
    ASSERT_EQ(0, gc.set_stream_analog_level(210));
    Fill(&buffer, 16000, {0.05f, 1.0f}, f);
    ASSERT_EQ(0, gc.AnalyzeCaptureAudio(&buffer));
    ASSERT_EQ(0, gc.ProcessCaptureAudio(&buffer, false));
  }
  // The full-scale channel saturates on the third frame (210 -> 189).
  EXPECT_EQ((210 + ((210 * 29591) >> 15)) / 2, gc.stream_analog_level());
}

TEST(GainControlImplTest, FixedDigitalModeRaisesQuietSpeechAt48kHz) {
  GainControlImpl gc;
  gc.Initialize(1, 48000);
  // These setters run while disabled, so they only store values, and Enable then builds the core
  // with them.
  ASSERT_EQ(0, gc.set_mode(GainControl::kFixedDigital));
  ASSERT_EQ(0, gc.set_target_level_dbfs(15));
  ASSERT_EQ(0, gc.set_compression_gain_db(6));
  ASSERT_EQ(0, gc.Enable(true));
  AudioBuffer buffer(48000, 1, 48000, 1, 48000, 1);
  double in_energy = 0, out_energy = 0;
  for (int f = 0; f < 100; ++f) {
    Fill(&buffer, 48000, {0.03f}, f);
    // Input energy is taken before processing.
    double e = 0;
    for (size_t i = 0; i < buffer.num_frames(); ++i) e += buffer.channels()[0][i] * buffer.channels()[0][i];
    ASSERT_EQ(0, gc.AnalyzeCaptureAudio(&buffer));
    ASSERT_EQ(0, gc.ProcessCaptureAudio(&buffer, false));
    // Merged back so the processed full band can be read.
    buffer.MergeBands();
    // The first 50 frames are left for the gain to settle.
    if (f >= 50) {
      in_energy += e;
      for (size_t i = 0; i < buffer.num_frames(); ++i) out_energy += buffer.channels()[0][i] * buffer.channels()[0][i];
    }
  }
  // Requires at least 3 dB more energy out than in over the measured frames.
  EXPECT_GT(10 * std::log10(out_energy / in_energy), 3.0);
  EXPECT_FALSE(gc.stream_is_saturated());
}

TEST(GainControlImplTest, PackedRenderAudioAveragesRoundedChannels) {
  AudioBuffer buffer(16000, 2, 16000, 2, 16000, 2);
  std::vector<float> a(160, 1.5f / 32768.0f), b(160, 2.5f / 32768.0f);
  const float* ptrs[] = {a.data(), b.data()};
  buffer.CopyFromFloat(ptrs, StreamConfig(16000, 2));
  std::vector<int16_t> packed;
  GainControlImpl::PackRenderAudioBuffer(buffer, &packed);
  ASSERT_EQ(160u, packed.size());
  // 1.5 rounds to 2 and 2.5 to 3, and their sum of 5 halves to 2.
  EXPECT_EQ((2 + 3) / 2, packed[0]);
}

TEST(GainControlForExperimentalAgcTest, KeepsTheVolumeAndForwardsTheRest) {
  GainControlImpl real;
  real.set_target_level_dbfs(20);
  GainControlForExperimentalAgc wrapper(&real);
  EXPECT_EQ(0, wrapper.set_stream_analog_level(77));
  EXPECT_EQ(77, wrapper.stream_analog_level());
  // The wrapper kept 77 to itself.
  EXPECT_EQ(0, real.stream_analog_level());
  EXPECT_EQ(0, wrapper.set_target_level_dbfs(5));
  // The ignored setter leaves the real target at 20.
  EXPECT_EQ(20, wrapper.target_level_dbfs());
  EXPECT_EQ(GainControl::kAdaptiveAnalog, wrapper.mode());
  wrapper.SetMicVolume(12);
  EXPECT_EQ(12, wrapper.GetMicVolume());
  EXPECT_EQ(0, wrapper.Enable(true));
  // Enable is the only setter passed through.
  EXPECT_TRUE(real.is_enabled());
}

TEST(GainController2Test, ValidatesAndPrintsItsConfiguration) {
  GainController2::Config config;
  config.fixed_digital.gain_db = 49.9f;
  // The fixed gain must stay below 50 dB, and an extra saturation margin of 100.5 dB is refused.
  EXPECT_TRUE(GainController2::Validate(config));
  config.fixed_digital.gain_db = 50.0f;
  EXPECT_FALSE(GainController2::Validate(config));
  config.fixed_digital.gain_db = 0.0f;
  config.adaptive_digital.extra_saturation_margin_db = 100.5f;
  EXPECT_FALSE(GainController2::Validate(config));
  config.adaptive_digital.extra_saturation_margin_db = 2.0f;
  config.adaptive_digital.level_estimator = GainController2::Config::AdaptiveDigital::kPeak;
  config.enabled = true;
  // The expected text gives the estimator by name and has no space after the margin's colon.
  EXPECT_EQ(
      "{enabled: true, fixed_digital: {gain_db: 0}, adaptive_digital: {enabled: false, level_estimator: peak, "
      "extra_saturation_margin_db:2}}",
      GainController2::ToString(config));
}

TEST(GainController2Test, FixedGainIsAppliedAndLimited) {
  GainController2 agc2;
  agc2.Initialize(48000);
  GainController2::Config config;
  config.enabled = true;
  // 20 dB on a half-scale input would reach about five times full scale. The peak bounds therefore
  // check that the output is limited to full scale yet stays near it.
  config.fixed_digital.gain_db = 20.0f;
  agc2.ApplyConfig(config);
  AudioBuffer buffer(48000, 1, 48000, 1, 48000, 1);
  float peak = 0;
  for (int f = 0; f < 50; ++f) {
    Fill(&buffer, 48000, {0.5f}, f);
    agc2.Process(&buffer);
    for (size_t i = 0; i < buffer.num_frames(); ++i) peak = std::max(peak, std::fabs(buffer.channels()[0][i]));
  }
  EXPECT_LE(peak, 32768.0f);
  EXPECT_GT(peak, 30000.0f);
}

TEST(NoiseSuppressionTest, LevelAbove3UsesPolicy1AndProcessesEveryBand) {
  // A level above 3 picks policy 1, while level 3 picks policy 3.
  EXPECT_EQ(1, NoiseSuppression(1, 16000, 7).policy());
  EXPECT_EQ(3, NoiseSuppression(1, 16000, 3).policy());
  // Runs two channels at 48 kHz, and checks below that the second channel still carries energy
  // after processing.
  NoiseSuppression ns(2, 48000, 2);
  AudioBuffer buffer(48000, 2, 48000, 2, 48000, 2);
  for (int f = 0; f < 20; ++f) {
    Fill(&buffer, 48000, {0.1f, 0.1f}, f);
    ns.ProcessCaptureAudio(&buffer);
  }
  buffer.MergeBands();
  double e = 0;
  for (size_t i = 0; i < buffer.num_frames(); ++i) e += buffer.channels()[1][i] * buffer.channels()[1][i];
  EXPECT_GT(e, 0.0);
}

}  // namespace
}  // namespace vrtc
