// Java renderers as native video sinks: a VideoSinkWrapper hands each frame
// of the track it is attached to to a Java com.norvane.vexo.core.VideoSink.
// The Java VideoTrack class reaches it through its natives (wrap, add,
// remove, free); native code such as the engine's render views makes one
// with JavaToNativeVideoSink.
//
//   std::unique_ptr<vrtc::jni::VideoSinkWrapper> sink =
//       vrtc::JavaToNativeVideoSink(env, j_video_sink);
//   track->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
//
// The Java sink sees each frame only for the length of its onFrame call: the
// frame is released right after, so a sink that keeps the buffer retains it.
#ifndef JNI_VIDEO_VIDEO_SINK_H_
#define JNI_VIDEO_VIDEO_SINK_H_

#include <jni.h>

#include <memory>

#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

class VideoSinkWrapper : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  VideoSinkWrapper(JNIEnv* env, const JavaRef<jobject>& j_sink);
  ~VideoSinkWrapper() override;

  // On the track's delivery thread, attached to the VM if needed.
  void OnFrame(const VideoFrame& frame) override;

 private:
  const ScopedJavaGlobalRef<jobject> j_sink_;
};

}  // namespace jni

// A new wrapper over the Java VideoSink, owned by the caller.
std::unique_ptr<jni::VideoSinkWrapper> JavaToNativeVideoSink(JNIEnv* env, jobject j_sink);

}  // namespace vrtc

#endif  // JNI_VIDEO_VIDEO_SINK_H_
