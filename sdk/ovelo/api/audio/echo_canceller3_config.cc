/*
 * Turns an EchoCanceller3Config into one line of JSON and repairs out-of-range settings in place.
 * Aec3ConfigToJson walks the config section by section through JsonLineWriter, which builds the
 * text in one string and decides commas from a single flag, so the order of Open, member and Close
 * calls is the output order. ValidateEchoCanceller3Config checks fields against a
 * default-constructed config. Through PutBack it logs each bad value and replaces it with its
 * default. Some checks read fields repaired earlier, so the order of its steps matters.
 */
#include "api/audio/echo_canceller3_config.h"

#include <cinttypes>
#include <cstdio>

#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

// Appends members to one growing line. Each writer call takes the key and
// value; `Open`/`Close` bracket a nested object. Commas go between members
// only, so callers never track "is this the last one".
class JsonLineWriter {
 public:
  // The brace opens the top-level object and Finish appends its match. first_ starts true, so the
  // first key gets no comma.
  JsonLineWriter() { text_ += '{'; }

  // Key runs before first_ is reset, so any comma belongs to the parent level. first_ = true then
  // keeps the first member inside the new object free of a comma.
  void Open(const char* key) {
    Key(key);
    text_ += '{';
    first_ = true;
  }
  void Close() {
    text_ += '}';
    // A closed object counts as a written member of its parent, so the next key there gets a
    // leading comma. For example, Open("a"), Int("x", 1), Close(), Int("y", 2) gives "a": {"x":
    // 1},"y": 2.
    first_ = false;
  }

  // Used for every size_t field. It shares AppendSize with the array writers, so all unsigned
  // counts print the same way.
  void Size(const char* key, size_t value) {
    Key(key);
    AppendSize(value);
  }
  void Int(const char* key, int value) {
    Key(key);
    text_ += std::to_string(value);
  }
  void Float(const char* key, float value) {
    Key(key);
    AppendFloat(value);
  }
  void Bool(const char* key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
  }
  // Written as 1 or 0: readers of these four flags expect integers.
  void BoolAsInt(const char* key, bool value) {
    Key(key);
    text_ += value ? '1' : '0';
  }

  // Packs the settings into a positional array with no names: length_blocks first, then the five
  // floats in the order of the list below, which is the array's layout.
  void RefinedArray(const char* key, const EchoCanceller3Config::Filter::RefinedFilterSettings& f) {
    Key(key);
    text_ += '[';
    AppendSize(f.length_blocks);
    for (float v : {f.leakage_converged, f.leakage_diverged, f.error_floor, f.error_ceil,
                    f.noise_gate}) {
      text_ += ',';
      AppendFloat(v);
    }
    text_ += ']';
  }
  // Same positional rule: [length_blocks, rate, noise_gate].
  void CoarseArray(const char* key, const EchoCanceller3Config::Filter::CoarseFilterSettings& f) {
    Key(key);
    text_ += '[';
    AppendSize(f.length_blocks);
    for (float v : {f.rate, f.noise_gate}) {
      text_ += ',';
      AppendFloat(v);
    }
    text_ += ']';
  }
  void MaskArray(const char* key, const EchoCanceller3Config::Suppressor::MaskingThresholds& m) {
    Key(key);
    text_ += '[';
    AppendFloat(m.enr_transparent);
    text_ += ',';
    AppendFloat(m.enr_suppress);
    text_ += ',';
    AppendFloat(m.emr_transparent);
    text_ += ']';
  }
  void RangeArray(const char* key,
                  const EchoCanceller3Config::Suppressor::SubbandNearendDetection::SubbandRange& r) {
    Key(key);
    text_ += '[';
    AppendSize(r.low);
    text_ += ',';
    AppendSize(r.high);
    text_ += ']';
  }

  // Closes the top-level object opened by the constructor. Moving text_ out leaves it valid but
  // unspecified, so the writer is spent after this call.
  std::string Finish() {
    text_ += '}';
    return std::move(text_);
  }

 private:
  // Every member passes through here: a comma unless it is the first at its level, then the quoted
  // key and ": ". Keys are appended without escaping, and every caller passes a plain literal.
  void Key(const char* key) {
    if (!first_) text_ += ',';
    first_ = false;
    text_ += '"';
    text_ += key;
    text_ += "\": ";
  }
  void AppendSize(size_t value) {
    char buffer[24];
    // Widening to uint64_t lets one PRIu64 format serve whatever width size_t has. 24 bytes hold
    // the 20 digits of the largest value plus the terminator.
    std::snprintf(buffer, sizeof(buffer), "%" PRIu64, static_cast<uint64_t>(value));
    text_ += buffer;
  }
  void AppendFloat(float value) {
    char buffer[32];
    // %g prints up to six significant digits and drops trailing zeros, so 0.1f (stored as
    // 0.100000001…) appears as 0.1 and 1e-10f appears as 1e-10.
    std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
    text_ += buffer;
  }

  std::string text_;
  bool first_ = true;
};

// Writes one nested object. The render and capture alignment mixing sections both use it, so both
// carry the same four keys.
void WriteAlignmentMixing(const char* key,
                          const EchoCanceller3Config::AlignmentMixingSettings& mixing,
                          JsonLineWriter* out) {
  out->Open(key);
  out->Bool("downmix", mixing.downmix);
  out->Bool("adaptive_selection", mixing.adaptive_selection);
  out->Float("activity_power_threshold", mixing.activity_power_threshold);
  out->Bool("prefer_first_two_channels", mixing.prefer_first_two_channels);
  out->Close();
}

// Writes one suppressor tuning as a nested object: both masks as arrays, then the two factors.
// Used for the normal and the nearend tuning.
void WriteTuning(const char* key, const EchoCanceller3Config::Suppressor::SuppressorTuning& tuning,
                 JsonLineWriter* out) {
  out->Open(key);
  out->MaskArray("mask_lf", tuning.mask_lf);
  out->MaskArray("mask_hf", tuning.mask_hf);
  out->Float("max_inc_factor", tuning.max_inc_factor);
  out->Float("max_dec_factor_lf", tuning.max_dec_factor_lf);
  out->Close();
}

// Logs and puts back one field; `*changed` collects whether any was.
template <typename T>
void PutBack(const char* name, T* field, T default_value, bool* changed) {
  // Logs before overwriting, so the message shows the rejected value next to its replacement.
  RTC_LOG(LS_WARNING) << "Echo canceller setting " << name << " out of range (" << *field
                      << "); using " << default_value;
  *field = default_value;
  *changed = true;
}

template <typename T>
void PutBackIfNegative(const char* name, T* field, T default_value, bool* changed) {
  // Called with int fields. Zero is accepted and only negatives are replaced.
  if (*field < 0) PutBack(name, field, default_value, changed);
}

}  // namespace

// The result has one top-level key, "aec3", whose value holds every section in a fixed order. Each
// Open below is matched by a Close before the next section starts.
std::string Aec3ConfigToJson(const EchoCanceller3Config& config) {
  JsonLineWriter out;
  out.Open("aec3");

  out.Open("buffering");
  out.Size("excess_render_detection_interval_blocks",
           config.buffering.excess_render_detection_interval_blocks);
  out.Size("max_allowed_excess_render_blocks", config.buffering.max_allowed_excess_render_blocks);
  out.Close();

  const auto& delay = config.delay;
  out.Open("delay");
  out.Size("default_delay", delay.default_delay);
  out.Size("down_sampling_factor", delay.down_sampling_factor);
  out.Size("num_filters", delay.num_filters);
  out.Size("delay_headroom_samples", delay.delay_headroom_samples);
  out.Size("hysteresis_limit_blocks", delay.hysteresis_limit_blocks);
  out.Size("fixed_capture_delay_samples", delay.fixed_capture_delay_samples);
  out.Float("delay_estimate_smoothing", delay.delay_estimate_smoothing);
  out.Float("delay_estimate_smoothing_delay_found", delay.delay_estimate_smoothing_delay_found);
  out.Float("delay_candidate_detection_threshold", delay.delay_candidate_detection_threshold);
  // Nested inside "delay". Its Close returns to the delay level, so the booleans that follow
  // remain members of "delay".
  out.Open("delay_selection_thresholds");
  out.Int("initial", delay.delay_selection_thresholds.initial);
  out.Int("converged", delay.delay_selection_thresholds.converged);
  out.Close();
  out.Bool("use_external_delay_estimator", delay.use_external_delay_estimator);
  out.Bool("log_warning_on_delay_changes", delay.log_warning_on_delay_changes);
  WriteAlignmentMixing("render_alignment_mixing", delay.render_alignment_mixing, &out);
  WriteAlignmentMixing("capture_alignment_mixing", delay.capture_alignment_mixing, &out);
  out.Bool("detect_pre_echo", delay.detect_pre_echo);
  out.Close();

  const auto& filter = config.filter;
  out.Open("filter");
  out.RefinedArray("refined", filter.refined);
  out.CoarseArray("coarse", filter.coarse);
  out.RefinedArray("refined_initial", filter.refined_initial);
  out.CoarseArray("coarse_initial", filter.coarse_initial);
  out.Size("config_change_duration_blocks", filter.config_change_duration_blocks);
  out.Float("initial_state_seconds", filter.initial_state_seconds);
  out.Int("coarse_reset_hangover_blocks", filter.coarse_reset_hangover_blocks);
  out.Bool("conservative_initial_phase", filter.conservative_initial_phase);
  out.Bool("enable_coarse_filter_output_usage", filter.enable_coarse_filter_output_usage);
  out.Bool("use_linear_filter", filter.use_linear_filter);
  out.Bool("high_pass_filter_echo_reference", filter.high_pass_filter_echo_reference);
  out.Bool("export_linear_aec_output", filter.export_linear_aec_output);
  out.Close();

  const auto& erle = config.erle;
  out.Open("erle");
  out.Float("min", erle.min);
  out.Float("max_l", erle.max_l);
  out.Float("max_h", erle.max_h);
  out.Bool("onset_detection", erle.onset_detection);
  out.Size("num_sections", erle.num_sections);
  out.Bool("clamp_quality_estimate_to_zero", erle.clamp_quality_estimate_to_zero);
  out.Bool("clamp_quality_estimate_to_one", erle.clamp_quality_estimate_to_one);
  out.Close();

  const auto& ep = config.ep_strength;
  out.Open("ep_strength");
  out.Float("default_gain", ep.default_gain);
  out.Float("default_len", ep.default_len);
  out.Float("nearend_len", ep.nearend_len);
  out.Bool("echo_can_saturate", ep.echo_can_saturate);
  out.Bool("bounded_erl", ep.bounded_erl);
  out.Bool("erle_onset_compensation_in_dominant_nearend",
           ep.erle_onset_compensation_in_dominant_nearend);
  out.Bool("use_conservative_tail_frequency_response", ep.use_conservative_tail_frequency_response);
  out.Close();

  const auto& audibility = config.echo_audibility;
  out.Open("echo_audibility");
  out.Float("low_render_limit", audibility.low_render_limit);
  out.Float("normal_render_limit", audibility.normal_render_limit);
  out.Float("floor_power", audibility.floor_power);
  out.Float("audibility_threshold_lf", audibility.audibility_threshold_lf);
  out.Float("audibility_threshold_mf", audibility.audibility_threshold_mf);
  out.Float("audibility_threshold_hf", audibility.audibility_threshold_hf);
  out.Bool("use_stationarity_properties", audibility.use_stationarity_properties);
  out.Bool("use_stationarity_properties_at_init", audibility.use_stationarity_properties_at_init);
  out.Close();

  const auto& levels = config.render_levels;
  out.Open("render_levels");
  out.Float("active_render_limit", levels.active_render_limit);
  out.Float("poor_excitation_render_limit", levels.poor_excitation_render_limit);
  out.Float("poor_excitation_render_limit_ds8", levels.poor_excitation_render_limit_ds8);
  out.Float("render_power_gain_db", levels.render_power_gain_db);
  out.Close();

  out.Open("echo_removal_control");
  out.Bool("has_clock_drift", config.echo_removal_control.has_clock_drift);
  out.Bool("linear_and_stable_echo_path", config.echo_removal_control.linear_and_stable_echo_path);
  out.Close();

  const auto& model = config.echo_model;
  out.Open("echo_model");
  out.Size("noise_floor_hold", model.noise_floor_hold);
  out.Float("min_noise_floor_power", model.min_noise_floor_power);
  out.Float("stationary_gate_slope", model.stationary_gate_slope);
  out.Float("noise_gate_power", model.noise_gate_power);
  out.Float("noise_gate_slope", model.noise_gate_slope);
  out.Size("render_pre_window_size", model.render_pre_window_size);
  out.Size("render_post_window_size", model.render_post_window_size);
  out.Bool("model_reverb_in_nonlinear_mode", model.model_reverb_in_nonlinear_mode);
  out.Close();

  out.Open("comfort_noise");
  out.Float("noise_floor_dbfs", config.comfort_noise.noise_floor_dbfs);
  out.Close();

  const auto& suppressor = config.suppressor;
  out.Open("suppressor");
  out.Size("nearend_average_blocks", suppressor.nearend_average_blocks);
  WriteTuning("normal_tuning", suppressor.normal_tuning, &out);
  WriteTuning("nearend_tuning", suppressor.nearend_tuning, &out);
  out.Bool("lf_smoothing_during_initial_phase", suppressor.lf_smoothing_during_initial_phase);
  out.Int("last_permanent_lf_smoothing_band", suppressor.last_permanent_lf_smoothing_band);
  out.Int("last_lf_smoothing_band", suppressor.last_lf_smoothing_band);
  out.Int("last_lf_band", suppressor.last_lf_band);
  out.Int("first_hf_band", suppressor.first_hf_band);
  const auto& dominant = suppressor.dominant_nearend_detection;
  out.Open("dominant_nearend_detection");
  out.Float("enr_threshold", dominant.enr_threshold);
  out.Float("enr_exit_threshold", dominant.enr_exit_threshold);
  out.Float("snr_threshold", dominant.snr_threshold);
  out.Int("hold_duration", dominant.hold_duration);
  out.Int("trigger_threshold", dominant.trigger_threshold);
  // One of the four suppressor flags written as 1 or 0, while every other boolean in the output
  // appears as true or false.
  out.BoolAsInt("use_during_initial_phase", dominant.use_during_initial_phase);
  out.BoolAsInt("use_unbounded_echo_spectrum", dominant.use_unbounded_echo_spectrum);
  out.Close();
  const auto& subband = suppressor.subband_nearend_detection;
  out.Open("subband_nearend_detection");
  out.Size("nearend_average_blocks", subband.nearend_average_blocks);
  out.RangeArray("subband1", subband.subband1);
  out.RangeArray("subband2", subband.subband2);
  out.Float("nearend_threshold", subband.nearend_threshold);
  out.Float("snr_threshold", subband.snr_threshold);
  out.Close();
  // Written after the subband object closes, so it is a member of "suppressor", not of
  // "subband_nearend_detection".
  out.BoolAsInt("use_subband_nearend_detection", suppressor.use_subband_nearend_detection);
  const auto& high_bands = suppressor.high_bands_suppression;
  out.Open("high_bands_suppression");
  out.Float("enr_threshold", high_bands.enr_threshold);
  out.Float("max_gain_during_echo", high_bands.max_gain_during_echo);
  out.Float("anti_howling_activation_threshold", high_bands.anti_howling_activation_threshold);
  out.Float("anti_howling_gain", high_bands.anti_howling_gain);
  out.Close();
  out.Float("floor_first_increase", suppressor.floor_first_increase);
  out.BoolAsInt("conservative_hf_suppression", suppressor.conservative_hf_suppression);
  out.Close();

  const auto& multi = config.multi_channel;
  out.Open("multi_channel");
  out.Bool("detect_stereo_content", multi.detect_stereo_content);
  out.Float("stereo_detection_threshold", multi.stereo_detection_threshold);
  out.Int("stereo_detection_timeout_threshold_seconds",
          multi.stereo_detection_timeout_threshold_seconds);
  out.Float("stereo_detection_hysteresis_seconds", multi.stereo_detection_hysteresis_seconds);
  out.Close();

  // Closes "aec3"; Finish then closes the outer object, giving {"aec3": {...}}.
  out.Close();  // aec3
  return out.Finish();
}

// Returns true when every checked field was already acceptable and false when at least one was
// replaced. The replacements stay in config either way.
bool ValidateEchoCanceller3Config(EchoCanceller3Config* config) {
  // Source of every replacement value, so each put-back value is the struct's own default.
  const EchoCanceller3Config defaults;
  bool changed = false;

  auto& delay = config->delay;
  const size_t factor = delay.down_sampling_factor;
  // Only 2, 4 or 8 pass; 3 or 0, for example, is replaced by the default.
  if (factor != 2 && factor != 4 && factor != 8) {
    PutBack("delay.down_sampling_factor", &delay.down_sampling_factor,
            defaults.delay.down_sampling_factor, &changed);
  }
  PutBackIfNegative("delay.delay_selection_thresholds.initial",
                    &delay.delay_selection_thresholds.initial,
                    defaults.delay.delay_selection_thresholds.initial, &changed);
  PutBackIfNegative("delay.delay_selection_thresholds.converged",
                    &delay.delay_selection_thresholds.converged,
                    defaults.delay.delay_selection_thresholds.converged, &changed);

  auto& filter = config->filter;
  // The refined filter must cover the echo path's alignment window.
  constexpr size_t kMinRefinedLengthBlocks = 9;
  // Below 9 blocks the length is replaced: 8 falls back to the default, 9 stays.
  if (filter.refined.length_blocks < kMinRefinedLengthBlocks) {
    PutBack("filter.refined.length_blocks", &filter.refined.length_blocks,
            defaults.filter.refined.length_blocks, &changed);
  }
  // The other filter lengths and the change duration are rejected only at zero.
  if (filter.refined_initial.length_blocks == 0) {
    PutBack("filter.refined_initial.length_blocks", &filter.refined_initial.length_blocks,
            defaults.filter.refined_initial.length_blocks, &changed);
  }
  if (filter.coarse.length_blocks == 0) {
    PutBack("filter.coarse.length_blocks", &filter.coarse.length_blocks,
            defaults.filter.coarse.length_blocks, &changed);
  }
  if (filter.coarse_initial.length_blocks == 0) {
    PutBack("filter.coarse_initial.length_blocks", &filter.coarse_initial.length_blocks,
            defaults.filter.coarse_initial.length_blocks, &changed);
  }
  if (filter.config_change_duration_blocks == 0) {
    PutBack("filter.config_change_duration_blocks", &filter.config_change_duration_blocks,
            defaults.filter.config_change_duration_blocks, &changed);
  }
  PutBackIfNegative("filter.coarse_reset_hangover_blocks", &filter.coarse_reset_hangover_blocks,
                    defaults.filter.coarse_reset_hangover_blocks, &changed);

  // Runs after refined.length_blocks was repaired, so the sections are compared with the corrected
  // length. For example, 12 sections against a 10-block refined filter is replaced.
  if (config->erle.num_sections > filter.refined.length_blocks) {
    PutBack("erle.num_sections", &config->erle.num_sections, defaults.erle.num_sections, &changed);
  }

  auto& suppressor = config->suppressor;
  PutBackIfNegative("suppressor.last_permanent_lf_smoothing_band",
                    &suppressor.last_permanent_lf_smoothing_band,
                    defaults.suppressor.last_permanent_lf_smoothing_band, &changed);
  // The gain has 65 bins; bands past the last one do not exist.
  constexpr int kLastGainBin = 64;
  // Unlike the neighbouring bands, this one is bounded on both sides, 0 to 64 inclusive, so 65 is
  // replaced.
  if (suppressor.last_lf_smoothing_band < 0 || suppressor.last_lf_smoothing_band > kLastGainBin) {
    PutBack("suppressor.last_lf_smoothing_band", &suppressor.last_lf_smoothing_band,
            defaults.suppressor.last_lf_smoothing_band, &changed);
  }
  PutBackIfNegative("suppressor.last_lf_band", &suppressor.last_lf_band,
                    defaults.suppressor.last_lf_band, &changed);
  PutBackIfNegative("suppressor.first_hf_band", &suppressor.first_hf_band,
                    defaults.suppressor.first_hf_band, &changed);
  // Compared only after both bands have passed the negative checks. For example, last_lf_band 10
  // with first_hf_band 5 first resets last_lf_band, and first_hf_band changes too only if that
  // default is still not below 5.
  if (suppressor.last_lf_band >= suppressor.first_hf_band) {
    // The low band moves back first; the high band only if that is not enough.
    PutBack("suppressor.last_lf_band", &suppressor.last_lf_band, defaults.suppressor.last_lf_band,
            &changed);
    if (suppressor.last_lf_band >= suppressor.first_hf_band) {
      PutBack("suppressor.first_hf_band", &suppressor.first_hf_band,
              defaults.suppressor.first_hf_band, &changed);
    }
  }
  // The nearend averages divide by their block counts.
  if (suppressor.nearend_average_blocks == 0) {
    PutBack("suppressor.nearend_average_blocks", &suppressor.nearend_average_blocks,
            defaults.suppressor.nearend_average_blocks, &changed);
  }
  if (suppressor.subband_nearend_detection.nearend_average_blocks == 0) {
    PutBack("suppressor.subband_nearend_detection.nearend_average_blocks",
            &suppressor.subband_nearend_detection.nearend_average_blocks,
            defaults.suppressor.subband_nearend_detection.nearend_average_blocks, &changed);
  }
  // The subband detector averages over these bin ranges.
  auto& subband = suppressor.subband_nearend_detection;
  const auto& default_subband = defaults.suppressor.subband_nearend_detection;
  // One lambda handles both ranges. It copies the whole default range rather than one end, so a
  // replaced low and high always come from the same pair.
  auto put_back_range = [&changed](const char* name, auto* range, const auto& default_range) {
    // Accepts a range only if it is ordered and its high end lies within the 65 bins. For example,
    // (20, 10) or (70, 80) is replaced.
    if (range->low <= range->high && range->high <= static_cast<size_t>(kLastGainBin))
      return;
    RTC_LOG(LS_WARNING) << "Echo canceller setting " << name << " out of range (" << range->low
                        << ", " << range->high << "); using (" << default_range.low << ", "
                        << default_range.high << ")";
    *range = default_range;
    // Reports through the same flag as PutBack, so a bad range also makes the function return
    // false.
    changed = true;
  };
  put_back_range("suppressor.subband_nearend_detection.subband1", &subband.subband1,
                 default_subband.subband1);
  put_back_range("suppressor.subband_nearend_detection.subband2", &subband.subband2,
                 default_subband.subband2);
  auto& dominant = suppressor.dominant_nearend_detection;
  PutBackIfNegative("suppressor.dominant_nearend_detection.hold_duration", &dominant.hold_duration,
                    defaults.suppressor.dominant_nearend_detection.hold_duration, &changed);
  PutBackIfNegative("suppressor.dominant_nearend_detection.trigger_threshold",
                    &dominant.trigger_threshold,
                    defaults.suppressor.dominant_nearend_detection.trigger_threshold, &changed);
  PutBackIfNegative("multi_channel.stereo_detection_timeout_threshold_seconds",
                    &config->multi_channel.stereo_detection_timeout_threshold_seconds,
                    defaults.multi_channel.stereo_detection_timeout_threshold_seconds, &changed);
  // Inverted, because changed is true when anything was put back.
  return !changed;
}

}  // namespace ovelo
}  // namespace vrtc
