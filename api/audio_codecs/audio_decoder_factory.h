// vrtc::AudioDecoderFactory: where the voice engine gets its audio decoders.
// Shared by reference; immutable, so it may be asked from any thread.
//
//   rtc::scoped_refptr<vrtc::AudioDecoderFactory> factory = vrtc::CreateBuiltinAudioDecoderFactory();
//   if (factory->IsSupportedDecoder(format)) decoder = factory->MakeAudioDecoder(format, absl::nullopt);
#ifndef API_AUDIO_CODECS_AUDIO_DECODER_FACTORY_H_
#define API_AUDIO_CODECS_AUDIO_DECODER_FACTORY_H_

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioDecoderFactory : public rtc::RefCountInterface {
 public:
  virtual std::vector<AudioCodecSpec> GetSupportedDecoders() = 0;
  virtual bool IsSupportedDecoder(const SdpAudioFormat& format) = 0;
  // Null when the factory cannot decode `format`.
  virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, absl::optional<AudioCodecPairId> codec_pair_id) = 0;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_AUDIO_DECODER_FACTORY_H_
