// vrtc::ovelo::AgcManagerDirectStandIn: a placeholder for the analog gain
// control manager with exactly the calls the processing module makes of it.
// It keeps the volume it is given as its recommendation, detects no voice
// (probability 1.0, so the transient suppressor treats everything as voiced)
// and asks for no compression change; it configures the first-generation
// digital stage as the manager does. Only the processing module uses it.
//
//   vrtc::ovelo::AgcManagerDirectStandIn manager(1, config.gain_controller1.analog_gain_controller);
//   manager.Initialize();
//   manager.ConfigureDigitalGainControl(&gain_control);
//   manager.set_stream_analog_level(128);
//   manager.Process(capture);
//   int next_volume = manager.recommended_volume();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_MANAGER_DIRECT_STAND_IN_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_MANAGER_DIRECT_STAND_IN_H_

#include "absl/types/optional.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {

class AgcManagerDirectStandIn {
 public:
  using Settings = AudioProcessing::Config::GainController1::AnalogGainController;

  AgcManagerDirectStandIn(int num_capture_channels, const Settings& settings)
      : num_channels_(num_capture_channels), digital_adaptive_off_(!settings.enable_digital_adaptive) {}
  AgcManagerDirectStandIn(const AgcManagerDirectStandIn&) = delete;
  AgcManagerDirectStandIn& operator=(const AgcManagerDirectStandIn&) = delete;

  void Initialize() { output_used_ = true; }

  void ConfigureDigitalGainControl(GainControl* gain_control) const {
    if (gain_control->set_mode(GainControl::kFixedDigital) != 0) {
      RTC_LOG(LS_ERROR) << "set_mode(GainControl::kFixedDigital) failed.";
    }
    if (gain_control->set_target_level_dbfs(digital_adaptive_off_ ? 0 : 2) != 0) {
      RTC_LOG(LS_ERROR) << "set_target_level_dbfs() failed.";
    }
    if (gain_control->set_compression_gain_db(digital_adaptive_off_ ? 0 : 7) != 0) {
      RTC_LOG(LS_ERROR) << "set_compression_gain_db() failed.";
    }
    if (gain_control->enable_limiter(!digital_adaptive_off_) != 0) {
      RTC_LOG(LS_ERROR) << "enable_limiter() failed.";
    }
  }

  void set_stream_analog_level(int volume) { recommended_volume_ = volume; }
  int recommended_volume() const { return recommended_volume_; }

  void AnalyzeBeforeProcessing(const AudioBuffer& /*audio*/) {}
  void Process(const AudioBuffer& /*audio*/) {}

  absl::optional<int> PendingCompressionGain() const { return absl::nullopt; }
  void SetCaptureOutputUsed(bool capture_output_used) { output_used_ = capture_output_used; }
  float voice_probability() const { return 1.0f; }

  int num_channels() const { return num_channels_; }
  bool capture_output_used() const { return output_used_; }

 private:
  const int num_channels_;
  const bool digital_adaptive_off_;
  int recommended_volume_ = 0;
  bool output_used_ = true;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_MANAGER_DIRECT_STAND_IN_H_
