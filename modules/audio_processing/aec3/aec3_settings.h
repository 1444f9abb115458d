// The echo canceller's configuration record, with its defaults, and the field
// trials that switch parts of it back. Components take a copy; nothing shares
// or changes the record after construction.
//
//   vrtc::Aec3Settings settings;                 // the defaults
//   settings.filter.refined.partitions = 18;     // a longer echo path
//   settings = vrtc::ApplyAec3KillSwitches(settings);
#ifndef MODULES_AUDIO_PROCESSING_AEC3_AEC3_SETTINGS_H_
#define MODULES_AUDIO_PROCESSING_AEC3_AEC3_SETTINGS_H_

#include <cstddef>

#include "rtc_base/system/library_namespace.h"

// Both shared libraries use this record, each in its own namespace
// (rtc_base/system/library_namespace.h).
namespace NORVANE_NAMESPACE(vrtc) {

struct Aec3Settings {
  struct Buffering {
    size_t excess_render_detection_interval_blocks = 250;
    size_t max_allowed_excess_render_blocks = 8;
  } buffering;

  struct Delay {
    size_t default_delay = 5;
    size_t down_sampling_factor = 4;
    size_t num_filters = 10;
    size_t delay_headroom_samples = 32;
    size_t hysteresis_limit_blocks = 1;
    size_t fixed_capture_delay_samples = 0;
    float delay_estimate_smoothing = 0.7f;
    float delay_candidate_detection_threshold = 0.2f;
    struct DelaySelectionThresholds {
      int initial;
      int converged;
    } delay_selection_thresholds = {5, 20};
    bool use_external_delay_estimator = false;
    bool downmix_before_delay_estimation = true;
    bool log_warning_on_delay_changes = false;
  } delay;

  struct Filter {
    struct RefinedConfiguration {
      size_t partitions;
      float leak_converged;
      float leak_diverged;
      float min_error;
      float max_error;
      float noise_gate;
    };
    struct CoarseConfiguration {
      size_t partitions;
      float step;
      float noise_gate;
    };
    RefinedConfiguration refined = {13, 0.00005f, 0.05f, 0.001f, 2.f, 20075344.f};
    CoarseConfiguration coarse = {13, 0.7f, 20075344.f};
    RefinedConfiguration refined_initial = {12, 0.005f, 0.5f, 0.001f, 2.f, 20075344.f};
    CoarseConfiguration coarse_initial = {12, 0.9f, 20075344.f};
    size_t config_change_duration_blocks = 250;
    float initial_state_seconds = 2.5f;
    bool conservative_initial_phase = false;
    bool enable_coarse_filter_output_usage = true;
    bool use_linear_filter = true;
  } filter;

  struct Erle {
    float min = 1.f;
    float max_l = 4.f;
    float max_h = 1.5f;
    bool onset_detection = true;
    size_t num_sections = 1;
    bool clamp_quality_estimate_to_zero = true;
    bool clamp_quality_estimate_to_one = true;
  } erle;

  struct EpStrength {
    float default_gain = 1.f;
    float default_len = 0.83f;
    // The decay while the near end dominates; only the reverb estimator's
    // Decay(/*mild=*/true) reads it.
    float nearend_len = 0.83f;
    bool bounded_erl = false;
    // The tail response is at least the filter's last partition.
    bool use_conservative_tail_frequency_response = false;
  } ep_strength;

  struct EchoAudibility {
    float low_render_limit = 4 * 64.f;
    float normal_render_limit = 64.f;
    float floor_power = 2 * 64.f;
    float audibility_threshold_lf = 10;
    float audibility_threshold_mf = 10;
    float audibility_threshold_hf = 10;
    bool use_stationarity_properties = false;
    bool use_stationarity_properties_at_init = false;
  } echo_audibility;

  struct RenderLevels {
    float active_render_limit = 100.f;
    float poor_excitation_render_limit = 150.f;
    float poor_excitation_render_limit_ds8 = 20.f;
  } render_levels;

  struct EchoRemovalControl {
    bool linear_and_stable_echo_path = false;
  } echo_removal_control;

  struct EchoModel {
    size_t noise_floor_hold = 50;
    float min_noise_floor_power = 1638400.f;
    float stationary_gate_slope = 10.f;
    float noise_gate_power = 27509.42f;
    float noise_gate_slope = 0.3f;
    size_t render_pre_window_size = 1;
    size_t render_post_window_size = 1;
  } echo_model;

  struct Suppressor {
    size_t nearend_average_blocks = 4;
    struct MaskingThresholds {
      float enr_transparent;
      float enr_suppress;
      float emr_limit;
    };
    struct Tuning {
      MaskingThresholds mask_lf;
      MaskingThresholds mask_hf;
      float max_inc_factor;
      float max_dec_factor_lf;
    };
    Tuning normal_tuning = {{.3f, .4f, .3f}, {.07f, .1f, .3f}, 2.0f, 0.25f};
    Tuning nearend_tuning = {{1.09f, 1.1f, .3f}, {.1f, .3f, .3f}, 2.0f, 0.25f};
    struct DominantNearendDetection {
      float enr_threshold = .25f;
      float enr_exit_threshold = 10.f;
      float snr_threshold = 30.f;
      int hold_duration = 50;
      int trigger_threshold = 12;
      bool use_during_initial_phase = true;
    } dominant_nearend_detection;
    struct HighBandsSuppression {
      float enr_threshold = 1.f;
      float max_gain_during_echo = 1.f;
    } high_bands_suppression;
    float floor_first_increase = 0.00001f;
    bool force_transparent_suppression = false;
    bool zero_upper_bands = false;
  } suppressor;
};

// The settings with the echo canceller's kill switches applied: each trial
// whose value starts with "Enabled" turns its feature back off.
//   "VRTC-Aec3ShortHeadroomKillSwitch"          delay headroom 128 samples
//   "VRTC-Aec3ClampInstQualityToZeroKillSwitch" no clamping of the quality at 0
//   "VRTC-Aec3ClampInstQualityToOneKillSwitch"  no clamping of the quality at 1
Aec3Settings ApplyAec3KillSwitches(const Aec3Settings& settings);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_AEC3_SETTINGS_H_
