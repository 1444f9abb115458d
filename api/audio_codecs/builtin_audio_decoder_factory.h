// The built-in audio decoder factory over the codecs registered in
// api/audio_codecs/builtin_audio_codecs.h: Opus, iSAC, G.722, iLBC and G.711
// advertised in that order; multi-channel Opus and L16 made on request.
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
