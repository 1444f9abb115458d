// The frame AudioDecoderIlbcImpl::ParsePayload hands the jitter buffer: one
// iLBC frame's payload (moved in, never copied) and the decoder that made it.
//
//   results.emplace_back(timestamp, 0,
//       std::make_unique<IlbcEncodedFrame>(decoder, std::move(payload)));
//
// The decoder does not report a payload's duration, so the checked decode
// of the base class cannot size the output for it; the frame refuses an
// output span shorter than the samples its payload decodes to instead.
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_INTERNAL_ILBC_ENCODED_FRAME_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_INTERNAL_ILBC_ENCODED_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/audio_codecs/audio_decoder.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace ilbc_internal {

class IlbcEncodedFrame final : public AudioDecoder::EncodedAudioFrame {
 public:
  IlbcEncodedFrame(AudioDecoder* decoder, rtc::Buffer&& payload);

  // The decoder's PayloadDuration answer, 0 when negative (always 0 here:
  // iLBC payloads do not report their duration).
  size_t Duration() const override;
  absl::optional<DecodeResult> Decode(
      absl::Span<int16_t> decoded) const override;

  const rtc::Buffer& payload() const { return payload_; }

 private:
  AudioDecoder* const decoder_;
  const rtc::Buffer payload_;
};

}  // namespace ilbc_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ILBC_INTERNAL_ILBC_ENCODED_FRAME_H_
