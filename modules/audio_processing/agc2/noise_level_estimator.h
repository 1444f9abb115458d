// Estimates the background noise level of the capture signal in dBFS, for
// the adaptive digital gain: quiet speech over loud noise is not raised. The
// estimate follows the frame energy down quickly and up only slowly, and
// only while a spectral classifier reports a stationary signal.
//
//   vrtc::NoiseLevelEstimator noise;
//   float noise_dbfs = noise.Analyze(vrtc::AudioFrameView<const float>(channels, 1, 480));
//
// Samples are floats in the int16 range; 10 ms frames at any rate that 8000
// divides (a frame of another length re-initialises the estimator).
#ifndef MODULES_AUDIO_PROCESSING_AGC2_NOISE_LEVEL_ESTIMATOR_H_
#define MODULES_AUDIO_PROCESSING_AGC2_NOISE_LEVEL_ESTIMATOR_H_

#include <array>
#include <vector>

#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {

// Direct form I second-order section.
struct Agc2BiQuad {
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float Step(float x) {
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

class Agc2DownSampler {
 public:
  Agc2DownSampler();
  // Fatal when 8000 does not divide the rate. Keeps the filter history.
  void Initialize(int sample_rate_hz);
  // 10 ms in, 80 samples at 8 kHz out.
  void DownSample(const float* in, size_t in_length, float* out80);

 private:
  Agc2BiQuad low_pass_;
  int sample_rate_hz_ = 48000;
  int factor_ = 6;
};

class Agc2NoiseSpectrumEstimator {
 public:
  static constexpr int kBins = 65;
  void Initialize();
  void Update(const float* spectrum, bool first_update);
  const float* GetNoiseSpectrum() const { return noise_.data(); }

 private:
  std::array<float, kBins> noise_{};
};

class Agc2SignalClassifier {
 public:
  enum class SignalType { kNonStationary = 0, kStationary = 1 };
  Agc2SignalClassifier();
  void Initialize(int sample_rate_hz);
  SignalType Analyze(const float* signal, size_t length);

 private:
  Agc2DownSampler down_sampler_;
  std::vector<float> frame_extender_;  // the last 48 samples at 8 kHz
  Agc2NoiseSpectrumEstimator noise_spectrum_;
  int sample_rate_hz_ = 48000;
  int initialization_frames_left_ = 2;
  int consistent_classification_counter_ = 3;
  SignalType last_signal_type_ = SignalType::kNonStationary;
};

class NoiseLevelEstimator {
 public:
  NoiseLevelEstimator();
  void Initialize(int sample_rate_hz);
  // The noise level after this frame, dBFS.
  float Analyze(const AudioFrameView<const float>& frame);

 private:
  int sample_rate_hz_ = 48000;
  float min_noise_energy_ = 0;
  bool first_update_ = true;
  float noise_energy_ = 1.0f;
  int noise_energy_hold_counter_ = 0;
  Agc2SignalClassifier signal_classifier_;
};

// dBFS of a linear int16-range value: -90.309 at or below 1.
float Agc2LinearToDbfs(float value);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_NOISE_LEVEL_ESTIMATOR_H_
