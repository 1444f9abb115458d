#include "modules/audio_coding/neteq/accelerate.h"

#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

Accelerate::ReturnCodes Accelerate::Process(const int16_t* input, size_t input_length,
                                            bool fast_accelerate, AudioMultiVector* output,
                                            size_t* length_change_samples) {
  // Just under 30 ms is the least that holds 15 ms plus the longest period.
  if (num_channels_ == 0 ||
      input_length / num_channels_ < (2 * 120 - 1) * static_cast<size_t>(fs_mult_)) {
    output->PushBackInterleaved(input, input_length);
    *length_change_samples = 0;
    return kError;
  }
  return TimeStretch::Process(input, input_length, fast_accelerate, output,
                              length_change_samples);
}

void Accelerate::SetParametersForPassiveSpeech(size_t /*input_length*/,
                                               int16_t* best_correlation,
                                               size_t* /*peak_index*/) const {
  // Not speech: how alike the periods are does not matter.
  *best_correlation = 0;
}

Accelerate::ReturnCodes Accelerate::CheckCriteriaAndStretch(
    const int16_t* input, size_t input_length, size_t* peak_index_in_out,
    int16_t best_correlation, bool active_speech, bool fast_mode,
    AudioMultiVector* output) const {
  // 0.5 in fast mode, else 0.9 (Q14).
  const int correlation_threshold = fast_mode ? 8192 : kCorrelationThreshold;
  if (best_correlation <= correlation_threshold && active_speech) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }
  const size_t fs_mult_120 = static_cast<size_t>(fs_mult_ * 120);  // 15 ms
  size_t peak_index = *peak_index_in_out;
  if (fast_mode) {
    // As many whole periods as fit in 15 ms; the caller learns the total.
    peak_index = (fs_mult_120 / peak_index) * peak_index;
    *peak_index_in_out = peak_index;
  }
  RTC_DCHECK_GE(fs_mult_120, peak_index);
  output->PushBackInterleaved(input, fs_mult_120 * num_channels_);
  // The period-long piece after 15 ms is faded over the end of the first
  // part; that period is gone from the output.
  AudioMultiVector temp_vector(num_channels_);
  temp_vector.PushBackInterleaved(&input[fs_mult_120 * num_channels_], peak_index * num_channels_);
  output->CrossFade(temp_vector, peak_index);
  output->PushBackInterleaved(&input[(fs_mult_120 + peak_index) * num_channels_],
                              input_length - (fs_mult_120 + peak_index) * num_channels_);
  return active_speech ? kSuccess : kSuccessLowEnergy;
}

std::unique_ptr<Accelerate> AccelerateFactory::Create(
    int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise) const {
  return std::unique_ptr<Accelerate>(
      new Accelerate(sample_rate_hz, num_channels, background_noise));
}

}  // namespace vrtc
