// vrtc::acm2::ACMResampler: converts one 10 ms block of interleaved 16-bit
// audio between sample rates for the coding module's send path and the
// receiver's playout path. It keeps the push resampler's filter history
// between blocks of one format, so consecutive blocks join without a seam.
//
//   vrtc::acm2::ACMResampler resampler;
//   int16_t out[7680];
//   int per_channel = resampler.Resample10Msec(in, 48000, 16000, 2, 7680, out);  // 160
//
// Not thread-safe; each owner serialises its calls. Both shared libraries
// build this source, each into its own namespace
// (rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_
#define MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_

#include <stddef.h>
#include <stdint.h>

#include "common_audio/resampler/push_resampler.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace acm2 {

class ACMResampler {
 public:
  // How a block without channels or samples (no channels, or an input rate
  // of 0) is answered: refused with -1, or converted to nothing when the
  // rates are equal (0 samples per channel; the audio engine library's
  // receiver).
  enum class EmptyBlocks { kRefused, kConvertedToNothing };

  explicit ACMResampler(EmptyBlocks empty_blocks = EmptyBlocks::kRefused);
  ~ACMResampler();
  ACMResampler(const ACMResampler&) = delete;
  ACMResampler& operator=(const ACMResampler&) = delete;

  // Samples per channel written to `out_audio`, or -1 (logged) when the
  // format is refused or `out_capacity_samples` (all channels) is too small.
  // At equal rates the block is copied; `out_audio` may be `in_audio`.
  int Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                     size_t num_audio_channels, size_t out_capacity_samples,
                     int16_t* out_audio);

 private:
  const EmptyBlocks empty_blocks_;
  PushResampler<int16_t> resampler_;
};

}  // namespace acm2
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_
