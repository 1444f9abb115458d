// The engine's Opus decoders with their factory entries: the single-stream
// decoder (16 or 48 kHz, 1 or 2 channels) and the multi-channel decoder over
// libopus's multistream decoder. Their payload parser splits a packet that
// carries in-band FEC into a redundant frame for the preceding audio
// (priority 1) and the primary frame (priority 0).
//
//   vrtc::ovelo::AudioDecoderOpusImpl decoder(/*num_channels=*/2);
//   auto frames = decoder.ParsePayload(std::move(payload), rtp_timestamp);
//   auto result = frames.back().frame->Decode(absl::MakeSpan(pcm));
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODERS_OPUS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODERS_OPUS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"

namespace vrtc {
namespace ovelo {

class AudioDecoderOpusImpl final : public AudioDecoder {
 public:
  explicit AudioDecoderOpusImpl(size_t num_channels, int sample_rate_hz = 48000);
  ~AudioDecoderOpusImpl() override;

  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload, uint32_t timestamp) override;
  void GeneratePlc(size_t requested_samples_per_channel,
                   rtc::ovelo::BufferT<int16_t>* concealment_audio) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;
  int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                              int16_t* decoded, SpeechType* speech_type) override;

 private:
  OpusDecInst* dec_state_ = nullptr;
  const size_t channels_;
  const int sample_rate_hz_;
  const bool generate_plc_;
};

struct AudioDecoderMultiChannelOpusConfig {
  bool IsOk() const;
  int num_channels = 0;
  int num_streams = 0;
  int coupled_streams = 0;
  std::vector<unsigned char> channel_mapping;
};

class AudioDecoderMultiChannelOpusImpl final : public AudioDecoder {
 public:
  // None when the configuration is invalid or libopus refuses it.
  static std::unique_ptr<AudioDecoderMultiChannelOpusImpl> MakeAudioDecoder(
      AudioDecoderMultiChannelOpusConfig config);
  ~AudioDecoderMultiChannelOpusImpl() override;

  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;
  int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                              int16_t* decoded, SpeechType* speech_type) override;

 private:
  AudioDecoderMultiChannelOpusImpl(OpusDecInst* dec_state,
                                   AudioDecoderMultiChannelOpusConfig config);

  OpusDecInst* dec_state_;
  const AudioDecoderMultiChannelOpusConfig config_;
};

// Factory entries (see api/audio_codecs/audio_codec_factory_template.h).
struct AudioDecoderOpus {
  struct Config {
    bool IsOk() const;
    int sample_rate_hz = 48000;
    int num_channels = 1;
  };
  // The channel count comes from "stereo" alone: absent or "0" mono, "1"
  // two channels, anything else no configuration.
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const Config& config);
};

struct AudioDecoderMultiChannelOpus {
  using Config = AudioDecoderMultiChannelOpusConfig;
  // Any name and rate: the three stream parameters decide.
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const Config& config);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODERS_OPUS_H_
