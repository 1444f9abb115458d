/*
 * Wraps a Java encoder factory object in a native VideoEncoderFactory that reports no supported
 * formats, a default CodecInfo and a null encoder for every request. A global reference keeps the
 * Java object alive for the whole life of the native factory.
 */
#include "vexo_native/VexoEngine/system_wrappers/android/java_media_bridge_stand_in.h"

#include <vector>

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
  // Global reference released when the native factory is destroyed; this ties the Java factory's
  // life to it.
  ScopedJavaGlobalRef<jobject> j_factory_;
};

}  // namespace

std::unique_ptr<VideoEncoderFactory> JavaToNativeVideoEncoderFactory(JNIEnv* env, jobject j_factory) {
  return std::make_unique<JavaVideoEncoderFactoryStandIn>(env, j_factory);
}

}  // namespace jni
}  // namespace vrtc
