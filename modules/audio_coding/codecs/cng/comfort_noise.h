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
#include "rtc_base/buffer.h"

namespace vrtc {

// Largest LPC order a SID carries, and the most samples one call handles.
constexpr size_t kCngMaxLpcOrder = 12;
constexpr size_t kCngMaxOutsizeOrder = 640;

// SID level table: 1081109975 x 10^(-i/10), i = 0..93.
extern const int32_t kSidEnergyLevels[94];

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

class ComfortNoiseDecoder {
 public:
  ComfortNoiseDecoder();
  ComfortNoiseDecoder(const ComfortNoiseDecoder&) = delete;
  ComfortNoiseDecoder& operator=(const ComfortNoiseDecoder&) = delete;

  void Reset();
  // Takes a new description. Any length from 1 byte is accepted; bytes
  // after the 13th are ignored, and a level above 93 is read as 93.
  void ApplySid(absl::Span<const uint8_t> sid);
  // Fills `out_data` (at most 640 samples; false and nothing written
  // otherwise). `new_period` marks the first call of a comfort-noise period:
  // the description is then taken over faster.
  bool Generate(absl::Span<int16_t> out_data, bool new_period);

 private:
  uint32_t seed_;
  int32_t target_energy_;
  int32_t used_energy_;
  int16_t target_reflection_coefs_[kCngMaxLpcOrder + 1];
  int16_t used_reflection_coefs_[kCngMaxLpcOrder + 1];
  int16_t filter_state_[kCngMaxLpcOrder + 1];
  int16_t filter_state_low_[kCngMaxLpcOrder + 1];
  uint16_t order_;
  int16_t target_scale_;
  int16_t used_scale_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_CNG_COMFORT_NOISE_H_
