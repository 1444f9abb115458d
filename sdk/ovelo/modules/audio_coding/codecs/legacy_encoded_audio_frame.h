// vrtc::ovelo::LegacyEncodedAudioFrame: a payload of a sample-based codec
// (L16, G.711, G.722, iLBC) kept with the decoder that decodes it, and the
// splitter that cuts long payloads of those codecs into 20 to 40 ms frames.
//
//   return LegacyEncodedAudioFrame::SplitBySamples(this, std::move(payload),
//                                                  rtp_timestamp,
//                                                  /*bytes_per_ms=*/8,
//                                                  /*timestamps_per_ms=*/8);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_LEGACY_ENCODED_AUDIO_FRAME_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_LEGACY_ENCODED_AUDIO_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/audio_codecs/audio_decoder.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace ovelo {

class LegacyEncodedAudioFrame final : public AudioDecoder::EncodedAudioFrame {
 public:
  LegacyEncodedAudioFrame(AudioDecoder* decoder, rtc::ovelo::Buffer&& payload);
  ~LegacyEncodedAudioFrame() override;

  static std::vector<AudioDecoder::ParseResult> SplitBySamples(AudioDecoder* decoder,
                                                               rtc::ovelo::Buffer&& payload,
                                                               uint32_t timestamp,
                                                               size_t bytes_per_ms,
                                                               uint32_t timestamps_per_ms);

  size_t Duration() const override;
  absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const override;

  const rtc::ovelo::Buffer& payload() const { return payload_; }

 private:
  AudioDecoder* const decoder_;
  const rtc::ovelo::Buffer payload_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_LEGACY_ENCODED_AUDIO_FRAME_H_
