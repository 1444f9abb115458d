// vrtc::Accelerate: shortens a block of at least 30 ms of decoded audio by
// one pitch period (in fast mode, by as many periods as fit in 15 ms), when
// two consecutive periods are alike or the block is not speech.
//
//   std::unique_ptr<vrtc::Accelerate> accelerate =
//       vrtc::AccelerateFactory().Create(8000, 1, background_noise);
//   vrtc::AudioMultiVector out(1);
//   size_t removed = 0;
//   accelerate->Process(decoded, 240, /*fast_accelerate=*/false, &out, &removed);
#ifndef MODULES_AUDIO_CODING_NETEQ_ACCELERATE_H_
#define MODULES_AUDIO_CODING_NETEQ_ACCELERATE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_coding/neteq/time_stretch.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class Accelerate : public TimeStretch {
 public:
  Accelerate(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise)
      : TimeStretch(sample_rate_hz, num_channels, background_noise) {}
  Accelerate(const Accelerate&) = delete;
  Accelerate& operator=(const Accelerate&) = delete;

  // Input shorter than 239 × fs_mult samples per channel is appended to
  // `output` unchanged with kError.
  ReturnCodes Process(const int16_t* input, size_t input_length, bool fast_accelerate,
                      AudioMultiVector* output, size_t* length_change_samples);

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     size_t* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                      size_t* peak_index, int16_t best_correlation,
                                      bool active_speech, bool fast_mode,
                                      AudioMultiVector* output) const override;
};

class AccelerateFactory {
 public:
  AccelerateFactory() = default;
  virtual ~AccelerateFactory() = default;
  virtual std::unique_ptr<Accelerate> Create(int sample_rate_hz, size_t num_channels,
                                             const BackgroundNoise& background_noise) const;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_ACCELERATE_H_
