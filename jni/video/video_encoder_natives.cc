// The encoder-side natives of the Java codec classes: a software-fallback
// encoder over two Java encoders and the built-in libvpx VP8 encoder for
// Java. Each encoder address made here is owned by the Java object that
// asked for it.

#include <jni.h>

#include <memory>

#include "api/video_codecs/video_encoder_software_fallback_wrapper.h"
#include "jni/scoped_java_ref.h"
#include "jni/video/video_encoder_factory_wrapper.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_VideoEncoderFallback_nativeCreateEncoder(
    JNIEnv* env, jclass, jobject j_fallback_encoder, jobject j_primary_encoder) {
  std::unique_ptr<vrtc::VideoEncoder> fallback = vrtc::jni::JavaToNativeVideoEncoder(
      env, vrtc::JavaParamRef<jobject>(env, j_fallback_encoder));
  std::unique_ptr<vrtc::VideoEncoder> primary = vrtc::jni::JavaToNativeVideoEncoder(
      env, vrtc::JavaParamRef<jobject>(env, j_primary_encoder));
  return reinterpret_cast<jlong>(
      vrtc::CreateVideoEncoderSoftwareFallbackWrapper(std::move(fallback), std::move(primary))
          .release());
}

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_LibvpxVp8Encoder_nativeCreateEncoder(
    JNIEnv*, jclass) {
  return reinterpret_cast<jlong>(vrtc::CreateLibvpxVp8Encoder(/*factory=*/nullptr).release());
}
