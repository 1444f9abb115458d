/*
 * Adapts a Java video decoder factory to the native decoder factory interface, and turns single
 * Java decoders into native ones. Each call attaches the current thread to the VM if needed. Java
 * method lookups are cached in function-local static slots. Supported formats are asked of Java on
 * every call and never stored. A decoder is either a native object whose address Java returns,
 * taken over by a unique_ptr, or a VideoDecoderWrapper that calls into the Java decoder.
 */
#include "jni/video/video_decoder_factory_wrapper.h"

#include "jni/generated/video_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/video/codec_values.h"
#include "jni/video/video_decoder_wrapper.h"

namespace vrtc {
namespace jni {
namespace {

jclass FactoryClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoDecoderFactory,
                      &g_com_norvane_vexo_core_VideoDecoderFactory_clazz);
}

}  // namespace

VideoDecoderFactoryWrapper::VideoDecoderFactoryWrapper(JNIEnv* env,
                                                       const JavaRef<jobject>& j_factory)
    : j_factory_(env, j_factory) {}

VideoDecoderFactoryWrapper::~VideoDecoderFactoryWrapper() = default;

std::vector<SdpVideoFormat> VideoDecoderFactoryWrapper::GetSupportedFormats() const {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // Static, so the method lookup is done once and reused by every later call and every wrapper.
  static JavaMethodSlot method(nullptr);
  ScopedJavaLocalRef<jobjectArray> j_codecs = CallInstanceMethod<jobjectArray>(
      env, FactoryClass(env), j_factory_.obj(), "getSupportedCodecs",
      "()[Lcom/norvane/vexo/core/VideoCodecInfo;", &method);
  return JavaToNativeVector<SdpVideoFormat>(env, j_codecs.obj(), &VideoCodecInfoToSdpVideoFormat);
}

std::unique_ptr<VideoDecoder> VideoDecoderFactoryWrapper::CreateVideoDecoder(
    const SdpVideoFormat& format) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_info = SdpVideoFormatToVideoCodecInfo(env, format);
  static JavaMethodSlot method(nullptr);
  ScopedJavaLocalRef<jobject> j_decoder = CallInstanceMethod<jobject>(
      env, FactoryClass(env), j_factory_.obj(), "createDecoder",
      "(Lcom/norvane/vexo/core/VideoCodecInfo;)Lcom/norvane/vexo/core/VideoDecoder;", &method,
      j_info.obj());
  // A null Java decoder means the factory has nothing for this format. It becomes a null
  // unique_ptr, not a wrapper around null.
  if (j_decoder.is_null()) return nullptr;
  return JavaToNativeVideoDecoder(env, j_decoder);
}

std::unique_ptr<VideoDecoderFactory> CreateVideoDecoderFactory(JNIEnv* env,
                                                               const JavaRef<jobject>& j_factory) {
  // A null Java factory yields no native factory at all.
  if (env->IsSameObject(j_factory.obj(), nullptr)) return nullptr;
  return std::make_unique<VideoDecoderFactoryWrapper>(env, j_factory);
}

std::unique_ptr<VideoDecoder> JavaToNativeVideoDecoder(JNIEnv* env,
                                                       const JavaRef<jobject>& j_decoder) {
  static JavaMethodSlot method(nullptr);
  const jlong native_decoder = CallInstanceMethod<jlong>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoDecoder,
                   &g_com_norvane_vexo_core_VideoDecoder_clazz),
      j_decoder.obj(), "createNativeVideoDecoder", "()J", &method);
  // A nonzero value is the address of a native decoder made on the Java side. The returned
  // unique_ptr takes it over and deletes it when dropped.
  if (native_decoder != 0) {
    return std::unique_ptr<VideoDecoder>(reinterpret_cast<VideoDecoder*>(native_decoder));
  }
  // Otherwise every native decoder call will go through JNI to this Java object.
  return std::make_unique<VideoDecoderWrapper>(env, j_decoder);
}

}  // namespace jni

std::unique_ptr<VideoDecoderFactory> JavaToNativeVideoDecoderFactory(JNIEnv* env,
                                                                     jobject j_factory) {
  // This path makes the wrapper without testing j_factory for null.
  return std::make_unique<jni::VideoDecoderFactoryWrapper>(env,
                                                           JavaParamRef<jobject>(env, j_factory));
}

}  // namespace vrtc
