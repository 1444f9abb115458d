// ComfortNoiseDecoder: comfort noise of RFC 3389 from silence-descriptor
// (SID) payloads. A SID gives the noise level and a low-order spectral
// envelope (reflection coefficients); each Generate call shapes white noise
// with that envelope at that level, gliding from the previous description to
// the newest one. All arithmetic is fixed point.
//
//   vrtc::ComfortNoiseDecoder decoder;
//   decoder.ApplySid(sid_payload);
//   int16_t noise[160];
//   decoder.Generate(absl::MakeSpan(noise, 160), /*new_period=*/true);
//
// Both shared libraries build this file: the audio engine library compiles it
// a second time into its own namespace (rtc_base/system/library_namespace.h),
// where the SID update is called UpdateSid.
#ifndef MODULES_AUDIO_CODING_CODECS_CNG_COMFORT_NOISE_DECODER_H_
#define MODULES_AUDIO_CODING_CODECS_CNG_COMFORT_NOISE_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/span.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Largest LPC order a SID carries, and the most samples one call handles.
constexpr size_t kCngMaxLpcOrder = 12;
constexpr size_t kCngMaxOutsizeOrder = 640;

// SID level table: 1081109975 x 10^(-i/10), i = 0..93.
extern const int32_t kSidEnergyLevels[94];

namespace cng_internal {
// ((x * factor) >> 15), kept to 16 bits: the smoothing step of the encoder's
// and the decoder's coefficients.
inline int16_t MulQ15(int16_t x, int16_t factor) {
  return static_cast<int16_t>((static_cast<int32_t>(x) * factor) >> 15);
}
}  // namespace cng_internal

class ComfortNoiseDecoder {
 public:
  ComfortNoiseDecoder();
  ComfortNoiseDecoder(const ComfortNoiseDecoder&) = delete;
  ComfortNoiseDecoder& operator=(const ComfortNoiseDecoder&) = delete;

  void Reset();
  // Takes a new description. Any length from 1 byte is accepted (an empty
  // payload changes nothing); bytes after the 13th are ignored, and a level
  // above 93 is read as 93. A coefficient byte that would mean -1.0 or +1.0
  // (an unstable filter) is read as the nearest value inside.
  void ApplySid(absl::Span<const uint8_t> sid);
#if defined(NORVANE_OVELO_ENGINE)
  void UpdateSid(absl::Span<const uint8_t> sid) { ApplySid(sid); }
#endif
  // Fills `out_data` (at most 640 samples; false and nothing changed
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

#endif  // MODULES_AUDIO_CODING_CODECS_CNG_COMFORT_NOISE_DECODER_H_
