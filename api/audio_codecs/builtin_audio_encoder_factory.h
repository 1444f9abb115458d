// The built-in audio encoder factory over every codec of the audio coding
// subsystem: Opus, iSAC, G.722, iLBC and G.711 advertised in that order;
// multi-channel Opus and L16 made on request. The first call registers the
// codecs itself, so no start-up call has to come first.
//
//   rtc::scoped_refptr<vrtc::AudioEncoderFactory> factory = vrtc::CreateBuiltinAudioEncoderFactory();
#ifndef API_AUDIO_CODECS_BUILTIN_AUDIO_ENCODER_FACTORY_H_
#define API_AUDIO_CODECS_BUILTIN_AUDIO_ENCODER_FACTORY_H_

#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/scoped_refptr.h"

namespace vrtc {

rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory();

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_BUILTIN_AUDIO_ENCODER_FACTORY_H_
