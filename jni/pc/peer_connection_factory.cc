// Natives of the Java PeerConnectionFactory (nativeCreatePeerConnection is in
// peer_connection.cc): process-wide services (Android globals, field trials,
// the internal tracer, injected logging), the factory and its three threads,
// local streams, sources and tracks, AEC dumps and stack traces.
#include "jni/pc/peer_connection_factory.h"

#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_track_source_proxy.h"
#include "call/call_factory.h"
#include "jni/android_network_monitor.h"
#include "jni/java_types.h"
#include "jni/jni_log_sink.h"
#include "jni/jvm.h"
#include "jni/pc/audio.h"
#include "jni/pc/ice_candidate.h"
#include "jni/pc/internal/java_class.h"
#include "jni/pc/media_constraints.h"
#include "jni/video/video_encoder_factory_wrapper.h"
#include "jni/video/android_video_track_source.h"
#include "jni/video/video_decoder_factory_wrapper.h"
#include "media/engine/create_media_engine.h"
#include "modules/audio_device/android/jvm_android.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "pc/peer_connection_factory.h"
#include "rtc_base/checks.h"
#include "rtc_base/internal_tracer.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/weak_pointer.h"
#include "sdk/android/native_api/stacktrace/stacktrace.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace jni {
namespace {

// Process-wide state of the factory natives; callers do not change it from
// two threads at once.
struct FactoryStaticObjects {
  // Holds the string whose c_str() is handed to ReplaceFieldTrials, so the text stays alive for as
  // long as it is installed; it is replaced or reset together with the installed trials.
  std::unique_ptr<std::string> field_trials_init_string;
  // The sink currently registered with rtc logging, or empty when none is; nativeInjectLoggable
  // and nativeDeleteLoggable are the only places that change it.
  std::unique_ptr<JNILogSink> jni_log_sink;
  // The tracer ends the process on a second installation or a second
  // capture; Java callers get "nothing happens" and false instead.
  bool tracer_installed = false;
  // Mirrors the result of the last capture start, cleared again by a stop or a tracer shutdown.
  bool tracing_capture_running = false;
};

FactoryStaticObjects& GetStaticObjects() {
  // Allocated on first use and never deleted, so no static destructor runs for it at process exit.
  static FactoryStaticObjects* objects = new FactoryStaticObjects();
  return *objects;
}

// One Java callback posted to a factory thread. The message data owns the
// global reference, so a callback still queued when the thread is deleted is
// freed with the queue's data (the queue deletes data, never handlers).
class JavaAsyncCallbackData : public rtc::MessageData {
 public:
  // j_object_ is turned into a global reference here, so it outlives the JNI call that posted the
  // callback and can be used later from the factory thread.
  JavaAsyncCallbackData(JNIEnv* env, const JavaRef<jobject>& j_object, const char* method,
                        JavaMethodSlot* slot)
      : j_object_(env, j_object), method_(method), slot_(slot) {}
  ~JavaAsyncCallbackData() override {
    // Deleting the global reference needs an environment on this thread.
    AttachCurrentThreadIfNeeded();
  }

  // Factory threads are native threads, so each run attaches the current thread before calling the
  // named Java method, which takes no arguments and returns void; slot_ caches its method ID
  // across runs.
  void Run() {
    JNIEnv* env = AttachCurrentThreadIfNeeded();
    CallInstanceMethod<void>(env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_PeerConnectionFactory),
                             j_object_.obj(), method_, "()V", slot_);
  }

 private:
  const ScopedJavaGlobalRef<jobject> j_object_;
  const char* const method_;
  JavaMethodSlot* const slot_;
};

// Runs JavaAsyncCallbackData; one process-wide handler, never deleted.
class JavaAsyncCallbackHandler : public rtc::MessageHandler {
 public:
  // Ownership of the data moves into the unique_ptr and pdata is cleared, so the queue cannot
  // delete it a second time; the data and its global reference are freed when Run returns.
  void OnMessage(rtc::Message* message) override {
    std::unique_ptr<JavaAsyncCallbackData> data(
        static_cast<JavaAsyncCallbackData*>(message->pdata));
    message->pdata = nullptr;
    data->Run();
  }
};

void PostJavaCallback(JNIEnv* env, rtc::Thread* thread, const JavaRef<jobject>& j_object,
                      const char* method, JavaMethodSlot* slot) {
  // One handler serves every posted callback; the data carries the target object and method.
  static JavaAsyncCallbackHandler* handler = new JavaAsyncCallbackHandler();
  // Message id 0 is unused by the handler; everything it needs travels in the
  // JavaAsyncCallbackData, which the queue then owns.
  thread->Post(RTC_FROM_HERE_WITH_FUNCTION("NativeToScopedJavaPeerConnectionFactory"), handler, 0,
               new JavaAsyncCallbackData(env, j_object, method, slot));
}

// A null Java options object yields nullopt, which the caller reads as no SetOptions call and the
// network monitor left enabled.
absl::optional<PeerConnectionFactoryInterface::Options> JavaToNativePeerConnectionFactoryOptions(
    JNIEnv* env, const JavaRef<jobject>& j_options) {
  if (j_options.is_null()) return absl::nullopt;
  jclass clazz = NORVANE_PC_CLASS(env, com_norvane_vexo_core_PeerConnectionFactory_00024Options);
  // Static slots cache the three getter method IDs for all later calls; each getter is called once
  // per conversion.
  static JavaMethodSlot get_mask(nullptr), get_disable_encryption(nullptr),
      get_disable_monitor(nullptr);
  PeerConnectionFactoryInterface::Options options;
  options.network_ignore_mask = CallInstanceMethod<jint>(env, clazz, j_options.obj(),
                                                         "getNetworkIgnoreMask", "()I", &get_mask);
  options.disable_encryption = CallInstanceMethod<jboolean>(
      env, clazz, j_options.obj(), "getDisableEncryption", "()Z", &get_disable_encryption);
  options.disable_network_monitor = CallInstanceMethod<jboolean>(
      env, clazz, j_options.obj(), "getDisableNetworkMonitor", "()Z", &get_disable_monitor);
  return options;
}

// Names the thread and starts it; a start failure ends the process, with start_condition as the
// failing condition text, so the caller always receives a running thread.
std::unique_ptr<rtc::Thread> StartFactoryThread(std::unique_ptr<rtc::Thread> thread,
                                                const char* name, const char* start_condition) {
  thread->SetName(name, nullptr);
  if (!thread->Start()) {
    JNI_FATAL_CHECK_FAILED(start_condition) << "Failed to start thread";
  }
  return thread;
}

// A reference the Java side keeps its own of: one more for the native side.
template <typename T>
rtc::scoped_refptr<T> ShareRefFromJava(jlong address) {
  // The scoped_refptr constructor adds a reference, so the Java side keeps its own: an object with
  // count 1 held by Java leaves here with count 2, one for each side.
  return rtc::scoped_refptr<T>(JavaToNativePointer<T>(address));
}

// A reference the Java side gives up: taken over as it is.
template <typename T>
rtc::scoped_refptr<T> TakeRefFromJava(jlong address) {
  // For an object whose one reference Java hands over, the constructor raises the count to 2 and
  // the Release brings it back to 1, now held only by taken; a zero address gives an empty pointer
  // and no Release.
  T* object = JavaToNativePointer<T>(address);
  rtc::scoped_refptr<T> taken(object);
  if (object != nullptr) object->Release();
  return taken;
}

template <typename T>
std::unique_ptr<T> TakeOwnedFromJava(jlong address) {
  // The unique_ptr takes sole ownership of the object at the address; a zero address gives an
  // empty pointer, which leaves that dependency unset.
  return std::unique_ptr<T>(JavaToNativePointer<T>(address));
}

}  // namespace

// Takes ownership of the three threads and one factory reference; network_monitor_factory may be
// null when monitoring was disabled.
OwnedFactoryAndThreads::OwnedFactoryAndThreads(
    std::unique_ptr<rtc::Thread> network_thread, std::unique_ptr<rtc::Thread> worker_thread,
    std::unique_ptr<rtc::Thread> signaling_thread,
    rtc::NetworkMonitorFactory* network_monitor_factory,
    rtc::scoped_refptr<PeerConnectionFactoryInterface> factory)
    : network_thread_(std::move(network_thread)),
      worker_thread_(std::move(worker_thread)),
      signaling_thread_(std::move(signaling_thread)),
      network_monitor_factory_(network_monitor_factory),
      factory_(std::move(factory)) {}

// The monitor factory is released first, then the factory reference is dropped while all three
// threads still exist, and the threads are stopped in reverse order of creation: signaling,
// worker, network.
OwnedFactoryAndThreads::~OwnedFactoryAndThreads() {
  if (network_monitor_factory_ != nullptr) {
    rtc::NetworkMonitorFactory::ReleaseFactory(network_monitor_factory_);
  }
  factory_ = nullptr;
  signaling_thread_.reset();
  worker_thread_.reset();
  network_thread_.reset();
}

}  // namespace jni
}  // namespace vrtc

using vrtc::jni::JavaToNativePointer;
using vrtc::jni::NativeToJavaPointer;
using vrtc::jni::OwnedFactoryAndThreads;

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeInitializeAndroidGlobals(JNIEnv*, jclass) {
  // The library's load hook may have made the helper already; a second one
  // would be fatal.
  if (vrtc::JVM::GetInstance() == nullptr) vrtc::JVM::Initialize(vrtc::jni::GetJVM());
}

// A null string uninstalls the trials and frees the held text; otherwise the new text is stored
// and its c_str() installed.
extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeInitializeFieldTrials(JNIEnv* env, jclass,
                                                                              jstring j_trials) {
  std::unique_ptr<std::string>& held = vrtc::jni::GetStaticObjects().field_trials_init_string;
  if (j_trials == nullptr) {
    held.reset();
    vrtc::ReplaceFieldTrials(nullptr);
    return;
  }
  held = std::make_unique<std::string>(vrtc::JavaToStdString(env, j_trials));
  RTC_LOG(LS_INFO) << "initializeFieldTrials: " << *held;
  vrtc::ReplaceFieldTrials(held->c_str());
}

// Looks up the value installed for one trial name and hands the new Java string to the caller as a
// local reference.
extern "C" JNIEXPORT jstring JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeFindFieldTrialsFullName(JNIEnv* env, jclass,
                                                                                jstring j_name) {
  return vrtc::NativeToJavaString(env, vrtc::FindFieldTrial(vrtc::JavaToStdString(env, j_name)))
      .Release();
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeInitializeInternalTracer(JNIEnv*, jclass) {
  vrtc::jni::FactoryStaticObjects& objects = vrtc::jni::GetStaticObjects();
  // A second install is ignored here rather than reaching the tracer.
  if (objects.tracer_installed) return;
  rtc::tracing::InitializeInternalTracer();
  objects.tracer_installed = true;
}

// Clears both flags after shutting the tracer down, so a later install and capture are accepted
// again.
extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeShutdownInternalTracer(JNIEnv*, jclass) {
  vrtc::jni::FactoryStaticObjects& objects = vrtc::jni::GetStaticObjects();
  rtc::tracing::ShutdownInternalTracer();
  objects.tracer_installed = false;
  objects.tracing_capture_running = false;
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeStartInternalTracingCapture(
    JNIEnv* env, jclass, jstring j_path) {
  // A null path is refused before any tracer state is read.
  if (j_path == nullptr) return false;
  vrtc::jni::FactoryStaticObjects& objects = vrtc::jni::GetStaticObjects();
  if (objects.tracing_capture_running) return false;
  const std::string path = vrtc::JavaToStdString(env, j_path);
  RTC_LOG(LS_INFO) << "Starting internal tracing to: " << path;
  // A failed start leaves the flag false, so a later call may try again.
  objects.tracing_capture_running = rtc::tracing::StartInternalTracingCapture(path.c_str());
  return objects.tracing_capture_running;
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeStopInternalTracingCapture(JNIEnv*,
                                                                                   jclass) {
  // Clears the flag even when no capture was running.
  rtc::tracing::StopInternalTracingCapture();
  vrtc::jni::GetStaticObjects().tracing_capture_running = false;
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeCreatePeerConnectionFactory(
    JNIEnv* env, jclass, jobject /*j_context*/, jobject j_options, jlong native_audio_device_module,
    jlong native_audio_encoder_factory, jlong native_audio_decoder_factory,
    jobject j_video_encoder_factory, jobject j_video_decoder_factory,
    jlong native_audio_processor, jlong native_fec_controller_factory,
    jlong native_network_controller_factory, jlong native_network_state_predictor_factory,
    jlong native_media_transport_factory) {
  using vrtc::jni::ShareRefFromJava;
  using vrtc::jni::TakeOwnedFromJava;
  using vrtc::jni::TakeRefFromJava;
  // Java keeps its reference to the audio processor; a zero address gives an empty pointer and a
  // default audio processing module is created instead.
  rtc::scoped_refptr<vrtc::AudioProcessing> audio_processing =
      ShareRefFromJava<vrtc::AudioProcessing>(native_audio_processor);
  if (!audio_processing) audio_processing = vrtc::jni::CreateAudioProcessing();
  // Shared like the audio processor but with no fallback, so a zero address leaves the media
  // engine without an audio device module.
  rtc::scoped_refptr<vrtc::AudioDeviceModule> audio_device_module =
      ShareRefFromJava<vrtc::AudioDeviceModule>(native_audio_device_module);
  // The encoder and decoder factories are handed over by Java: their one reference moves to the
  // native side.
  rtc::scoped_refptr<vrtc::AudioEncoderFactory> audio_encoder_factory =
      TakeRefFromJava<vrtc::AudioEncoderFactory>(native_audio_encoder_factory);
  rtc::scoped_refptr<vrtc::AudioDecoderFactory> audio_decoder_factory =
      TakeRefFromJava<vrtc::AudioDecoderFactory>(native_audio_decoder_factory);
  // The four optional factories become sole native-owned objects; any zero address leaves that
  // dependency unset.
  auto fec_controller_factory =
      TakeOwnedFromJava<vrtc::FecControllerFactoryInterface>(native_fec_controller_factory);
  auto network_controller_factory =
      TakeOwnedFromJava<vrtc::NetworkControllerFactoryInterface>(native_network_controller_factory);
  auto network_state_predictor_factory = TakeOwnedFromJava<vrtc::NetworkStatePredictorFactoryInterface>(
      native_network_state_predictor_factory);
  auto media_transport_factory =
      TakeOwnedFromJava<vrtc::MediaTransportFactory>(native_media_transport_factory);

  // Registers the calling thread with rtc::ThreadManager as an rtc::Thread.
  rtc::ThreadManager::Instance()->WrapCurrentThread();
  // Only the network thread gets a socket server; worker and signaling threads are plain message
  // threads.
  std::unique_ptr<rtc::Thread> network_thread = vrtc::jni::StartFactoryThread(
      rtc::Thread::CreateWithSocketServer(), "network_thread", "network_thread->Start()");
  std::unique_ptr<rtc::Thread> worker_thread = vrtc::jni::StartFactoryThread(
      rtc::Thread::Create(), "worker_thread", "worker_thread->Start()");
  std::unique_ptr<rtc::Thread> signaling_thread = vrtc::jni::StartFactoryThread(
      rtc::Thread::Create(), "signaling_thread", "signaling_thread->Start()");

  const vrtc::JavaParamRef<jobject> j_options_ref(env, j_options);
  const absl::optional<vrtc::PeerConnectionFactoryInterface::Options> options =
      vrtc::jni::JavaToNativePeerConnectionFactoryOptions(env, j_options_ref);

  // Stays null when the Java options disable monitoring; otherwise the Android monitor factory is
  // installed process-wide and its pointer is kept, so the owner can release it on teardown.
  rtc::NetworkMonitorFactory* network_monitor_factory = nullptr;
  if (!options || !options->disable_network_monitor) {
    network_monitor_factory = new vrtc::jni::AndroidNetworkMonitorFactory();
    rtc::NetworkMonitorFactory::SetFactory(network_monitor_factory);
  }

  vrtc::PeerConnectionFactoryDependencies dependencies;
  dependencies.network_thread = network_thread.get();
  dependencies.worker_thread = worker_thread.get();
  dependencies.signaling_thread = signaling_thread.get();
  // Created first because the event log factory and the media engine keep raw pointers to it;
  // moving the unique_ptr into the factory later does not move the task queue factory itself, so
  // those pointers stay valid.
  dependencies.task_queues = vrtc::CreateDefaultTaskQueueFactory();
  dependencies.call_factory = vrtc::CreateCallFactory();
  dependencies.event_log_source =
      std::make_unique<vrtc::RtcEventLogFactory>(dependencies.task_queues.get());
  dependencies.fec_controller_source = std::move(fec_controller_factory);
  dependencies.network_state_predictor_source = std::move(network_state_predictor_factory);
  dependencies.network_controller_source = std::move(network_controller_factory);
  dependencies.media_transport_source = std::move(media_transport_factory);

  rtcmedia::MediaEngineDependencies media;
  media.task_queue_factory = dependencies.task_queues.get();
  media.adm = audio_device_module;
  media.audio_encoder_factory = audio_encoder_factory;
  media.audio_decoder_factory = audio_decoder_factory;
  media.audio_processing = audio_processing;
  // The Java video encoder and decoder factories are wrapped as native factories for the media
  // engine.
  media.video_encoder_factory = vrtc::jni::CreateVideoEncoderFactory(
      env, vrtc::JavaParamRef<jobject>(env, j_video_encoder_factory));
  media.video_decoder_factory = vrtc::jni::CreateVideoDecoderFactory(
      env, vrtc::JavaParamRef<jobject>(env, j_video_decoder_factory));
  dependencies.media_engine = rtcmedia::CreateMediaEngine(std::move(media));

  // All dependencies, including the media engine, are moved into the factory here, so they must be
  // filled in before this call.
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory =
      vrtc::CreateModularPeerConnectionFactory(std::move(dependencies));
  // A null factory ends the process, so the code below always has a factory.
  RTC_CHECK(factory) << "Failed to create the peer connection factory; "
                     << "VRTC/vrtcbase init likely failed on this device";
  // Options are applied only when Java passed some; otherwise the factory keeps its defaults.
  if (options) factory->SetOptions(*options);

  // The raw owner goes to Java as the constructor's long argument and stays alive until
  // nativeFreeFactory deletes it.
  auto* owned = new OwnedFactoryAndThreads(std::move(network_thread), std::move(worker_thread),
                                           std::move(signaling_thread), network_monitor_factory,
                                           std::move(factory));
  static vrtc::JavaMethodSlot init(nullptr);
  vrtc::ScopedJavaLocalRef<jobject> j_factory = vrtc::NewJavaObject<jobject>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_PeerConnectionFactory), "(J)V", &init,
      NativeToJavaPointer(owned));
  static vrtc::JavaMethodSlot network_ready(nullptr), worker_ready(nullptr),
      signaling_ready(nullptr);
  // Each ready callback is posted after the Java object exists and runs on its own thread once
  // that thread handles the message, so Java learns per thread when it is processing work.
  vrtc::jni::PostJavaCallback(env, owned->network_thread(), j_factory, "onNetworkThreadReady",
                              &network_ready);
  vrtc::jni::PostJavaCallback(env, owned->worker_thread(), j_factory, "onWorkerThreadReady",
                              &worker_ready);
  vrtc::jni::PostJavaCallback(env, owned->signaling_thread(), j_factory, "onSignalingThreadReady",
                              &signaling_ready);
  return j_factory.Release();
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeCreateLocalMediaStream(JNIEnv* env, jclass,
                                                                               jlong native_factory,
                                                                               jstring j_label) {
  // The new stream's address goes to Java through ReleaseRefToJava; the label is copied into a
  // std::string first.
  return vrtc::jni::ReleaseRefToJava(
      OwnedFactoryAndThreads::FromJava(native_factory)
          ->factory()
          ->CreateLocalMediaStream(vrtc::JavaToStdString(env, j_label)));
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeCreateVideoSource(
    JNIEnv* env, jclass, jlong native_factory, jboolean is_screencast, jboolean align_timestamps) {
  OwnedFactoryAndThreads* owned = OwnedFactoryAndThreads::FromJava(native_factory);
  // The source is created for the signaling thread; Java receives the proxy built over it for the
  // signaling and worker threads, not the source itself, and the local reference to the source is
  // dropped when this function returns.
  rtc::scoped_refptr<vrtc::jni::AndroidVideoTrackSource> source(
      new rtc::RefCountedObject<vrtc::jni::AndroidVideoTrackSource>(owned->signaling_thread(), env,
                                                               is_screencast, align_timestamps));
  return vrtc::jni::ReleaseRefToJava(vrtc::VideoTrackSourceProxy::Create(
      owned->signaling_thread(), owned->worker_thread(), source.get()));
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeCreateVideoTrack(JNIEnv* env, jclass,
                                                                         jlong native_factory,
                                                                         jstring j_id,
                                                                         jlong native_source) {
  // The source address is only borrowed here; no reference is taken on it in this function.
  return vrtc::jni::ReleaseRefToJava(
      OwnedFactoryAndThreads::FromJava(native_factory)
          ->factory()
          ->CreateVideoTrack(vrtc::JavaToStdString(env, j_id),
                             JavaToNativePointer<vrtc::VideoTrackSourceInterface>(native_source)));
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeCreateAudioSource(JNIEnv* env, jclass,
                                                                          jlong native_factory,
                                                                          jobject j_constraints) {
  // Java constraints are converted and copied into audio options; the constraints themselves are
  // freed on return.
  std::unique_ptr<vrtc::MediaConstraints> constraints =
      vrtc::jni::JavaToNativeMediaConstraints(env, vrtc::JavaParamRef<jobject>(env, j_constraints));
  rtcmedia::AudioOptions options;
  vrtc::CopyConstraintsIntoAudioOptions(constraints.get(), &options);
  return vrtc::jni::ReleaseRefToJava(
      OwnedFactoryAndThreads::FromJava(native_factory)->factory()->CreateAudioSource(options));
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeCreateAudioTrack(JNIEnv* env, jclass,
                                                                         jlong native_factory,
                                                                         jstring j_id,
                                                                         jlong native_source) {
  return vrtc::jni::ReleaseRefToJava(
      OwnedFactoryAndThreads::FromJava(native_factory)
          ->factory()
          ->CreateAudioTrack(vrtc::JavaToStdString(env, j_id),
                             JavaToNativePointer<vrtc::AudioSourceInterface>(native_source)));
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeStartAecDump(JNIEnv*, jclass,
                                                                     jlong native_factory,
                                                                     jint file_descriptor,
                                                                     jint file_size_limit_bytes) {
  // On success the FILE owns the descriptor; if fdopen fails, the descriptor is closed here so it
  // is not left open.
  FILE* file = fdopen(file_descriptor, "wb");
  if (file == nullptr) {
    close(file_descriptor);
    return false;
  }
  // The size limit is passed on as given.
  const bool started = OwnedFactoryAndThreads::FromJava(native_factory)
                           ->factory()
                           ->StartAecDump(file, file_size_limit_bytes);
  // A declined dump leaves the stream with nobody to close it.
  if (!started) fclose(file);
  return started;
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeStopAecDump(JNIEnv*, jclass,
                                                                    jlong native_factory) {
  // Stops a running dump through the factory.
  OwnedFactoryAndThreads::FromJava(native_factory)->factory()->StopAecDump();
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeFreeFactory(JNIEnv*, jclass,
                                                                    jlong native_factory) {
  // Deletes the owner and thereby the factory and its threads; the trials are uninstalled before
  // their string is freed, so the installed pointer never refers to freed text.
  delete OwnedFactoryAndThreads::FromJava(native_factory);
  vrtc::ReplaceFieldTrials(nullptr);
  vrtc::jni::GetStaticObjects().field_trials_init_string.reset();
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeGetNativePeerConnectionFactory(
    JNIEnv*, jclass, jlong native_factory) {
  // The raw factory pointer is passed without an added reference, so it is valid only while the
  // owner exists.
  return NativeToJavaPointer(OwnedFactoryAndThreads::FromJava(native_factory)->factory());
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeInjectLoggable(JNIEnv* env, jclass,
                                                                       jobject j_logging,
                                                                       jint severity) {
  // An earlier sink is removed before the new one replaces it, since the assignment destroys the
  // old sink and logging must not reach it afterwards.
  std::unique_ptr<vrtc::jni::JNILogSink>& held = vrtc::jni::GetStaticObjects().jni_log_sink;
  if (held) rtc::RemoveLogSink(held.get());
  held = std::make_unique<vrtc::jni::JNILogSink>(env, vrtc::JavaParamRef<jobject>(env, j_logging));
  // The Java integer is cast straight to rtc::LoggingSeverity, so it must be one of that enum's
  // values.
  rtc::AddLogSink(held.get(), static_cast<rtc::LoggingSeverity>(severity));
  // From now on lines go to Java only.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeDeleteLoggable(JNIEnv*, jclass) {
  std::unique_ptr<vrtc::jni::JNILogSink>& held = vrtc::jni::GetStaticObjects().jni_log_sink;
  // Nothing happens when no sink was injected.
  if (!held) return;
  rtc::RemoveLogSink(held.get());
  held.reset();
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativePrintStackTrace(JNIEnv*, jclass, jint tid) {
  // Skips taking the stack trace when warnings would not be logged.
  if (rtc::GetMinLogSeverity() > rtc::LS_WARNING) return;
  RTC_LOG(LS_WARNING) << rtc::StackTraceToString(rtc::GetStackTrace(tid));
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativePrintStackTracesOfRegisteredThreads(
    JNIEnv*, jclass) {
  // Writes the traces of all threads registered for stack dumps.
  rtc::PrintStackTracesOfRegisteredThreads();
}
