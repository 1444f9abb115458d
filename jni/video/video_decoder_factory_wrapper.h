// Java decoder factories (com.norvane.vexo.core.VideoDecoderFactory) as
// native decoder factories, and the turning of one Java decoder into a native
// one: the Java object's own native decoder when it makes one, else a
// VideoDecoderWrapper around it.
//
//   std::unique_ptr<vrtc::VideoDecoderFactory> decoders =
//       vrtc::JavaToNativeVideoDecoderFactory(env, j_factory);
//   std::unique_ptr<vrtc::VideoDecoder> decoder =
//       decoders->CreateVideoDecoder(vrtc::SdpVideoFormat("VP8"));   // null if Java has none
//
// Every call attaches its thread to the VM; the supported formats are asked
// of Java on every call.
#ifndef JNI_VIDEO_VIDEO_DECODER_FACTORY_WRAPPER_H_
#define JNI_VIDEO_VIDEO_DECODER_FACTORY_WRAPPER_H_

#include <jni.h>

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

class VideoDecoderFactoryWrapper : public VideoDecoderFactory {
 public:
  VideoDecoderFactoryWrapper(JNIEnv* env, const JavaRef<jobject>& j_factory);
  ~VideoDecoderFactoryWrapper() override;

  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) override;

 private:
  const ScopedJavaGlobalRef<jobject> j_factory_;
};

// None for a null Java factory.
std::unique_ptr<VideoDecoderFactory> CreateVideoDecoderFactory(JNIEnv* env,
                                                               const JavaRef<jobject>& j_factory);

// The Java decoder's own native decoder (createNativeVideoDecoder() != 0,
// ownership passing to the caller), else a wrapper of the Java decoder.
std::unique_ptr<VideoDecoder> JavaToNativeVideoDecoder(JNIEnv* env,
                                                       const JavaRef<jobject>& j_decoder);

}  // namespace jni

// A new wrapper over the Java factory, owned by the caller.
std::unique_ptr<VideoDecoderFactory> JavaToNativeVideoDecoderFactory(JNIEnv* env,
                                                                     jobject j_factory);

}  // namespace vrtc

#endif  // JNI_VIDEO_VIDEO_DECODER_FACTORY_WRAPPER_H_
