// Puts Opus and multi-channel Opus into the built-in audio codec factories
// (api/audio_codecs/builtin_audio_codecs.h): Opus advertised with its
// format, multi-channel Opus only reached by formats plain Opus refuses.
//
//   vrtc::RegisterOpusAudioCodecs();   // the built-in factories do it themselves
//   auto factory = vrtc::CreateAudioEncoderFactoryOverRegisteredCodecs();
//   auto encoder = factory->MakeAudioEncoder(111, {"opus", 48000, 2}, absl::nullopt);
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_CODEC_REGISTRATION_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_CODEC_REGISTRATION_H_

namespace vrtc {

// Thread-safe; registering again replaces the entries with equal ones.
void RegisterOpusAudioCodecs();

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_CODEC_REGISTRATION_H_
