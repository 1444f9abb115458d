// vrtc::ovelo::AudioDecoder: the interface of the engine's audio decoders.
// The jitter buffer cuts each payload into frames with ParsePayload and
// decodes them through Decode(), which refuses an output too small for a
// payload of known duration before the codec touches it.
//
//   std::vector<vrtc::ovelo::AudioDecoder::ParseResult> frames =
//       decoder->ParsePayload(std::move(payload), rtp_timestamp);
//   auto result = frames[0].frame->Decode(absl::MakeSpan(pcm));
//   if (result) Play(pcm.data(), result->num_decoded_samples);
//
// Decoders carry no locks: one thread at a time.
#ifndef SDK_OVELO_API_AUDIO_CODECS_AUDIO_DECODER_H_
#define SDK_OVELO_API_AUDIO_CODECS_AUDIO_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace ovelo {

class AudioDecoder {
 public:
  enum SpeechType {
    kSpeech = 1,
    kComfortNoise = 2,
  };

  // Answer of the duration queries when the payload does not tell.
  static constexpr int kNotImplemented = -2;

  class EncodedAudioFrame {
   public:
    struct DecodeResult {
      size_t num_decoded_samples;  // over all channels
      SpeechType speech_type;
    };

    virtual ~EncodedAudioFrame() = default;
    // Samples per channel.
    virtual size_t Duration() const = 0;
    virtual bool IsDtxPacket() const;
    // Empty on a decode error.
    virtual absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const = 0;
  };

  struct ParseResult {
    ParseResult();
    ParseResult(uint32_t timestamp, int priority, std::unique_ptr<EncodedAudioFrame> frame);
    ParseResult(ParseResult&& b);
    ~ParseResult();
    ParseResult& operator=(ParseResult&& b);

    uint32_t timestamp;
    // 0 for a primary frame, 1 for a redundant one; lower is preferred.
    int priority;
    std::unique_ptr<EncodedAudioFrame> frame;
  };

  AudioDecoder() = default;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;
  virtual ~AudioDecoder() = default;

  virtual std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload,
                                                uint32_t timestamp) = 0;

  // Samples written over all channels, or -1 when the payload's known
  // duration needs more than `max_decoded_bytes` (nothing is written then) or
  // the codec fails.
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type);
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                      size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type);

  virtual bool HasDecodePlc() const;
  virtual size_t DecodePlc(size_t num_frames, int16_t* decoded);
  virtual void GeneratePlc(size_t requested_samples_per_channel,
                           rtc::ovelo::BufferT<int16_t>* concealment_audio);
  virtual void Reset() = 0;
  virtual int ErrorCode();
  // Samples per channel, or kNotImplemented.
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len) const;
  virtual int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const;
  virtual bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const;
  virtual int SampleRateHz() const = 0;
  virtual size_t Channels() const = 0;

  // A codec's audio type 2 is comfort noise, anything else speech.
  static SpeechType ConvertSpeechType(int16_t type);

  // Decoders accept at most this many channels.
  static constexpr size_t kMaxNumberOfChannels = 24;

 protected:
  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                             int16_t* decoded, SpeechType* speech_type) = 0;
  virtual int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len,
                                      int sample_rate_hz, int16_t* decoded,
                                      SpeechType* speech_type);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_CODECS_AUDIO_DECODER_H_
