/*
 * Adapts a Java video encoder factory to the native encoder factory interface, and turns Java
 * encoders into native ones. Supported formats and implementations are read from Java once, in the
 * constructor, and copies are returned afterwards, so later changes on the Java side are not seen.
 * Querying and creating both ask the Java factory for a fresh encoder. The query only reads
 * whether that encoder is hardware and then lets the local reference go. A Java encoder that
 * supplies a native address is used directly; otherwise it is wrapped in VideoEncoderWrapper.
 */
#include "jni/video/video_encoder_factory_wrapper.h"

#include "jni/generated/video_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/video/codec_values.h"
#include "jni/video/video_encoder_wrapper.h"

namespace vrtc {
namespace jni {
namespace {

jclass EncoderFactoryClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoderFactory,
                      &g_com_norvane_vexo_core_VideoEncoderFactory_clazz);
}

jclass JavaEncoderClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoder,
                      &g_com_norvane_vexo_core_VideoEncoder_clazz);
}

// Both lists use the same Java signature and differ only in the getter. Each caller passes its own
// static slot, so the two cached lookups stay apart.
std::vector<SdpVideoFormat> ReadCodecList(JNIEnv* env, const JavaRef<jobject>& j_factory,
                                          const char* getter, JavaMethodSlot* slot) {
  ScopedJavaLocalRef<jobjectArray> j_codecs =
      CallInstanceMethod<jobjectArray>(env, EncoderFactoryClass(env), j_factory.obj(), getter,
                                       "()[Lcom/norvane/vexo/core/VideoCodecInfo;", slot);
  return JavaToNativeVector<SdpVideoFormat>(env, j_codecs.obj(), &VideoCodecInfoToSdpVideoFormat);
}

std::vector<SdpVideoFormat> ReadSupportedCodecs(JNIEnv* env, const JavaRef<jobject>& j_factory) {
  static JavaMethodSlot method(nullptr);
  return ReadCodecList(env, j_factory, "getSupportedCodecs", &method);
}

std::vector<SdpVideoFormat> ReadImplementations(JNIEnv* env, const JavaRef<jobject>& j_factory) {
  static JavaMethodSlot method(nullptr);
  return ReadCodecList(env, j_factory, "getImplementations", &method);
}

ScopedJavaLocalRef<jobject> CreateJavaEncoder(JNIEnv* env, const JavaRef<jobject>& j_factory,
                                              const SdpVideoFormat& format) {
  ScopedJavaLocalRef<jobject> j_info = SdpVideoFormatToVideoCodecInfo(env, format);
  static JavaMethodSlot method(nullptr);
  return CallInstanceMethod<jobject>(
      env, EncoderFactoryClass(env), j_factory.obj(), "createEncoder",
      "(Lcom/norvane/vexo/core/VideoCodecInfo;)Lcom/norvane/vexo/core/VideoEncoder;", &method,
      j_info.obj());
}

}  // namespace

VideoEncoderFactoryWrapper::VideoEncoderFactoryWrapper(JNIEnv* env,
                                                       const JavaRef<jobject>& j_factory)
    : j_factory_(env, j_factory),
      supported_formats_(ReadSupportedCodecs(env, j_factory)),
      implementations_(ReadImplementations(env, j_factory)) {}

VideoEncoderFactoryWrapper::~VideoEncoderFactoryWrapper() = default;

std::vector<SdpVideoFormat> VideoEncoderFactoryWrapper::GetSupportedFormats() const {
  // Returns a copy of the constructor's list and makes no JNI call.
  return supported_formats_;
}

std::vector<SdpVideoFormat> VideoEncoderFactoryWrapper::GetImplementations() const {
  return implementations_;
}

VideoEncoderFactory::CodecInfo VideoEncoderFactoryWrapper::QueryVideoEncoder(
    const SdpVideoFormat& format) const {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // A new Java encoder is created only to ask it a question. It is released when the local
  // reference goes out of scope.
  ScopedJavaLocalRef<jobject> j_encoder = CreateJavaEncoder(env, j_factory_, format);
  CodecInfo info;
  // A format Java cannot encode has no encoder to ask: it is not hardware.
  if (j_encoder.is_null()) return info;
  static JavaMethodSlot method(nullptr);
  info.is_hardware_accelerated = CallInstanceMethod<jboolean>(
      env, JavaEncoderClass(env), j_encoder.obj(), "isHardwareEncoder", "()Z", &method);
  // Encoders from this factory never report an internal source.
  info.has_internal_source = false;
  return info;
}

std::unique_ptr<VideoEncoder> VideoEncoderFactoryWrapper::CreateVideoEncoder(
    const SdpVideoFormat& format) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_encoder = CreateJavaEncoder(env, j_factory_, format);
  // A null Java encoder, for a format the factory cannot make, gives a null native encoder.
  if (j_encoder.is_null()) return nullptr;
  return JavaToNativeVideoEncoder(env, j_encoder);
}

std::unique_ptr<VideoEncoderFactory> CreateVideoEncoderFactory(JNIEnv* env,
                                                               const JavaRef<jobject>& j_factory) {
  // A null Java factory yields no wrapper.
  if (env->IsSameObject(j_factory.obj(), nullptr)) return nullptr;
  return std::make_unique<VideoEncoderFactoryWrapper>(env, j_factory);
}

std::unique_ptr<VideoEncoder> JavaToNativeVideoEncoder(JNIEnv* env,
                                                       const JavaRef<jobject>& j_encoder) {
  static JavaMethodSlot method(nullptr);
  const jlong native_encoder = CallInstanceMethod<jlong>(
      env, JavaEncoderClass(env), j_encoder.obj(), "createNativeVideoEncoder", "()J", &method);
  // A nonzero value is the address of a native encoder built on the Java side. The unique_ptr
  // takes it over and deletes it.
  if (native_encoder != 0) {
    return std::unique_ptr<VideoEncoder>(reinterpret_cast<VideoEncoder*>(native_encoder));
  }
  // Otherwise the native encoder calls into this Java object through VideoEncoderWrapper.
  return std::make_unique<VideoEncoderWrapper>(env, j_encoder);
}

std::unique_ptr<VideoEncoderFactory> JavaToNativeVideoEncoderFactory(JNIEnv* env,
                                                                     jobject j_factory) {
  // Goes through CreateVideoEncoderFactory, so a null j_factory gives null here as well.
  return CreateVideoEncoderFactory(env, JavaParamRef<jobject>(env, j_factory));
}

}  // namespace jni
}  // namespace vrtc
