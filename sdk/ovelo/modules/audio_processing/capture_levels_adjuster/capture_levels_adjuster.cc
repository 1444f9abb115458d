/*
 * Applies the capture path's pre-gain and post-gain through two SampleGainScaler instances. Each
 * scaler ramps linearly from its last gain to a newly set one over the next frame it processes.
 * With analog gain emulation on, the pre scaler's gain is pre_gain times level/255, recomputed
 * whenever the pre-gain or the level changes; the post scaler takes SetPostGain directly. The
 * setters only store targets, and the change is heard during the next Process call.
 */
#include "modules/audio_processing/capture_levels_adjuster/capture_levels_adjuster.h"

#include <algorithm>

namespace vrtc {
namespace ovelo {
namespace {

// 1/255 as the float the volume scale is defined with.
constexpr float kOneBy255 = 0.003921569f;

// Keeps the level within 0..255, so the emulated factor level/255 stays in [0, 1]: for example,
// 300 becomes 255 and -4 becomes 0.
int ClampLevel(int level) {
  return std::min(CaptureLevelsAdjuster::kMaxAnalogMicGainLevel,
                  std::max(CaptureLevelsAdjuster::kMinAnalogMicGainLevel, level));
}

}  // namespace

SampleGainScaler::SampleGainScaler(float initial_gain)
    : previous_gain_(initial_gain), target_gain_(initial_gain) {}

void SampleGainScaler::Process(AudioFrameView<float> audio) {
  const int samples = static_cast<int>(audio.samples_per_channel());
  // The reciprocal is cached and recomputed only when the frame length changes: 160 samples gives
  // 1/160.
  if (samples != samples_per_channel_) {
    samples_per_channel_ = samples;
    one_by_samples_per_channel_ = 1.0f / static_cast<float>(samples);
  }
  // Unity throughout: the signal passes untouched, out-of-range values too.
  if (target_gain_ == 1.0f && previous_gain_ == target_gain_) return;

  if (previous_gain_ == target_gain_) {
    for (size_t c = 0; c < audio.num_channels(); ++c) {
      float* x = audio.channel(c).data();
      for (int i = 0; i < samples; ++i) x[i] *= target_gain_;
    }
  } else {
    // Every sample takes one step, so the last one reaches the target.
    const float increment = (target_gain_ - previous_gain_) * one_by_samples_per_channel_;
    for (size_t c = 0; c < audio.num_channels(); ++c) {
      float* x = audio.channel(c).data();
      float gain = previous_gain_;
      // The direction picks min or max so that float accumulation cannot overshoot the target.
      // From 1 to 2 over 160 samples, the increment is 0.00625, so the first sample gets 1.00625
      // and the last is clamped to exactly 2.
      if (increment > 0.0f) {
        for (int i = 0; i < samples; ++i) {
          gain = std::min(gain + increment, target_gain_);
          x[i] *= gain;
        }
      } else {
        for (int i = 0; i < samples; ++i) {
          gain = std::max(gain + increment, target_gain_);
          x[i] *= gain;
        }
      }
    }
  }
  // The next frame starts from the target, so a ramp spans exactly one frame and later frames take
  // the constant branch.
  previous_gain_ = target_gain_;

  // Clamping follows any non-unity gain, constant or ramped: 20000 * 2 = 40000 becomes 32767.
  for (size_t c = 0; c < audio.num_channels(); ++c) {
    float* x = audio.channel(c).data();
    for (int i = 0; i < samples; ++i) x[i] = std::min(32767.0f, std::max(-32768.0f, x[i]));
  }
}

// The header declares the level before pre_adjustment_gain_, so that initialiser reads the clamped
// level. The scalers start at their gains, so the first frame is not ramped.
CaptureLevelsAdjuster::CaptureLevelsAdjuster(bool emulated_analog_mic_gain_enabled,
                                             int emulated_analog_mic_gain_level, float pre_gain,
                                             float post_gain)
    : emulated_analog_mic_gain_enabled_(emulated_analog_mic_gain_enabled),
      // A volume outside the device's range would amplify or invert.
      emulated_analog_mic_gain_level_(ClampLevel(emulated_analog_mic_gain_level)),
      pre_gain_(pre_gain),
      pre_adjustment_gain_(emulated_analog_mic_gain_enabled
                               ? pre_gain * (emulated_analog_mic_gain_level_ * kOneBy255)
                               : pre_gain),
      pre_scaler_(pre_adjustment_gain_),
      post_scaler_(post_gain) {}

void CaptureLevelsAdjuster::ApplyPreLevelAdjustment(AudioFrameView<float> audio) {
  pre_scaler_.Process(audio);
}

void CaptureLevelsAdjuster::ApplyPostLevelAdjustment(AudioFrameView<float> audio) {
  post_scaler_.Process(audio);
}

void CaptureLevelsAdjuster::SetPreGain(float pre_gain) {
  pre_gain_ = pre_gain;
  UpdatePreAdjustmentGain();
}

// The post-gain goes to its scaler unchanged; the level never enters it.
void CaptureLevelsAdjuster::SetPostGain(float post_gain) {
  post_scaler_.SetGain(post_gain);
}

void CaptureLevelsAdjuster::SetAnalogMicGainLevel(int level) {
  emulated_analog_mic_gain_level_ = ClampLevel(level);
  UpdatePreAdjustmentGain();
}

// With pre_gain 2 and level 128, the gain is 2 * 128 * 0.003921569 ≈ 1.004. Without emulation the
// level is stored but ignored.
void CaptureLevelsAdjuster::UpdatePreAdjustmentGain() {
  pre_adjustment_gain_ = emulated_analog_mic_gain_enabled_
                             ? pre_gain_ * (emulated_analog_mic_gain_level_ * kOneBy255)
                             : pre_gain_;
  pre_scaler_.SetGain(pre_adjustment_gain_);
}

}  // namespace ovelo
}  // namespace vrtc
