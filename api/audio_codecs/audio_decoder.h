// vrtc::AudioDecoder: the interface every audio decoder implements. The
// jitter buffer parses payloads into frames and decodes through Decode(),
// which refuses an output buffer too small for the packet before touching it.
//
//   std::vector<vrtc::AudioDecoder::ParseResult> frames =
//       decoder->ParsePayload(std::move(payload), rtp_timestamp);
//   auto result = frames[0].frame->Decode(absl::MakeSpan(pcm));
#ifndef API_AUDIO_CODECS_AUDIO_DECODER_H_
#define API_AUDIO_CODECS_AUDIO_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class AudioDecoder {
 public:
  enum SpeechType {
    kSpeech = 1,
    kComfortNoise = 2,
  };

  // Answer of the duration queries when the payload does not tell.
  static constexpr int kNotImplemented = -2;

  // A decodable unit produced by ParsePayload.
  class EncodedAudioFrame {
   public:
    struct DecodeResult {
      size_t num_decoded_samples;
      SpeechType speech_type;
    };

    virtual ~EncodedAudioFrame() = default;
    // Samples per channel; 0 when unknown.
    virtual size_t Duration() const = 0;
    virtual bool IsDtxPacket() const;
    // Empty on a decode error.
    virtual absl::optional<DecodeResult> Decode(
        absl::Span<int16_t> decoded) const = 0;
  };

  struct ParseResult {
    ParseResult();
    ParseResult(uint32_t timestamp, int priority,
                std::unique_ptr<EncodedAudioFrame> frame);
    ParseResult(ParseResult&& b);
    ~ParseResult();
    ParseResult& operator=(ParseResult&& b);

    uint32_t timestamp;
    // Lower is preferred: 0 for primary data, higher for redundancy.
    int priority;
    std::unique_ptr<EncodedAudioFrame> frame;
  };

  virtual ~AudioDecoder() = default;

  // The default makes one frame of the whole payload, decoded through
  // Decode().
  virtual std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload,
                                                uint32_t timestamp);
  // A second entry to the parser with the same arguments, kept in the table
  // right after the first; it parses exactly as ParsePayload does, overrides
  // included.
  virtual std::vector<ParseResult> ParsePayloadSecondForm(rtc::Buffer&& payload,
                                                          uint32_t timestamp);

  // Checked decoding: -1 when the packet's known duration needs more than
  // `max_decoded_bytes`; otherwise the samples decoded or a negative error.
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded,
             SpeechType* speech_type);
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len,
                      int sample_rate_hz, size_t max_decoded_bytes,
                      int16_t* decoded, SpeechType* speech_type);

  virtual bool HasDecodePlc() const;
  virtual size_t DecodePlc(size_t num_frames, int16_t* decoded);
  // Fills `concealment_audio` with up to `requested_samples_per_channel`
  // samples of concealment; the default produces none.
  virtual void GeneratePlc(size_t requested_samples_per_channel,
                           rtc::BufferT<int16_t>* concealment_audio);
  virtual void Reset() = 0;
  virtual int ErrorCode();
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len) const;
  virtual int PacketDurationRedundant(const uint8_t* encoded,
                                      size_t encoded_len) const;
  virtual bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const;
  virtual int SampleRateHz() const = 0;
  virtual size_t Channels() const = 0;

 protected:
  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                             int sample_rate_hz, int16_t* decoded,
                             SpeechType* speech_type) = 0;
  virtual int DecodeRedundantInternal(const uint8_t* encoded,
                                      size_t encoded_len, int sample_rate_hz,
                                      int16_t* decoded,
                                      SpeechType* speech_type);

 public:
  // The last entry of the table: a query no decoder of this system answers
  // with anything but 0, kept so that derived decoders line up.
  virtual int ReservedQuery() const;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_AUDIO_DECODER_H_
