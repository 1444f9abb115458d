// Natives of com.norvane.vexo.enginetest.CaptureProbe: the Android capture
// backends and the capture manager against the test VideoCapturerDevice in a
// real JVM. Each returns its failures, one a line, or "" when all held.
#include <jni.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

#include "jni/java_types.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/system_wrappers/android/android_capture_backends.h"
#include "vexo_native/VexoEngine/system_wrappers/android/android_context.h"

// Exports the JNI symbol for CaptureProbe with C linkage and default visibility, so the JVM finds
// it by name even when the library hides symbols.
#define CAPTURE_PROBE(ret, name) \
  extern "C" __attribute__((visibility("default"))) ret Java_com_norvane_vexo_enginetest_CaptureProbe_##name

namespace {

// Collects one failure line per failed check. Each check also clears any pending Java exception
// and reports it under that check's label, so later JNI calls in the probe still work.
class Checks {
 public:
  explicit Checks(JNIEnv* env) : env_(env) {}
  template <typename A, typename B>
  void Eq(const A& expected, const B& actual, const char* what) {
    // A only needs operator== against B, and both must be streamable for the message.
    if (!(expected == actual)) out_ << what << ": expected " << expected << ", got " << actual << "\n";
    NoPendingException(what);
  }
  void True(bool ok, const char* what) {
    if (!ok) out_ << what << "\n";
    NoPendingException(what);
  }
  // Empty string when every check held, which is what the Java side compares against.
  jstring Result() { return env_->NewStringUTF(out_.str().c_str()); }

 private:
  // A Java exception must never stay pending after a backend call.
  void NoPendingException(const char* what) {
    if (env_->ExceptionCheck()) {
      env_->ExceptionClear();
      out_ << what << ": a Java exception was left pending\n";
    }
  }

  JNIEnv* env_;
  std::ostringstream out_;
};

// Atomic fields, so counts written by whichever thread delivers the frame can be read by the probe
// thread.
class CountingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override {
    ++frames;
    width = frame.width();
    timestamp_us = frame.timestamp_us();
  }
  std::atomic<int> frames{0};
  std::atomic<int> width{0};
  std::atomic<int64_t> timestamp_us{0};
};

// Returns a local reference that each helper deletes before returning.
jclass DeviceClass(JNIEnv* env) { return env->FindClass("com/norvane/vexo/internal/VideoCapturerDevice"); }

// VideoCapturerDevice.takeCalls(): the capture calls since the last take.
std::string TakeCalls(JNIEnv* env) {
  jclass clazz = DeviceClass(env);
  jmethodID take = env->GetStaticMethodID(clazz, "takeCalls", "()Ljava/lang/String;");
  auto text = static_cast<jstring>(env->CallStaticObjectMethod(clazz, take));
  env->ExceptionCheck();
  std::string calls = vrtc::JavaToStdString(env, text);
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(clazz);
  return calls;
}

// Sets a static field of the test class that controls the answer of a Java method, such as
// "torchAnswer" for the torch call below.
void SetStatic(JNIEnv* env, const char* field, bool value) {
  jclass clazz = DeviceClass(env);
  env->SetStaticBooleanField(clazz, env->GetStaticFieldID(clazz, field, "Z"), value);
  env->DeleteLocalRef(clazz);
}

void SetStatic(JNIEnv* env, const char* field, float value) {
  jclass clazz = DeviceClass(env);
  env->SetStaticFloatField(clazz, env->GetStaticFieldID(clazz, field, "F"), value);
  env->DeleteLocalRef(clazz);
}

// Names the Java method that, as the checks below rely on, throws on its next call.
void ThrowNext(JNIEnv* env, const char* method) {
  jclass clazz = DeviceClass(env);
  jstring name = env->NewStringUTF(method);
  env->SetStaticObjectField(clazz, env->GetStaticFieldID(clazz, "throwNext", "Ljava/lang/String;"), name);
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(clazz);
}

// Synchronous call into the test class. The sink counters are read right after it returns, so the
// frame must reach the sink during the call.
void DeliverFrame(JNIEnv* env, int width, int height) {
  jclass clazz = DeviceClass(env);
  env->CallStaticVoidMethod(clazz, env->GetStaticMethodID(clazz, "deliverFrame", "(III)V"), width,
                            height, 0);
  env->ExceptionCheck();
  env->DeleteLocalRef(clazz);
}

// Sets only the resolution level and frame rate; every other field keeps its default.
VexoEngine::VideoCaptureConfig Config(int32_t level, int32_t fps) {
  VexoEngine::VideoCaptureConfig config;
  config.resolutionLevel = level;
  config.frameRate = fps;
  return config;
}

// A platform context over a capture object of any class.
class ObjectPlatformContext : public vexo::PlatformContext {
 public:
  // Global references let the object outlive this native call. The class comes from the object
  // itself, so methods are looked up on whatever class the caller passed.
  ObjectPlatformContext(JNIEnv* env, jobject object)
      : env_(env),
        object_(env->NewGlobalRef(object)),
        clazz_(static_cast<jclass>(env->NewGlobalRef(env->GetObjectClass(object)))) {}
  // Uses the environment stored at construction, so the context must be destroyed on the thread
  // that built it, as the probe does.
  ~ObjectPlatformContext() override {
    env_->DeleteGlobalRef(object_);
    env_->DeleteGlobalRef(clazz_);
  }
  void* getJavaCapturer() override { return object_; }
  void* getJavaCapturerClass() override { return clazz_; }

 private:
  JNIEnv* env_;
  jobject object_;
  jclass clazz_;
};

}  // namespace

CAPTURE_PROBE(jstring, cameraBackend)(JNIEnv* env, jclass) {
  Checks c(env);
  auto platform = std::make_shared<vexo::AndroidContext>(env, nullptr, false);
  // Discards the calls logged while the AndroidContext was being built.
  TakeCalls(env);
  CountingSink sink;
  {
    // Scoped so its destructor runs before the final TakeCalls check below.
    VexoEngine::AndroidCameraBackend camera(platform);
    // The front camera is already the default, so this returns 0 without calling Java. A switch to
    // the other camera before Start is refused with -2.
    c.Eq(0, camera.SwitchCamera(true), "SwitchCamera(true) on a fresh backend");
    c.Eq(std::string(""), TakeCalls(env), "no Java call for the camera already in use");
    c.Eq(-2, camera.SwitchCamera(false), "SwitchCamera(false) before Start");
    c.True(camera.IsFrontCamera(), "the front flag stays after the refused switch");

    // Level 7 lies outside 0..4 and falls back to 1280x720; frame rate 0 keeps the default 25.
    c.Eq(0, camera.Start(Config(7, 0), &sink), "Start level 7");
    c.Eq(std::string("init(front,1280x720@25)"), TakeCalls(env), "level 7 is 1280x720, frame rate 0 keeps 25");
    c.Eq(-2, camera.Start(Config(1, 30), &sink), "a second Start");
    DeliverFrame(env, 320, 240);
    c.Eq(1, sink.frames.load(), "a frame the Java capturer delivered reached the sink");
    c.Eq(320, sink.width.load(), "its width");
    c.Eq(0, camera.SwitchCamera(false), "SwitchCamera(false) while running");
    c.Eq(std::string("init(back,1280x720@25)"), TakeCalls(env), "the switch re-initialises on the same source");
    DeliverFrame(env, 320, 240);
    c.Eq(2, sink.frames.load(), "frames still arrive after the switch");
    c.Eq(0, camera.Stop(), "Stop");
    c.Eq(std::string("stopCapture"), TakeCalls(env), "Stop calls stopCapture");
    c.Eq(-2, camera.Stop(), "a second Stop");

    // Level -1 also falls back to 1280x720; the back camera chosen by the earlier switch survives
    // Stop and Start.
    c.Eq(0, camera.Start(Config(-1, 30), &sink), "Start level -1");
    c.Eq(std::string("init(back,1280x720@30)"), TakeCalls(env), "level -1 is 1280x720; the back camera is kept");
    camera.Stop();
    // Frame rate 0 keeps the previous 30, so frame_rate_ persists across Start calls.
    camera.Start(Config(1, 0), &sink);
    c.Eq(std::string("stopCapture;init(back,640x360@30)"), TakeCalls(env), "level 1 is 640x360; 30 fps kept");
    camera.Stop();
    TakeCalls(env);

    SetStatic(env, "torchAnswer", false);
    c.Eq(-1, camera.EnableTorch(true), "torch answered false");
    SetStatic(env, "torchAnswer", true);
    c.Eq(0, camera.EnableTorch(false), "torch answered true");
    // 3 is whatever the test class's setCameraFocusPosition returns, passed straight through.
    c.Eq(3, camera.SetFocusPosition(0.25f, 0.5f), "focus returns the Java result");
    c.Eq(0, camera.SetZoomRatio(2.0f), "zoom");
    ThrowNext(env, "setCameraZoomRatio");
    c.Eq(-1, camera.SetZoomRatio(3.0f), "zoom whose Java method threw");
    c.True(camera.IsAutoFocusEnabled(), "auto focus query");
    c.Eq(0, camera.ChangeCaptureFormat(800, 600, 15), "capture format");
    c.Eq(800, camera.width(), "format width kept");
    SetStatic(env, "zoomMaxRatio", 3.0f);
    c.True(camera.IsZoomSupported(), "zoom supported above 1.0");
    ThrowNext(env, "getCameraZoomMaxRatio");
    c.Eq(1.0f, camera.GetZoomMaxRatio(), "zoom maximum whose Java method threw");
    SetStatic(env, "zoomMaxRatio", 1.0f);
    c.True(!camera.IsZoomSupported(), "zoom not supported at 1.0");
    ThrowNext(env, "needBeautyEffect");
    c.Eq(0, camera.NeedBeautyEffect(true), "beauty ignores a Java exception");
    c.Eq(0, camera.SetBeautyLevel(0.5f), "beauty level");
    // The log holds even the calls that threw, so they did reach Java. The queries (auto focus,
    // zoom support, zoom maximum) add nothing to it.
    c.Eq(std::string("enableCameraTorch(true);enableCameraTorch(false);setCameraFocusPosition(0.25,0.5);"
                     "setCameraZoomRatio(2.0);setCameraZoomRatio(3.0);setCameraCapturerParam(800x600@15);"
                     "needBeautyEffect(true);setBeautyLevel(0.5)"),
         TakeCalls(env), "the camera calls with their arguments");

    ThrowNext(env, "init");
    c.Eq(-1, camera.Start(Config(3, 0), &sink), "Start whose init threw");
    c.True(!camera.IsRunning(), "a failed Start leaves the backend stopped");
    TakeCalls(env);
    // Level 3 resets the size to 1280x720 while the 15 fps from ChangeCaptureFormat stays. Leaving
    // the scope while running makes the destructor stop the capture and call onDestroy, even
    // though the platform context is still alive.
    camera.Start(Config(3, 0), &sink);
  }
  c.Eq(std::string("init(back,1280x720@15);stopCapture;onDestroy"), TakeCalls(env),
       "a later Start tries again; the destructor stops and calls onDestroy");

  // Without a platform context, Start and the camera and beauty calls return -6, and the zoom
  // queries fall back to 1.0 and false.
  VexoEngine::AndroidCameraBackend without_platform(nullptr);
  c.Eq(1.0f, without_platform.GetZoomMaxRatio(), "zoom maximum without a platform context");
  c.True(!without_platform.IsZoomSupported(), "no zoom without a platform context");
  c.Eq(-6, without_platform.Start(Config(3, 0), &sink), "Start without a platform context");
  c.Eq(-6, without_platform.SetZoomRatio(2.0f), "zoom without a platform context");
  c.Eq(-6, without_platform.SetToneLevel(0.5f), "beauty without a platform context");
  return c.Result();
}

// Drives a capturer object of any class the Java side chooses. Here it lacks stopCapture and some
// camera methods: Stop still succeeds, a missing camera method returns -6, and a missing beauty
// method returns 0.
CAPTURE_PROBE(jstring, cameraBackendWithoutStop)(JNIEnv* env, jclass, jobject capturer) {
  Checks c(env);
  auto platform = std::make_shared<ObjectPlatformContext>(env, capturer);
  CountingSink sink;
  VexoEngine::AndroidCameraBackend camera(platform);
  c.Eq(0, camera.Start(Config(3, 0), &sink), "Start");
  c.Eq(0, camera.Stop(), "Stop without a stopCapture method still stops");
  c.True(!camera.IsRunning(), "stopped");
  c.Eq(-6, camera.SetZoomRatio(2.0f), "a missing camera method");
  c.Eq(0, camera.SetWhitenessLevel(0.5f), "a missing beauty method is ignored");
  return c.Result();
}

// Level 4 gives 1920x1080, and "screen" takes the camera name's place in init. Stop before Start
// returns -2, and the screen's Stop calls onDestroy instead of stopCapture.
CAPTURE_PROBE(jstring, screenBackend)(JNIEnv* env, jclass) {
  Checks c(env);
  auto platform = std::make_shared<vexo::AndroidContext>(env, nullptr, false);
  TakeCalls(env);
  CountingSink sink;
  VexoEngine::AndroidScreenBackend screen(platform);
  c.Eq(-2, screen.Stop(), "Stop before Start");
  c.Eq(0, screen.Start(Config(4, 10), &sink), "Start");
  c.Eq(std::string("init(screen,1920x1080@10)"), TakeCalls(env), "screen init");
  DeliverFrame(env, 64, 32);
  c.Eq(1, sink.frames.load(), "a screen frame reached the sink");
  c.Eq(0, screen.Stop(), "Stop");
  c.Eq(std::string("onDestroy"), TakeCalls(env), "the screen's Stop calls onDestroy");
  return c.Result();
}

CAPTURE_PROBE(jstring, captureManager)(JNIEnv* env, jclass) {
  Checks c(env);
  CountingSink sink;
  {
    VexoEngine::VexoVideoCaptureManager manager;
    manager.setPlatformContext(std::make_shared<vexo::AndroidContext>(env, nullptr, false));
    manager.getCameraVideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    TakeCalls(env);
    // Level 2 is 960x540 at the requested 20 fps, on the front camera by default.
    c.Eq(0, manager.startCameraCapture(Config(2, 20)), "startCameraCapture");
    c.Eq(std::string("init(front,960x540@20)"), TakeCalls(env), "the manager's camera start");
    DeliverFrame(env, 96, 54);
    c.Eq(1, sink.frames.load(), "a Java frame reached the camera source's sink");
    c.Eq(int64_t{40000}, sink.timestamp_us.load(), "capture time in microseconds");
    // Starts at -100 so a callback that never ran cannot pass as 0.
    int32_t switched = -100;
    manager.withCameraCapturer([&](VexoEngine::VCameraCapturer& camera) { switched = camera.switchCamera(false); });
    c.Eq(0, switched, "switch through the manager");
    manager.getCameraVideoSource()->RemoveSink(&sink);
  }
  // The manager held the only context reference, so its destruction yields two onDestroy calls:
  // one from the camera backend and one from the AndroidContext destructor.
  c.Eq(std::string("init(back,960x540@20);stopCapture;onDestroy;onDestroy"), TakeCalls(env),
       "the manager's destruction stops the camera; the backend and the context call onDestroy");
  return c.Result();
}
