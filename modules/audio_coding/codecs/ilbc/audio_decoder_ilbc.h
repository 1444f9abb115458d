// iLBC (RFC 3951, 8000 Hz mono) decoding for the jitter buffer:
// vrtc::AudioDecoderIlbcImpl splits RTP payloads into 20 ms (38-byte) or
// 30 ms (50-byte) frames and decodes them through libavcodec's iLBC decoder,
// following the frame size of each payload. vrtc::AudioDecoderIlbc is its
// entry in the built-in decoder factory.
//
//   vrtc::RegisterBuiltinIlbcDecoder();  // the built-in factories do it themselves
//   auto decoder = vrtc::CreateAudioDecoderFactoryOverRegisteredCodecs()->MakeAudioDecoder(
//       vrtc::SdpAudioFormat("ILBC", 8000, 1), absl::nullopt);
//   for (auto& result : decoder->ParsePayload(std::move(payload), timestamp))
//     result.frame->Decode(absl::MakeSpan(pcm));  // 160 or 240 samples
//
// libavcodec has no loss hook and no enhancer switch for iLBC: DecodePlc
// produces nothing and the frame after a loss decodes as any other.
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_DECODER_ILBC_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_DECODER_ILBC_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"
#include "rtc_base/buffer.h"

namespace vrtc {

namespace ilbc_internal {
class AvIlbcContext;
}  // namespace ilbc_internal

class AudioDecoderIlbcImpl final : public AudioDecoder {
 public:
  AudioDecoderIlbcImpl();
  ~AudioDecoderIlbcImpl() override;
  AudioDecoderIlbcImpl(const AudioDecoderIlbcImpl&) = delete;
  AudioDecoderIlbcImpl& operator=(const AudioDecoderIlbcImpl&) = delete;

  // One frame per iLBC frame of the payload; none (with a warning) for a
  // payload of 950 bytes or more or one that is not whole frames.
  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload,
                                        uint32_t timestamp) override;
  bool HasDecodePlc() const override;
  // Produces no samples and writes nothing.
  size_t DecodePlc(size_t num_frames, int16_t* decoded) override;
  // Back to a fresh decoder in 30 ms mode.
  void Reset() override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  // Decodes 1 to 3 frames of one mode (38, 76 or 114 bytes select 20 ms; 50,
  // 100 or 150 bytes 30 ms); -1 for any other length or a refused frame.
  // `decoded` must hold the 160 or 240 samples of every frame.
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                     int sample_rate_hz, int16_t* decoded,
                     SpeechType* speech_type) override;

 private:
  // The context for `frame_bytes`; a switch of mode starts that mode's
  // decoder afresh, as a decoder that changes its frame size does.
  ilbc_internal::AvIlbcContext* ContextFor(size_t frame_bytes);

  std::unique_ptr<ilbc_internal::AvIlbcContext> context_20ms_;
  std::unique_ptr<ilbc_internal::AvIlbcContext> context_30ms_;
  // The frame size of the mode decoded last (38 or 50).
  size_t current_frame_bytes_;
};

// The iLBC entry of the built-in decoder factory.
struct AudioDecoderIlbc {
  struct Config {};  // iLBC decoders take no settings
  // "ILBC", 8000 Hz, exactly one channel.
  static absl::optional<Config> ConfigFromFormat(const SdpAudioFormat& format);
  // "ILBC"/8000/1 at 13300 bit/s.
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      Config config, absl::optional<AudioCodecPairId> codec_pair_id);
};

// Registers AudioDecoderIlbc with the built-in decoder factory. No iLBC
// encoder is registered: this system decodes iLBC but does not send it.
void RegisterBuiltinIlbcDecoder();

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_DECODER_ILBC_H_
