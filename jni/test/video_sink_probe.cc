// Natives of com.norvane.vexo.jnitest.VideoSinkProbe: a real video track over
// a native Java-fed source, and frames handed straight to a native sink
// wrapper (a Java-wrapping frame on the caller's thread, a native I420 frame
// on a thread of our own), for the JVM tests of the sink natives.
#include <jni.h>

#include <atomic>
#include <memory>
#include <thread>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "jni/scoped_java_ref.h"
#include "jni/video/android_video_track_source.h"
#include "jni/video/video_frame.h"
#include "jni/video/video_sink.h"
#include "pc/video_track.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace {

std::atomic<bool> g_native_buffer_destroyed{true};

// An I420 buffer that reports its destruction.
class WatchedBuffer : public vrtc::I420BufferInterface {
 public:
  WatchedBuffer(int width, int height) : planes_(vrtc::I420Buffer::Create(width, height)) {
    vrtc::I420Buffer::SetBlack(planes_.get());
    g_native_buffer_destroyed = false;
  }
  int width() const override { return planes_->width(); }
  int height() const override { return planes_->height(); }
  const uint8_t* DataY() const override { return planes_->DataY(); }
  const uint8_t* DataU() const override { return planes_->DataU(); }
  const uint8_t* DataV() const override { return planes_->DataV(); }
  int StrideY() const override { return planes_->StrideY(); }
  int StrideU() const override { return planes_->StrideU(); }
  int StrideV() const override { return planes_->StrideV(); }

 protected:
  ~WatchedBuffer() override { g_native_buffer_destroyed = true; }

 private:
  rtc::scoped_refptr<vrtc::I420Buffer> planes_;
};

struct TrackRig {
  std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
  rtc::scoped_refptr<vrtc::jni::AndroidVideoTrackSource> source;
  rtc::scoped_refptr<vrtc::VideoTrack> track;
};

TrackRig* TrackRigOf(jlong rig) { return reinterpret_cast<TrackRig*>(rig); }

vrtc::jni::VideoSinkWrapper* Sink(jlong sink) {
  return reinterpret_cast<vrtc::jni::VideoSinkWrapper*>(sink);
}

}  // namespace

#define SINK_PROBE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_norvane_vexo_jnitest_VideoSinkProbe_##name

SINK_PROBE(jlong, createTrackRig)(JNIEnv* env, jclass) {
  auto* rig = new TrackRig;
  rig->signaling->Start();
  rig->source = vrtc::jni::CreateAndroidVideoTrackSource(rig->signaling.get(), env,
                                                         /*is_screencast=*/false,
                                                         /*align_timestamps=*/false);
  rig->track = vrtc::VideoTrack::Create("camera", rig->source, rig->signaling.get());
  return reinterpret_cast<jlong>(rig);
}

SINK_PROBE(jlong, source)(JNIEnv*, jclass, jlong rig) {
  return reinterpret_cast<jlong>(TrackRigOf(rig)->source.get());
}

// The address the Java VideoTrack holds: the track interface.
SINK_PROBE(jlong, track)(JNIEnv*, jclass, jlong rig) {
  return reinterpret_cast<jlong>(static_cast<vrtc::VideoTrackInterface*>(TrackRigOf(rig)->track.get()));
}

SINK_PROBE(void, destroyTrackRig)(JNIEnv*, jclass, jlong rig) {
  TrackRig* r = TrackRigOf(rig);
  r->track = nullptr;
  r->source = nullptr;
  r->signaling->Stop();
  delete r;
}

SINK_PROBE(void, deliverJavaFrame)(JNIEnv* env, jclass, jlong sink, jobject j_frame) {
  Sink(sink)->OnFrame(
      vrtc::jni::JavaToNativeFrame(env, vrtc::JavaParamRef<jobject>(env, j_frame), 0));
}

// A native I420 frame delivered on a thread of our own (attached by the
// wrapper); true when the buffer is gone afterwards, i.e. Java gave its
// reference back.
SINK_PROBE(jboolean, deliverNativeFrameOnNativeThread)(JNIEnv*, jclass, jlong sink, jint width,
                                                       jint height, jlong timestamp_us) {
  std::thread deliverer([sink, width, height, timestamp_us] {
    Sink(sink)->OnFrame(vrtc::VideoFrame::Builder()
                            .set_video_frame_buffer(
                                rtc::make_ref_counted<WatchedBuffer>(width, height))
                            .set_timestamp_us(timestamp_us)
                            .Build());
  });
  deliverer.join();
  return g_native_buffer_destroyed.load();
}
