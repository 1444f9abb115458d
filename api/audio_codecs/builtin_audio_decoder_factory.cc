#include "api/audio_codecs/builtin_audio_decoder_factory.h"

#include "api/audio_codecs/builtin_audio_codecs.h"
#include "modules/audio_coding/codecs/builtin_audio_codec_registration.h"

namespace vrtc {

rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory() {
  // As the encoder factory: the codecs are registered by the first factory
  // made, not by a call the caller has to remember.
  RegisterBuiltinAudioCodecs();
  return CreateAudioDecoderFactoryOverRegisteredCodecs();
}

}  // namespace vrtc
