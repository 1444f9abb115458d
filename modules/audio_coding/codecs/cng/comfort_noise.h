// Comfort noise of RFC 3389: ComfortNoiseSidEncoder describes silent 10 ms
// blocks by their level and a low-order spectral envelope (reflection
// coefficients) and decides when a silence-descriptor (SID) payload is due;
// ComfortNoiseDecoder takes SID payloads and generates noise of that level
// and envelope, gliding from one description to the next. All arithmetic
// is fixed point.
//
//   vrtc::ComfortNoiseSidEncoder sid_encoder(16000, /*sid_interval_ms=*/100,
//                                            /*quality=*/8);
//   size_t bytes = sid_encoder.Encode(silent_block, /*force_sid=*/false, &sid);
//
//   vrtc::ComfortNoiseDecoder decoder;
//   decoder.ApplySid(sid_payload);
//   decoder.Generate(absl::MakeSpan(noise, 160), /*new_period=*/true);
#ifndef MODULES_AUDIO_CODING_CODECS_CNG_COMFORT_NOISE_H_
#define MODULES_AUDIO_CODING_CODECS_CNG_COMFORT_NOISE_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/span.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "rtc_base/buffer.h"

namespace vrtc {

// The level byte of a SID for a smoothed energy: the first index 1..92 whose
// level the energy exceeds, or 94 when there is none.
uint8_t SidEnergyIndex(int32_t energy);

class ComfortNoiseSidEncoder {
 public:
  // `quality` is the LPC order, 1..12 (fatal otherwise).
  ComfortNoiseSidEncoder(int sample_rate_hz, int16_t sid_interval_ms, int quality);
  ComfortNoiseSidEncoder(const ComfortNoiseSidEncoder&) = delete;
  ComfortNoiseSidEncoder& operator=(const ComfortNoiseSidEncoder&) = delete;

  // Analyses one block (1..640 samples) and appends a SID payload of
  // quality + 1 bytes when one is due (always when `force_sid`); returns the
  // bytes appended. A block whose LPC recursion turns unstable is skipped:
  // 0, and nothing changes.
  size_t Encode(absl::Span<const int16_t> speech, bool force_sid, rtc::Buffer* output);

 private:
  const size_t lpc_order_;
  const int sample_rate_hz_;
  const int16_t sid_interval_ms_;
  int16_t ms_since_sid_ = 0;
  int32_t energy_ = 0;
  int16_t reflection_coefs_[kCngMaxLpcOrder + 1] = {};
  int32_t correlation_[kCngMaxLpcOrder + 1] = {};
};


}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_CNG_COMFORT_NOISE_H_
