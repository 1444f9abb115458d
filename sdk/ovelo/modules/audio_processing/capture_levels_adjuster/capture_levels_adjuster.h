// vrtc::ovelo::CaptureLevelsAdjuster: the capture path's pre-gain (before any
// processing) and post-gain (after all of it), and a digital stand-in for an
// analog microphone volume.
//
// With analog gain emulation on, the pre-gain is scaled by level / 255 and
// the processing module feeds the volume its gain controllers recommend
// back in after every frame, as a device would apply it. Every gain change
// is ramped linearly over the next frame, and the result is clamped to the
// 16-bit range.
//
//   vrtc::ovelo::CaptureLevelsAdjuster adjuster(/*emulated_analog_mic_gain_enabled=*/true,
//                                              /*emulated_analog_mic_gain_level=*/255,
//                                              /*pre_gain=*/1.0f, /*post_gain=*/1.0f);
//   adjuster.ApplyPreLevelAdjustment(capture);    // first, on the full band
//   ...                                           // the rest of the capture path
//   adjuster.ApplyPostLevelAdjustment(capture);
//   adjuster.SetAnalogMicGainLevel(recommended_volume);
//
// `capture` views the full-band channels of the module's audio buffer, on
// the 16-bit float scale.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_CAPTURE_LEVELS_ADJUSTER_CAPTURE_LEVELS_ADJUSTER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_CAPTURE_LEVELS_ADJUSTER_CAPTURE_LEVELS_ADJUSTER_H_

#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {
namespace ovelo {

// Multiplies frames by a gain, ramping from the previous gain to a new one
// over one frame, and clamps to [-32768, 32767] (except while the gain stays
// exactly 1, when the samples are left alone).
class SampleGainScaler {
 public:
  // No ramp towards the initial gain.
  explicit SampleGainScaler(float initial_gain);

  void Process(AudioFrameView<float> audio);
  // Reached by the end of the next frame.
  void SetGain(float gain) { target_gain_ = gain; }

 private:
  float previous_gain_;
  float target_gain_;
  int samples_per_channel_ = -1;
  float one_by_samples_per_channel_ = -1.0f;
};

class CaptureLevelsAdjuster {
 public:
  static constexpr int kMinAnalogMicGainLevel = 0;
  static constexpr int kMaxAnalogMicGainLevel = 255;

  CaptureLevelsAdjuster(bool emulated_analog_mic_gain_enabled, int emulated_analog_mic_gain_level,
                        float pre_gain, float post_gain);
  CaptureLevelsAdjuster(const CaptureLevelsAdjuster&) = delete;
  CaptureLevelsAdjuster& operator=(const CaptureLevelsAdjuster&) = delete;

  void ApplyPreLevelAdjustment(AudioFrameView<float> audio);
  void ApplyPostLevelAdjustment(AudioFrameView<float> audio);

  void SetPreGain(float pre_gain);
  void SetPostGain(float post_gain);
  // Clamped to 0..255.
  void SetAnalogMicGainLevel(int level);

  int GetAnalogMicGainLevel() const { return emulated_analog_mic_gain_level_; }
  float GetPreAdjustmentGain() const { return pre_adjustment_gain_; }

 private:
  void UpdatePreAdjustmentGain();

  const bool emulated_analog_mic_gain_enabled_;
  int emulated_analog_mic_gain_level_;
  float pre_gain_;
  float pre_adjustment_gain_;
  SampleGainScaler pre_scaler_;
  SampleGainScaler post_scaler_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_CAPTURE_LEVELS_ADJUSTER_CAPTURE_LEVELS_ADJUSTER_H_
