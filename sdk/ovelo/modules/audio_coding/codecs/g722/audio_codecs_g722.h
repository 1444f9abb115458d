// The engine's G.722 codecs (64 kbit/s, 16 kHz audio on an 8 kHz RTP clock)
// with their factory entries: a mono and a two-channel decoder, and an
// encoder for 1 to 24 channels. Several channels share one payload with the
// channels' 4-bit codes interleaved: byte i × n + k holds the nibbles at
// positions 2k and 2k + 1 of (high nibbles of channels 0..n−1, then low
// nibbles of channels 0..n−1).
//
//   vrtc::ovelo::AudioDecoderG722StereoImpl decoder;
//   auto frames = decoder.ParsePayload(std::move(payload), rtp_timestamp);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_G722_AUDIO_CODECS_G722_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_G722_AUDIO_CODECS_G722_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"

namespace vrtc {
namespace ovelo {

class AudioDecoderG722Impl final : public AudioDecoder {
 public:
  AudioDecoderG722Impl();
  ~AudioDecoderG722Impl() override;
  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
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
  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  // Samples per channel: the payload length rounded down to even.
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  G722DecInst* dec_state_left_ = nullptr;
  G722DecInst* dec_state_right_ = nullptr;
};

struct AudioEncoderG722Config {
  bool IsOk() const;
  int frame_size_ms = 20;
  int num_channels = 1;
};

class AudioEncoderG722Impl final : public AudioEncoder {
 public:
  AudioEncoderG722Impl(const AudioEncoderG722Config& config, int payload_type);
  ~AudioEncoderG722Impl() override;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  int RtpTimestampRateHz() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  void Reset() override;
  absl::optional<std::pair<int64_t, int64_t>> GetFrameLengthRange() const override;

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::ovelo::Buffer* encoded) override;

 private:
  struct EncoderState {
    G722EncInst* encoder = nullptr;
    std::unique_ptr<int16_t[]> speech_buffer;
    std::unique_ptr<uint8_t[]> encoded_buffer;
  };

  size_t SamplesPerChannel() const;

  const size_t num_channels_;
  const int payload_type_;
  const size_t num_10ms_frames_per_packet_;
  size_t num_10ms_frames_buffered_ = 0;
  uint32_t first_timestamp_in_buffer_ = 0;
  const std::unique_ptr<EncoderState[]> encoders_;
  std::vector<uint8_t> interleave_buffer_;
};

// Factory entries (see api/audio_codecs/audio_codec_factory_template.h).
struct AudioDecoderG722 {
  struct Config {
    int num_channels = 1;
  };
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const Config& config);
};

struct AudioEncoderG722 {
  using Config = AudioEncoderG722Config;
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static AudioCodecInfo QueryAudioEncoder(const Config& config);
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const Config& config, int payload_type);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_G722_AUDIO_CODECS_G722_H_
