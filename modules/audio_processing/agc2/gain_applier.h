// Applies a gain factor to a frame of int16-range float audio, ramping
// linearly within the frame whenever the factor changed since the last one.
//
//   vrtc::GainApplier applier(/*hard_clip_samples=*/false, /*initial_gain_factor=*/1.0f);
//   applier.SetGainFactor(2.0f);
//   applier.ApplyGain(frame);   // ramps 1 -> 2 over this frame
#ifndef MODULES_AUDIO_PROCESSING_AGC2_GAIN_APPLIER_H_
#define MODULES_AUDIO_PROCESSING_AGC2_GAIN_APPLIER_H_

#include "modules/audio_processing/include/audio_frame_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class GainApplier {
 public:
  GainApplier(bool hard_clip_samples, float initial_gain_factor);
  void ApplyGain(AudioFrameView<float> signal);
  void SetGainFactor(float gain_factor) { current_gain_factor_ = gain_factor; }
  float GetGainFactor() const { return current_gain_factor_; }

 private:
  bool hard_clip_samples_;
  float last_gain_factor_;
  float current_gain_factor_;
  int samples_per_channel_ = -1;
  float inverse_samples_per_channel_ = -1.0f;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_GAIN_APPLIER_H_
