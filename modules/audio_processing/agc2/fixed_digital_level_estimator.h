// The limiter's peak envelope: the largest absolute sample of each of the 20
// sub-frames of a 10 ms frame, looked one sub-frame ahead, rising at once and
// decaying slowly.
//
//   vrtc::FixedDigitalLevelEstimator estimator(48000);
//   std::array<float, vrtc::kSubFramesInFrame> envelope = estimator.ComputeLevel(view);
//
// Both shared libraries build this source, each into its own namespace
// (rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AGC2_FIXED_DIGITAL_LEVEL_ESTIMATOR_H_
#define MODULES_AUDIO_PROCESSING_AGC2_FIXED_DIGITAL_LEVEL_ESTIMATOR_H_

#include <array>
#include <cstddef>

#include "modules/audio_processing/include/audio_frame_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr size_t kSubFramesInFrame = 20;
// 10 ms at 48 kHz.
constexpr size_t kMaximalNumberOfSamplesPerChannel = 480;
// How the envelope falls, per sub-frame: level = filter_constant * level +
// new_value_weight * sub-frame peak (the two sum to one).
struct EnvelopeDecay {
  float filter_constant;
  float new_value_weight;
};
// The SDK's limiters hold a peak for seconds.
constexpr EnvelopeDecay kSlowEnvelopeDecay = {0.9998849f, 0.00011509657f};
// The audio engine's gain controller lets the envelope fall about 25 times
// faster (half-life about 48 ms instead of 1.2 s).
constexpr EnvelopeDecay kFastEnvelopeDecay = {0.9971259f, 0.0028740764f};

class FixedDigitalLevelEstimator {
 public:
  explicit FixedDigitalLevelEstimator(int sample_rate_hz,
                                      EnvelopeDecay decay = kSlowEnvelopeDecay);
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
  const EnvelopeDecay decay_;
  float filter_state_level_ = 0.0f;
  size_t samples_in_frame_ = 0;
  size_t samples_in_sub_frame_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_FIXED_DIGITAL_LEVEL_ESTIMATOR_H_
