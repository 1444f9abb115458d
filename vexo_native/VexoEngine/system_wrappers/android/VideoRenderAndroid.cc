/*
 * Builds a video sink that forwards each frame to a Java view's sink. Create attaches the calling
 * thread to the JVM when needed and wraps the view. OnFrame passes frames on unchanged, or drops
 * them when there is no Java sink.
 */
#include "vexo_native/VexoEngine/system_wrappers/android/VideoRenderAndroid.h"

#include <utility>

#include "jni/jvm.h"
#include "jni/video/video_sink.h"
#include "rtc_base/logging.h"

std::unique_ptr<VideoRenderAndroid> VideoRenderAndroid::Create(jobject j_view) {
  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  std::shared_ptr<vrtc::jni::VideoSinkWrapper> sink = vrtc::JavaToNativeVideoSink(env, j_view);
  return std::make_unique<VideoRenderAndroid>(std::move(sink));
}

VideoRenderAndroid::VideoRenderAndroid(std::shared_ptr<vrtc::jni::VideoSinkWrapper> java_sink)
    : java_sink_(std::move(java_sink)) {}

VideoRenderAndroid::~VideoRenderAndroid() = default;

void VideoRenderAndroid::OnFrame(const vrtc::VideoFrame& frame) {
  RTC_LOG(LS_SENSITIVE) << "VideoRenderAndroid::OnFrame() - Received video frame";
  if (java_sink_) java_sink_->OnFrame(frame);
}
