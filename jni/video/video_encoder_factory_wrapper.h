// Java encoder factories (com.norvane.vexo.core.VideoEncoderFactory) as
// native encoder factories, and the turning of one Java encoder into a native
// one: the Java object's own native encoder when it makes one, else a
// VideoEncoderWrapper around it.
//
//   std::unique_ptr<vrtc::VideoEncoderFactory> encoders =
//       vrtc::jni::CreateVideoEncoderFactory(env, j_factory);   // null for a null factory
//   std::unique_ptr<vrtc::VideoEncoder> encoder =
//       encoders->CreateVideoEncoder(vrtc::SdpVideoFormat("H264"));   // null if Java has none
//
// The supported formats and implementations are read from Java once, at
// construction, and answered from that copy; every other call attaches its
// thread to the VM and asks Java.
#ifndef JNI_VIDEO_VIDEO_ENCODER_FACTORY_WRAPPER_H_
#define JNI_VIDEO_VIDEO_ENCODER_FACTORY_WRAPPER_H_

#include <jni.h>

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

class VideoEncoderFactoryWrapper : public VideoEncoderFactory {
 public:
  VideoEncoderFactoryWrapper(JNIEnv* env, const JavaRef<jobject>& j_factory);
  ~VideoEncoderFactoryWrapper() override;

  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::vector<SdpVideoFormat> GetImplementations() const override;
  // Whether Java's encoder for `format` is hardware; an encoder Java cannot
  // make answers the default (software, no internal source).
  CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const override;
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override;

 private:
  const ScopedJavaGlobalRef<jobject> j_factory_;
  const std::vector<SdpVideoFormat> supported_formats_;
  const std::vector<SdpVideoFormat> implementations_;
};

// None for a null Java factory.
std::unique_ptr<VideoEncoderFactory> CreateVideoEncoderFactory(JNIEnv* env,
                                                               const JavaRef<jobject>& j_factory);

// The Java encoder's own native encoder (createNativeVideoEncoder() != 0,
// ownership passing to the caller), else a wrapper of the Java encoder.
std::unique_ptr<VideoEncoder> JavaToNativeVideoEncoder(JNIEnv* env,
                                                       const JavaRef<jobject>& j_encoder);

// For callers holding a raw local reference; none for a null factory.
std::unique_ptr<VideoEncoderFactory> JavaToNativeVideoEncoderFactory(JNIEnv* env,
                                                                     jobject j_factory);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_VIDEO_ENCODER_FACTORY_WRAPPER_H_
