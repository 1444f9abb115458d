// vrtc::ovelo::AdaptiveDigitalGainController: the slowly changing digital
// gain that brings the speech level to the configured headroom below full
// scale, capped so that noise stays under a ceiling and so that a limiter
// already at work is not pushed further. Increases wait for a run of speech
// frames and are limited per frame; decreases are limited too but never
// wait.
//
//   vrtc::ovelo::AdaptiveDigitalGainController controller(config.adaptive_digital,
//                                                         /*adjacent_speech_frames_threshold=*/12);
//   controller.Process({speech_probability, level_dbfs, level_reliable, noise_dbfs,
//                       headroom_db, limiter_envelope_dbfs},
//                      frame_view);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_DIGITAL_GAIN_CONTROLLER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_DIGITAL_GAIN_CONTROLLER_H_

#include "modules/audio_processing/agc2/gain_applier.h"
#include "modules/audio_processing/agc2/gain_controller2_config.h"
#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {
namespace ovelo {

class AdaptiveDigitalGainController {
 public:
  struct FrameInfo {
    float speech_probability;
    float speech_level_dbfs;
    bool speech_level_reliable;
    float noise_rms_dbfs;
    float headroom_db;
    float limiter_envelope_dbfs;
  };

  AdaptiveDigitalGainController(const GainController2Config::AdaptiveDigital& config,
                                int adjacent_speech_frames_threshold);
  AdaptiveDigitalGainController(const AdaptiveDigitalGainController&) = delete;
  AdaptiveDigitalGainController& operator=(const AdaptiveDigitalGainController&) = delete;

  void Process(const FrameInfo& info, AudioFrameView<float> frame);

  float last_gain_db() const { return last_gain_db_; }

 private:
  GainApplier gain_applier_;
  const GainController2Config::AdaptiveDigital config_;
  const int adjacent_speech_frames_threshold_;
  const float max_gain_change_db_per_10ms_;
  int calls_since_last_gain_log_ = 0;
  int frames_to_gain_increase_allowed_;
  float last_gain_db_;
};

// The gain the controller aims at before slew limiting: the gain that puts
// the speech level at `headroom_db` below full scale, at most `max_gain_db`,
// capped by the noise ceiling and the limiter guard. Exposed for tests.
float ComputeAdaptiveDigitalTargetGainDb(const GainController2Config::AdaptiveDigital& config,
                                         const AdaptiveDigitalGainController::FrameInfo& info,
                                         float last_gain_db);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_DIGITAL_GAIN_CONTROLLER_H_
