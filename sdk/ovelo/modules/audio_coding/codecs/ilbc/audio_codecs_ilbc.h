// The engine's iLBC decoder (8 kHz mono, 38-byte 20 ms or 50-byte 30 ms
// frames) over libavcodec's iLBC decoder, with its factory entries.
//
// No iLBC encoder exists on this system (libavcodec only decodes iLBC), so
// the encoder entry reads a format's frame-size rules but yields no
// configuration, and the encoder factory never lists or makes iLBC.
// libavcodec has no concealment hook either: DecodePlc produces no samples
// and concealment comes from the jitter buffer.
//
//   vrtc::ovelo::AudioDecoderIlbcImpl decoder;
//   auto frames = decoder.ParsePayload(std::move(payload), rtp_timestamp);
//   // 76 bytes: two 20 ms frames at rtp_timestamp and rtp_timestamp + 160
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_CODECS_ILBC_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_CODECS_ILBC_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"

namespace vrtc {
namespace ilbc_internal {
class AvIlbcContext;
}  // namespace ilbc_internal

namespace ovelo {

class AudioDecoderIlbcImpl final : public AudioDecoder {
 public:
  // Payloads of this many bytes or more are refused.
  static constexpr size_t kMaxPayloadBytes = 950;

  AudioDecoderIlbcImpl();
  ~AudioDecoderIlbcImpl() override;

  std::vector<ParseResult> ParsePayload(rtc::ovelo::Buffer&& payload, uint32_t timestamp) override;
  bool HasDecodePlc() const override;
  size_t DecodePlc(size_t num_frames, int16_t* decoded) override;
  void Reset() override;
  int SampleRateHz() const override;
  size_t Channels() const override;

 protected:
  // A whole number of frames of one mode, below kMaxPayloadBytes; -1 for
  // anything else.
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;

 private:
  // libavcodec fixes a context's mode when it opens it: one per mode.
  std::unique_ptr<::vrtc::ilbc_internal::AvIlbcContext> context_20ms_;
  std::unique_ptr<::vrtc::ilbc_internal::AvIlbcContext> context_30ms_;
};

// Factory entries (see api/audio_codecs/audio_codec_factory_template.h).
struct AudioDecoderIlbc {
  struct Config {};
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(const Config& config);
};

struct AudioEncoderIlbcConfig {
  // 20, 30, 40 or 60.
  bool IsOk() const;
  int frame_size_ms = 30;
};

struct AudioEncoderIlbc {
  using Config = AudioEncoderIlbcConfig;
  // The frame size a format asks for: 30 ms, or from "ptime" clamped to
  // 20..60 ms; none when that is not a valid iLBC packet size.
  static absl::optional<Config> ConfigFromFormat(const SdpAudioFormat& format);
  // 15200 bps for 20 or 40 ms packets, 13333 for 30 or 60 ms.
  static int TargetBitrate(const Config& config);
  // None: no iLBC encoder exists on this system.
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static AudioCodecInfo QueryAudioEncoder(const Config& config);
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const Config& config, int payload_type);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_CODECS_ILBC_H_
