// vrtc::ovelo::acm2::ACMResampler: converts one 10 ms block of interleaved
// 16-bit audio between sample rates for the engine's receiver. It keeps the
// push resampler's filter history between blocks of one format, so
// consecutive blocks join without a seam.
//
//   vrtc::ovelo::acm2::ACMResampler resampler;
//   int16_t out[7680];
//   int per_channel = resampler.Resample10Msec(in, 48000, 16000, 2, 7680, out);  // 160
//
// Not thread-safe; the receiver calls it under its own lock.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_

#include <stddef.h>
#include <stdint.h>

#include "common_audio/resampler/push_resampler.h"

namespace vrtc {
namespace ovelo {
namespace acm2 {

class ACMResampler {
 public:
  ACMResampler();
  ~ACMResampler();
  ACMResampler(const ACMResampler&) = delete;
  ACMResampler& operator=(const ACMResampler&) = delete;

  // Samples per channel written to `out_audio` (0 for no channels), or -1
  // (logged) when the format is refused or `out_capacity_samples` (all
  // channels) is too small.
  int Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                     size_t num_audio_channels, size_t out_capacity_samples,
                     int16_t* out_audio);

 private:
  PushResampler<int16_t> resampler_;
};

}  // namespace acm2
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_
