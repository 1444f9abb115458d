#include "api/audio_codecs/builtin_audio_encoder_factory.h"

#include "api/audio_codecs/builtin_audio_codecs.h"
#include "modules/audio_coding/codecs/builtin_audio_codec_registration.h"

namespace vrtc {

rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory() {
  // Registering here, not at some start-up call, is what makes every factory
  // know every codec whichever path of the process makes it first.
  RegisterBuiltinAudioCodecs();
  return CreateAudioEncoderFactoryOverRegisteredCodecs();
}

}  // namespace vrtc
