/*
 * Builds the engine's built-in audio codec factories by instantiating the factory templates over
 * two parallel lists of six codec types each: Opus, multi-channel Opus, G.722, iLBC, G.711 and
 * L16. Both lists wrap multi-channel Opus and L16 in NotAdvertised.
 */
#include "api/audio_codecs/builtin_audio_codec_factories.h"

#include "api/audio_codecs/audio_codec_factory_template.h"
#include "modules/audio_coding/codecs/g722/audio_codecs_g722.h"
#include "modules/audio_coding/codecs/ilbc/audio_codecs_ilbc.h"
#include "modules/audio_coding/codecs/opus/audio_decoders_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_multi_channel_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/pcm/audio_codecs_pcm.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace ovelo {

rtc::ovelo::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory() {
  // Each call returns a new reference-counted factory, held through the returned scoped_refptr.
  return rtc::ovelo::make_ref_counted<
      audio_decoder_factory_template_impl::AudioDecoderFactoryT<
          AudioDecoderOpus, NotAdvertised<AudioDecoderMultiChannelOpus>, AudioDecoderG722,
          AudioDecoderIlbc, AudioDecoderG711, NotAdvertised<AudioDecoderL16>>>();
}

rtc::ovelo::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory() {
  return rtc::ovelo::make_ref_counted<
      audio_encoder_factory_template_impl::AudioEncoderFactoryT<
          AudioEncoderOpus, NotAdvertised<AudioEncoderMultiChannelOpus>, AudioEncoderG722,
          AudioEncoderIlbc, AudioEncoderG711, NotAdvertised<AudioEncoderL16>>>();
}

}  // namespace ovelo
}  // namespace vrtc
