#include "modules/audio_coding/neteq/preemptive_expand.h"

#include <algorithm>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

PreemptiveExpand::ReturnCodes PreemptiveExpand::Process(const int16_t* input,
                                                        size_t input_length,
                                                        size_t old_data_length,
                                                        AudioMultiVector* output,
                                                        size_t* length_change_samples) {
  old_data_length_per_channel_ = old_data_length;
  const size_t min_length = (2 * 120 - 1) * static_cast<size_t>(fs_mult_);
  if (num_channels_ == 0 || input_length / num_channels_ < min_length ||
      old_data_length >= input_length / num_channels_ - overlap_samples_) {
    output->PushBackInterleaved(input, input_length);
    *length_change_samples = 0;
    return kError;
  }
  return TimeStretch::Process(input, input_length, /*fast_mode=*/false, output,
                              length_change_samples);
}

void PreemptiveExpand::SetParametersForPassiveSpeech(size_t input_length,
                                                     int16_t* best_correlation,
                                                     size_t* peak_index) const {
  *best_correlation = 0;
  // The repeated piece comes from the new data only.
  *peak_index = std::min(*peak_index, input_length - old_data_length_per_channel_);
}

PreemptiveExpand::ReturnCodes PreemptiveExpand::CheckCriteriaAndStretch(
    const int16_t* input, size_t input_length, size_t* peak_index_in_out,
    int16_t best_correlation, bool active_speech, bool /*fast_mode*/,
    AudioMultiVector* output) const {
  const size_t peak_index = *peak_index_in_out;
  const size_t fs_mult_120 = static_cast<size_t>(fs_mult_ * 120);  // 15 ms
  // Speech is stretched only when alike enough and at most 15 ms of the
  // block was played already.
  if (!((best_correlation >= options_.min_correlation_q14 &&
         old_data_length_per_channel_ <= fs_mult_120) ||
        !active_speech)) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }
  const size_t unmodified_length = std::max(old_data_length_per_channel_, fs_mult_120);
  // A fade shorter than the period starts that much later, so that the
  // output is always exactly one period longer than the input.
  const size_t fade_length =
      options_.max_fade_ms > 0
          ? std::min(peak_index, static_cast<size_t>(8 * options_.max_fade_ms * fs_mult_))
          : peak_index;
  output->PushBackInterleaved(input, (unmodified_length + fade_length) * num_channels_);
  // The period that ends at the unmodified part is faded in over the end:
  // that period is heard twice.
  AudioMultiVector temp_vector(num_channels_);
  temp_vector.PushBackInterleaved(&input[(unmodified_length - peak_index) * num_channels_],
                                  peak_index * num_channels_);
  output->CrossFade(temp_vector, fade_length);
  output->PushBackInterleaved(&input[unmodified_length * num_channels_],
                              input_length - unmodified_length * num_channels_);
  return active_speech ? kSuccess : kSuccessLowEnergy;
}

std::unique_ptr<PreemptiveExpand> PreemptiveExpandFactory::Create(
    int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise,
    size_t overlap_samples) const {
  return std::unique_ptr<PreemptiveExpand>(
      new PreemptiveExpand(sample_rate_hz, num_channels, background_noise, overlap_samples,
                           options_));
}

}  // namespace vrtc
