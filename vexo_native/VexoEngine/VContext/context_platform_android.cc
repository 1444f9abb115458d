// The production context dependencies: Java device facts, the SDK
// configuration store, the event report, the Java media platform and the
// peer-connection factory of the registered makers.
#include <jni.h>

#include <utility>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peer_connection_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "jni/audio_device/audio_device_module.h"
#include "jni/class_loader.h"
#include "jni/device_utils.h"
#include "jni/jvm.h"
#include "jni/scoped_java_ref.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"
#include "vexo_native/VexoEngine/system_wrappers/android/VideoRenderAndroid.h"
#include "jni/video/video_decoder_factory_wrapper.h"
#include "jni/video/video_encoder_factory_wrapper.h"
#include "vexo_native/vexo/client/config/dispatch_config.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/report/event-report.h"

namespace VexoEngine {
namespace {

using vexo::client::config_manager::DispatchConfig;
using vexo::client::config_manager::SDKConfigManager;

// Each fact is passed straight through to one JNI helper in vexo::android or vrtc::jni. The class
// keeps no state and caches nothing, so every call asks the platform again.
class JavaDeviceFacts : public DeviceFacts {
 public:
  std::string DeviceType() override { return vexo::android::CallDeviceUtilsGetDeviceType(); }
  std::string SdkVersion() override { return vexo::android::GetDeviceSdkVersion(); }
  std::string UniqueDeviceId() override { return vexo::android::CallDeviceUtilsGetUniqueDeviceId(); }
  std::string DeviceMode() override { return vexo::android::CallDeviceUtilsGetDeviceMode(); }
  std::string OsType() override { return vexo::android::CallDeviceUtilsGetOsType(); }
  std::string OsVersion() override { return vexo::android::CallDeviceUtilsGetOsVersion(); }
  std::string SdkType() override { return vexo::android::CallDeviceUtilsGetSdkType(); }
  std::string CpuMaxFreq() override { return vexo::android::GetDeviceCpuMaxFreq(); }
  std::string CpuCoreCount() override { return vexo::android::GetDeviceCpuCoreCount(); }
  std::string CpuName() override { return vexo::android::GetDeviceCpuName(); }
  std::string TotalMemory() override { return vexo::android::GetDeviceTotalMemory(); }
  // The data directory comes from vrtc::jni's PathUtils helper, not from the DeviceUtils helpers
  // the other facts use.
  std::string DataDirectory() override { return vrtc::jni::GetDataDirectory(); }
};

// Holds no state. Every call goes to a process-wide singleton, so any two SdkConfigStore objects
// read and write the same store, and a value set through one is seen through the other.
class SdkConfigStore : public ConfigStore {
 public:
  void SetBaseInfo(const std::string& key, const std::string& value) override {
    SDKConfigManager::instance().setBaseInfo(key, value);
  }
  std::string GetBaseInfo(const std::string& key) override {
    return SDKConfigManager::instance().getBaseInfo(key);
  }
  void Init(const std::string& config_dir) override { SDKConfigManager::instance().init(config_dir); }
  // This goes to the DispatchConfig singleton, not SDKConfigManager, so it is separate from the
  // directory given to Init and must be set on its own.
  void SetDispatchConfigDir(const std::string& dir) override {
    DispatchConfig::instance().setConfigDir(dir);
  }
  std::string GetConfigString(const std::string& key) override {
    return SDKConfigManager::instance().getConfigString(key);
  }
  // The default is handed to SDKConfigManager unchanged; which keys count as missing is decided
  // there.
  int64_t GetConfigInt(const std::string& key, int64_t default_value) override {
    return SDKConfigManager::instance().getConfigInt(key, default_value);
  }
};

// Holds no state. Start and stop act on the process-wide EventReport, and the dump-file clean-up
// on the DumpFileManage singleton, so they affect every context in the process.
class SdkReportServices : public ReportServices {
 public:
  void StartEventReport() override { vexo::client::report::EventReport::instance().start(); }
  void StopEventReport() override { vexo::client::report::EventReport::instance().stop(); }
  void StartDumpFileManage() override { vexo::client::dump::DumpFileManage::instance().start(); }
  // The callback is moved into the EventReport singleton, so whatever it captures must stay usable
  // for as long as EventReport may call it.
  void SetEventCallback(std::function<void(const std::string&)> callback) override {
    vexo::client::report::EventReport::instance().setEventCallback(std::move(callback));
  }
};

// Clears a pending Java exception after a call; true when there was one.
bool ClearedJavaException(JNIEnv* env) {
  // JNI allows almost no calls while an exception is pending, so this must run straight after each
  // call that can throw and before the next JNI call. ExceptionDescribe prints the exception
  // before it is cleared.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// Its only state is the application context. Every other method attaches the calling thread to the
// VM when needed and deletes the local references it creates before returning.
class JavaMediaPlatform : public MediaPlatform {
 public:
  void SetApplicationContext(void* application_context) override {
    // The pointer is stored as given. No new reference is taken, so the caller's global reference
    // must outlive every audio module made from it.
    application_context_ = static_cast<jobject>(application_context);
  }

  // Returns null when SetApplicationContext was never called or was given null.
  rtc::scoped_refptr<vrtc::AudioDeviceModule> CreatePlatformAudioDeviceModule() override {
    if (application_context_ == nullptr) {
      // The Java module is made over the application context; without one
      // the factory goes without a module.
      RTC_LOG(LS_ERROR) << "CreatePeerConnectionFactory: no application context for the Java audio "
                           "device module";
      return nullptr;
    }
    // A JNIEnv is valid only on its own thread, and the caller may be a native thread the VM does
    // not know yet.
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    return vrtc::CreateJavaAudioDeviceModule(env, application_context_);
  }

  std::unique_ptr<vrtc::VideoEncoderFactory> CreateVideoEncoderFactory(
      vexo::PlatformContext* platform) override {
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    // May be null. In that case the constructor below gets a null EglBase.Context.
    jobject egl = SharedEglContext(env, platform);
    // The encoder constructor takes the EGL context and three booleans. NewCodecFactory fills them
    // with false, true, true when its encoder flag is set.
    jobject factory = NewCodecFactory(env, "com/norvane/vexo/core/DefaultVideoEncoderFactory",
                                      "(Lcom/norvane/vexo/core/EglBase$Context;ZZZ)V", egl, true);
    std::unique_ptr<vrtc::VideoEncoderFactory> result;
    // The native wrapper is made while the local reference is still alive. A factory that failed
    // leaves the result empty, so the caller gets null.
    if (factory) result = vrtc::jni::JavaToNativeVideoEncoderFactory(env, factory);
    if (factory) env->DeleteLocalRef(factory);
    if (egl) env->DeleteLocalRef(egl);
    return result;
  }

  std::unique_ptr<vrtc::VideoDecoderFactory> CreateVideoDecoderFactory(
      vexo::PlatformContext* platform) override {
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    jobject egl = SharedEglContext(env, platform);
    jobject factory = NewCodecFactory(env, "com/norvane/vexo/core/DefaultVideoDecoderFactory",
                                      "(Lcom/norvane/vexo/core/EglBase$Context;)V", egl, false);
    std::unique_ptr<vrtc::VideoDecoderFactory> result;
    // As with the encoder, a null factory gives a null result, and both local references are
    // released afterwards.
    if (factory) result = vrtc::JavaToNativeVideoDecoderFactory(env, factory);
    if (factory) env->DeleteLocalRef(factory);
    if (egl) env->DeleteLocalRef(egl);
    return result;
  }

  // IsSameObject compares the objects referred to, so two different global references to the same
  // view compare equal, which comparing the raw pointers would not give.
  bool IsSameView(JavaViewRef a, JavaViewRef b) override {
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    return env->IsSameObject(static_cast<jobject>(a), static_cast<jobject>(b));
  }

  // The view handle must not be used after this.
  void DeleteViewRef(JavaViewRef view) override { vrtc::DeleteGlobalRef(static_cast<jobject>(view)); }

  std::unique_ptr<rtc::VideoSinkInterface<vrtc::VideoFrame>> CreateRenderSink(
      JavaViewRef view) override {
    return VideoRenderAndroid::Create(static_cast<jobject>(view));
  }

 private:
  // Local reference to the capturer's getSharedEGLContext(), or null.
  static jobject SharedEglContext(JNIEnv* env, vexo::PlatformContext* platform) {
    // No capturer means no shared EGL context, and the codec factories are built without one.
    if (platform == nullptr || platform->getJavaCapturer() == nullptr) {
      RTC_LOG(LS_WARNING) << "CreatePeerConnectionFactory: no platform context; codec factories "
                             "get no shared EGL context";
      return nullptr;
    }
    jobject capturer = static_cast<jobject>(platform->getJavaCapturer());
    // The lookup starts at the capturer's runtime class, so an inherited getSharedEGLContext is
    // found too. The class reference can go at once because the method ID stays usable while the
    // capturer keeps its class loaded.
    jclass clazz = env->GetObjectClass(capturer);
    jmethodID method =
        env->GetMethodID(clazz, "getSharedEGLContext", "()Lcom/norvane/vexo/core/EglBase$Context;");
    env->DeleteLocalRef(clazz);
    if (method == nullptr || ClearedJavaException(env)) return nullptr;
    jobject egl = env->CallObjectMethod(capturer, method);
    // A Java exception from the getter yields null. The getter may also return null without one,
    // and callers handle both the same way.
    if (ClearedJavaException(env)) return nullptr;
    return egl;
  }

  static jobject NewCodecFactory(JNIEnv* env, const char* class_path, const char* signature,
                                 jobject egl, bool encoder) {
    // ScopedJavaLocalRef deletes the class reference at scope end, unlike the raw local references
    // elsewhere in this class.
    vrtc::ScopedJavaLocalRef<jclass> clazz = vrtc::GetClass(env, class_path);
    if (clazz.is_null()) return nullptr;
    jmethodID ctor = env->GetMethodID(clazz.obj(), "<init>", signature);
    if (ctor == nullptr || ClearedJavaException(env)) return nullptr;
    // NewObject is variadic and unchecked, so the arguments must match the signature string
    // exactly: the encoder gets egl plus three jboolean values for (…ZZZ)V, the decoder only egl.
    // Changing a signature means changing these arguments too.
    jobject factory = encoder ? env->NewObject(clazz.obj(), ctor, egl, JNI_FALSE, JNI_TRUE, JNI_TRUE)
                              : env->NewObject(clazz.obj(), ctor, egl);
    // On success the caller owns the returned local reference and must delete it.
    if (ClearedJavaException(env)) return nullptr;
    return factory;
  }

  // Kept, not owned.
  jobject application_context_ = nullptr;
};

// A Java codec factory that could not be made arrives here as null and gets
// the built-in one (CreatePeerConnectionFactory fills every missing codec
// factory): the peer is offered what the encoder factory can send either
// way, so a missing decoder factory would leave negotiated video undecoded.
rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> MakeFactoryFromRegisteredMakers(
    FactoryComponents components) {
  // The two video codec factories are released into the call, so components no longer owns them.
  // The two trailing arguments are passed as null.
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory = vrtc::CreatePeerConnectionFactory(
      components.network_thread, components.worker_thread, components.signaling_thread,
      components.adm.get(), vrtc::CreateBuiltinAudioEncoderFactory().get(),
      vrtc::CreateBuiltinAudioDecoderFactory().get(), components.video_encoder_factory.release(),
      components.video_decoder_factory.release(), nullptr, nullptr);
  return factory;
}

}  // namespace

// Each call builds a fresh set. The media platform starts without an application context, so no
// Java audio module can be made until SetApplicationContext is called. The factory maker is a
// plain function with no captured state.
ContextDependencies DefaultContextDependencies() {
  ContextDependencies deps;
  deps.device = std::make_unique<JavaDeviceFacts>();
  deps.config = std::make_unique<SdkConfigStore>();
  deps.reports = std::make_unique<SdkReportServices>();
  deps.media = std::make_unique<JavaMediaPlatform>();
  deps.factory_maker = MakeFactoryFromRegisteredMakers;
  return deps;
}

}  // namespace VexoEngine
