/*
 * Creates the ref-counted native source whose address the Java capturer is given, and implements
 * the static native that Java calls for each frame. That native turns the address back into the
 * source and builds a black I420 buffer of the reported size. It normalises the rotation, converts
 * nanoseconds to microseconds and passes the frame through OnFrame to whatever sinks the
 * AdaptedVideoTrackSource has.
 */
#include "vexo_native/VexoEngine/system_wrappers/android/java_video_source_stand_in.h"

#include "api/video/i420_buffer.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace jni {

// Only the screencast flag is kept; the signaling thread and timestamp alignment are accepted and
// ignored.
AndroidVideoTrackSource::AndroidVideoTrackSource(rtc::Thread* /*signaling_thread*/,
                                                 bool is_screencast, bool /*align_timestamps*/)
    : is_screencast_(is_screencast) {}

AndroidVideoTrackSource::~AndroidVideoTrackSource() = default;

rtc::scoped_refptr<AndroidVideoTrackSource> CreateJavaVideoTrackSource(JNIEnv* /*env*/,
                                                                       rtc::Thread* signaling_thread,
                                                                       bool is_screencast,
                                                                       bool align_timestamps) {
  // Wrapped in RefCountedObject because the destructor is protected. The address handed to Java
  // points at this object, so it is valid only while some scoped_refptr holds it.
  return rtc::scoped_refptr<AndroidVideoTrackSource>(new rtc::RefCountedObject<AndroidVideoTrackSource>(
      signaling_thread, is_screencast, align_timestamps));
}

}  // namespace jni
}  // namespace vrtc

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_NativeCapturerObserver_nativeOnFrameCaptured(
    JNIEnv* /*env*/, jclass, jlong j_source, jint width, jint height, jint rotation,
    jlong timestamp_ns) {
  auto* source = reinterpret_cast<vrtc::jni::AndroidVideoTrackSource*>(j_source);
  // A null address or a non-positive size drops the call, because no source can be reached and an
  // I420 buffer needs positive dimensions.
  if (source == nullptr || width < 1 || height < 1) return;
  rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(width, height);
  vrtc::I420Buffer::SetBlack(buffer.get());
  vrtc::VideoRotation frame_rotation = vrtc::kVideoRotation_0;
  // Only exact quarter turns pass; any other value, such as 45 or -90, becomes kVideoRotation_0.
  if (rotation == 90 || rotation == 180 || rotation == 270) {
    frame_rotation = static_cast<vrtc::VideoRotation>(rotation);
  }
  // Integer division truncates, so 40,000,999 ns becomes 40000 µs.
  source->OnFrameCaptured(vrtc::VideoFrame::Builder()
                              .set_video_frame_buffer(buffer)
                              .set_rotation(frame_rotation)
                              .set_timestamp_us(timestamp_ns / 1000)
                              .Build());
}
