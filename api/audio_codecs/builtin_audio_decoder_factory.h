// The built-in audio decoder factory over every codec of the audio coding
// subsystem: Opus, iSAC, G.722, iLBC and G.711 advertised in that order;
// multi-channel Opus and L16 made on request. The first call registers the
// codecs itself, so no start-up call has to come first.
//
//   rtc::scoped_refptr<vrtc::AudioDecoderFactory> factory = vrtc::CreateBuiltinAudioDecoderFactory();
#ifndef API_AUDIO_CODECS_BUILTIN_AUDIO_DECODER_FACTORY_H_
#define API_AUDIO_CODECS_BUILTIN_AUDIO_DECODER_FACTORY_H_

#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/scoped_refptr.h"

namespace vrtc {

rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory();

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_BUILTIN_AUDIO_DECODER_FACTORY_H_
