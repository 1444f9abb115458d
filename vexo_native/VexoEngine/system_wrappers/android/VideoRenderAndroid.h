// VideoRenderAndroid: the sink that hands a local or remote video track's
// frames (or a video source's) to the Java view's sink object. The context
// wrapper makes one for every view it binds.
//
//   std::unique_ptr<VideoRenderAndroid> sink = VideoRenderAndroid::Create(j_view);
//   if (sink) track->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
#ifndef VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_VIDEORENDERANDROID_H_
#define VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_VIDEORENDERANDROID_H_

#include <jni.h>

#include <memory>

#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"

namespace vrtc {
namespace jni {
class VideoSinkWrapper;
}  // namespace jni
}  // namespace vrtc

class VideoRenderAndroid : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  // Makes the Java sink at once with the calling thread's environment.
  static std::unique_ptr<VideoRenderAndroid> Create(jobject j_view);

  explicit VideoRenderAndroid(std::shared_ptr<vrtc::jni::VideoSinkWrapper> java_sink);
  ~VideoRenderAndroid() override;

  // No copy, scaling or conversion; frames are dropped without a Java sink.
  void OnFrame(const vrtc::VideoFrame& frame) override;
  void OnDiscardedFrame() override {}

 private:
  const std::shared_ptr<vrtc::jni::VideoSinkWrapper> java_sink_;
};

#endif  // VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_VIDEORENDERANDROID_H_
