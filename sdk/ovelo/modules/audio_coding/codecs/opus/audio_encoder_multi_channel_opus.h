// The engine's multi-channel Opus encoder: any number of channels coded as
// one Opus multistream packet with an explicit layout (mono streams,
// coupled stereo streams and a channel mapping), selected by formats named
// "multiopus". Bitrate, FEC, DTX and frame length are fixed by its
// configuration; its complexity is always the single-stream default (5).
//
//   SdpAudioFormat format("multiopus", 48000, 6,
//                         {{"num_streams", "4"}, {"coupled_streams", "2"},
//                          {"channel_mapping", "0,4,1,2,3,5"}});
//   auto config = AudioEncoderMultiChannelOpus::SdpToConfig(format);
//   auto encoder = AudioEncoderMultiChannelOpus::MakeAudioEncoder(*config, 112);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_MULTI_CHANNEL_OPUS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_MULTI_CHANNEL_OPUS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"

namespace vrtc {
namespace ovelo {

struct AudioEncoderMultiChannelOpusConfig {
  AudioEncoderMultiChannelOpusConfig();
  AudioEncoderMultiChannelOpusConfig(const AudioEncoderMultiChannelOpusConfig&);
  ~AudioEncoderMultiChannelOpusConfig();
  AudioEncoderMultiChannelOpusConfig& operator=(const AudioEncoderMultiChannelOpusConfig&);

  // Every coded channel (streams + coupled streams) is fed by exactly one
  // input channel; input channels mapped to 255 are dropped.
  bool IsOk() const;

  int frame_size_ms = 20;
  size_t num_channels = 1;
  enum class ApplicationMode { kVoip = 0, kAudio = 1 };
  ApplicationMode application = ApplicationMode::kVoip;
  int bitrate_bps = 32000;
  bool fec_enabled = false;
  bool cbr_enabled = false;
  bool dtx_enabled = false;
  int max_playback_rate_hz = 48000;
  std::vector<int> supported_frame_lengths_ms;
  int complexity = 9;
  int num_streams = -1;
  int coupled_streams = -1;
  std::vector<unsigned char> channel_mapping;
};

class AudioEncoderMultiChannelOpusImpl final : public AudioEncoder {
 public:
  // None when the configuration is invalid or libopus refuses the layout.
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      const AudioEncoderMultiChannelOpusConfig& config, int payload_type);
  ~AudioEncoderMultiChannelOpusImpl() override;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  void Reset() override;
  absl::optional<std::pair<int64_t, int64_t>> GetFrameLengthRange() const override;

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::ovelo::Buffer* encoded) override;

 private:
  AudioEncoderMultiChannelOpusImpl(const AudioEncoderMultiChannelOpusConfig& config,
                                   int payload_type);
  size_t Num10msFramesPerPacket() const;
  size_t SamplesPer10msFrame() const;
  bool RecreateEncoderInstance(const AudioEncoderMultiChannelOpusConfig& config);

  AudioEncoderMultiChannelOpusConfig config_;
  const int payload_type_;
  std::vector<int16_t> input_buffer_;
  OpusEncInst* inst_ = nullptr;
  uint32_t first_timestamp_in_buffer_ = 0;
  size_t num_channels_to_encode_ = 0;
  int next_frame_length_ms_ = 0;
};

// Factory entry (see api/audio_codecs/audio_codec_factory_template.h).
struct AudioEncoderMultiChannelOpus {
  using Config = AudioEncoderMultiChannelOpusConfig;
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static AudioCodecInfo QueryAudioEncoder(const Config& config);
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const Config& config, int payload_type);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_MULTI_CHANNEL_OPUS_H_
