// The Java layer's entry points to the software video codecs: the natives of
// com.norvane.vexo.core.LibvpxVp9Decoder/Encoder (VP9 is not available: no
// codec, not supported) and LibvpxH264Decoder/Encoder. Every codec or factory
// returned is a new object whose address the Java side owns from then on.
#include <jni.h>
#include <stdint.h>

#include <memory>

#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/video_coding/codecs/h264/include/h264.h"

#define VIDEO_CODEC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <typename T>
jlong ReleaseToJava(std::unique_ptr<T> object) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(object.release()));
}

}  // namespace

VIDEO_CODEC_EXPORT jlong Java_com_norvane_vexo_core_LibvpxVp9Decoder_nativeCreateDecoder(JNIEnv*,
                                                                                         jclass) {
  return 0;
}

VIDEO_CODEC_EXPORT jboolean Java_com_norvane_vexo_core_LibvpxVp9Decoder_nativeIsSupported(JNIEnv*,
                                                                                          jclass) {
  return JNI_FALSE;
}

VIDEO_CODEC_EXPORT jlong Java_com_norvane_vexo_core_LibvpxVp9Encoder_nativeCreateEncoder(JNIEnv*,
                                                                                         jclass) {
  return 0;
}

VIDEO_CODEC_EXPORT jboolean Java_com_norvane_vexo_core_LibvpxVp9Encoder_nativeIsSupported(JNIEnv*,
                                                                                          jclass) {
  return JNI_FALSE;
}

VIDEO_CODEC_EXPORT jlong Java_com_norvane_vexo_core_LibvpxH264Decoder_nativeCreateDecoder(JNIEnv*,
                                                                                          jclass) {
  return ReleaseToJava(vrtc::H264Decoder::Create());
}

VIDEO_CODEC_EXPORT jlong
Java_com_norvane_vexo_core_LibvpxH264Encoder_nativeCreateEncoderFactory(JNIEnv*, jclass) {
  return ReleaseToJava(vrtc::CreateBuiltinVideoEncoderFactory());
}

VIDEO_CODEC_EXPORT jlong Java_com_norvane_vexo_core_LibvpxH264Encoder_nativeCreateEncoder(
    JNIEnv*, jclass, jlong native_factory) {
  // A Java side that lost its factory passes 0: no encoder rather than a
  // call through a null pointer.
  if (native_factory == 0) return 0;
  auto* factory =
      reinterpret_cast<vrtc::VideoEncoderFactory*>(static_cast<intptr_t>(native_factory));
  return ReleaseToJava(factory->CreateVideoEncoder(vrtc::SdpVideoFormat("H264")));
}
