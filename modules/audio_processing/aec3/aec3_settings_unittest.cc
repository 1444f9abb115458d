/*
 * Pins the settings record in two tests. Describe flattens the record's fields into one string, so
 * a single comparison checks the defaults, and a second comparison shows that the kill switches
 * change nothing beyond their three fields. The kill-switch test installs each trial string for
 * one loop iteration through ScopedAec3Trials. It then applies the switches to a default record
 * and compares the result with a copy of the defaults that has those three fields set by hand.
 */
#include "modules/audio_processing/aec3/aec3_settings.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"

namespace vrtc {
namespace {

// Every field, in record order, so that two records compare as text.
std::string Describe(const Aec3Settings& s) {
  // Default stream formatting writes floats with six significant digits, so 20075344.f prints as
  // 2.00753e+07 and 0.00005f as 5e-05. Bools print as 0 or 1.
  std::ostringstream o;
  // These lambdas exist because refined and refined_initial share one type, as do coarse and
  // coarse_initial. Each lambda closes its group with "|", so a shifted value stays inside a known
  // section of the string.
  auto refined = [&o](const Aec3Settings::Filter::RefinedConfiguration& r) {
    o << r.partitions << " " << r.leak_converged << " " << r.leak_diverged << " " << r.min_error
      << " " << r.max_error << " " << r.noise_gate << "|";
  };
  auto coarse = [&o](const Aec3Settings::Filter::CoarseConfiguration& c) {
    o << c.partitions << " " << c.step << " " << c.noise_gate << "|";
  };
  auto tuning = [&o](const Aec3Settings::Suppressor::Tuning& t) {
    // Writes the low-band masking thresholds first, then the high-band ones.
    for (const auto& m : {t.mask_lf, t.mask_hf})
      o << m.enr_transparent << " " << m.enr_suppress << " " << m.emr_limit << " ";
    o << t.max_inc_factor << " " << t.max_dec_factor_lf << "|";
  };
  // In the output, '|' separates sections and a space separates the fields within a section.
  o << s.buffering.excess_render_detection_interval_blocks << " "
    << s.buffering.max_allowed_excess_render_blocks << "|";
  const auto& d = s.delay;
  o << d.default_delay << " " << d.down_sampling_factor << " " << d.num_filters << " "
    << d.delay_headroom_samples << " " << d.hysteresis_limit_blocks << " "
    << d.fixed_capture_delay_samples << " " << d.delay_estimate_smoothing << " "
    << d.delay_candidate_detection_threshold << " " << d.delay_selection_thresholds.initial
    << " " << d.delay_selection_thresholds.converged << " " << d.use_external_delay_estimator
    << " " << d.downmix_before_delay_estimation << " " << d.log_warning_on_delay_changes << "|";
  refined(s.filter.refined);
  coarse(s.filter.coarse);
  refined(s.filter.refined_initial);
  coarse(s.filter.coarse_initial);
  o << s.filter.config_change_duration_blocks << " " << s.filter.initial_state_seconds << " "
    << s.filter.conservative_initial_phase << " " << s.filter.enable_coarse_filter_output_usage
    << " " << s.filter.use_linear_filter << "|";
  const auto& e = s.erle;
  o << e.min << " " << e.max_l << " " << e.max_h << " " << e.onset_detection << " "
    << e.num_sections << " " << e.clamp_quality_estimate_to_zero << " "
    << e.clamp_quality_estimate_to_one << "|";
  // Only three ep_strength fields are written here. nearend_len and
  // use_conservative_tail_frequency_response never reach the string, so neither comparison below
  // can see a change to them.
  o << s.ep_strength.default_gain << " " << s.ep_strength.default_len << " "
    << s.ep_strength.bounded_erl << "|";
  const auto& a = s.echo_audibility;
  o << a.low_render_limit << " " << a.normal_render_limit << " " << a.floor_power << " "
    << a.audibility_threshold_lf << " " << a.audibility_threshold_mf << " "
    << a.audibility_threshold_hf << " " << a.use_stationarity_properties << " "
    << a.use_stationarity_properties_at_init << "|";
  o << s.render_levels.active_render_limit << " " << s.render_levels.poor_excitation_render_limit
    << " " << s.render_levels.poor_excitation_render_limit_ds8 << "|";
  o << s.echo_removal_control.linear_and_stable_echo_path << "|";
  const auto& m = s.echo_model;
  o << m.noise_floor_hold << " " << m.min_noise_floor_power << " " << m.stationary_gate_slope
    << " " << m.noise_gate_power << " " << m.noise_gate_slope << " " << m.render_pre_window_size
    << " " << m.render_post_window_size << "|";
  const auto& p = s.suppressor;
  o << p.nearend_average_blocks << "|";
  tuning(p.normal_tuning);
  tuning(p.nearend_tuning);
  const auto& n = p.dominant_nearend_detection;
  o << n.enr_threshold << " " << n.enr_exit_threshold << " " << n.snr_threshold << " "
    << n.hold_duration << " " << n.trigger_threshold << " " << n.use_during_initial_phase << "|";
  // The final section has no trailing '|', which matches the end of the expected default string.
  o << p.high_bands_suppression.enr_threshold << " "
    << p.high_bands_suppression.max_gain_during_echo << " " << p.floor_first_increase << " "
    << p.force_transparent_suppression << " " << p.zero_upper_bands;
  return o.str();
}

// The values appear in the same order Describe writes them. For example, the fourth value of the
// second section is delay_headroom_samples (32), and the third value in the next-to-last section
// is snr_threshold (30).
TEST(Aec3SettingsTest, DefaultsAreTheDocumentedOnes) {
  const Aec3Settings s;
  EXPECT_EQ(
      "250 8|5 4 10 32 1 0 0.7 0.2 5 20 0 1 0|13 5e-05 0.05 0.001 2 2.00753e+07|13 0.7 "
      "2.00753e+07|12 0.005 0.5 0.001 2 2.00753e+07|12 0.9 2.00753e+07|250 2.5 0 1 1|1 4 1.5 1 1 "
      "1 1|1 0.83 0|256 64 128 10 10 10 0 0|100 150 20|0|50 1.6384e+06 10 27509.4 0.3 1 1|4|0.3 "
      "0.4 0.3 0.07 0.1 0.3 2 0.25|1.09 1.1 0.3 0.1 0.3 0.3 2 0.25|0.25 10 30 50 12 1|1 1 1e-05 0 "
      "0",
      Describe(s));
}

// Each case gives a trial string and the headroom and clamp flags the switched record must hold.
TEST(Aec3SettingsTest, KillSwitches) {
  struct Case {
    const char* trials;
    size_t headroom;
    bool clamp_to_zero;
    bool clamp_to_one;
  };
  for (const Case& c : {
           // An empty string sets no trial and keeps the defaults. The "Disabled" case shows that
           // only an enabled trial changes anything.
           Case{"", 32, true, true},
           Case{"VRTC-Aec3ShortHeadroomKillSwitch/Enabled/", 128, true, true},
           Case{"VRTC-Aec3ShortHeadroomKillSwitch/Disabled/", 32, true, true},
           Case{"VRTC-Aec3ClampInstQualityToZeroKillSwitch/Enabled/", 32, false, true},
           Case{"VRTC-Aec3ClampInstQualityToOneKillSwitch/Enabled/", 32, true, false},
           Case{"VRTC-Aec3ShortHeadroomKillSwitch/Enabled/"
                "VRTC-Aec3ClampInstQualityToZeroKillSwitch/Enabled/"
                "VRTC-Aec3ClampInstQualityToOneKillSwitch/Enabled/",
                128, false, false},
       }) {
    // Labels any failure inside this iteration with its trial string.
    SCOPED_TRACE(c.trials);
    // The trials hold only for this iteration. The destructor clears them at the end, so no case
    // sees an earlier case's trials.
    aec3_test::ScopedAec3Trials trials(c.trials);
    const Aec3Settings defaults;
    const Aec3Settings adjusted = ApplyAec3KillSwitches(defaults);
    EXPECT_EQ(c.headroom, adjusted.delay.delay_headroom_samples);
    EXPECT_EQ(c.clamp_to_zero, adjusted.erle.clamp_quality_estimate_to_zero);
    EXPECT_EQ(c.clamp_to_one, adjusted.erle.clamp_quality_estimate_to_one);
    // Everything else is untouched.
    Aec3Settings expected = defaults;
    expected.delay.delay_headroom_samples = c.headroom;
    expected.erle.clamp_quality_estimate_to_zero = c.clamp_to_zero;
    expected.erle.clamp_quality_estimate_to_one = c.clamp_to_one;
    EXPECT_EQ(Describe(expected), Describe(adjusted));
    // With no trials, the result must equal the defaults in full.
    if (c.trials[0] == '\0') {
      EXPECT_EQ(Describe(defaults), Describe(adjusted));
    }
  }
}

}  // namespace
}  // namespace vrtc
