// Stand-in for the media Java bridge's Java-fed video source until that
// bridge lands: a native video source whose address the Java capture object
// receives ("init") and into which it delivers frames through the static
// native com.norvane.vexo.core.NativeCapturerObserver.nativeOnFrameCaptured
// (long source, int width, int height, int rotation, long timestampNs). The
// stand-in makes a black I420 picture of the given size for each call.
//
//   rtc::scoped_refptr<vrtc::jni::AndroidVideoTrackSource> source =
//       vrtc::jni::CreateJavaVideoTrackSource(env, rtc::Thread::Current(), false, false);
//   source->AddOrUpdateSink(sink, rtc::VideoSinkWants());
//   jlong address = source->NativeAddress();   // handed to Java
#ifndef VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_VIDEO_SOURCE_STAND_IN_H_
#define VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_VIDEO_SOURCE_STAND_IN_H_

#include <jni.h>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "media/base/adapted_video_track_source.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {
namespace jni {

class AndroidVideoTrackSource : public rtc::AdaptedVideoTrackSource {
 public:
  AndroidVideoTrackSource(rtc::Thread* signaling_thread, bool is_screencast,
                          bool align_timestamps);

  // The value the Java capturer gets; nativeOnFrameCaptured turns it back.
  jlong NativeAddress() { return reinterpret_cast<jlong>(this); }
  // A frame from the Java capture thread.
  void OnFrameCaptured(const VideoFrame& frame) { OnFrame(frame); }

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return is_screencast_; }
  absl::optional<bool> needs_denoising() const override { return false; }

 protected:
  ~AndroidVideoTrackSource() override;

 private:
  const bool is_screencast_;
};

rtc::scoped_refptr<AndroidVideoTrackSource> CreateJavaVideoTrackSource(JNIEnv* env,
                                                                       rtc::Thread* signaling_thread,
                                                                       bool is_screencast,
                                                                       bool align_timestamps);

}  // namespace jni
}  // namespace vrtc

#endif  // VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_JAVA_VIDEO_SOURCE_STAND_IN_H_
