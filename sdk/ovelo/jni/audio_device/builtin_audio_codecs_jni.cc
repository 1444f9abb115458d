// Natives of org/vrtc/BuiltinAudioDecoderFactoryFactory and
// BuiltinAudioEncoderFactoryFactory. Each returns a new factory carrying one
// reference for the Java side, which releases it through
// JniCommon.nativeReleaseRef.
#include <jni.h>
#include <stdint.h>

#include "jni/audio_device/builtin_audio_codec_factory_stand_in.h"

extern "C" {

JNIEXPORT jlong JNICALL
Java_org_vrtc_BuiltinAudioDecoderFactoryFactory_nativeCreateBuiltinAudioDecoderFactory(JNIEnv*,
                                                                                      jclass) {
  auto factory = vrtc::ovelo::CreateStandInBuiltinAudioDecoderFactory();
  return static_cast<jlong>(reinterpret_cast<intptr_t>(factory.release()));
}

JNIEXPORT jlong JNICALL
Java_org_vrtc_BuiltinAudioEncoderFactoryFactory_nativeCreateBuiltinAudioEncoderFactory(JNIEnv*,
                                                                                      jclass) {
  auto factory = vrtc::ovelo::CreateStandInBuiltinAudioEncoderFactory();
  return static_cast<jlong>(reinterpret_cast<intptr_t>(factory.release()));
}

}  // extern "C"
