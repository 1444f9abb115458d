// The "VRTC-Audio-GainController2" experiment: read once per processing
// module, it can switch a configuration's analog gain control over to the
// second-generation controller and keep the transient suppressor off. Every
// configuration the module takes passes through AdjustConfig.
//
//   absl::optional<vrtc::ovelo::GainController2ExperimentParams> params =
//       vrtc::ovelo::ParseGainController2ExperimentParams();
//   vrtc::ovelo::AudioProcessing::Config in_force = vrtc::ovelo::AdjustConfig(config, params);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_EXPERIMENT_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_EXPERIMENT_H_

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "modules/audio_processing/agc2/gain_controller2_config.h"
#include "modules/audio_processing/agc2/input_volume_controller.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace vrtc {
namespace ovelo {

struct GainController2ExperimentParams {
  struct Agc2Config {
    InputVolumeController::Config input_volume_controller;
    AudioProcessing::Config::GainController2::AdaptiveDigital adaptive_digital_controller;
  };
  absl::optional<Agc2Config> agc2_config;
  bool disallow_transient_suppressor_usage = false;
};

// Empty unless the trial is enabled and has an effect.
absl::optional<GainController2ExperimentParams> ParseGainController2ExperimentParams();
// The same from a given trial value (what follows the trial's name).
absl::optional<GainController2ExperimentParams> ParseGainController2ExperimentParams(
    absl::string_view trial_value);

// The configuration in force under `params`.
AudioProcessing::Config AdjustConfig(const AudioProcessing::Config& config,
                                     const absl::optional<GainController2ExperimentParams>& params);

// Field values outside what their enumerations and ranges name are clamped
// back with an error log: a caller may cast any integer in.
AudioProcessing::Config ClampConfigRanges(const AudioProcessing::Config& config);

// The second-generation controller's settings for a configuration section.
GainController2Config ToGainController2Config(const AudioProcessing::Config::GainController2& section);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_EXPERIMENT_H_
