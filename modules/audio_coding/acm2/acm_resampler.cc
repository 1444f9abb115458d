/*
 * Converts one 10 ms block of interleaved 16-bit audio between sample rates, returning the samples
 * per channel written or -1. Equal rates are a plain copy, and other rates go through the wrapped
 * resampler, which is reinitialised only when needed. Empty blocks (zero channels or a zero rate)
 * are refused or turned into 0 samples, depending on the mode chosen at construction.
 */
#include "modules/audio_coding/acm2/acm_resampler.h"

#include <string.h>

#include "rtc_base/logging.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace acm2 {

ACMResampler::ACMResampler(EmptyBlocks empty_blocks) : empty_blocks_(empty_blocks) {}
ACMResampler::~ACMResampler() = default;

int ACMResampler::Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                                 size_t num_audio_channels, size_t out_capacity_samples,
                                 int16_t* out_audio) {
  // A negative rate would make the length wrap; nothing can be resampled.
  if (in_freq_hz < 0) return -1;
  if ((num_audio_channels == 0 || in_freq_hz == 0) && empty_blocks_ == EmptyBlocks::kRefused) {
    return -1;
  }
  // Total interleaved input samples: 48000 Hz with 2 channels gives 960, that is 480 per channel.
  const size_t in_length = static_cast<size_t>(in_freq_hz) * num_audio_channels / 100;
  if (in_freq_hz == out_freq_hz) {
    if (out_capacity_samples < in_length) return -1;
    // In place is allowed.
    if (in_length > 0) memmove(out_audio, in_audio, in_length * sizeof(int16_t));
    // With zero channels the block is empty, so 0 is returned rather than dividing by zero.
    return num_audio_channels == 0 ? 0 : static_cast<int>(in_length / num_audio_channels);
  }
  if (resampler_.InitializeIfNeeded(in_freq_hz, out_freq_hz, num_audio_channels) != 0) {
    RTC_LOG(LS_ERROR) << "InitializeIfNeeded(" << in_freq_hz << ", " << out_freq_hz << ", "
                      << num_audio_channels << ") failed.";
    return -1;
  }
  const int out_length = resampler_.Resample(in_audio, in_length, out_audio, out_capacity_samples);
  if (out_length == -1) {
    RTC_LOG(LS_ERROR) << "Resample(" << static_cast<const void*>(in_audio) << ", " << in_length
                      << ", " << static_cast<const void*>(out_audio) << ", "
                      << out_capacity_samples << ") failed.";
    return -1;
  }
  return num_audio_channels == 0 ? 0 : static_cast<int>(out_length / num_audio_channels);
}

}  // namespace acm2
}  // namespace vrtc
