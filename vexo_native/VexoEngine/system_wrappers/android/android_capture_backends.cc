/*
 * Android camera, screen and custom capture backends that drive, through JNI, a Java capturer
 * object taken from the platform context. Camera and screen Start create a Java-backed video
 * source, attach the given frame sink, and call the Java init method with the source's address, a
 * name, the size and the frame rate. Stop detaches the sink, calls stopCapture (camera) or
 * onDestroy (screen), and drops the source. running_, the source and the sink persist between
 * calls: a second Start or a Stop while not running returns kCaptureWrongState, and SwitchCamera
 * needs a started source. Camera settings go through CallCameraMethod, which returns errors, or
 * CallBeautyMethod, which ignores them. The custom backend only logs.
 */
#include "vexo_native/VexoEngine/system_wrappers/android/android_capture_backends.h"

#include <jni.h>

#include <utility>

#include "api/video/video_sink_wants.h"
#include "jni/jvm.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace VexoEngine {
namespace {

// The Java capture object and its class, when the platform context has both.
struct JavaCapturer {
  // Raw JNI references held by the platform context. Nothing here deletes them.
  jobject object = nullptr;
  jclass clazz = nullptr;
};

// With a null context, `out` keeps its nulls. Otherwise both fields are filled even when one is
// null, which lets SwitchCamera log the object.
bool GetJavaCapturer(const std::shared_ptr<vexo::PlatformContext>& context, JavaCapturer* out) {
  if (!context) return false;
  out->object = static_cast<jobject>(context->getJavaCapturer());
  out->clazz = static_cast<jclass>(context->getJavaCapturerClass());
  return out->object != nullptr && out->clazz != nullptr;
}

// Null when the class has no such method; the lookup's own exception is
// cleared.
jmethodID FindMethod(JNIEnv* env, jclass clazz, const char* name, const char* signature) {
  // A missing method makes GetMethodID raise an exception. It must be cleared, because most JNI
  // calls may not run while one is pending.
  jmethodID id = env->GetMethodID(clazz, name, signature);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return id;
}

// True when the last call threw; the exception is described and cleared.
bool TookJavaException(JNIEnv* env) {
  // ExceptionDescribe prints the exception and its stack trace before it is cleared.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// The JNI signature of void init(long, String, int, int, int). It takes the source address, the
// camera name, the width, the height and the frame rate.
constexpr char kInitSignature[] = "(JLjava/lang/String;III)V";

// What "init" hands the Java capturer; VideoCapturerDevice's
// nativeGetJavaVideoCapturerObserver turns it back into the source's observer.
jlong SourceAddress(const rtc::scoped_refptr<vrtc::JavaVideoTrackSourceInterface>& source) {
  // The jlong carries no reference. java_video_source_ keeps the source alive until ReleaseSource
  // drops it.
  return reinterpret_cast<jlong>(source.get());
}

}  // namespace

CaptureSize CaptureSizeForLevel(int32_t level) {
  // The cast to uint32_t turns a negative level into a large value that falls to the default. For
  // example, level -1 gives 1280x720, and level 2 gives 960x540.
  switch (static_cast<uint32_t>(level)) {
    case 0:
      return {320, 180};
    case 1:
      return {640, 360};
    case 2:
      return {960, 540};
    case 3:
      return {1280, 720};
    case 4:
      return {1920, 1080};
    default:
      return {1280, 720};
  }
}

// ---- Camera ----

AndroidCameraBackend::AndroidCameraBackend(std::shared_ptr<vexo::PlatformContext> platformContext)
    : platform_context_(std::move(platformContext)) {
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::AndroidCameraBackend()";
}

AndroidCameraBackend::~AndroidCameraBackend() {
  // Stops first, so stopCapture reaches Java before onDestroy.
  if (running_) Stop();
  JavaCapturer capturer;
  // onDestroy is called whether or not the camera ran. A missing method is skipped, and an
  // exception is only logged.
  if (GetJavaCapturer(platform_context_, &capturer)) {
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    if (jmethodID on_destroy = FindMethod(env, capturer.clazz, "onDestroy", "()V")) {
      env->CallVoidMethod(capturer.object, on_destroy);
      if (TookJavaException(env)) {
        RTC_LOG(LS_ERROR) << "AndroidCameraBackend::~AndroidCameraBackend JNI onDestroy threw exception";
      }
    }
  }
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::~AndroidCameraBackend()";
  java_video_source_ = nullptr;
  platform_context_.reset();
}

bool AndroidCameraBackend::HasJavaCapturer() const {
  JavaCapturer capturer;
  return GetJavaCapturer(platform_context_, &capturer);
}

void AndroidCameraBackend::ReleaseSource() {
  // The sink is only forgotten, not removed; callers remove it from the source beforehand.
  java_video_source_ = nullptr;
  sink_ = nullptr;
}

int32_t AndroidCameraBackend::Start(const VideoCaptureConfig& config, VideoFrameSink* sink) {
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::Start enter";
  if (running_) {
    RTC_LOG(LS_WARNING) << "AndroidCameraBackend::Start already running";
    return kCaptureWrongState;
  }
  if (!platform_context_) {
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::Start platformContext is null";
    return kCaptureNoBackend;
  }
  JavaCapturer capturer;
  if (!GetJavaCapturer(platform_context_, &capturer)) {
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::Start AndroidContext or JavaCapturer is null";
    return kCaptureNoBackend;
  }
  // Each Start recomputes the size from the level, replacing any size set by ChangeCaptureFormat.
  // A frame rate of 0 or less keeps the previous one.
  const CaptureSize size = CaptureSizeForLevel(config.resolutionLevel);
  width_ = size.width;
  height_ = size.height;
  if (config.frameRate > 0) frame_rate_ = config.frameRate;

  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  sink_ = sink;
  // The source is created with the calling thread's rtc::Thread.
  java_video_source_ = vrtc::CreateJavaVideoSource(env, rtc::Thread::Current(),
                                                 /*is_screencast=*/false,
                                                 /*align_timestamps=*/false);
  // The sink is attached before init, so the first frames from Java already reach it.
  if (sink_) java_video_source_->AddOrUpdateSink(sink_, rtc::VideoSinkWants());

  jmethodID init = FindMethod(env, capturer.clazz, "init", kInitSignature);
  // Undoes the attach and drops the source. running_ stays false, so a later Start can retry.
  if (init == nullptr) {
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::Start failed to find init method";
    if (sink_) java_video_source_->RemoveSink(sink_);
    ReleaseSource();
    return kCaptureNoBackend;
  }
  // Uses whichever camera a successful SwitchCamera last chose.
  const char* name = front_camera_ ? "front" : "back";
  jstring j_name = env->NewStringUTF(name);
  env->CallVoidMethod(capturer.object, init, SourceAddress(java_video_source_), j_name, width_,
                      height_, frame_rate_);
  // The exception is cleared before DeleteLocalRef, so no JNI call runs while it is pending.
  const bool threw = TookJavaException(env);
  env->DeleteLocalRef(j_name);
  if (threw) {
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::Start JNI CallVoidMethod(init) threw exception";
    if (sink_) java_video_source_->RemoveSink(sink_);
    ReleaseSource();
    return kCaptureJavaFailed;
  }
  // Set only after init succeeds. Stop and the destructor depend on it.
  running_ = true;
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::Start success deviceName=" << name << " size=" << width_
                   << "x" << height_ << " fps=" << frame_rate_;
  return kCaptureOk;
}

int32_t AndroidCameraBackend::Stop() {
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::Stop enter";
  if (!running_) {
    RTC_LOG(LS_WARNING) << "AndroidCameraBackend::Stop not running";
    return kCaptureWrongState;
  }
  // The sink is removed first, so no frame reaches it once Stop returns.
  if (java_video_source_ && sink_) java_video_source_->RemoveSink(sink_);
  JavaCapturer capturer;
  if (GetJavaCapturer(platform_context_, &capturer)) {
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    jmethodID stop = FindMethod(env, capturer.clazz, "stopCapture", "()V");
    // A missing or throwing stopCapture is only logged. The state is still cleared and the result
    // is kCaptureOk.
    if (stop == nullptr) {
      RTC_LOG(LS_ERROR) << "AndroidCameraBackend::Stop failed to find stopCapture method";
    } else {
      env->CallVoidMethod(capturer.object, stop);
      if (TookJavaException(env)) {
        RTC_LOG(LS_ERROR) << "AndroidCameraBackend::Stop JNI stopCapture threw exception";
      }
    }
  }
  ReleaseSource();
  running_ = false;
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::Stop success";
  return kCaptureOk;
}

int32_t AndroidCameraBackend::SwitchCamera(bool front) {
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::SwitchCamera enter, front=" << front
                   << " is_running_=" << running_ << " is_front_camera_=" << front_camera_;
  // Returns kCaptureOk for the current camera without checking anything, even before Start.
  if (front == front_camera_) {
    RTC_LOG(LS_INFO) << "AndroidCameraBackend::SwitchCamera already on target camera, skip";
    return kCaptureOk;
  }
  JavaCapturer capturer;
  if (!GetJavaCapturer(platform_context_, &capturer)) {
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::SwitchCamera context or javaCapturer is null"
                      << " context=" << platform_context_.get()
                      << " javaCapturer=" << static_cast<void*>(capturer.object);
    return kCaptureNoBackend;
  }
  if (!java_video_source_) {
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::SwitchCamera javaVideoSource_ is null, "
                      << "camera not started or already stopped";
    return kCaptureWrongState;
  }
  // front_camera_ takes the new value before the Java call and keeps it even if that call fails,
  // so a later Start opens that camera.
  front_camera_ = front;
  const jlong address = SourceAddress(java_video_source_);
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::SwitchCamera nativePtr=" << address
                   << " capture_size=" << width_ << "x" << height_ << " fps=" << frame_rate_;
  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  // Switches by calling init again with the same source address and the stored size and frame
  // rate. Only the name changes.
  jmethodID init = FindMethod(env, capturer.clazz, "init", kInitSignature);
  if (init == nullptr) {
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::SwitchCamera failed to find init method, "
                      << "JNI method signature mismatch";
    return kCaptureNoBackend;
  }
  jstring j_name = env->NewStringUTF(front_camera_ ? "front" : "back");
  // When NewStringUTF returns null, an exception is pending, so it is cleared before returning.
  if (j_name == nullptr) {
    TookJavaException(env);
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::SwitchCamera NewStringUTF failed";
    return kCaptureJavaFailed;
  }
  env->CallVoidMethod(capturer.object, init, address, j_name, width_, height_, frame_rate_);
  const bool threw = TookJavaException(env);
  env->DeleteLocalRef(j_name);
  if (threw) {
    RTC_LOG(LS_ERROR) << "AndroidCameraBackend::SwitchCamera JNI CallVoidMethod threw exception";
    return kCaptureJavaFailed;
  }
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::SwitchCamera done, front=" << front_camera_;
  return kCaptureOk;
}

namespace {

// The simple camera operations: -6 without the Java object (silently) or
// without the method, -1 on a Java exception, else `call`'s result.
template <typename Call>
int32_t CallCameraMethod(const std::shared_ptr<vexo::PlatformContext>& context, const char* name,
                         const char* signature, const char* missing_text,
                         const char* exception_text, Call call) {
  JavaCapturer capturer;
  if (!GetJavaCapturer(context, &capturer)) return kCaptureNoBackend;
  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  jmethodID method = FindMethod(env, capturer.clazz, name, signature);
  if (method == nullptr) {
    RTC_LOG(LS_ERROR) << missing_text;
    return kCaptureNoBackend;
  }
  // The exception check runs after the call, so a result from a call that threw is replaced by
  // kCaptureJavaFailed.
  const int32_t result = call(env, capturer.object, method);
  if (TookJavaException(env)) {
    RTC_LOG(LS_ERROR) << exception_text;
    return kCaptureJavaFailed;
  }
  return result;
}

// The beauty operations: -6 without the Java object, otherwise 0 whatever
// the Java side did.
template <typename Call>
int32_t CallBeautyMethod(const std::shared_ptr<vexo::PlatformContext>& context, const char* name,
                         const char* signature, Call call) {
  JavaCapturer capturer;
  if (!GetJavaCapturer(context, &capturer)) return kCaptureNoBackend;
  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  // A missing method also gives kCaptureOk.
  if (jmethodID method = FindMethod(env, capturer.clazz, name, signature)) {
    call(env, capturer.object, method);
    TookJavaException(env);
  }
  return kCaptureOk;
}

}  // namespace

int32_t AndroidCameraBackend::SetZoomRatio(float ratio) {
  return CallCameraMethod(platform_context_, "setCameraZoomRatio", "(F)I",
                          "AndroidCameraBackend::SetZoomRatio method not found",
                          "AndroidCameraBackend::SetZoomRatio JNI exception",
                          [ratio](JNIEnv* env, jobject obj, jmethodID m) {
                            // Returns the Java int unchanged as the result.
                            return static_cast<int32_t>(env->CallIntMethod(obj, m, static_cast<jfloat>(ratio)));
                          });
}

int32_t AndroidCameraBackend::EnableTorch(bool enable) {
  return CallCameraMethod(platform_context_, "enableCameraTorch", "(Z)Z",
                          "AndroidCameraBackend::EnableTorch method not found",
                          "AndroidCameraBackend::EnableTorch JNI exception",
                          [enable](JNIEnv* env, jobject obj, jmethodID m) {
                            const jboolean ok =
                                env->CallBooleanMethod(obj, m, static_cast<jboolean>(enable));
                            // A Java true maps to kCaptureOk and false to kCaptureJavaFailed.
                            return ok ? kCaptureOk : kCaptureJavaFailed;
                          });
}

int32_t AndroidCameraBackend::SetFocusPosition(float x, float y) {
  return CallCameraMethod(platform_context_, "setCameraFocusPosition", "(FF)I",
                          "AndroidCameraBackend::SetFocusPosition method not found",
                          "AndroidCameraBackend::SetFocusPosition JNI exception",
                          [x, y](JNIEnv* env, jobject obj, jmethodID m) {
                            return static_cast<int32_t>(env->CallIntMethod(
                                obj, m, static_cast<jfloat>(x), static_cast<jfloat>(y)));
                          });
}

int32_t AndroidCameraBackend::EnableAutoFocus(bool enable) {
  return CallCameraMethod(platform_context_, "enableCameraAutoFocus", "(Z)I",
                          "AndroidCameraBackend::EnableAutoFocus method not found",
                          "AndroidCameraBackend::EnableAutoFocus JNI exception",
                          [enable](JNIEnv* env, jobject obj, jmethodID m) {
                            return static_cast<int32_t>(
                                env->CallIntMethod(obj, m, static_cast<jboolean>(enable)));
                          });
}

int32_t AndroidCameraBackend::SetDeviceOrientation(int32_t orientation) {
  RTC_LOG(LS_INFO) << "AndroidCameraBackend::SetDeviceOrientation orientation=" << orientation;
  // Only logs; nothing reaches the Java capturer.
  return kCaptureOk;
}

int32_t AndroidCameraBackend::ChangeCaptureFormat(int32_t width, int32_t height,
                                                  int32_t frameRate) {
  // The new format is stored before the Java call, even when no capturer exists. SwitchCamera
  // reuses it until the next Start replaces it.
  width_ = width;
  height_ = height;
  frame_rate_ = frameRate;
  return CallCameraMethod(platform_context_, "setCameraCapturerParam", "(III)V",
                          "AndroidCameraBackend::ChangeCaptureFormat method not found",
                          "AndroidCameraBackend::ChangeCaptureFormat JNI exception",
                          [width, height, frameRate](JNIEnv* env, jobject obj, jmethodID m) {
                            env->CallVoidMethod(obj, m, width, height, frameRate);
                            // The Java method returns nothing, so success means only that it did
                            // not throw.
                            return kCaptureOk;
                          });
}

float AndroidCameraBackend::GetZoomMaxRatio() {
  JavaCapturer capturer;
  // Every failure path returns 1.0, so IsZoomSupported then reports false.
  if (!GetJavaCapturer(platform_context_, &capturer)) return 1.0f;
  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  jmethodID method = FindMethod(env, capturer.clazz, "getCameraZoomMaxRatio", "()F");
  if (method == nullptr) return 1.0f;
  const jfloat ratio = env->CallFloatMethod(capturer.object, method);
  if (TookJavaException(env)) return 1.0f;
  return ratio;
}

// Strictly above 1. For example, 1.0 gives false and 4.0 gives true.
bool AndroidCameraBackend::IsZoomSupported() { return GetZoomMaxRatio() > 1.0f; }

bool AndroidCameraBackend::IsAutoFocusEnabled() {
  JavaCapturer capturer;
  // Every failure path returns false.
  if (!GetJavaCapturer(platform_context_, &capturer)) return false;
  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  jmethodID method = FindMethod(env, capturer.clazz, "isAutoFocusEnabled", "()Z");
  if (method == nullptr) return false;
  const jboolean enabled = env->CallBooleanMethod(capturer.object, method);
  if (TookJavaException(env)) return false;
  return enabled;
}

int32_t AndroidCameraBackend::NeedBeautyEffect(bool need) {
  // Passes the flag to Java. The result does not depend on whether the Java side accepted it.
  return CallBeautyMethod(platform_context_, "needBeautyEffect", "(Z)V",
                          [need](JNIEnv* env, jobject obj, jmethodID m) {
                            env->CallVoidMethod(obj, m, static_cast<jboolean>(need));
                          });
}

int32_t AndroidCameraBackend::SetWhitenessLevel(float level) {
  return CallBeautyMethod(platform_context_, "setWhitenessLevel", "(F)V",
                          [level](JNIEnv* env, jobject obj, jmethodID m) {
                            env->CallVoidMethod(obj, m, static_cast<jfloat>(level));
                          });
}

int32_t AndroidCameraBackend::SetBeautyLevel(float level) {
  return CallBeautyMethod(platform_context_, "setBeautyLevel", "(F)V",
                          [level](JNIEnv* env, jobject obj, jmethodID m) {
                            env->CallVoidMethod(obj, m, static_cast<jfloat>(level));
                          });
}

int32_t AndroidCameraBackend::SetToneLevel(float level) {
  return CallBeautyMethod(platform_context_, "setToneLevel", "(F)V",
                          [level](JNIEnv* env, jobject obj, jmethodID m) {
                            env->CallVoidMethod(obj, m, static_cast<jfloat>(level));
                          });
}

// ---- Screen ----

AndroidScreenBackend::AndroidScreenBackend(std::shared_ptr<vexo::PlatformContext> platformContext)
    : platform_context_(std::move(platformContext)) {
  RTC_LOG(LS_INFO) << "AndroidScreenBackend::AndroidScreenBackend()";
}

AndroidScreenBackend::~AndroidScreenBackend() {
  // onDestroy is reached only through Stop, so it is not called when the screen capture never ran.
  if (running_) Stop();
  java_video_source_ = nullptr;
  platform_context_.reset();
}

void AndroidScreenBackend::ReleaseSource() {
  java_video_source_ = nullptr;
  sink_ = nullptr;
}

int32_t AndroidScreenBackend::Start(const VideoCaptureConfig& config, VideoFrameSink* sink) {
  RTC_LOG(LS_INFO) << "AndroidScreenBackend::Start enter";
  if (running_) {
    RTC_LOG(LS_WARNING) << "AndroidScreenBackend::Start already running";
    return kCaptureWrongState;
  }
  if (!platform_context_) {
    RTC_LOG(LS_ERROR) << "AndroidScreenBackend::Start platformContext is null";
    return kCaptureNoBackend;
  }
  JavaCapturer capturer;
  if (!GetJavaCapturer(platform_context_, &capturer)) {
    RTC_LOG(LS_ERROR) << "AndroidScreenBackend::Start AndroidContext or JavaCapturer is null";
    return kCaptureNoBackend;
  }
  const CaptureSize size = CaptureSizeForLevel(config.resolutionLevel);
  width_ = size.width;
  height_ = size.height;
  if (config.frameRate > 0) frame_rate_ = config.frameRate;

  JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
  sink_ = sink;
  // Follows the camera's Start, but the source is a screencast and failures are not logged.
  java_video_source_ = vrtc::CreateJavaVideoSource(env, rtc::Thread::Current(),
                                                 /*is_screencast=*/true,
                                                 /*align_timestamps=*/false);
  if (sink_) java_video_source_->AddOrUpdateSink(sink_, rtc::VideoSinkWants());
  jmethodID init = FindMethod(env, capturer.clazz, "init", kInitSignature);
  if (init == nullptr) {
    if (sink_) java_video_source_->RemoveSink(sink_);
    ReleaseSource();
    return kCaptureNoBackend;
  }
  // The name "screen" takes the place of "front" or "back" in the shared init signature.
  jstring j_name = env->NewStringUTF("screen");
  env->CallVoidMethod(capturer.object, init, SourceAddress(java_video_source_), j_name, width_,
                      height_, frame_rate_);
  const bool threw = TookJavaException(env);
  env->DeleteLocalRef(j_name);
  if (threw) {
    if (sink_) java_video_source_->RemoveSink(sink_);
    ReleaseSource();
    return kCaptureJavaFailed;
  }
  running_ = true;
  RTC_LOG(LS_INFO) << "AndroidScreenBackend::Start success size=" << width_ << "x" << height_
                   << " fps=" << frame_rate_;
  return kCaptureOk;
}

int32_t AndroidScreenBackend::Stop() {
  RTC_LOG(LS_INFO) << "AndroidScreenBackend::Stop enter";
  if (!running_) return kCaptureWrongState;
  // Detaches the sink, then calls onDestroy instead of the camera's stopCapture. An exception is
  // cleared and ignored.
  if (java_video_source_ && sink_) java_video_source_->RemoveSink(sink_);
  JavaCapturer capturer;
  if (GetJavaCapturer(platform_context_, &capturer)) {
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    if (jmethodID on_destroy = FindMethod(env, capturer.clazz, "onDestroy", "()V")) {
      env->CallVoidMethod(capturer.object, on_destroy);
      TookJavaException(env);
    }
  }
  ReleaseSource();
  running_ = false;
  RTC_LOG(LS_INFO) << "AndroidScreenBackend::Stop success";
  return kCaptureOk;
}

int32_t AndroidScreenBackend::SetScreenOrientation(int32_t orientation) {
  // Only logs and returns kCaptureOk.
  RTC_LOG(LS_INFO) << "AndroidScreenBackend::SetScreenOrientation orientation=" << orientation;
  return kCaptureOk;
}

int32_t AndroidScreenBackend::SetMediaProjectionData(void* /*projectionData*/) {
  // The projection data is ignored.
  RTC_LOG(LS_INFO) << "AndroidScreenBackend::SetMediaProjectionData";
  return kCaptureOk;
}

// ---- Custom ----

int32_t AndroidCustomBackend::Start(const VideoCaptureConfig& /*config*/) {
  RTC_LOG(LS_INFO) << "AndroidCustomBackend::Start";
  // Starts nothing; always returns kCaptureOk.
  return kCaptureOk;
}

int32_t AndroidCustomBackend::Stop() {
  RTC_LOG(LS_INFO) << "AndroidCustomBackend::Stop";
  return kCaptureOk;
}

vrtc::VideoFrame AndroidCustomBackend::ConvertBuffer(const vrtc::VideoFrame& /*buffer*/,
                                                     int32_t /*value1*/, int32_t /*value2*/) {
  // Returns an empty frame whatever the input.
  return EmptyVideoFrame();
}

// ---- Factories ----

std::unique_ptr<ICameraCaptureBackend> CreateAndroidCameraBackend(
    std::shared_ptr<vexo::PlatformContext> platformContext) {
  RTC_LOG(LS_INFO) << "ICameraCaptureBackend::Create (Android)";
  // No context check is done here. A backend built with a null context returns kCaptureNoBackend
  // from Start.
  return std::make_unique<AndroidCameraBackend>(std::move(platformContext));
}

std::unique_ptr<IScreenCaptureBackend> CreateAndroidScreenBackend(
    std::shared_ptr<vexo::PlatformContext> platformContext) {
  RTC_LOG(LS_INFO) << "IScreenCaptureBackend::Create (Android)";
  return std::make_unique<AndroidScreenBackend>(std::move(platformContext));
}

std::unique_ptr<ICustomCaptureBackend> CreateAndroidCustomBackend() {
  RTC_LOG(LS_INFO) << "ICustomCaptureBackend::Create (Android)";
  return std::make_unique<AndroidCustomBackend>();
}

}  // namespace VexoEngine
