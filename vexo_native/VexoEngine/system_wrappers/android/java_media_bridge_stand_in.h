// Stand-ins for the three Java-object wrappers of the media Java bridge that
// the engine uses until that bridge lands: each keeps a global reference to
// its Java object. The encoder and decoder factories offer no codec yet; the
// sink calls its Java object's onFrame(int width, int height, long
// timestampUs) for every frame.
//
//   std::unique_ptr<vrtc::VideoEncoderFactory> encoders =
//       vrtc::jni::JavaToNativeVideoEncoderFactory(env, j_factory);
//   std::unique_ptr<vrtc::jni::VideoSinkWrapper> sink = vrtc::jni::JavaToNativeVideoSink(env, j_sink);
#ifndef VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_MEDIA_BRIDGE_STAND_IN_H_
#define VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_MEDIA_BRIDGE_STAND_IN_H_

#include <jni.h>

#include <memory>

#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

class VideoSinkWrapper : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  VideoSinkWrapper(JNIEnv* env, jobject j_sink);
  ~VideoSinkWrapper() override;
  void OnFrame(const VideoFrame& frame) override;

 private:
  ScopedJavaGlobalRef<jobject> j_sink_;
  jmethodID on_frame_ = nullptr;
};

std::unique_ptr<VideoEncoderFactory> JavaToNativeVideoEncoderFactory(JNIEnv* env, jobject j_factory);
std::unique_ptr<VideoDecoderFactory> JavaToNativeVideoDecoderFactory(JNIEnv* env, jobject j_factory);
// Null when the object has no onFrame(IIJ)V.
std::unique_ptr<VideoSinkWrapper> JavaToNativeVideoSink(JNIEnv* env, jobject j_sink);

}  // namespace jni
}  // namespace vrtc

#endif  // VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_MEDIA_BRIDGE_STAND_IN_H_
