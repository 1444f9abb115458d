// The built-in audio encoder factory over the codecs registered in
// api/audio_codecs/builtin_audio_codecs.h: Opus, iSAC, G.722, iLBC and G.711
// advertised in that order; multi-channel Opus and L16 made on request.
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
