/*
 * Builds the video track source that Java capturers feed: an Android track source tied to the
 * given signaling thread, plus a Java capturer observer bound to it. Every track-source call goes
 * straight to the Android source. The encoded-output calls do nothing, and the source reports that
 * it has no encoded output. The Java observer is held by a global reference, so it outlives the
 * JNI call that made it, and it is reset before the Android source goes.
 */
#include "jni/video/java_video_source.h"

#include "jni/video/android_video_track_source.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Forwards everything to the Android source; encoded output is not offered.
class JavaVideoTrackSourceImpl : public JavaVideoTrackSourceInterface {
 public:
  // Members are built in declaration order, android_source_ before capturer_observer_. That order
  // is what lets the observer be given android_source_.get() here.
  JavaVideoTrackSourceImpl(JNIEnv* env, rtc::Thread* signaling_thread, bool is_screencast,
                           bool align_timestamps)
      : android_source_(jni::CreateAndroidVideoTrackSource(signaling_thread, env, is_screencast,
                                                           align_timestamps)),
        capturer_observer_(
            env, jni::CreateJavaNativeCapturerObserver(env, android_source_.get())) {}

  SourceState state() const override { return android_source_->state(); }
  bool remote() const override { return android_source_->remote(); }
  bool is_screencast() const override { return android_source_->is_screencast(); }
  absl::optional<bool> needs_denoising() const override {
    return android_source_->needs_denoising();
  }
  bool GetStats(Stats* stats) override { return android_source_->GetStats(stats); }
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void RegisterObserver(ObserverInterface* observer) override {
    android_source_->RegisterObserver(observer);
  }
  void UnregisterObserver(ObserverInterface* observer) override {
    android_source_->UnregisterObserver(observer);
  }
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    android_source_->AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override {
    android_source_->RemoveSink(sink);
  }

  // Each call wraps the one global reference in a new local reference, which the caller owns.
  ScopedJavaLocalRef<jobject> GetJavaVideoCapturerObserver(JNIEnv* env) override {
    return ScopedJavaLocalRef<jobject>(env, capturer_observer_);
  }

 protected:
  ~JavaVideoTrackSourceImpl() override {
    // The observer goes first: Java must not reach a source being torn down.
    capturer_observer_.Reset();
  }

 private:
  rtc::scoped_refptr<jni::AndroidVideoTrackSource> android_source_;
  // A global reference, so it stays valid after the constructing JNI call returns. Reset() in the
  // destructor drops it before android_source_ is released.
  ScopedJavaGlobalRef<jobject> capturer_observer_;
};

}  // namespace

rtc::scoped_refptr<JavaVideoTrackSourceInterface> CreateJavaVideoSource(
    JNIEnv* env, rtc::Thread* signaling_thread, bool is_screencast, bool align_timestamps) {
  // The object is reference counted, and its destructor is protected. It is destroyed only when
  // the last scoped_refptr to it is dropped.
  return rtc::make_ref_counted<JavaVideoTrackSourceImpl>(env, signaling_thread, is_screencast,
                                                         align_timestamps);
}

}  // namespace vrtc
