// Puts every codec of the audio coding subsystem into the built-in audio
// codec factories (api/audio_codecs/builtin_audio_codecs.h): Opus and
// multi-channel Opus, iSAC, G.722, the iLBC decoder, G.711 and L16.
//
//   vrtc::RegisterBuiltinAudioCodecs();
//   auto decoders = vrtc::CreateAudioDecoderFactoryOverRegisteredCodecs();
//
// Registers once per process however often and from however many threads it
// is called. The public built-in factories
// (api/audio_codecs/builtin_audio_encoder_factory.h) call it themselves, so
// their callers never need to.
#ifndef MODULES_AUDIO_CODING_CODECS_BUILTIN_AUDIO_CODEC_REGISTRATION_H_
#define MODULES_AUDIO_CODING_CODECS_BUILTIN_AUDIO_CODEC_REGISTRATION_H_

namespace vrtc {

void RegisterBuiltinAudioCodecs();

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_BUILTIN_AUDIO_CODEC_REGISTRATION_H_
