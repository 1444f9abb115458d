// Natives of org/vrtc/BuiltinAudioDecoderFactoryFactory and
// BuiltinAudioEncoderFactoryFactory. Each returns a new built-in factory
// carrying one reference for the Java side, which releases it through
// JniCommon.nativeReleaseRef.
#include <jni.h>
#include <stdint.h>

#include "api/audio_codecs/builtin_audio_codec_factories.h"

extern "C" {

JNIEXPORT jlong JNICALL
Java_org_vrtc_BuiltinAudioDecoderFactoryFactory_nativeCreateBuiltinAudioDecoderFactory(JNIEnv*,
                                                                                      jclass) {
  auto factory = vrtc::ovelo::CreateBuiltinAudioDecoderFactory();
  return static_cast<jlong>(reinterpret_cast<intptr_t>(factory.release()));
}

JNIEXPORT jlong JNICALL
Java_org_vrtc_BuiltinAudioEncoderFactoryFactory_nativeCreateBuiltinAudioEncoderFactory(JNIEnv*,
                                                                                      jclass) {
  auto factory = vrtc::ovelo::CreateBuiltinAudioEncoderFactory();
  return static_cast<jlong>(reinterpret_cast<intptr_t>(factory.release()));
}

}  // extern "C"
