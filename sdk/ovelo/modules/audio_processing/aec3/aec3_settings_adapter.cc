/*
 * Translates the engine's EchoCanceller3Config into an Aec3Settings. Three helpers rebuild the
 * nested refined-filter, coarse-filter and suppressor-tuning records by brace initialisation.
 * ToAec3Settings fills a default-constructed Aec3Settings one section at a time, using those
 * helpers, and returns it by value. The function keeps no state, so it can be called at any time
 * and as often as needed.
 */
#include "modules/audio_processing/aec3/aec3_settings_adapter.h"

namespace vrtc {
namespace ovelo {
namespace {

// The braces fill RefinedConfiguration in its declaration order, not by name. length_blocks lands
// in partitions, leakage_converged in leak_converged and error_ceil in max_error. Several of these
// fields are floats, so reordering members in either struct would still compile but would move
// values into the wrong fields.
Aec3Settings::Filter::RefinedConfiguration ToRefined(
    const EchoCanceller3Config::Filter::RefinedFilterSettings& f) {
  return {f.length_blocks, f.leakage_converged, f.leakage_diverged,
          f.error_floor,   f.error_ceil,        f.noise_gate};
}

// The fields map by position: length_blocks goes to partitions, rate to step and noise_gate to
// noise_gate. For example, the test's rate of 0.6 arrives as coarse.step == 0.6.
Aec3Settings::Filter::CoarseConfiguration ToCoarse(
    const EchoCanceller3Config::Filter::CoarseFilterSettings& f) {
  return {f.length_blocks, f.rate, f.noise_gate};
}

// Each mask is filled by position, so emr_transparent ends up in the leaf's emr_limit. Only the
// low-frequency decrease factor is carried into the fourth slot.
Aec3Settings::Suppressor::Tuning ToTuning(
    const EchoCanceller3Config::Suppressor::SuppressorTuning& t) {
  return {{t.mask_lf.enr_transparent, t.mask_lf.enr_suppress, t.mask_lf.emr_transparent},
          {t.mask_hf.enr_transparent, t.mask_hf.enr_suppress, t.mask_hf.emr_transparent},
          t.max_inc_factor,
          t.max_dec_factor_lf};
}

}  // namespace

Aec3Settings ToAec3Settings(const EchoCanceller3Config& config) {
  // Any Aec3Settings field that is not assigned below keeps its own default. The test relies on
  // this when it expects suppressor.force_transparent_suppression to read false.
  Aec3Settings s;
  s.buffering.excess_render_detection_interval_blocks =
      config.buffering.excess_render_detection_interval_blocks;
  s.buffering.max_allowed_excess_render_blocks = config.buffering.max_allowed_excess_render_blocks;

  const auto& delay = config.delay;
  s.delay.default_delay = delay.default_delay;
  s.delay.down_sampling_factor = delay.down_sampling_factor;
  s.delay.num_filters = delay.num_filters;
  s.delay.delay_headroom_samples = delay.delay_headroom_samples;
  s.delay.hysteresis_limit_blocks = delay.hysteresis_limit_blocks;
  s.delay.fixed_capture_delay_samples = delay.fixed_capture_delay_samples;
  s.delay.delay_estimate_smoothing = delay.delay_estimate_smoothing;
  s.delay.delay_candidate_detection_threshold = delay.delay_candidate_detection_threshold;
  // The pair is rebuilt in initial-then-converged order. The test's {7, 11} comes out as initial 7
  // and converged 11.
  s.delay.delay_selection_thresholds = {delay.delay_selection_thresholds.initial,
                                        delay.delay_selection_thresholds.converged};
  s.delay.use_external_delay_estimator = delay.use_external_delay_estimator;
  // The engine's render mixer decides between averaging and choosing one
  // channel; a leaf that averages on its own does so only when it downmixes.
  s.delay.downmix_before_delay_estimation = delay.render_alignment_mixing.downmix;
  s.delay.log_warning_on_delay_changes = delay.log_warning_on_delay_changes;

  const auto& filter = config.filter;
  // The steady-state filters and their initial-phase variants go through the same helpers. A
  // change to a helper's field order therefore affects both.
  s.filter.refined = ToRefined(filter.refined);
  s.filter.coarse = ToCoarse(filter.coarse);
  s.filter.refined_initial = ToRefined(filter.refined_initial);
  s.filter.coarse_initial = ToCoarse(filter.coarse_initial);
  // This field and the ones after it are copied under the same names without conversion.
  s.filter.config_change_duration_blocks = filter.config_change_duration_blocks;
  s.filter.initial_state_seconds = filter.initial_state_seconds;
  s.filter.conservative_initial_phase = filter.conservative_initial_phase;
  s.filter.enable_coarse_filter_output_usage = filter.enable_coarse_filter_output_usage;
  s.filter.use_linear_filter = filter.use_linear_filter;

  const auto& erle = config.erle;
  // The ERLE bounds are copied as they are. Any relationship between min, max_l and max_h is
  // whatever the engine config holds.
  s.erle.min = erle.min;
  s.erle.max_l = erle.max_l;
  s.erle.max_h = erle.max_h;
  s.erle.onset_detection = erle.onset_detection;
  s.erle.num_sections = erle.num_sections;
  s.erle.clamp_quality_estimate_to_zero = erle.clamp_quality_estimate_to_zero;
  s.erle.clamp_quality_estimate_to_one = erle.clamp_quality_estimate_to_one;

  // Copies the echo-path strength settings, including the bounded-ERL and conservative-tail
  // switches.
  s.ep_strength.default_gain = config.ep_strength.default_gain;
  s.ep_strength.default_len = config.ep_strength.default_len;
  s.ep_strength.bounded_erl = config.ep_strength.bounded_erl;
  s.ep_strength.nearend_len = config.ep_strength.nearend_len;
  s.ep_strength.use_conservative_tail_frequency_response =
      config.ep_strength.use_conservative_tail_frequency_response;

  const auto& audibility = config.echo_audibility;
  // Carries the render limits, the floor power and the three per-band audibility thresholds.
  s.echo_audibility.low_render_limit = audibility.low_render_limit;
  s.echo_audibility.normal_render_limit = audibility.normal_render_limit;
  s.echo_audibility.floor_power = audibility.floor_power;
  s.echo_audibility.audibility_threshold_lf = audibility.audibility_threshold_lf;
  s.echo_audibility.audibility_threshold_mf = audibility.audibility_threshold_mf;
  s.echo_audibility.audibility_threshold_hf = audibility.audibility_threshold_hf;
  s.echo_audibility.use_stationarity_properties = audibility.use_stationarity_properties;
  s.echo_audibility.use_stationarity_properties_at_init =
      audibility.use_stationarity_properties_at_init;

  s.render_levels.active_render_limit = config.render_levels.active_render_limit;
  s.render_levels.poor_excitation_render_limit = config.render_levels.poor_excitation_render_limit;
  s.render_levels.poor_excitation_render_limit_ds8 =
      config.render_levels.poor_excitation_render_limit_ds8;

  s.echo_removal_control.linear_and_stable_echo_path =
      config.echo_removal_control.linear_and_stable_echo_path;

  const auto& model = config.echo_model;
  s.echo_model.noise_floor_hold = model.noise_floor_hold;
  s.echo_model.min_noise_floor_power = model.min_noise_floor_power;
  s.echo_model.stationary_gate_slope = model.stationary_gate_slope;
  s.echo_model.noise_gate_power = model.noise_gate_power;
  s.echo_model.noise_gate_slope = model.noise_gate_slope;
  s.echo_model.render_pre_window_size = model.render_pre_window_size;
  s.echo_model.render_post_window_size = model.render_post_window_size;

  const auto& suppressor = config.suppressor;
  s.suppressor.nearend_average_blocks = suppressor.nearend_average_blocks;
  // The normal and near-end tunings share one helper, so both get the same positional mapping.
  s.suppressor.normal_tuning = ToTuning(suppressor.normal_tuning);
  s.suppressor.nearend_tuning = ToTuning(suppressor.nearend_tuning);
  const auto& dominant = suppressor.dominant_nearend_detection;
  // Copies the near-end detection thresholds, the hold time and the trigger count one by one.
  s.suppressor.dominant_nearend_detection.enr_threshold = dominant.enr_threshold;
  s.suppressor.dominant_nearend_detection.enr_exit_threshold = dominant.enr_exit_threshold;
  s.suppressor.dominant_nearend_detection.snr_threshold = dominant.snr_threshold;
  s.suppressor.dominant_nearend_detection.hold_duration = dominant.hold_duration;
  s.suppressor.dominant_nearend_detection.trigger_threshold = dominant.trigger_threshold;
  s.suppressor.dominant_nearend_detection.use_during_initial_phase =
      dominant.use_during_initial_phase;
  s.suppressor.high_bands_suppression.enr_threshold =
      suppressor.high_bands_suppression.enr_threshold;
  s.suppressor.high_bands_suppression.max_gain_during_echo =
      suppressor.high_bands_suppression.max_gain_during_echo;
  s.suppressor.floor_first_increase = suppressor.floor_first_increase;
  // The result is a standalone value and keeps no reference to config.
  return s;
}

}  // namespace ovelo
}  // namespace vrtc
