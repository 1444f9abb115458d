// G.722 decoding for the jitter buffer: vrtc::AudioDecoderG722Impl (mono)
// and vrtc::AudioDecoderG722StereoImpl (two channels whose codewords are
// interleaved nibble by nibble, as AudioEncoderG722Impl writes them). Both
// decode into 16 kHz audio and count timestamps in 16 kHz units; long
// payloads are cut into frames of 20 to 40 ms.
//
//   vrtc::AudioDecoderG722Impl decoder;
//   auto frames = decoder.ParsePayload(std::move(payload), timestamp_16khz);
//   auto result = frames[0].frame->Decode(absl::MakeSpan(pcm));  // 2 per byte
#ifndef MODULES_AUDIO_CODING_CODECS_G722_AUDIO_DECODER_G722_H_
#define MODULES_AUDIO_CODING_CODECS_G722_AUDIO_DECODER_G722_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/audio_codecs/audio_decoder.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class AudioDecoderG722Impl final : public AudioDecoder {
 public:
  AudioDecoderG722Impl();
  ~AudioDecoderG722Impl() override;
  AudioDecoderG722Impl(const AudioDecoderG722Impl&) = delete;
  AudioDecoderG722Impl& operator=(const AudioDecoderG722Impl&) = delete;

  bool HasDecodePlc() const override;
  void Reset() override;
  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  // Two samples per byte.
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  G722DecInst* dec_state_ = nullptr;
};

class AudioDecoderG722StereoImpl final : public AudioDecoder {
 public:
  AudioDecoderG722StereoImpl();
  ~AudioDecoderG722StereoImpl() override;
  AudioDecoderG722StereoImpl(const AudioDecoderG722StereoImpl&) = delete;
  AudioDecoderG722StereoImpl& operator=(const AudioDecoderG722StereoImpl&) = delete;

  void Reset() override;
  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  // Left/right interleaved output: 2 samples per payload byte. An odd last
  // byte has no partner and is not decoded.
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  // Splits the nibble-interleaved payload into `encoded_len` / 2 left
  // codewords followed by as many right codewords.
  static void SplitStereoPacket(const uint8_t* encoded, size_t encoded_len, uint8_t* encoded_deinterleaved);

  G722DecInst* dec_state_left_ = nullptr;
  G722DecInst* dec_state_right_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_G722_AUDIO_DECODER_G722_H_
