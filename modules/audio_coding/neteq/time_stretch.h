// vrtc::TimeStretch: the common part of removing (accelerate) or inserting
// (pre-emptive expand) one pitch period in a block of at least 30 ms of
// decoded audio. It finds the pitch period of the first channel at 4 kHz,
// measures how alike two consecutive periods are and whether the block is
// speech at all; the derived class decides and splices.
//
//   std::unique_ptr<vrtc::Accelerate> accelerate =
//       vrtc::AccelerateFactory().Create(16000, 1, background_noise);
//   size_t removed = 0;
//   vrtc::AudioMultiVector out(1);
//   if (accelerate->Process(decoded, 480, /*fast_accelerate=*/false, &out,
//                           &removed) <= vrtc::TimeStretch::kSuccessLowEnergy) {
//     // `out` is `removed` samples shorter than the input.
//   }
#ifndef MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_
#define MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class BackgroundNoise;

class TimeStretch {
 public:
  enum ReturnCodes {
    kSuccess = 0,
    kSuccessLowEnergy = 1,
    kNoStretch = 2,
    kError = -1
  };

  TimeStretch(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise);
  TimeStretch(const TimeStretch&) = delete;
  TimeStretch& operator=(const TimeStretch&) = delete;
  virtual ~TimeStretch() = default;

  // Finds the period, judges the block and lets the derived class stretch
  // it into `output`. `length_change_samples` gets the samples per channel
  // removed or inserted (0 unless the result is a success).
  ReturnCodes Process(const int16_t* input, size_t input_len, bool fast_mode,
                      AudioMultiVector* output, size_t* length_change_samples);

  // The last block's largest absolute value and 4 kHz correlation, for
  // inspection.
  int16_t max_input_value() const { return max_input_value_; }

 protected:
  // Correlation (and period) for a block that is not speech.
  virtual void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                             size_t* peak_index) const = 0;
  // Stretches into `output`; `peak_index` comes back as the samples per
  // channel actually removed or inserted.
  virtual ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                              size_t* peak_index, int16_t best_correlation,
                                              bool active_speech, bool fast_mode,
                                              AudioMultiVector* output) const = 0;

  static constexpr size_t kCorrelationLen = 50;
  static constexpr size_t kMinLag = 10;
  static constexpr size_t kMaxLag = 60;
  static constexpr size_t kDownsampledLen = kCorrelationLen + kMaxLag;
  // 0.9 in Q14.
  static constexpr int kCorrelationThreshold = 14746;

  const int sample_rate_hz_;
  const int fs_mult_;
  const size_t num_channels_;
  const size_t master_channel_ = 0;
  const BackgroundNoise& background_noise_;
  int16_t max_input_value_ = 0;
  int16_t downsampled_input_[kDownsampledLen] = {};
  // One more than the correlation: the peak fit may look one past it.
  int16_t auto_correlation_[kCorrelationLen + 1] = {};

 private:
  void AutoCorrelation();
  bool SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, size_t peak_index,
                       int scaling) const;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_
