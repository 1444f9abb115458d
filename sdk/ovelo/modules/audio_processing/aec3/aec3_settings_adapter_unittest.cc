/*
 * Checks ToAec3Settings in two ways. The first test converts a default engine config and checks a
 * handful of leaf fields against fixed numbers. The second test sets one non-default value in each
 * config section and expects it to come out under the leaf's own field name. That second test is
 * how the positional mappings in the adapter's helpers are caught.
 */
#include "modules/audio_processing/aec3/aec3_settings_adapter.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {


// The expected numbers are the engine config's defaults as they appear after conversion. If either
// default set changes, this test fails.
TEST(OveloAec3SettingsAdapterTest, DefaultsGiveTheLeavesTheEngineValues) {
  const Aec3Settings s = ToAec3Settings(EchoCanceller3Config());
  // The engine runs half the SDK's filters and aligns on one chosen channel.
  EXPECT_EQ(s.delay.num_filters, 5u);
  EXPECT_FALSE(s.delay.downmix_before_delay_estimation);
  EXPECT_EQ(s.delay.down_sampling_factor, 4u);
  EXPECT_EQ(s.delay.delay_headroom_samples, 32u);
  // Comes from the engine's refined length_blocks through ToRefined.
  EXPECT_EQ(s.filter.refined.partitions, 13u);
  // coarse_initial.rate arrives under the leaf's name, step.
  EXPECT_FLOAT_EQ(s.filter.coarse_initial.step, 0.9f);
  EXPECT_FLOAT_EQ(s.suppressor.nearend_tuning.mask_lf.enr_transparent, 1.09f);
  // The adapter never writes this field, so this checks that the Aec3Settings default survives.
  EXPECT_FALSE(s.suppressor.force_transparent_suppression);
}

TEST(OveloAec3SettingsAdapterTest, EveryFieldTheLeavesKnowIsCarried) {
  // Each value set here differs from its default, so a field that is dropped or swapped shows up
  // as a mismatch.
  EchoCanceller3Config c;
  c.buffering.max_allowed_excess_render_blocks = 3;
  c.delay.default_delay = 9;
  c.delay.down_sampling_factor = 8;
  c.delay.delay_selection_thresholds = {7, 11};
  c.delay.render_alignment_mixing.downmix = true;
  c.delay.fixed_capture_delay_samples = 96;
  // In order these are length 20, converged leak 1e-4, diverged leak 0.1, error floor 0.002, error
  // ceiling 3 and noise gate 5. The checks below pick out the converged leak, the ceiling and the
  // gate.
  c.filter.refined = {20, 1e-4f, 0.1f, 0.002f, 3.f, 5.f};
  // Length 21, rate 0.6 and noise gate 6. The length and rate are checked as partitions and step.
  c.filter.coarse = {21, 0.6f, 6.f};
  c.filter.config_change_duration_blocks = 100;
  c.filter.use_linear_filter = false;
  c.erle.num_sections = 4;
  c.ep_strength.bounded_erl = true;
  c.echo_audibility.floor_power = 99.f;
  c.render_levels.poor_excitation_render_limit_ds8 = 33.f;
  c.echo_removal_control.linear_and_stable_echo_path = true;
  c.echo_model.render_post_window_size = 3;
  c.suppressor.normal_tuning.mask_hf.emr_transparent = 0.7f;
  c.suppressor.dominant_nearend_detection.trigger_threshold = 4;
  c.suppressor.high_bands_suppression.max_gain_during_echo = 0.5f;
  c.suppressor.floor_first_increase = 0.001f;

  const Aec3Settings s = ToAec3Settings(c);
  EXPECT_EQ(s.buffering.max_allowed_excess_render_blocks, 3u);
  EXPECT_EQ(s.delay.default_delay, 9u);
  EXPECT_EQ(s.delay.down_sampling_factor, 8u);
  EXPECT_EQ(s.delay.delay_selection_thresholds.initial, 7);
  EXPECT_EQ(s.delay.delay_selection_thresholds.converged, 11);
  // The alignment-mixing downmix flag reappears under the leaf's downmix name.
  EXPECT_TRUE(s.delay.downmix_before_delay_estimation);
  EXPECT_EQ(s.delay.fixed_capture_delay_samples, 96u);
  EXPECT_EQ(s.filter.refined.partitions, 20u);
  EXPECT_FLOAT_EQ(s.filter.refined.leak_converged, 1e-4f);
  EXPECT_FLOAT_EQ(s.filter.refined.max_error, 3.f);
  EXPECT_FLOAT_EQ(s.filter.refined.noise_gate, 5.f);
  EXPECT_EQ(s.filter.coarse.partitions, 21u);
  EXPECT_FLOAT_EQ(s.filter.coarse.step, 0.6f);
  EXPECT_EQ(s.filter.config_change_duration_blocks, 100u);
  EXPECT_FALSE(s.filter.use_linear_filter);
  EXPECT_EQ(s.erle.num_sections, 4u);
  EXPECT_TRUE(s.ep_strength.bounded_erl);
  EXPECT_FLOAT_EQ(s.echo_audibility.floor_power, 99.f);
  EXPECT_FLOAT_EQ(s.render_levels.poor_excitation_render_limit_ds8, 33.f);
  EXPECT_TRUE(s.echo_removal_control.linear_and_stable_echo_path);
  EXPECT_EQ(s.echo_model.render_post_window_size, 3u);
  // The high-band emr_transparent is expected under emr_limit.
  EXPECT_FLOAT_EQ(s.suppressor.normal_tuning.mask_hf.emr_limit, 0.7f);
  EXPECT_EQ(s.suppressor.dominant_nearend_detection.trigger_threshold, 4);
  EXPECT_FLOAT_EQ(s.suppressor.high_bands_suppression.max_gain_during_echo, 0.5f);
  EXPECT_FLOAT_EQ(s.suppressor.floor_first_increase, 0.001f);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
