/*
 * Forwards the engine's remote and room audio frames to Java observers through one process-wide
 * BridgeState guarded by room_mutex. The two Register functions store a global reference to the
 * Java observer, cache the frame class and its ids once, look up the observer's callback id, and
 * hand the engine a reusable native bridge. Each engine callback reads that state and calls
 * DeliverFrame, which copies the PCM bytes into a new VEXOAudioFrame and invokes the observer.
 * ReleaseAudioFrameObservers detaches both bridges from the engine before it deletes the
 * references and bridges.
 */
#include "jni/sdk/audio_frame_observer_jni.h"

#include <stdint.h>

#include <mutex>
#include <string>

#include "jni/class_loader.h"
#include "jni/jvm.h"
#include "jni/scoped_java_ref.h"
#include "jni/sdk/internal/bridge_state.h"
#include "jni/sdk/java_string.h"
#include "rtc_base/logging.h"

namespace vexo {
namespace {

using android::AudioFrameClassCache;
using android::BridgeState;
using android::GetBridgeState;
using vrtc::ScopedJavaLocalRef;

constexpr char kFrameClass[] = "com/norvane/vexo/VEXOOrvixDef$VEXOAudioFrame";

// Callers hold room_mutex. The global class reference is deleted and the cache reset to its empty
// value. remote_method is cleared along with it, while room_method is left for the caller to
// handle.
void ReleaseFrameClassLocked(JNIEnv* env, BridgeState& state) {
  if (state.frame_class.clazz) env->DeleteGlobalRef(state.frame_class.clazz);
  state.frame_class = AudioFrameClassCache();
  state.remote_method = nullptr;
}

// Fills the shared frame class cache; false (with the error logged after
// `prefix`) when the class or one of its members is missing.
bool CacheFrameClassLocked(JNIEnv* env, BridgeState& state, const char* prefix) {
  if (state.frame_class.clazz) return true;
  ScopedJavaLocalRef<jclass> clazz = vrtc::FindClassOrNull(env, kFrameClass);
  if (clazz.is_null()) {
    RTC_LOG(LS_ERROR) << prefix << ": FindClass VEXOAudioFrame failed";
    return false;
  }
  AudioFrameClassCache cache;
  // Each lookup runs only if the previous one succeeded, because a failed GetMethodID or
  // GetFieldID leaves an exception pending. So samples is non-null only when all five ids were
  // found.
  cache.ctor = env->GetMethodID(clazz.obj(), "<init>", "()V");
  if (cache.ctor) cache.data = env->GetFieldID(clazz.obj(), "data", "[B");
  if (cache.data) cache.sample_rate = env->GetFieldID(clazz.obj(), "sampleRate", "I");
  if (cache.sample_rate) cache.channel = env->GetFieldID(clazz.obj(), "channel", "I");
  if (cache.channel) cache.samples = env->GetFieldID(clazz.obj(), "samples", "I");
  if (!cache.samples) {
    // Clears the failed lookup's exception; the local cache is dropped, so the shared state stays
    // empty and nothing needs deleting.
    env->ExceptionClear();
    RTC_LOG(LS_ERROR) << prefix << ": failed to cache field/method IDs";
    return false;
  }
  cache.clazz = static_cast<jclass>(env->NewGlobalRef(clazz.obj()));
  state.frame_class = cache;
  RTC_LOG(LS_INFO) << prefix << ": VEXOAudioFrame class and field IDs cached";
  return true;
}

jmethodID FindObserverMethod(JNIEnv* env, jobject observer, const char* name,
                             const char* signature) {
  // The id comes from the observer's own runtime class; a missing method returns null with its
  // exception cleared.
  ScopedJavaLocalRef<jclass> clazz(env, env->GetObjectClass(observer));
  jmethodID id = env->GetMethodID(clazz.obj(), name, signature);
  if (!id) env->ExceptionClear();
  return id;
}

// Builds the Java frame and calls the observer. `user` is null for room frames.
void DeliverFrame(JNIEnv* env, jobject observer, const AudioFrameClassCache& cache,
                  jmethodID method, const char* prefix, const char* user,
                  const VexoEngine::AudioFrame& frame) {
  if (!cache.clazz || !cache.ctor) {
    RTC_LOG(LS_ERROR) << prefix << ": cached class/ctor is null, observer not registered properly";
    return;
  }
  // Frames with no samples or no channels are dropped without a log line.
  if (frame.samples <= 0 || frame.channels <= 0) return;
  // Two bytes per sample per channel for 16-bit PCM: 480 samples in 2 channels give 480 * 2 * 2 =
  // 1920 bytes.
  const int64_t bytes = frame.samples * frame.channels * 2;
  // NewByteArray takes a 32-bit jsize, so sizes above INT32_MAX are skipped, as are frames without
  // data.
  if (!frame.data || bytes <= 0 || bytes > INT32_MAX) return;
  ScopedJavaLocalRef<jbyteArray> data(env, env->NewByteArray(static_cast<jsize>(bytes)));
  if (data.is_null()) {
    env->ExceptionClear();
    RTC_LOG(LS_ERROR) << prefix << ": Failed to create byte array";
    return;
  }
  env->SetByteArrayRegion(data.obj(), 0, static_cast<jsize>(bytes),
                          static_cast<const jbyte*>(frame.data));
  ScopedJavaLocalRef<jobject> j_frame(env, env->NewObject(cache.clazz, cache.ctor));
  if (j_frame.is_null()) {
    env->ExceptionClear();
    RTC_LOG(LS_ERROR) << prefix << ": Failed to create VEXOAudioFrame";
    return;
  }
  env->SetObjectField(j_frame.obj(), cache.data, data.obj());
  env->SetIntField(j_frame.obj(), cache.sample_rate, frame.sampleRate);
  env->SetIntField(j_frame.obj(), cache.channel, static_cast<jint>(frame.channels));
  env->SetIntField(j_frame.obj(), cache.samples, static_cast<jint>(frame.samples));
  // A non-null user selects the two-argument remote call and null selects the one-argument room
  // call; this must match the method id the caller passed.
  if (user) {
    ScopedJavaLocalRef<jstring> j_user = android::ToJavaString(env, user);
    env->CallVoidMethod(observer, method, j_user.obj(), j_frame.obj());
  } else {
    env->CallVoidMethod(observer, method, j_frame.obj());
  }
  if (env->ExceptionCheck()) {
    // One bad frame must not stop the audio path.
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

}  // namespace

void JniAudioFrameObserver::onRemoteAudioFrame(const char* remoteUserId,
                                               const VexoEngine::AudioFrame& frame) {
  JNIEnv* env = vrtc::AttachCurrentThreadIfNeeded();
  BridgeState& state = GetBridgeState();
  // Local references keep the observer and the class alive (and the ids
  // valid) after the lock is released, so Java runs without it.
  ScopedJavaLocalRef<jobject> observer;
  ScopedJavaLocalRef<jclass> clazz;
  AudioFrameClassCache cache;
  jmethodID method = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.room_mutex);
    // With no Java observer the frame is dropped. This is also the state after a failed
    // registration has cleared the old observer.
    if (!state.java_observer) return;
    observer.Reset(env, env->NewLocalRef(state.java_observer));
    if (state.frame_class.clazz) {
      clazz.Reset(env, static_cast<jclass>(env->NewLocalRef(state.frame_class.clazz)));
    }
    // The copied cache points at the local class reference instead of state.frame_class.clazz,
    // which ReleaseFrameClassLocked may delete once the lock is released.
    cache = state.frame_class;
    cache.clazz = clazz.obj();
    method = state.remote_method;
  }
  // With a class cached but no method id, the frame is dropped silently. With no class cached,
  // delivery goes on so that DeliverFrame logs the missing class.
  if (!method && cache.clazz) return;
  // A null remote user becomes an empty string, which keeps the two-argument call that the remote
  // method id expects.
  DeliverFrame(env, observer.obj(), cache, method, "JniAudioFrameObserver",
               remoteUserId ? remoteUserId : "", frame);
}

void JniRoomAudioFrameObserver::onRoomAudioFrame(const VexoEngine::AudioFrame& frame) {
  JNIEnv* env = vrtc::AttachCurrentThreadIfNeeded();
  BridgeState& state = GetBridgeState();
  // Held through the Java call: a room frame never reaches an observer that
  // the registration export is replacing.
  std::lock_guard<std::mutex> lock(state.room_mutex);
  // Unlike the remote path, the stored global reference and the shared cache are used directly,
  // because the lock stays held.
  if (!state.java_room_observer) return;
  DeliverFrame(env, state.java_room_observer, state.frame_class, state.room_method,
               "JniRoomAudioFrameObserver", nullptr, frame);
}

void RegisterAudioFrameObserver(JNIEnv* env, VexoEngine::IRtcEngine* engine, jobject observer) {
  BridgeState& state = GetBridgeState();
  constexpr char kPrefix[] = "RegisterAudioFrameObserver";
  if (!observer) {
    // The engine lets go first, so no callback runs on the bridge deleted below.
    engine->registerAudioFrameObserver(nullptr);
    std::lock_guard<std::mutex> lock(state.room_mutex);
    if (state.java_observer) env->DeleteGlobalRef(state.java_observer);
    state.java_observer = nullptr;
    delete state.observer_bridge;
    state.observer_bridge = nullptr;
    ReleaseFrameClassLocked(env, state);
    RTC_LOG(LS_INFO) << kPrefix << ": observer unregistered, cached refs released";
    return;
  }
  JniAudioFrameObserver* bridge = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.room_mutex);
    // The previous observer is dropped before any lookup. If caching or the method lookup fails
    // below, no Java observer remains, and onRemoteAudioFrame drops every frame until a
    // registration succeeds.
    if (state.java_observer) env->DeleteGlobalRef(state.java_observer);
    state.java_observer = nullptr;
    if (!CacheFrameClassLocked(env, state, kPrefix)) return;
    // Looked up only when no id is cached, so later registrations reuse the first id found.
    if (!state.remote_method) {
      state.remote_method =
          FindObserverMethod(env, observer, "onRemoteAudioFrame",
                             "(Ljava/lang/String;Lcom/norvane/vexo/VEXOOrvixDef$VEXOAudioFrame;)V");
      if (!state.remote_method) {
        RTC_LOG(LS_ERROR) << kPrefix << ": onRemoteAudioFrame method not found";
        return;
      }
      RTC_LOG(LS_INFO) << kPrefix << ": onRemoteAudioFrame method ID cached";
    }
    state.java_observer = env->NewGlobalRef(observer);
    // The bridge is created once and kept across re-registrations; it holds no state of its own.
    if (!state.observer_bridge) state.observer_bridge = new JniAudioFrameObserver();
    bridge = state.observer_bridge;
  }
  engine->registerAudioFrameObserver(bridge);
  RTC_LOG(LS_INFO) << kPrefix << ": observer registered";
}

void RegisterRoomAudioFrameObserver(JNIEnv* env, VexoEngine::IRtcEngine* engine,
                                    jobject observer) {
  BridgeState& state = GetBridgeState();
  constexpr char kPrefix[] = "RegisterRoomAudioFrameObserver";
  // Every call, not only an unregistering one, first detaches the bridge from the engine. The
  // bridge is attached again at the end only when registration succeeds.
  engine->registerRoomAudioFrameObserver(nullptr);
  JniRoomAudioFrameObserver* bridge = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.room_mutex);
    if (state.java_room_observer) env->DeleteGlobalRef(state.java_room_observer);
    state.java_room_observer = nullptr;
    if (!observer) {
      delete state.room_observer_bridge;
      state.room_observer_bridge = nullptr;
      // The room method id is cleared here, unlike the remote one, so the next registration looks
      // it up again; the frame class cache is kept.
      state.room_method = nullptr;
      RTC_LOG(LS_INFO) << kPrefix << ": observer unregistered";
      return;
    }
    if (!CacheFrameClassLocked(env, state, kPrefix)) return;
    if (!state.room_method) {
      state.room_method = FindObserverMethod(env, observer, "onRoomAudioFrame",
                                             "(Lcom/norvane/vexo/VEXOOrvixDef$VEXOAudioFrame;)V");
      if (!state.room_method) {
        RTC_LOG(LS_ERROR) << kPrefix << ": onRoomAudioFrame method not found";
        return;
      }
      RTC_LOG(LS_INFO) << kPrefix << ": onRoomAudioFrame method ID cached";
    }
    state.java_room_observer = env->NewGlobalRef(observer);
    if (!state.room_observer_bridge) state.room_observer_bridge = new JniRoomAudioFrameObserver();
    bridge = state.room_observer_bridge;
  }
  engine->registerRoomAudioFrameObserver(bridge);
  RTC_LOG(LS_INFO) << kPrefix << ": observer registered";
}

void ReleaseAudioFrameObservers(JNIEnv* env, VexoEngine::IRtcEngine* engine) {
  BridgeState& state = GetBridgeState();
  // Both bridges are detached from the engine before the lock is taken and the bridges are
  // deleted.
  engine->registerAudioFrameObserver(nullptr);
  engine->registerRoomAudioFrameObserver(nullptr);
  std::lock_guard<std::mutex> lock(state.room_mutex);
  if (state.java_observer) env->DeleteGlobalRef(state.java_observer);
  state.java_observer = nullptr;
  delete state.observer_bridge;
  state.observer_bridge = nullptr;
  if (state.java_room_observer) env->DeleteGlobalRef(state.java_room_observer);
  state.java_room_observer = nullptr;
  delete state.room_observer_bridge;
  state.room_observer_bridge = nullptr;
  state.room_method = nullptr;
  ReleaseFrameClassLocked(env, state);
}

}  // namespace vexo
