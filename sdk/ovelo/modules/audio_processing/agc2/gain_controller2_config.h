// vrtc::ovelo::GainController2Config: the settings of the engine's second
// gain controller, with the defaults the processing module uses. The module
// converts its `gain_controller2` section into this record
// (`ToGainController2Config`), so the controller builds without the whole
// module's configuration.
//
//   vrtc::ovelo::GainController2Config config;
//   config.adaptive_digital.enabled = true;
//   config.adaptive_digital.max_gain_db = 40.0f;
//   bool usable = vrtc::ovelo::GainController2::Validate(config);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_GAIN_CONTROLLER2_CONFIG_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_GAIN_CONTROLLER2_CONFIG_H_

namespace vrtc {
namespace ovelo {

struct GainController2Config {
  struct FixedDigital {
    float gain_db = 0.0f;
  };
  struct AdaptiveDigital {
    bool enabled = false;
    float headroom_db = 6.0f;
    float max_gain_db = 30.0f;
    float initial_gain_db = 8.0f;
    float max_gain_change_db_per_second = 3.0f;
    float max_output_noise_level_dbfs = -50.0f;
  };
  struct InputVolumeControl {
    bool enabled = false;
  };

  bool enabled = false;
  FixedDigital fixed_digital;
  AdaptiveDigital adaptive_digital;
  InputVolumeControl input_volume_controller;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_GAIN_CONTROLLER2_CONFIG_H_
