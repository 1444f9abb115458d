// Keeps int16-range float audio below full scale with a smooth, look-ahead
// gain: a peak envelope over 20 sub-frames per 10 ms frame, a piecewise-linear
// gain curve (identity, knee, limiter, saturation), and per-sample
// interpolation of the sub-frame gains.
//
//   vrtc::Limiter limiter(48000, "AudioMixer");
//   limiter.SetSampleRate(16000);
//   limiter.Process(vrtc::AudioFrameView<float>(channels, 2, 160));
//
// The audio engine's gain controller lets the envelope fall faster:
//
//   vrtc::Limiter limiter(48000, "Agc2", vrtc::kFastEnvelopeDecay);
//
// Rates that 100 does not divide, and frames of any other length than 10 ms,
// are fatal errors.
//
// Both shared libraries build this source, each into its own namespace
// (rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AGC2_LIMITER_H_
#define MODULES_AUDIO_PROCESSING_AGC2_LIMITER_H_

#include <array>
#include <cstddef>
#include <string>

#include "modules/audio_processing/agc2/fixed_digital_level_estimator.h"
#include "modules/audio_processing/agc2/interpolated_gain_curve.h"
#include "modules/audio_processing/include/audio_frame_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class Limiter {
 public:
  Limiter(int sample_rate_hz, const std::string& histogram_name_prefix,
          EnvelopeDecay envelope_decay = kSlowEnvelopeDecay);
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;
  ~Limiter();

  // Scales `signal` in place; its length must be 10 ms at the set rate.
  void Process(AudioFrameView<float> signal);
  void SetSampleRate(int sample_rate_hz);
  // The envelope after the last sub-frame of the last frame.
  float LastAudioLevel() const;
  void SetLastAudioLevel(float level) { level_estimator_.SetLastAudioLevel(level); }
  // Forgets the envelope (a changed gain upstream made it meaningless); the
  // gain curve's statistics and the last factor stay.
  void Reset() { level_estimator_.SetLastAudioLevel(0.0f); }

  InterpolatedGainCurve::Stats GetGainCurveStats() const { return interp_gain_curve_.get_stats(); }

 private:
  InterpolatedGainCurve interp_gain_curve_;
  FixedDigitalLevelEstimator level_estimator_;
  // The previous frame's last factor, then one factor per sub-frame.
  std::array<float, kSubFramesInFrame + 1> scaling_factors_ = {};
  std::array<float, kMaximalNumberOfSamplesPerChannel> per_sample_scaling_factors_ = {};
  float last_scaling_factor_ = 1.0f;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_LIMITER_H_
