// The engine's audio decoder and encoder factories: reference-counted
// objects that make codecs from audio formats. Immutable once made, so any
// thread may ask them.
//
//   rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioDecoderFactory> decoders =
//       vrtc::ovelo::CreateBuiltinAudioDecoderFactory();
//   std::unique_ptr<vrtc::ovelo::AudioDecoder> decoder =
//       decoders->MakeAudioDecoder({"opus", 48000, 2}, absl::nullopt);
#ifndef SDK_OVELO_API_AUDIO_CODECS_AUDIO_CODEC_FACTORIES_H_
#define SDK_OVELO_API_AUDIO_CODECS_AUDIO_CODEC_FACTORIES_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "rtc_base/ref_count.h"

namespace vrtc {
namespace ovelo {

// Ties a decoder and an encoder of one call together; the built-in codecs
// do not use it.
class AudioCodecPairId final {
 public:
  explicit AudioCodecPairId(uint64_t id) : id_(id) {}
  bool operator==(const AudioCodecPairId& that) const { return id_ == that.id_; }
  uint64_t NumForTesting() const { return id_; }

 private:
  uint64_t id_;
};

class AudioDecoderFactory : public rtc::ovelo::RefCountInterface {
 public:
  virtual std::vector<AudioCodecSpec> GetSupportedDecoders() = 0;
  virtual bool IsSupportedDecoder(const SdpAudioFormat& format) = 0;
  // Null when no codec takes `format`.
  virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, absl::optional<AudioCodecPairId> codec_pair_id) = 0;
};

class AudioEncoderFactory : public rtc::ovelo::RefCountInterface {
 public:
  virtual std::vector<AudioCodecSpec> GetSupportedEncoders() = 0;
  virtual absl::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& format) = 0;
  // Null when no codec takes `format`.
  virtual std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      int payload_type, const SdpAudioFormat& format,
      absl::optional<AudioCodecPairId> codec_pair_id) = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_CODECS_AUDIO_CODEC_FACTORIES_H_
