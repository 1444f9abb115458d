// vrtc::ovelo::ProcessingRecorder: what an attached recorder receives from the
// processing module: formats, capture frames before and after processing
// with the stream parameters in force, render frames, runtime settings and a
// configuration record whenever the configuration changes. The engine ships
// no recorder; one is attached from outside.
//
//   class Counter : public vrtc::ovelo::ProcessingRecorder { ... };
//   apm->AttachRecorder(std::make_unique<Counter>());
//   ...
//   apm->DetachRecorder();
//
// Capture-side calls come from the capture thread, render-side calls from the
// render thread, possibly at the same time; attach-time calls from the
// attaching thread.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_PROCESSING_RECORDER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_PROCESSING_RECORDER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "absl/types/optional.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace vrtc {
namespace ovelo {

// The capture stream parameters of one frame.
struct ProcessingState {
  int delay = 0;
  int drift = 0;
  absl::optional<int> applied_input_volume;
  bool keypress = false;
};

// A summary of the configuration, written when it changes.
struct RecorderConfigRecord {
  bool operator==(const RecorderConfigRecord& other) const;
  bool operator!=(const RecorderConfigRecord& other) const { return !(*this == other); }

  bool echo_canceller_enabled = false;
  bool echo_delay_agnostic = false;
  bool echo_drift_compensation = false;
  bool echo_extended_filter = false;
  int echo_suppression_level = 0;
  bool mobile_echo_enabled = false;
  bool mobile_comfort_noise = false;
  int mobile_routing_mode = 0;
  bool gain_control_enabled = false;
  int gain_control_mode = 0;
  bool gain_control_limiter = false;
  bool high_pass_filter_enabled = false;
  bool noise_suppression_enabled = false;
  int noise_suppression_level = 0;
  bool transient_suppression_enabled = false;
  bool analog_gain_manager_enabled = false;
  bool pre_amplifier_enabled = false;
  float pre_amplifier_fixed_gain_factor = 1.0f;
  std::string experiments_description;
};

class ProcessingRecorder {
 public:
  virtual ~ProcessingRecorder() = default;

  virtual void WriteInitMessage(const ProcessingConfig& api_format, int64_t time_now_ms) = 0;
  virtual void AddCaptureStreamInput(const float* const* channels, size_t num_channels,
                                     size_t samples_per_channel) = 0;
  virtual void AddCaptureStreamOutput(const float* const* channels, size_t num_channels,
                                      size_t samples_per_channel) = 0;
  virtual void AddCaptureStreamInput(const int16_t* data, size_t num_channels,
                                     size_t samples_per_channel) = 0;
  virtual void AddCaptureStreamOutput(const int16_t* data, size_t num_channels,
                                      size_t samples_per_channel) = 0;
  virtual void AddAudioProcessingState(const ProcessingState& state) = 0;
  virtual void WriteCaptureStreamMessage() = 0;
  // The module passes the frames per channel first, then the channel count.
  virtual void WriteRenderStreamMessage(const int16_t* data, size_t samples_per_channel,
                                        size_t num_channels) = 0;
  virtual void WriteRenderStreamMessage(const float* const* channels, size_t num_channels,
                                        size_t samples_per_channel) = 0;
  virtual void WriteRuntimeSetting(const AudioProcessing::RuntimeSetting& setting) = 0;
  virtual void WriteConfig(const RecorderConfigRecord& config) = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_PROCESSING_RECORDER_H_
