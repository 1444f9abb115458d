// The engine's built-in audio decoder and encoder factories. Both consult
// the same codecs in the same order: Opus, multi-channel Opus (not
// advertised), G.722, iLBC, G.711 and L16 (not advertised); the first codec
// that accepts a format answers.
//
// iLBC is decoded only: no iLBC encoder exists on this system, so the
// encoder factory neither lists nor makes it.
//
//   rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioDecoderFactory> decoders =
//       vrtc::ovelo::CreateBuiltinAudioDecoderFactory();
//   auto decoder = decoders->MakeAudioDecoder({"PCMU", 8000, 1}, absl::nullopt);
#ifndef SDK_OVELO_API_AUDIO_CODECS_BUILTIN_AUDIO_CODEC_FACTORIES_H_
#define SDK_OVELO_API_AUDIO_CODECS_BUILTIN_AUDIO_CODEC_FACTORIES_H_

#include "api/audio_codecs/audio_codec_factories.h"
#include "api/scoped_refptr.h"

namespace vrtc {
namespace ovelo {

rtc::ovelo::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory();
rtc::ovelo::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory();

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_CODECS_BUILTIN_AUDIO_CODEC_FACTORIES_H_
