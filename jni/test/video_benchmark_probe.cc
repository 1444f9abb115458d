// Natives of com.norvane.vexo.jnitest.VideoBenchmarkProbe: libbenchmark
// timing of the capture entry (NativeAndroidVideoTrackSource's
// nativeOnFrameCaptured) from a Java buffer to a native sink, on an attached
// native thread; the console report is returned to Java.
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "benchmark/benchmark.h"
#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/scoped_java_ref.h"
#include "jni/video/android_video_track_source.h"
#include "rtc_base/thread.h"

// The capture entry as Java calls it.
extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_NativeAndroidVideoTrackSource_nativeOnFrameCaptured(
    JNIEnv* env, jclass, jlong j_source, jint rotation, jlong timestamp_ns, jobject j_buffer);

namespace {

// Counts frames and keeps the last size, so the loop records nothing else.
class CountingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override {
    frames.fetch_add(1, std::memory_order_relaxed);
    width.store(frame.width(), std::memory_order_relaxed);
    height.store(frame.height(), std::memory_order_relaxed);
  }
  std::atomic<int64_t> frames{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
};

}  // namespace

#define BENCHMARK_PROBE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_norvane_vexo_jnitest_VideoBenchmarkProbe_##name

// Times `name`: the capture entry with `j_buffer` (rotation 0), each frame
// reaching one sink. The report ends with the frames the sink saw and their
// size.
BENCHMARK_PROBE(jstring, benchmarkFrameCaptured)(JNIEnv* env, jclass, jobject j_buffer,
                                                 jstring j_name) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  vrtc::ScopedJavaGlobalRef<jobject> buffer(env, vrtc::JavaParamRef<jobject>(env, j_buffer));
  std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
  signaling->Start();
  rtc::scoped_refptr<vrtc::jni::AndroidVideoTrackSource> source =
      vrtc::jni::CreateAndroidVideoTrackSource(signaling.get(), env, /*is_screencast=*/false,
                                               /*align_timestamps=*/false);
  CountingSink sink;
  source->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  const jlong j_source = reinterpret_cast<jlong>(source.get());
  benchmark::RegisterBenchmark(name.c_str(), [j_source, &buffer](benchmark::State& state) {
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    int64_t timestamp_ns = 0;
    for (auto _ : state) {
      timestamp_ns += 33'333'333;
      Java_com_norvane_vexo_core_NativeAndroidVideoTrackSource_nativeOnFrameCaptured(
          env, nullptr, j_source, 0, timestamp_ns, buffer.obj());
    }
  })->Unit(benchmark::kMicrosecond);
  std::ostringstream report;
  std::thread thread([&] {
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
  });
  thread.join();
  source->RemoveSink(&sink);
  source = nullptr;
  signaling->Stop();
  report << "sink frames>0=" << (sink.frames.load() > 0) << " size=" << sink.width.load() << "x"
         << sink.height.load() << "\n";
  return vrtc::NativeToJavaString(env, report.str()).Release();
}
