// Natives of com.norvane.vexo.jnitest.VideoSourceProbe: a native video track
// source on a signalling thread of its own, with a counting observer and a
// recording sink, for the JVM tests of the source's natives.
#include <jni.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "api/media_stream_interface.h"
#include "api/video/video_source_interface.h"
#include "jni/java_types.h"
#include "jni/video/android_video_track_source.h"
#include "jni/video/java_video_source.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace {

// Counts OnChanged calls and records whether each ran on the signalling thread.
class CountingObserver : public vrtc::ObserverInterface {
 public:
  explicit CountingObserver(rtc::Thread* thread) : thread_(thread) {}
  // Every call is counted, whatever thread it runs on. off_thread_ counts the calls that were not
  // on the signalling thread, so "2 off_thread=0" means both notifications arrived there.
  void OnChanged() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++changes_;
    if (!thread_->IsCurrent()) ++off_thread_;
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::to_string(changes_) + " off_thread=" + std::to_string(off_thread_);
  }

 private:
  rtc::Thread* const thread_;
  std::mutex mutex_;
  int changes_ = 0;
  int off_thread_ = 0;
};

// Records every delivered frame as "type WxH rotation=R us=T".
class RecordingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  // The entry is built outside the lock and appended under it, so frames from different threads
  // never interleave. Each entry ends in ';', for example "i420 640x480 rotation=90 us=1000;".
  void OnFrame(const vrtc::VideoFrame& frame) override {
    std::ostringstream out;
    const auto& buffer = frame.video_frame_buffer();
    out << (buffer->type() == vrtc::VideoFrameBuffer::Type::kI420 ? "i420" : "other") << " "
        << frame.width() << "x" << frame.height() << " rotation=" << static_cast<int>(frame.rotation())
        << " us=" << frame.timestamp_us() << ";";
    std::lock_guard<std::mutex> lock(mutex_);
    frames_ += out.str();
  }
  // Swapping with an empty string returns everything recorded since the last Take and leaves the
  // record empty, so each call sees only new frames.
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string frames;
    frames.swap(frames_);
    return frames;
  }

 private:
  std::mutex mutex_;
  std::string frames_;
};

// Owns the thread, observer and sink the source points at. Java holds this struct's address from
// createRig until destroyRig.
struct SourceRig {
  std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
  std::unique_ptr<CountingObserver> observer;
  RecordingSink sink;
  rtc::scoped_refptr<vrtc::jni::AndroidVideoTrackSource> source;
};

// rig must be an address returned by createRig and not yet passed to destroyRig.
SourceRig* SourceRigOf(jlong rig) { return reinterpret_cast<SourceRig*>(rig); }

}  // namespace

#define SOURCE_PROBE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_norvane_vexo_jnitest_VideoSourceProbe_##name

SOURCE_PROBE(jlong, createRig)(JNIEnv* env, jclass, jboolean align_timestamps) {
  auto* rig = new SourceRig;
  // The thread is started before the source is made on it, so notifications that SetState posts
  // have a running thread to execute on.
  rig->signaling->Start();
  rig->observer = std::make_unique<CountingObserver>(rig->signaling.get());
  rig->source = vrtc::jni::CreateAndroidVideoTrackSource(rig->signaling.get(), env,
                                                         /*is_screencast=*/false,
                                                         align_timestamps);
  // The observer is registered after construction, so it counts only state changes made after
  // createRig returns.
  rig->source->RegisterObserver(rig->observer.get());
  return reinterpret_cast<jlong>(rig);
}

SOURCE_PROBE(jlong, source)(JNIEnv*, jclass, jlong rig) {
  return reinterpret_cast<jlong>(SourceRigOf(rig)->source.get());
}

// Returns the source's SourceState as its integer value.
SOURCE_PROBE(jint, state)(JNIEnv*, jclass, jlong rig) { return SourceRigOf(rig)->source->state(); }

// The observer's count once the signalling thread ran everything posted so far.
SOURCE_PROBE(jstring, changes)(JNIEnv* env, jclass, jlong rig) {
  // Invoke blocks until this empty task has run on the signalling thread. Any FireOnChanged task
  // that SetState posted earlier is queued ahead of it, so the count includes that task.
  SourceRigOf(rig)->signaling->Invoke<void>(RTC_FROM_HERE, [] {});
  return vrtc::NativeToJavaString(env, SourceRigOf(rig)->observer->Text()).Release();
}

SOURCE_PROBE(void, addSink)(JNIEnv*, jclass, jlong rig) {
  // The sink is attached with default-constructed wants.
  SourceRigOf(rig)->source->AddOrUpdateSink(&SourceRigOf(rig)->sink, rtc::VideoSinkWants());
}

SOURCE_PROBE(jstring, takeFrames)(JNIEnv* env, jclass, jlong rig) {
  return vrtc::NativeToJavaString(env, SourceRigOf(rig)->sink.Take()).Release();
}

SOURCE_PROBE(void, destroyRig)(JNIEnv*, jclass, jlong rig) {
  SourceRig* r = SourceRigOf(rig);
  // The sink and observer are detached before the reference is dropped. A task posted by SetState
  // holds its own reference, so the source can outlive this rig and must not reach the freed sink
  // or observer.
  r->source->RemoveSink(&r->sink);
  r->source->UnregisterObserver(r->observer.get());
  r->source = nullptr;
  // Stop ends the signalling thread before delete destroys it along with the rig.
  r->signaling->Stop();
  delete r;
}

// ---- the engine's Java video source ------------------------------------------

namespace {
struct JavaSourceRig {
  std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
  RecordingSink sink;
  rtc::scoped_refptr<vrtc::JavaVideoTrackSourceInterface> source;
};
// Holds at most one Java source rig, shared by javaSourceObservers and javaSourceFramesAndRelease,
// which must be called in that order.
JavaSourceRig* g_java_source_rig = nullptr;
}  // namespace

// Makes a Java video source with a sink and returns its capturer observer,
// asked for twice, with whether encoded output is offered.
SOURCE_PROBE(jobjectArray, javaSourceObservers)(JNIEnv* env, jclass) {
  g_java_source_rig = new JavaSourceRig;
  g_java_source_rig->signaling->Start();
  g_java_source_rig->source = vrtc::CreateJavaVideoSource(env, g_java_source_rig->signaling.get(),
                                                          /*is_screencast=*/true,
                                                          /*align_timestamps=*/false);
  g_java_source_rig->source->AddOrUpdateSink(&g_java_source_rig->sink, rtc::VideoSinkWants());
  g_java_source_rig->source->GenerateKeyFrame();
  vrtc::ScopedJavaLocalRef<jobject> first =
      g_java_source_rig->source->GetJavaVideoCapturerObserver(env);
  vrtc::ScopedJavaLocalRef<jobject> second =
      g_java_source_rig->source->GetJavaVideoCapturerObserver(env);
  const std::string facts =
      std::string("encoded=") + (g_java_source_rig->source->SupportsEncodedOutput() ? "true" : "false") +
      " screencast=" + (g_java_source_rig->source->is_screencast() ? "true" : "false");
  vrtc::ScopedJavaLocalRef<jstring> j_facts = vrtc::NativeToJavaString(env, facts);
  // The Object[] holds the two observers and a text shaped "encoded=<bool> screencast=<bool>". The
  // class reference is deleted once the array exists. The scoped locals are released on return,
  // while the array keeps its own references to its elements.
  jclass object_class = env->FindClass("java/lang/Object");
  jobjectArray result = env->NewObjectArray(3, object_class, nullptr);
  env->DeleteLocalRef(object_class);
  env->SetObjectArrayElement(result, 0, first.obj());
  env->SetObjectArrayElement(result, 1, second.obj());
  env->SetObjectArrayElement(result, 2, j_facts.obj());
  return result;
}

// The frames the Java source's sink saw; the source is released.
SOURCE_PROBE(jstring, javaSourceFramesAndRelease)(JNIEnv* env, jclass) {
  // Frames are read before teardown. The rest follows destroyRig's order: detach the sink, drop
  // the reference, stop the thread. Resetting the global lets a later javaSourceObservers start a
  // fresh rig.
  const std::string frames = g_java_source_rig->sink.Take();
  g_java_source_rig->source->RemoveSink(&g_java_source_rig->sink);
  g_java_source_rig->source = nullptr;
  g_java_source_rig->signaling->Stop();
  delete g_java_source_rig;
  g_java_source_rig = nullptr;
  return vrtc::NativeToJavaString(env, frames).Release();
}
