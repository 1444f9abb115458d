// vrtc::PreemptiveExpand: lengthens a block of at least 30 ms of decoded
// audio by one pitch period, inserted after the part already played, when
// two consecutive periods are alike or the block is not speech. The audio
// engine library lengthens more readily (PreemptiveExpandOptions).
//
//   std::unique_ptr<vrtc::PreemptiveExpand> expand =
//       vrtc::PreemptiveExpandFactory().Create(8000, 1, background_noise, 5);
//   vrtc::AudioMultiVector out(1);
//   size_t added = 0;
//   expand->Process(decoded, 240, /*old_data_length=*/40, &out, &added);
#ifndef MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_
#define MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_coding/neteq/time_stretch.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Where the two libraries' pre-emptive expands differ; the defaults are the
// SDK library's.
struct PreemptiveExpandOptions {
  // Speech is lengthened from this correlation of its periods (Q14) up:
  // above 0.9 by default. The audio engine library lengthens from 0.2
  // (3279): a repeated period is barely heard, while a late packet is.
  int min_correlation_q14 = 14747;
  // The join is faded over at most this many milliseconds, starting that
  // much before the end of the inserted period (the output is one period
  // longer either way); 0 fades over the whole period. The engine fades
  // over at most 6 ms.
  int max_fade_ms = 0;
};

class PreemptiveExpand : public TimeStretch {
 public:
  PreemptiveExpand(int sample_rate_hz, size_t num_channels,
                   const BackgroundNoise& background_noise, size_t overlap_samples,
                   const PreemptiveExpandOptions& options = {})
      : TimeStretch(sample_rate_hz, num_channels, background_noise),
        overlap_samples_(overlap_samples),
        options_(options) {}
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
  size_t old_data_length_per_channel_ = 0;
  const size_t overlap_samples_;
  const PreemptiveExpandOptions options_;
};

class PreemptiveExpandFactory {
 public:
  explicit PreemptiveExpandFactory(const PreemptiveExpandOptions& options = {})
      : options_(options) {}
  virtual ~PreemptiveExpandFactory() = default;
  virtual std::unique_ptr<PreemptiveExpand> Create(int sample_rate_hz, size_t num_channels,
                                                   const BackgroundNoise& background_noise,
                                                   size_t overlap_samples) const;

 private:
  const PreemptiveExpandOptions options_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_
