// The limiter's peak envelope: the largest absolute sample of each of the 20
// sub-frames of a 10 ms frame, looked one sub-frame ahead, rising at once and
// decaying slowly.
//
//   vrtc::FixedDigitalLevelEstimator estimator(48000);
//   std::array<float, vrtc::kSubFramesInFrame> envelope = estimator.ComputeLevel(view);
#ifndef MODULES_AUDIO_PROCESSING_AGC2_FIXED_DIGITAL_LEVEL_ESTIMATOR_H_
#define MODULES_AUDIO_PROCESSING_AGC2_FIXED_DIGITAL_LEVEL_ESTIMATOR_H_

#include <array>
#include <cstddef>

#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {

constexpr size_t kSubFramesInFrame = 20;
// 10 ms at 48 kHz.
constexpr size_t kMaximalNumberOfSamplesPerChannel = 480;
// Per sub-frame: the decay of the envelope, and the weight of a new level.
constexpr float kDecayFilterConstant = 0.9998849f;
constexpr float kDecayNewValueWeight = 0.00011509657f;

class FixedDigitalLevelEstimator {
 public:
  explicit FixedDigitalLevelEstimator(int sample_rate_hz);
  FixedDigitalLevelEstimator(const FixedDigitalLevelEstimator&) = delete;
  FixedDigitalLevelEstimator& operator=(const FixedDigitalLevelEstimator&) = delete;

  // The envelope of each sub-frame of `float_frame` (10 ms at the set rate).
  std::array<float, kSubFramesInFrame> ComputeLevel(const AudioFrameView<const float>& float_frame);

  // Fatal unless 100 divides the rate and 20 the frame length.
  void SetSampleRate(int sample_rate_hz);
  float LastAudioLevel() const { return filter_state_level_; }
  // A changed fixed gain upstream makes the old envelope meaningless.
  void SetLastAudioLevel(float level) { filter_state_level_ = level; }

 private:
  float filter_state_level_ = 0.0f;
  size_t samples_in_frame_ = 0;
  size_t samples_in_sub_frame_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_FIXED_DIGITAL_LEVEL_ESTIMATOR_H_
