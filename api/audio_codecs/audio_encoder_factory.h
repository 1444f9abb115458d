// vrtc::AudioEncoderFactory: where the voice engine gets its audio encoders
// and learns which formats it may offer. Shared by reference; immutable, so
// it may be asked from any thread.
//
//   rtc::scoped_refptr<vrtc::AudioEncoderFactory> factory = vrtc::CreateBuiltinAudioEncoderFactory();
//   if (auto info = factory->QueryAudioEncoder(format)) ...
//   std::unique_ptr<vrtc::AudioEncoder> encoder = factory->MakeAudioEncoder(111, format, absl::nullopt);
#ifndef API_AUDIO_CODECS_AUDIO_ENCODER_FACTORY_H_
#define API_AUDIO_CODECS_AUDIO_ENCODER_FACTORY_H_

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioEncoderFactory : public rtc::RefCountInterface {
 public:
  virtual std::vector<AudioCodecSpec> GetSupportedEncoders() = 0;
  // Empty when the factory cannot encode `format`.
  virtual absl::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& format) = 0;
  // Null when the factory cannot encode `format`.
  virtual std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      int payload_type, const SdpAudioFormat& format,
      absl::optional<AudioCodecPairId> codec_pair_id) = 0;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_AUDIO_ENCODER_FACTORY_H_
