/*
 * Default behaviour of the AudioDecoder interface. Decode and DecodeRedundant trace the call and
 * ask the codec how long the payload is. They turn away an output buffer too small for it, then
 * hand off to the codec's DecodeInternal or DecodeRedundantInternal. The other virtuals are
 * fallbacks for a codec without a feature: no PLC, no FEC, no DTX, an unknown packet duration and
 * a zero error code. ParseResult declares only move operations, so it is move-only and owns its
 * frame.
 */
#include "api/audio_codecs/audio_decoder.h"

#include <utility>

#include "api/audio_codecs/internal/scoped_codec_trace.h"

namespace vrtc {
namespace ovelo {

// Out-of-line definitions let these constants be bound to references or have their address taken
// under pre-C++17 rules.
constexpr int AudioDecoder::kNotImplemented;
constexpr size_t AudioDecoder::kMaxNumberOfChannels;

bool AudioDecoder::EncodedAudioFrame::IsDtxPacket() const {
  return false;
}

AudioDecoder::ParseResult::ParseResult() = default;
AudioDecoder::ParseResult::ParseResult(ParseResult&& b) = default;
AudioDecoder::ParseResult::ParseResult(uint32_t timestamp, int priority,
                                       std::unique_ptr<EncodedAudioFrame> frame)
    : timestamp(timestamp), priority(priority), frame(std::move(frame)) {}
AudioDecoder::ParseResult::~ParseResult() = default;
AudioDecoder::ParseResult& AudioDecoder::ParseResult::operator=(ParseResult&& b) = default;

int AudioDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                         size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  codec_internal::ScopedCodecTrace trace("AudioDecoder::Decode");
  // A negative duration, such as kNotImplemented from the default PacketDuration, skips the size
  // check and decoding goes ahead. Example: 960 samples per channel in stereo need 960 × 2 × 2 =
  // 3840 bytes, so a 3000-byte limit returns -1 and leaves `decoded` untouched.
  const int duration = PacketDuration(encoded, encoded_len);
  if (duration >= 0 &&
      static_cast<size_t>(duration) * Channels() * sizeof(int16_t) > max_decoded_bytes) {
    return -1;
  }
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::DecodeRedundant(const uint8_t* encoded, size_t encoded_len,
                                  int sample_rate_hz, size_t max_decoded_bytes,
                                  int16_t* decoded, SpeechType* speech_type) {
  codec_internal::ScopedCodecTrace trace("AudioDecoder::DecodeRedundant");
  const int duration = PacketDurationRedundant(encoded, encoded_len);
  if (duration >= 0 &&
      static_cast<size_t>(duration) * Channels() * sizeof(int16_t) > max_decoded_bytes) {
    return -1;
  }
  return DecodeRedundantInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len,
                                          int sample_rate_hz, int16_t* decoded,
                                          SpeechType* speech_type) {
  // A codec that does not override this decodes redundant payloads exactly like primary ones.
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

bool AudioDecoder::HasDecodePlc() const {
  return false;
}

size_t AudioDecoder::DecodePlc(size_t /*num_frames*/, int16_t* /*decoded*/) {
  return 0;
}

void AudioDecoder::GeneratePlc(size_t /*requested_samples_per_channel*/,
                               rtc::ovelo::BufferT<int16_t>* /*concealment_audio*/) {}

int AudioDecoder::ErrorCode() {
  return 0;
}

int AudioDecoder::PacketDuration(const uint8_t* /*encoded*/, size_t /*encoded_len*/) const {
  return kNotImplemented;
}

int AudioDecoder::PacketDurationRedundant(const uint8_t* /*encoded*/,
                                          size_t /*encoded_len*/) const {
  return kNotImplemented;
}

bool AudioDecoder::PacketHasFec(const uint8_t* /*encoded*/, size_t /*encoded_len*/) const {
  return false;
}

AudioDecoder::SpeechType AudioDecoder::ConvertSpeechType(int16_t type) {
  // Only 2 maps to comfort noise; 0, 1 or any other value counts as speech.
  return type == 2 ? kComfortNoise : kSpeech;
}

}  // namespace ovelo
}  // namespace vrtc
