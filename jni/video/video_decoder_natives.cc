// The decoder-side natives of the Java codec classes: a software-fallback
// decoder over two Java decoders, the built-in libvpx VP8 decoder for Java,
// and the H.264 profile comparison of H264Utils. Each decoder address made
// here is owned by the Java object that asked for it.

#include <jni.h>

#include <memory>

#include "api/video_codecs/video_decoder_software_fallback_wrapper.h"
#include "jni/java_types.h"
#include "jni/scoped_java_ref.h"
#include "jni/video/video_decoder_factory_wrapper.h"
#include "media/base/h264_profile_level_id.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_VideoDecoderFallback_nativeCreateDecoder(
    JNIEnv* env, jclass, jobject j_fallback_decoder, jobject j_primary_decoder) {
  std::unique_ptr<vrtc::VideoDecoder> fallback = vrtc::jni::JavaToNativeVideoDecoder(
      env, vrtc::JavaParamRef<jobject>(env, j_fallback_decoder));
  std::unique_ptr<vrtc::VideoDecoder> primary = vrtc::jni::JavaToNativeVideoDecoder(
      env, vrtc::JavaParamRef<jobject>(env, j_primary_decoder));
  return reinterpret_cast<jlong>(
      vrtc::CreateVideoDecoderSoftwareFallbackWrapper(std::move(fallback), std::move(primary))
          .release());
}

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_LibvpxVp8Decoder_nativeCreateDecoder(
    JNIEnv*, jclass) {
  return reinterpret_cast<jlong>(vrtc::CreateLibvpxVp8Decoder().release());
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_H264Utils_nativeIsSameH264Profile(
    JNIEnv* env, jclass, jobject j_params1, jobject j_params2) {
  return vrtc::H264IsSameProfile(vrtc::JavaToStdMapStrings(env, j_params1),
                                 vrtc::JavaToStdMapStrings(env, j_params2));
}
