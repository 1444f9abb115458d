// The configuration the engine's processing component runs in production:
// pre-amplifier at 1.0, high-pass filter, moderate noise suppression,
// transient suppression, first-generation analog gain control with its
// manager and adaptive digital stage, and the second-generation adaptive
// digital gain (headroom 8 dB, 32 dB maximum, 8 dB initial, 8 dB/s).
//
//   vrtc::ovelo::AudioProcessingBuilder builder;
//   builder.config = vrtc::ovelo::test::ProductionConfig();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_PRODUCTION_CONFIG_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_PRODUCTION_CONFIG_H_

#include "modules/audio_processing/include/audio_processing.h"

namespace vrtc {
namespace ovelo {
namespace test {

inline AudioProcessing::Config ProductionConfig() {
  AudioProcessing::Config config;
  config.pre_amplifier.enabled = true;
  config.pre_amplifier.fixed_gain_factor = 1.0f;
  config.high_pass_filter.enabled = true;
  config.noise_suppression.enabled = true;
  config.noise_suppression.level = AudioProcessing::Config::NoiseSuppression::kModerate;
  config.transient_suppression.enabled = true;
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = AudioProcessing::Config::GainController1::kAdaptiveAnalog;
  config.gain_controller1.analog_gain_controller.enabled = true;
  config.gain_controller1.analog_gain_controller.enable_digital_adaptive = true;
  config.gain_controller2.enabled = true;
  config.gain_controller2.adaptive_digital.enabled = true;
  config.gain_controller2.adaptive_digital.headroom_db = 8.0f;
  config.gain_controller2.adaptive_digital.max_gain_db = 32.0f;
  config.gain_controller2.adaptive_digital.initial_gain_db = 8.0f;
  config.gain_controller2.adaptive_digital.max_gain_change_db_per_second = 8.0f;
  return config;
}

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_PRODUCTION_CONFIG_H_
