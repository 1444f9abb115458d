// A video track source fed by a Java capturer, for native code (the engine's
// Android camera and screen capture): the capturer is handed the Java
// NativeCapturerObserver of GetJavaVideoCapturerObserver and delivers its
// frames through it.
//
//   rtc::scoped_refptr<vrtc::JavaVideoTrackSourceInterface> source =
//       vrtc::CreateJavaVideoSource(env, signaling_thread, /*is_screencast=*/false,
//                                   /*align_timestamps=*/true);
//   ScopedJavaLocalRef<jobject> j_observer = source->GetJavaVideoCapturerObserver(env);
//   // capturer.initialize(..., j_observer) on the Java side
#ifndef JNI_VIDEO_JAVA_VIDEO_SOURCE_H_
#define JNI_VIDEO_JAVA_VIDEO_SOURCE_H_

#include <jni.h>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "jni/scoped_java_ref.h"
#include "rtc_base/thread.h"

namespace vrtc {

class JavaVideoTrackSourceInterface : public VideoTrackSourceInterface {
 public:
  // A new local reference to the same Java observer on every call.
  virtual ScopedJavaLocalRef<jobject> GetJavaVideoCapturerObserver(JNIEnv* env) = 0;

 protected:
  ~JavaVideoTrackSourceInterface() override = default;
};

rtc::scoped_refptr<JavaVideoTrackSourceInterface> CreateJavaVideoSource(
    JNIEnv* env, rtc::Thread* signaling_thread, bool is_screencast, bool align_timestamps);

}  // namespace vrtc

#endif  // JNI_VIDEO_JAVA_VIDEO_SOURCE_H_
