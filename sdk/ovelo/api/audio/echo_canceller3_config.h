// vrtc::ovelo::EchoCanceller3Config: the one settings record of the engine's
// block-based echo canceller, its one-line JSON text and the check that puts
// out-of-range fields back to their defaults.
//
// Every component of the canceller takes the record (or a section of it)
// read-only at construction and copies what it needs. The top level may
// rewrite fields from field trials; it then runs the validator once, so no
// component divides by a zero factor or indexes past a band table.
//
//   vrtc::ovelo::EchoCanceller3Config config;    // the defaults
//   config.delay.num_filters = 6;
//   vrtc::ovelo::ValidateEchoCanceller3Config(&config);
//   std::string text = vrtc::ovelo::Aec3ConfigToJson(config);
#ifndef SDK_OVELO_API_AUDIO_ECHO_CANCELLER3_CONFIG_H_
#define SDK_OVELO_API_AUDIO_ECHO_CANCELLER3_CONFIG_H_

#include <cstddef>
#include <string>

namespace vrtc {
namespace ovelo {

struct EchoCanceller3Config {
  struct Buffering {
    size_t excess_render_detection_interval_blocks = 250;
    size_t max_allowed_excess_render_blocks = 8;
  } buffering;

  // How render channels (or capture channels) are reduced to the one channel
  // the delay estimator and the filters align on.
  struct AlignmentMixingSettings {
    bool downmix;
    bool adaptive_selection;
    float activity_power_threshold;
    bool prefer_first_two_channels;
  };

  struct Delay {
    size_t default_delay = 5;
    size_t down_sampling_factor = 4;
    size_t num_filters = 5;
    size_t delay_headroom_samples = 32;
    size_t hysteresis_limit_blocks = 1;
    size_t fixed_capture_delay_samples = 0;
    float delay_estimate_smoothing = 0.7f;
    float delay_estimate_smoothing_delay_found = 0.7f;
    float delay_candidate_detection_threshold = 0.2f;
    struct DelaySelectionThresholds {
      int initial;
      int converged;
    } delay_selection_thresholds = {5, 20};
    bool use_external_delay_estimator = false;
    bool log_warning_on_delay_changes = false;
    AlignmentMixingSettings render_alignment_mixing = {false, true, 10000.f, true};
    AlignmentMixingSettings capture_alignment_mixing = {false, true, 10000.f, false};
    bool detect_pre_echo = true;
  } delay;

  struct Filter {
    struct RefinedFilterSettings {
      size_t length_blocks;
      float leakage_converged;
      float leakage_diverged;
      float error_floor;
      float error_ceil;
      // Render power per bin below which the filter does not adapt.
      float noise_gate;
    };
    struct CoarseFilterSettings {
      size_t length_blocks;
      float rate;
      float noise_gate;
    };
    RefinedFilterSettings refined = {13, 0.00005f, 0.05f, 0.001f, 2.f, 20075344.f};
    CoarseFilterSettings coarse = {13, 0.7f, 20075344.f};
    RefinedFilterSettings refined_initial = {12, 0.005f, 0.5f, 0.001f, 2.f, 20075344.f};
    CoarseFilterSettings coarse_initial = {12, 0.9f, 20075344.f};
    size_t config_change_duration_blocks = 250;
    float initial_state_seconds = 2.5f;
    int coarse_reset_hangover_blocks = 25;
    bool conservative_initial_phase = false;
    bool enable_coarse_filter_output_usage = true;
    bool use_linear_filter = true;
    bool high_pass_filter_echo_reference = false;
    bool export_linear_aec_output = false;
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
    float nearend_len = 0.83f;
    bool echo_can_saturate = true;
    bool bounded_erl = false;
    bool erle_onset_compensation_in_dominant_nearend = false;
    bool use_conservative_tail_frequency_response = true;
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
    float render_power_gain_db = 0.f;
  } render_levels;

  struct EchoRemovalControl {
    bool has_clock_drift = false;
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
    bool model_reverb_in_nonlinear_mode = true;
  } echo_model;

  struct ComfortNoise {
    float noise_floor_dbfs = -96.03406f;
  } comfort_noise;

  struct Suppressor {
    size_t nearend_average_blocks = 4;

    struct MaskingThresholds {
      float enr_transparent;
      float enr_suppress;
      float emr_transparent;
    };
    struct SuppressorTuning {
      MaskingThresholds mask_lf;
      MaskingThresholds mask_hf;
      float max_inc_factor;
      float max_dec_factor_lf;
    };
    SuppressorTuning normal_tuning = {{.3f, .4f, .3f}, {.07f, .1f, .3f}, 2.0f, 0.25f};
    SuppressorTuning nearend_tuning = {{1.09f, 1.1f, .3f}, {.1f, .3f, .3f}, 2.0f, 0.25f};

    bool lf_smoothing_during_initial_phase = true;
    int last_permanent_lf_smoothing_band = 0;
    int last_lf_smoothing_band = 5;
    int last_lf_band = 5;
    int first_hf_band = 8;

    struct DominantNearendDetection {
      float enr_threshold = .25f;
      float enr_exit_threshold = 10.f;
      float snr_threshold = 30.f;
      int hold_duration = 50;
      int trigger_threshold = 12;
      bool use_during_initial_phase = true;
      bool use_unbounded_echo_spectrum = true;
    } dominant_nearend_detection;

    struct SubbandNearendDetection {
      size_t nearend_average_blocks = 1;
      struct SubbandRange {
        size_t low;
        size_t high;
      };
      SubbandRange subband1 = {1, 1};
      SubbandRange subband2 = {1, 1};
      float nearend_threshold = 1.f;
      float snr_threshold = 1.f;
    } subband_nearend_detection;

    bool use_subband_nearend_detection = false;

    struct HighBandsSuppression {
      float enr_threshold = 1.f;
      float max_gain_during_echo = 1.f;
      float anti_howling_activation_threshold = 400.f;
      float anti_howling_gain = 1.f;
    } high_bands_suppression;

    float floor_first_increase = 0.00001f;
    bool conservative_hf_suppression = false;
  } suppressor;

  struct MultiChannel {
    bool detect_stereo_content = true;
    float stereo_detection_threshold = 0.0f;
    int stereo_detection_timeout_threshold_seconds = 300;
    float stereo_detection_hysteresis_seconds = 2.0f;
  } multi_channel;
};

// The record as one line of JSON text, sections and members in declaration
// order, floats as printf "%g". Four suppressor flags are written as 1 and 0
// (the form readers of this text have always seen).
std::string Aec3ConfigToJson(const EchoCanceller3Config& config);

// Puts every field whose value would break a component back to its default,
// logging one warning per field put back. Returns true when nothing changed.
//   - delay.down_sampling_factor outside {2, 4, 8} (it sizes the decimated
//     ring and its sub-block; 0 would divide by zero),
//   - a filter length of 0 blocks, or a refined filter shorter than 9 blocks
//     (the delay estimate's alignment needs that much of the echo path),
//   - erle.num_sections above the refined filter length,
//   - suppressor.last_lf_band at or above first_hf_band (the low band is put
//     back, and the high band too when that is not enough),
//   - suppressor.last_lf_smoothing_band above 64 (the last gain bin),
//   - filter.config_change_duration_blocks of 0 (it divides the crossfade),
//   - any negative count.
bool ValidateEchoCanceller3Config(EchoCanceller3Config* config);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_ECHO_CANCELLER3_CONFIG_H_
