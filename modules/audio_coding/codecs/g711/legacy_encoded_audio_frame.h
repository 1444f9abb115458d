// vrtc::LegacyEncodedAudioFrame: a frame of a decoder whose payloads can be
// cut anywhere between samples (G.711, L16, G.722). SplitPayloadBySamples
// cuts long payloads into frames of 20 to 40 ms, so the jitter buffer can
// hold and drop them separately.
//
//   std::vector<vrtc::AudioDecoder::ParseResult> frames =
//       vrtc::LegacyEncodedAudioFrame::SplitPayloadBySamples(
//           decoder, std::move(payload), timestamp,
//           /*bytes_per_ms=*/8, /*timestamps_per_ms=*/8);
//   auto result = frames[0].frame->Decode(absl::MakeSpan(pcm));
#ifndef MODULES_AUDIO_CODING_CODECS_G711_LEGACY_ENCODED_AUDIO_FRAME_H_
#define MODULES_AUDIO_CODING_CODECS_G711_LEGACY_ENCODED_AUDIO_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/audio_codecs/audio_decoder.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class LegacyEncodedAudioFrame final : public AudioDecoder::EncodedAudioFrame {
 public:
  // `max_decoded_samples` bounds what decoding `payload` writes over all
  // channels; Decode refuses a smaller output before the decoder runs.
  LegacyEncodedAudioFrame(AudioDecoder* decoder, rtc::Buffer&& payload,
                          size_t max_decoded_samples);
  ~LegacyEncodedAudioFrame() override;

  // Cuts `payload` into frames (see the file comment). `bytes_per_ms` counts
  // all channels; `timestamps_per_ms` is the decoder's clock. Frames keep a
  // pointer to `decoder`, which must outlive them.
  static std::vector<AudioDecoder::ParseResult> SplitPayloadBySamples(
      AudioDecoder* decoder, rtc::Buffer&& payload, uint32_t timestamp,
      size_t bytes_per_ms, uint32_t timestamps_per_ms);

  // The decoder's PacketDuration of the payload; 0 when it does not know.
  size_t Duration() const override;
  absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const override;

  const rtc::Buffer& payload() const { return payload_; }

 private:
  AudioDecoder* const decoder_;
  const rtc::Buffer payload_;
  const size_t max_decoded_samples_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_G711_LEGACY_ENCODED_AUDIO_FRAME_H_
