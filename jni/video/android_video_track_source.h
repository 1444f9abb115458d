// The video track source behind the SDK's Java capturers. For each frame the
// Java side first asks how to crop, scale and time-stamp it (nativeAdaptFrame)
// and then delivers it (nativeOnFrameCaptured); the source turns the frame
// into a native I420 frame and hands it to the adapting base class, which
// fans it out to the encoder and local renderers.
//
//   rtc::scoped_refptr<vrtc::jni::AndroidVideoTrackSource> source =
//       vrtc::jni::CreateAndroidVideoTrackSource(signaling_thread, env,
//                                                /*is_screencast=*/false,
//                                                /*align_timestamps=*/true);
//   ScopedJavaLocalRef<jobject> j_observer =
//       vrtc::jni::CreateJavaNativeCapturerObserver(env, source);
//
// The state reads "initializing" until Java first sets it live or ended;
// observers are told of changes on the signalling thread (on the caller's
// thread for a source made without one).
#ifndef JNI_VIDEO_ANDROID_VIDEO_TRACK_SOURCE_H_
#define JNI_VIDEO_ANDROID_VIDEO_TRACK_SOURCE_H_

#include <jni.h>
#include <stdint.h>

#include <atomic>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "jni/scoped_java_ref.h"
#include "media/base/adapted_video_track_source.h"
#include "rtc_base/thread.h"
#include "rtc_base/timestamp_aligner.h"

namespace vrtc {
namespace jni {

class AndroidVideoTrackSource : public rtc::AdaptedVideoTrackSource {
 public:
  AndroidVideoTrackSource(rtc::Thread* signaling_thread, JNIEnv* env, bool is_screencast,
                          bool align_timestamps);

  SourceState state() const override;
  bool remote() const override { return false; }
  bool is_screencast() const override { return is_screencast_; }
  absl::optional<bool> needs_denoising() const override { return false; }

  // The four natives of NativeAndroidVideoTrackSource.
  void SetState(bool is_live);
  void AdaptOutputFormat(int landscape_width, int landscape_height,
                         const absl::optional<int>& max_landscape_pixel_count,
                         int portrait_width, int portrait_height,
                         const absl::optional<int>& max_portrait_pixel_count,
                         const absl::optional<int>& max_fps);
  ScopedJavaLocalRef<jobject> AdaptFrame(JNIEnv* env, int width, int height, int rotation,
                                         int64_t timestamp_ns);
  void OnFrameCaptured(JNIEnv* env, int rotation, int64_t timestamp_ns,
                       const JavaRef<jobject>& j_video_frame_buffer);

 protected:
  ~AndroidVideoTrackSource() override;

 private:
  rtc::Thread* const signaling_thread_;
  std::atomic<int32_t> state_{kInitializing};
  const bool is_screencast_;
  rtc::TimestampAligner timestamp_aligner_;
  const bool align_timestamps_;
};

// A new source carrying one reference for the caller.
rtc::scoped_refptr<AndroidVideoTrackSource> CreateAndroidVideoTrackSource(
    rtc::Thread* signaling_thread, JNIEnv* env, bool is_screencast, bool align_timestamps);

// A Java NativeCapturerObserver feeding `source`.
ScopedJavaLocalRef<jobject> CreateJavaNativeCapturerObserver(JNIEnv* env,
                                                             AndroidVideoTrackSource* source);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_ANDROID_VIDEO_TRACK_SOURCE_H_
