// Decoders of the sample-by-sample payload formats: G.711 mu-law (PCMU),
// G.711 A-law (PCMA) and 16-bit linear PCM (L16). They keep no state: every
// byte (or byte pair) is one sample, so payloads of any length decode, and
// long payloads are cut into frames of 20 to 40 ms by ParsePayload.
//
//   vrtc::AudioDecoderPcmU decoder(/*num_channels=*/1);
//   auto frames = decoder.ParsePayload(std::move(payload), rtp_timestamp);
//   auto result = frames[0].frame->Decode(absl::MakeSpan(pcm));
#ifndef MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM_H_
#define MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/audio_codecs/audio_decoder.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class AudioDecoderPcmU final : public AudioDecoder {
 public:
  explicit AudioDecoderPcmU(size_t num_channels) : num_channels_(num_channels) {}
  AudioDecoderPcmU(const AudioDecoderPcmU&) = delete;
  AudioDecoderPcmU& operator=(const AudioDecoderPcmU&) = delete;

  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  // Samples per channel of the payload.
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  // One sample per byte, over all channels; returns encoded_len.
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  const size_t num_channels_;
};

class AudioDecoderPcmA final : public AudioDecoder {
 public:
  explicit AudioDecoderPcmA(size_t num_channels) : num_channels_(num_channels) {}
  AudioDecoderPcmA(const AudioDecoderPcmA&) = delete;
  AudioDecoderPcmA& operator=(const AudioDecoderPcmA&) = delete;

  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  const size_t num_channels_;
};

class AudioDecoderPcm16B final : public AudioDecoder {
 public:
  // `sample_rate_hz` must be a positive multiple of 1000 (fatal otherwise):
  // payloads are cut at whole milliseconds.
  AudioDecoderPcm16B(int sample_rate_hz, size_t num_channels);
  AudioDecoderPcm16B(const AudioDecoderPcm16B&) = delete;
  AudioDecoderPcm16B& operator=(const AudioDecoderPcm16B&) = delete;

  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  // Two bytes per sample, high byte first; an odd last byte is ignored.
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  const int sample_rate_hz_;
  const size_t num_channels_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM_H_
