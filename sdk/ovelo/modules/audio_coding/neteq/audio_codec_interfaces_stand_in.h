// Stand-in for the engine's audio codec interfaces, until the engine's codec
// layer lands: the audio format record, the decoder with its encoded-frame
// interface, the decoder factory and the codec pair id, reduced to what the
// jitter buffer's packet buffer and decoder database call. The shapes and
// rules follow the codec layer's: formats compare names without regard to
// ASCII case and parameters exactly; a decoder's frames report their
// duration, DTX flag and decode into a span.
//
//   vrtc::ovelo::SdpAudioFormat opus("opus", 48000, 2, {{"stereo", "1"}});
//   std::unique_ptr<vrtc::ovelo::AudioDecoder> decoder =
//       factory->MakeAudioDecoder(opus, absl::nullopt);
//
// When the codec layer lands, its headers replace this one.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_AUDIO_CODEC_INTERFACES_STAND_IN_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_AUDIO_CODEC_INTERFACES_STAND_IN_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "absl/types/optional.h"
#include "absl/types/span.h"

namespace vrtc {
namespace ovelo {

struct SdpAudioFormat {
  using Parameters = std::map<std::string, std::string>;

  SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels)
      : name(std::move(name)), clockrate_hz(clockrate_hz), num_channels(num_channels) {}
  SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels, Parameters parameters)
      : name(std::move(name)),
        clockrate_hz(clockrate_hz),
        num_channels(num_channels),
        parameters(std::move(parameters)) {}

  bool operator==(const SdpAudioFormat& b) const {
    return absl::EqualsIgnoreCase(name, b.name) && clockrate_hz == b.clockrate_hz &&
           num_channels == b.num_channels && parameters == b.parameters;
  }
  bool operator!=(const SdpAudioFormat& b) const { return !(*this == b); }

  std::string name;
  int clockrate_hz;
  size_t num_channels;
  Parameters parameters;
};

// Tells codecs of one call apart; opaque to the jitter buffer.
class AudioCodecPairId {
 public:
  explicit AudioCodecPairId(uint64_t value) : value_(value) {}
  uint64_t NumericRepresentation() const { return value_; }
  bool operator==(const AudioCodecPairId& b) const { return value_ == b.value_; }

 private:
  uint64_t value_;
};

class AudioDecoder {
 public:
  enum class SpeechType { kSpeech = 1, kComfortNoise = 2 };

  class EncodedAudioFrame {
   public:
    struct DecodeResult {
      size_t num_decoded_samples;
      SpeechType speech_type;
    };

    virtual ~EncodedAudioFrame() = default;
    // Samples per channel this frame decodes to.
    virtual size_t Duration() const = 0;
    virtual bool IsDtxPacket() const { return false; }
    virtual absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const = 0;
  };

  virtual ~AudioDecoder() = default;
  virtual int SampleRateHz() const = 0;
  virtual size_t Channels() const = 0;
};

class AudioDecoderFactory {
 public:
  virtual ~AudioDecoderFactory() = default;
  virtual bool IsSupportedDecoder(const SdpAudioFormat& format) = 0;
  // Null when the format cannot be decoded.
  virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, absl::optional<AudioCodecPairId> codec_pair_id) = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_AUDIO_CODEC_INTERFACES_STAND_IN_H_
