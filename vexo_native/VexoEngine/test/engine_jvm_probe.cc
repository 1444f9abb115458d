// Natives of com.norvane.vexo.enginetest.EngineProbe: drive the engine core's
// Java paths (device facts, the capture object, the codec factories, the
// views) against the test classes in a real JVM. Each returns its failures,
// one a line, or "" when all held.
#include <jni.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "jni/java_types.h"
#include "vexo_native/VexoEngine/VContext/VDeviceInfoImp.h"
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"
#include "vexo_native/VexoEngine/VContext/VexoContextWrapperImpl.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"
#include "vexo_native/VexoEngine/system_wrappers/android/android_context.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"

// Exports each probe under the JNI name the JVM looks up for a static native of EngineProbe:
// PROBE(jstring, deviceFacts) declares Java_com_norvane_vexo_enginetest_EngineProbe_deviceFacts
// with C linkage and default visibility, so the symbol stays visible in a hidden-by-default build.
// A method name containing an underscore would need JNI's escaping, which the macro does not add.
#define PROBE(ret, name) \
  extern "C" __attribute__((visibility("default"))) ret Java_com_norvane_vexo_enginetest_EngineProbe_##name

namespace {

// Collects failure lines so a probe runs every check and reports all misses at once instead of
// stopping at the first.
class Failures {
 public:
  template <typename A, typename B>
  void Eq(const A& expected, const B& actual, const char* what) {
    if (!(expected == actual)) out_ << what << ": expected " << expected << ", got " << actual << "\n";
  }
  void True(bool ok, const char* what) {
    if (!ok) out_ << what << "\n";
  }
  // A stream nothing was written to yields the empty string, which the Java side reads as every
  // check having held.
  jstring Result(JNIEnv* env) { return env->NewStringUTF(out_.str().c_str()); }

 private:
  std::ostringstream out_;
};

}  // namespace

PROBE(jstring, deviceFacts)(JNIEnv* env, jclass, jstring j_data) {
  Failures f;
  const std::string data = vrtc::JavaToStdString(env, j_data);
  // These are the real platform dependencies, so the expected texts come from the Java test
  // classes the probe runs against, not from this file.
  VexoEngine::ContextDependencies deps = VexoEngine::DefaultContextDependencies();
  VexoEngine::DeviceFacts* facts = deps.device.get();
  VexoEngine::VDeviceInfoImp info(facts);
  f.Eq(std::string("14"), info.getOsVersion(), "getOsVersion is DeviceUtils.getOsVersion");
  f.Eq(std::string("34"), info.getSdkVersion(), "getSdkVersion");
  f.Eq(std::string("Model,X"), info.getDeviceModel(), "getDeviceModel");
  f.Eq(std::string("phone"), info.getDeviceType(), "getDeviceType");
  f.Eq(std::string("java-unique"), info.getDeviceId(), "getDeviceId");
  info.setDeviceId("abc");
  f.Eq(std::string("abc"), info.getDeviceId(), "getDeviceId after setDeviceId");
  // Expects an empty id to drop the override, so the Java answer shows again.
  info.setDeviceId("");
  f.Eq(std::string("java-unique"), info.getDeviceId(), "getDeviceId after clearing");
  f.Eq(12, info.getCpuUtilization(), "getCpuUtilization of 12.7");
  f.Eq(data, info.getDataDirectory(), "getDataDirectory");
  f.Eq(std::string("Arm_A78"), VexoEngine::DeviceInfoProviderValue("cpubrandstring", facts, nullptr),
       "cpubrandstring");
  f.Eq(std::string("101.600000"), VexoEngine::DeviceInfoProviderValue("cpuability", facts, nullptr),
       "cpuability");
  f.Eq(std::string("6.00"), VexoEngine::DeviceInfoProviderValue("memcapacity", facts, nullptr),
       "memcapacity");
  f.Eq(std::string("android"), VexoEngine::DeviceInfoProviderValue("osType", facts, nullptr), "osType");
  f.Eq(std::string(""), VexoEngine::DeviceInfoProviderValue("netType", facts, nullptr), "netType");

  // From a native thread, which the reading attaches.
  std::string from_thread;
  // The lambda captures by reference; join() finishes before from_thread is read, so nothing races
  // on it.
  std::thread reader([&] { from_thread = info.getDeviceModel(); });
  reader.join();
  f.Eq(std::string("Model,X"), from_thread, "getDeviceModel on a native thread");

  // The context makes the data directories from the Java answer.
  VexoEngine::ContextDependencies context_deps;
  // Hands the device facts to the context; from here `facts` and `info` refer to an object the
  // context owns, so neither may be used after the context's scope closes.
  context_deps.device = std::move(deps.device);
  context_deps.config = std::make_unique<engine_test::RecordingConfigStore>();
  context_deps.reports =
      std::make_unique<engine_test::RecordingReportServices>(std::make_shared<engine_test::ReportCounts>());
  {
    VexoEngine::VexoContextImp context(std::move(context_deps));
    // Nothing is asserted on the outcome; the block only makes the context be built, initialized
    // and destroyed before the result string is made.
    context.initialize(nullptr);
  }
  return f.Result(env);
}

PROBE(jstring, platformContext)(JNIEnv* env, jclass) {
  Failures f;
  {
    // Scoped so the platform context is destroyed before the result is built.
    vexo::AndroidContext context(env, nullptr, false);
    f.True(context.getJavaCapturer() != nullptr, "capturer instance");
    f.True(context.getJavaCapturerClass() != nullptr, "capturer class");
  }
  return f.Result(env);
}

PROBE(jstring, codecFactories)(JNIEnv* env, jclass, jboolean with_platform) {
  Failures f;
  VexoEngine::ContextDependencies deps = VexoEngine::DefaultContextDependencies();
  std::unique_ptr<vexo::AndroidContext> platform;
  // With with_platform false the factories are asked with a null platform context, so Java can
  // drive both the null and the real case.
  if (with_platform) platform = std::make_unique<vexo::AndroidContext>(env, nullptr, false);
  f.True(deps.media->CreateVideoEncoderFactory(platform.get()) != nullptr, "encoder factory");
  f.True(deps.media->CreateVideoDecoderFactory(platform.get()) != nullptr, "decoder factory");
  return f.Result(env);
}

PROBE(jstring, renderViews)(JNIEnv* env, jclass, jobject first, jobject second) {
  Failures f;
  VexoEngine::ContextDependencies deps = VexoEngine::DefaultContextDependencies();
  VexoEngine::MediaPlatform* media = deps.media.get();
  // Two distinct global references to the same Java object, which IsSameView must treat as one
  // view even though the handles differ.
  jobject a1 = env->NewGlobalRef(first);
  jobject a2 = env->NewGlobalRef(first);
  jobject b = env->NewGlobalRef(second);
  f.True(media->IsSameView(a1, a2), "two references to one view are the same view");
  f.True(!media->IsSameView(a1, b), "two views differ");
  media->DeleteViewRef(a1);
  media->DeleteViewRef(a2);
  media->DeleteViewRef(b);

  rtc::scoped_refptr<engine_test::RecordingVideoTrack> track_a(
      new rtc::RefCountedObject<engine_test::RecordingVideoTrack>("video", "a"));
  rtc::scoped_refptr<engine_test::RecordingVideoTrack> track_b(
      new rtc::RefCountedObject<engine_test::RecordingVideoTrack>("video", "b"));
  {
    VexoEngine::VexoContextWrapperImpl wrapper(media, nullptr);
    // Every call brings a new global reference, as the Java bridge's do.
    wrapper.renderVideoStream(track_a, env->NewGlobalRef(first), "{}");
    // The same view rendered for a second track moves to it, so track_a is left with no sink and
    // track_b has one.
    wrapper.renderVideoStream(track_b, env->NewGlobalRef(first), "{}");
    f.Eq(0u, track_a->sink_count(), "the first track lost the moved view");
    f.Eq(1u, track_b->sink_count(), "the second track has it");
    wrapper.renderVideoStream(track_a, env->NewGlobalRef(second), "{}");
    // Rendering the second view with a null track unbinds it from track_a, leaving only the first
    // view, on track_b, bound, hence a count of one.
    wrapper.renderVideoStream(nullptr, env->NewGlobalRef(second), "{}");
    f.Eq(0u, track_a->sink_count(), "a view rendered with no track is unbound");
    f.Eq(1u, wrapper.boundViewCountForTesting(), "one view bound");

    // A 4x2 I420 frame with a fixed timestamp goes through both tracks; track_a has no sinks, so
    // only track_b's render sink receives it, and nothing is asserted on what it draws.
    vrtc::VideoFrame frame = vrtc::VideoFrame::Builder()
                                 .set_video_frame_buffer(vrtc::I420Buffer::Create(4, 2))
                                 .set_timestamp_us(1234)
                                 .Build();
    track_a->Deliver(frame);
    track_b->Deliver(frame);
  }
  // Checked after the scope closes, since destroying the wrapper is what must remove its sink from
  // track_b.
  f.Eq(0u, track_b->sink_count(), "the wrapper's destruction unbinds");
  return f.Result(env);
}
