// Multi-channel Opus: more than two channels in one payload through libopus's
// multistream coder, the channels coded as streams (some of them coupled
// stereo streams) with a mapping of each channel to a stream channel. The
// built-in factories try it after plain Opus and never advertise it.
//
//   absl::optional<vrtc::AudioEncoderMultiChannelOpusConfig> config =
//       vrtc::AudioEncoderMultiChannelOpus::ConfigFromFormat(
//           {"multiopus", 48000, 6, {{"num_streams", "4"}, {"coupled_streams", "2"},
//                                    {"channel_mapping", "0,4,1,2,3,5"}}});
//   auto encoder = vrtc::AudioEncoderMultiChannelOpus::MakeAudioEncoder(*config, 112);
//
// Neither coder has a lock; their owners serialise the calls.
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_CODER_MULTI_CHANNEL_OPUS_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_CODER_MULTI_CHANNEL_OPUS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"

struct VrtcOpusEncInst;
struct VrtcOpusDecInst;

namespace vrtc {

struct AudioEncoderMultiChannelOpusConfig {
  static constexpr int kDefaultFrameSizeMs = 20;

  AudioEncoderMultiChannelOpusConfig();
  AudioEncoderMultiChannelOpusConfig(const AudioEncoderMultiChannelOpusConfig&);
  ~AudioEncoderMultiChannelOpusConfig();
  AudioEncoderMultiChannelOpusConfig& operator=(const AudioEncoderMultiChannelOpusConfig&);

  // Includes that every stream channel is named by exactly one channel.
  bool IsOk() const;

  int frame_size_ms = kDefaultFrameSizeMs;
  size_t num_channels = 1;
  enum class ApplicationMode { kVoip = 0, kAudio = 1 };
  ApplicationMode application = ApplicationMode::kVoip;
  int bitrate_bps = 32000;
  bool fec_enabled = false;
  bool cbr_enabled = false;
  bool dtx_enabled = false;
  int max_playback_rate_hz = 48000;
  std::vector<int> supported_frame_lengths_ms;
  // Checked only; the coder runs at the single-stream default complexity.
  int complexity = 9;
  int num_streams = -1;
  int coupled_streams = -1;
  // Per input channel: the stream channel it feeds, 255 for none.
  std::vector<unsigned char> channel_mapping;
};

struct AudioDecoderMultiChannelOpusConfig {
  bool IsOk() const;
  int num_channels = 0;
  int num_streams = 0;
  int coupled_streams = 0;
  std::vector<unsigned char> channel_mapping;
};

struct AudioEncoderMultiChannelOpus {
  static absl::optional<AudioEncoderMultiChannelOpusConfig> ConfigFromFormat(
      const SdpAudioFormat& format);
  static AudioCodecInfo QueryEncoder(const AudioEncoderMultiChannelOpusConfig& config);
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      const AudioEncoderMultiChannelOpusConfig& config, int payload_type);
};

struct AudioDecoderMultiChannelOpus {
  // The name and clock rate are not examined: the factory offers a format to
  // plain Opus first.
  static absl::optional<AudioDecoderMultiChannelOpusConfig> ConfigFromFormat(
      const SdpAudioFormat& format);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const AudioDecoderMultiChannelOpusConfig& config,
      absl::optional<AudioCodecPairId> codec_pair_id);
};

class AudioEncoderMultiChannelOpusImpl final : public AudioEncoder {
 public:
  // None for an invalid configuration or one libopus refuses.
  static std::unique_ptr<AudioEncoderMultiChannelOpusImpl> Create(
      const AudioEncoderMultiChannelOpusConfig& config, int payload_type);
  ~AudioEncoderMultiChannelOpusImpl() override;

  AudioEncoderMultiChannelOpusImpl(const AudioEncoderMultiChannelOpusImpl&) = delete;
  AudioEncoderMultiChannelOpusImpl& operator=(const AudioEncoderMultiChannelOpusImpl&) = delete;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  void Reset() override;

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override;

 private:
  explicit AudioEncoderMultiChannelOpusImpl(int payload_type);

  size_t Num10msFramesPerPacket() const;
  size_t SamplesPer10msFrame() const;
  // False, with no instance left, for an invalid configuration or one
  // libopus refuses.
  bool RecreateEncoderInstance(const AudioEncoderMultiChannelOpusConfig& config);

  AudioEncoderMultiChannelOpusConfig config_;
  const int payload_type_;
  std::vector<int16_t> input_buffer_;
  VrtcOpusEncInst* inst_ = nullptr;
  uint32_t packet_timestamp_ = 0;
  size_t num_channels_to_encode_ = 0;
  int next_frame_length_ms_ = 0;
};

class AudioDecoderMultiChannelOpusImpl final : public AudioDecoder {
 public:
  // `dec_state` is a created multistream decoder; ownership passes.
  AudioDecoderMultiChannelOpusImpl(VrtcOpusDecInst* dec_state,
                                   const AudioDecoderMultiChannelOpusConfig& config);
  ~AudioDecoderMultiChannelOpusImpl() override;

  AudioDecoderMultiChannelOpusImpl(const AudioDecoderMultiChannelOpusImpl&) = delete;
  AudioDecoderMultiChannelOpusImpl& operator=(const AudioDecoderMultiChannelOpusImpl&) = delete;

  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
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
  VrtcOpusDecInst* dec_state_;
  const AudioDecoderMultiChannelOpusConfig config_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_CODER_MULTI_CHANNEL_OPUS_H_
