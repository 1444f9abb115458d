/*
 * Adapts a Java VideoSink into a native video sink and exposes the natives the Java VideoTrack
 * uses to manage one. Each frame is converted to a Java VideoFrame, passed to onFrame, and
 * released as soon as that call returns. The wrapper's address travels to Java as a jlong, and the
 * natives are meant to be used in the order wrap, add, remove, free.
 */
#include "jni/video/video_sink.h"

#include "api/media_stream_interface.h"
#include "api/video/video_sink_wants.h"
#include "jni/generated/video_class_slots.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/video/video_frame.h"

namespace vrtc {
namespace jni {

VideoSinkWrapper::VideoSinkWrapper(JNIEnv* env, const JavaRef<jobject>& j_sink)
    : j_sink_(env, j_sink) {}

VideoSinkWrapper::~VideoSinkWrapper() = default;

void VideoSinkWrapper::OnFrame(const VideoFrame& frame) {
  // Frames arrive on the track's delivery thread, which may not be attached to the VM yet.
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_frame = NativeToJavaVideoFrame(env, frame);
  static JavaMethodSlot on_frame(nullptr);
  CallInstanceMethod<void>(env,
                           LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoSink,
                                        &g_com_norvane_vexo_core_VideoSink_clazz),
                           j_sink_.obj(), "onFrame", "(Lcom/norvane/vexo/core/VideoFrame;)V",
                           &on_frame, j_frame.obj());
  // Released right after onFrame so that the Java frame's count does not outlive the call.
  ReleaseJavaVideoFrame(env, j_frame);
}

}  // namespace jni

std::unique_ptr<jni::VideoSinkWrapper> JavaToNativeVideoSink(JNIEnv* env, jobject j_sink) {
  return std::make_unique<jni::VideoSinkWrapper>(env, JavaParamRef<jobject>(env, j_sink));
}

}  // namespace vrtc

// ---- VideoTrack ---------------------------------------------------------------

namespace {

vrtc::VideoTrackInterface* Track(jlong j_track) {
  return reinterpret_cast<vrtc::VideoTrackInterface*>(j_track);
}

vrtc::jni::VideoSinkWrapper* Sink(jlong j_sink) {
  return reinterpret_cast<vrtc::jni::VideoSinkWrapper*>(j_sink);
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_VideoTrack_nativeWrapSink(
    JNIEnv* env, jclass, jobject j_sink) {
  // The raw pointer is returned as a jlong and the wrapper lives until nativeFreeSink deletes it;
  // nothing else owns it.
  return reinterpret_cast<jlong>(
      new vrtc::jni::VideoSinkWrapper(env, vrtc::JavaParamRef<jobject>(env, j_sink)));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_VideoTrack_nativeAddSink(
    JNIEnv*, jclass, jlong j_track, jlong j_sink) {
  // The default wants are what a Java renderer takes: frames unrotated, every
  // size and rate, no black frames, alignment 1.
  const rtc::VideoSinkWants wants;
  Track(j_track)->AddOrUpdateSink(Sink(j_sink), wants);
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_VideoTrack_nativeRemoveSink(
    JNIEnv*, jclass, jlong j_track, jlong j_sink) {
  Track(j_track)->RemoveSink(Sink(j_sink));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_VideoTrack_nativeFreeSink(
    JNIEnv*, jclass, jlong j_sink) {
  // Must come after nativeRemoveSink: deleting a wrapper that is still added to a track would
  // leave the track calling a freed sink.
  delete Sink(j_sink);
}
