/*
 * Scales every channel of a frame in place by a gain factor that SetGainFactor may change between
 * calls. ApplyGain ramps linearly from the previous factor to the new one across the frame. It
 * skips the work when an unchanged factor is close to one, and it can clamp the result to the
 * int16 range.
 */
#include "modules/audio_processing/agc2/gain_applier.h"

#include <algorithm>

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Factors this close to one leave the samples untouched (bit-exact).
constexpr float kUnityLow = 0.999969482421875f;
constexpr float kUnityHigh = 1.000030517578125f;

bool IsUnity(float factor) { return factor >= kUnityLow && factor <= kUnityHigh; }

}  // namespace

GainApplier::GainApplier(bool hard_clip_samples, float initial_gain_factor)
    : hard_clip_samples_(hard_clip_samples),
      last_gain_factor_(initial_gain_factor),
      current_gain_factor_(initial_gain_factor) {}

void GainApplier::ApplyGain(AudioFrameView<float> signal) {
  const int samples = static_cast<int>(signal.samples_per_channel());
  if (samples != samples_per_channel_) {
    samples_per_channel_ = samples;
    // Recomputed only when the frame length changes, so the ramp below can multiply instead of
    // divide.
    inverse_samples_per_channel_ = 1.0f / static_cast<float>(samples);
  }
  if (last_gain_factor_ == current_gain_factor_) {
    if (!IsUnity(current_gain_factor_)) {
      for (size_t c = 0; c < signal.num_channels(); ++c) {
        float* x = signal.channel(c).data();
        for (int i = 0; i < samples; ++i) x[i] *= current_gain_factor_;
      }
    }
  } else {
    // A ramp from 1 to 2 over 480 samples steps by 1/480. The last sample gets about 1.998, and
    // the full factor applies from the next frame.
    const float increment = (current_gain_factor_ - last_gain_factor_) * inverse_samples_per_channel_;
    for (size_t c = 0; c < signal.num_channels(); ++c) {
      float* x = signal.channel(c).data();
      float factor = last_gain_factor_;
      for (int i = 0; i < samples; ++i) {
        x[i] *= factor;
        factor += increment;
      }
    }
  }
  last_gain_factor_ = current_gain_factor_;
  if (hard_clip_samples_) {
    for (size_t c = 0; c < signal.num_channels(); ++c) {
      float* x = signal.channel(c).data();
      for (int i = 0; i < samples; ++i) x[i] = std::clamp(x[i], -32768.0f, 32767.0f);
    }
  }
}

}  // namespace vrtc
