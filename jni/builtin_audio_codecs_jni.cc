// The Java layer's two entry points to the built-in audio codec factories:
// the natives of com.norvane.vexo.core.BuiltinAudioDecoderFactoryFactory and
// ...BuiltinAudioEncoderFactoryFactory. Each returns the factory's address
// carrying one reference, which the Java side owns from then on and gives
// back through its own release native.
#include <jni.h>
#include <stdint.h>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"

#define CODEC_FACTORY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <typename T>
jlong ReleaseToJava(rtc::scoped_refptr<T> factory) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(factory.release()));
}

}  // namespace

CODEC_FACTORY_EXPORT jlong
Java_com_norvane_vexo_core_BuiltinAudioDecoderFactoryFactory_nativeCreateBuiltinAudioDecoderFactory(
    JNIEnv*, jclass) {
  return ReleaseToJava(vrtc::CreateBuiltinAudioDecoderFactory());
}

CODEC_FACTORY_EXPORT jlong
Java_com_norvane_vexo_core_BuiltinAudioEncoderFactoryFactory_nativeCreateBuiltinAudioEncoderFactory(
    JNIEnv*, jclass) {
  return ReleaseToJava(vrtc::CreateBuiltinAudioEncoderFactory());
}
