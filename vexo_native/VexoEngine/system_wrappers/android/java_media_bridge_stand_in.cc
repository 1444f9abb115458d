#include "vexo_native/VexoEngine/system_wrappers/android/java_media_bridge_stand_in.h"

#include <vector>

#include "jni/jvm.h"

namespace vrtc {
namespace jni {
namespace {

class JavaVideoEncoderFactoryStandIn : public VideoEncoderFactory {
 public:
  JavaVideoEncoderFactoryStandIn(JNIEnv* env, jobject j_factory) : j_factory_(env, j_factory) {}
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat&) const override { return CodecInfo(); }
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    return nullptr;
  }

 private:
  ScopedJavaGlobalRef<jobject> j_factory_;
};

class JavaVideoDecoderFactoryStandIn : public VideoDecoderFactory {
 public:
  JavaVideoDecoderFactoryStandIn(JNIEnv* env, jobject j_factory) : j_factory_(env, j_factory) {}
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat&) override {
    return nullptr;
  }

 private:
  ScopedJavaGlobalRef<jobject> j_factory_;
};

}  // namespace

VideoSinkWrapper::VideoSinkWrapper(JNIEnv* env, jobject j_sink) : j_sink_(env, j_sink) {
  jclass clazz = env->GetObjectClass(j_sink);
  on_frame_ = env->GetMethodID(clazz, "onFrame", "(IIJ)V");
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    on_frame_ = nullptr;
  }
  env->DeleteLocalRef(clazz);
}

VideoSinkWrapper::~VideoSinkWrapper() = default;

void VideoSinkWrapper::OnFrame(const VideoFrame& frame) {
  if (on_frame_ == nullptr) return;
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  env->CallVoidMethod(j_sink_.obj(), on_frame_, static_cast<jint>(frame.width()),
                      static_cast<jint>(frame.height()), static_cast<jlong>(frame.timestamp_us()));
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

std::unique_ptr<VideoEncoderFactory> JavaToNativeVideoEncoderFactory(JNIEnv* env, jobject j_factory) {
  return std::make_unique<JavaVideoEncoderFactoryStandIn>(env, j_factory);
}

std::unique_ptr<VideoDecoderFactory> JavaToNativeVideoDecoderFactory(JNIEnv* env, jobject j_factory) {
  return std::make_unique<JavaVideoDecoderFactoryStandIn>(env, j_factory);
}

std::unique_ptr<VideoSinkWrapper> JavaToNativeVideoSink(JNIEnv* env, jobject j_sink) {
  auto sink = std::make_unique<VideoSinkWrapper>(env, j_sink);
  return sink;
}

}  // namespace jni
}  // namespace vrtc
