// vrtc::ovelo::PreemptiveExpand: lengthens a block of at least 30 ms of decoded
// audio by one pitch period, inserted after the part already played, when
// two consecutive periods are at least a little alike or the block is not
// speech.
//
//   std::unique_ptr<vrtc::ovelo::PreemptiveExpand> expand =
//       vrtc::ovelo::PreemptiveExpandFactory().Create(8000, 1, background_noise, 5);
//   vrtc::AudioMultiVector out(1);
//   size_t added = 0;
//   expand->Process(decoded, 240, /*old_data_length=*/40, &out, &added);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_coding/neteq/time_stretch.h"

namespace vrtc {
namespace ovelo {

class PreemptiveExpand : public TimeStretch {
 public:
  PreemptiveExpand(int sample_rate_hz, size_t num_channels,
                   const BackgroundNoise& background_noise, size_t overlap_samples)
      : TimeStretch(sample_rate_hz, num_channels, background_noise),
        overlap_samples_(overlap_samples) {}
  PreemptiveExpand(const PreemptiveExpand&) = delete;
  PreemptiveExpand& operator=(const PreemptiveExpand&) = delete;

  // `old_data_length` samples per channel at the start of the input were
  // already played and stay as they are. Too short an input, or too little
  // new data, is appended unchanged with kError.
  ReturnCodes Process(const int16_t* input, size_t input_length, size_t old_data_length,
                      AudioMultiVector* output, size_t* length_change_samples);

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     size_t* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                      size_t* peak_index, int16_t best_correlation,
                                      bool active_speech, bool fast_mode,
                                      AudioMultiVector* output) const override;

 private:
  // 0.2 in Q14.
  static constexpr int kPreemptiveCorrelationThreshold = 3279;

  size_t old_data_length_per_channel_ = 0;
  const size_t overlap_samples_;
};

class PreemptiveExpandFactory {
 public:
  PreemptiveExpandFactory() = default;
  virtual ~PreemptiveExpandFactory() = default;
  virtual std::unique_ptr<PreemptiveExpand> Create(int sample_rate_hz, size_t num_channels,
                                                   const BackgroundNoise& background_noise,
                                                   size_t overlap_samples) const;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_
