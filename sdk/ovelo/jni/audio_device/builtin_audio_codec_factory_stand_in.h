// Stand-in for the engine's built-in audio codec factories until they exist:
// reference-counted objects with the factories' creation functions and no
// codecs, so the two Java natives hand out and release real references.
//
//   rtc::ovelo::scoped_refptr<vrtc::ovelo::StandInAudioDecoderFactory> decoders =
//       vrtc::ovelo::CreateStandInBuiltinAudioDecoderFactory();
//
// Replace with the codec library's factories (and drop this file) when they
// land.
#ifndef SDK_OVELO_JNI_AUDIO_DEVICE_BUILTIN_AUDIO_CODEC_FACTORY_STAND_IN_H_
#define SDK_OVELO_JNI_AUDIO_DEVICE_BUILTIN_AUDIO_CODEC_FACTORY_STAND_IN_H_

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace ovelo {

class StandInAudioDecoderFactory : public rtc::ovelo::RefCountInterface {};
class StandInAudioEncoderFactory : public rtc::ovelo::RefCountInterface {};

inline rtc::ovelo::scoped_refptr<StandInAudioDecoderFactory>
CreateStandInBuiltinAudioDecoderFactory() {
  return rtc::ovelo::make_ref_counted<StandInAudioDecoderFactory>();
}

inline rtc::ovelo::scoped_refptr<StandInAudioEncoderFactory>
CreateStandInBuiltinAudioEncoderFactory() {
  return rtc::ovelo::make_ref_counted<StandInAudioEncoderFactory>();
}

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_JNI_AUDIO_DEVICE_BUILTIN_AUDIO_CODEC_FACTORY_STAND_IN_H_
