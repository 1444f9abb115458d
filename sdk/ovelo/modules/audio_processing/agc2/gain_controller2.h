// vrtc::ovelo::GainController2: the engine's second-generation gain control
// of the capture path. Once per 10 ms frame it estimates speech probability
// (its own detector, or the caller's), speech and noise levels and the
// headroom of speech peaks, applies the adaptive digital gain, a fixed gain
// and the limiter, and recommends a microphone volume.
//
//   vrtc::ovelo::GainController2Config config;
//   config.adaptive_digital.enabled = true;
//   config.input_volume_controller.enabled = true;
//   if (!vrtc::ovelo::GainController2::Validate(config)) return;
//   vrtc::ovelo::GainController2 agc2(config, {}, /*sample_rate_hz=*/48000,
//                                     /*num_channels=*/1, /*use_internal_vad=*/true);
//   agc2.Analyze(applied_volume, capture);              // early, on raw capture audio
//   agc2.Process(absl::nullopt, volume_changed, &capture);  // late in the path
//   absl::optional<int> volume = agc2.GetRecommendedInputVolume();
//
// With the adaptive digital gain or the input volume controller but without
// the internal detector, the caller must pass a speech probability; one
// missing counts as 0 (logged once).
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_GAIN_CONTROLLER2_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_GAIN_CONTROLLER2_H_

#include <memory>

#include "absl/types/optional.h"
#include "modules/audio_processing/agc2/adaptive_digital_gain_controller.h"
#include "modules/audio_processing/agc2/cpu_features.h"
#include "modules/audio_processing/agc2/gain_applier.h"
#include "modules/audio_processing/agc2/gain_controller2_config.h"
#include "modules/audio_processing/agc2/input_volume_controller.h"
#include "modules/audio_processing/agc2/limiter.h"
#include "modules/audio_processing/agc2/noise_floor_estimator.h"
#include "modules/audio_processing/agc2/saturation_protector.h"
#include "modules/audio_processing/agc2/speech_level_estimator.h"
#include "modules/audio_processing/agc2/vad_wrapper.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace ovelo {

class GainController2 {
 public:
  GainController2(const GainController2Config& config, const InputVolumeController::Config& input_volume_config,
                  int sample_rate_hz, int num_channels, bool use_internal_vad);
  GainController2(const GainController2&) = delete;
  GainController2& operator=(const GainController2&) = delete;
  ~GainController2();

  static bool Validate(const GainController2Config& config);

  void SetFixedGainDb(float gain_db);
  void SetCaptureOutputUsed(bool capture_output_used);
  void Analyze(int applied_input_volume, const AudioBuffer& audio_buffer);
  void Process(absl::optional<float> speech_probability, bool input_volume_changed, AudioBuffer* audio);
  absl::optional<int> GetRecommendedInputVolume() const { return recommended_input_volume_; }

  AvailableCpuFeatures GetCpuFeatures() const { return cpu_features_; }

 private:
  AvailableCpuFeatures cpu_features_;
  GainApplier fixed_gain_applier_;
  std::unique_ptr<NoiseLevelEstimator> noise_level_estimator_;
  std::unique_ptr<VoiceActivityDetectorWrapper> vad_;
  std::unique_ptr<SpeechLevelEstimator> speech_level_estimator_;
  std::unique_ptr<InputVolumeController> input_volume_controller_;
  std::unique_ptr<SaturationProtector> saturation_protector_;
  std::unique_ptr<AdaptiveDigitalGainController> adaptive_digital_controller_;
  Limiter limiter_;
  int calls_since_last_limiter_log_ = 0;
  absl::optional<int> recommended_input_volume_;
  bool missing_probability_logged_ = false;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_GAIN_CONTROLLER2_H_
