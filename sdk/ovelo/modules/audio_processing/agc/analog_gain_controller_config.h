// vrtc::ovelo::AnalogGainControllerConfig: the settings of the engine's
// analog gain control manager, with the processing module's defaults and the
// field names of its `gain_controller1.analog_gain_controller` section (the
// module converts that section into this record, so the manager builds
// without the whole module's configuration).
//
//   vrtc::ovelo::AnalogGainControllerConfig config;
//   config.clipped_level_min = 70;
//   config.clipping_predictor.enabled = true;
//   vrtc::ovelo::AgcManagerDirect manager(/*num_capture_channels=*/1, config);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_ANALOG_GAIN_CONTROLLER_CONFIG_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_ANALOG_GAIN_CONTROLLER_CONFIG_H_

#include "modules/audio_processing/agc2/clipping_predictor.h"

namespace vrtc {
namespace ovelo {

struct AnalogGainControllerConfig {
  AnalogGainControllerConfig() { clipping_predictor.enabled = false; }

  bool enabled = true;
  // Carried for the manager's owner; the manager itself does not read it.
  int startup_min_volume = 0;
  int clipped_level_min = 70;
  bool enable_digital_adaptive = true;
  int clipped_level_step = 15;
  float clipped_ratio_threshold = 0.1f;
  int clipped_wait_frames = 300;
  ClippingPredictorConfig clipping_predictor;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_ANALOG_GAIN_CONTROLLER_CONFIG_H_
