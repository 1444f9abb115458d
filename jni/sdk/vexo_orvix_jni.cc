// The natives of com/norvane/vexo/VEXOOrvixJni: each converts its Java
// arguments, calls one operation of the engine the handle points to and
// converts the result back. A zero handle gives the neutral result (-1,
// false, 0.0, "" or null) and calls nothing; every export catches what the
// conversions may throw, so no C++ exception crosses into the JVM.
#include <jni.h>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "jni/class_loader.h"
#include "jni/java_types.h"
#include "jni/packed_params.h"
#include "jni/scoped_java_ref.h"
#include "jni/sdk/audio_frame_observer_jni.h"
#include "jni/sdk/event_handler_jni.h"
#include "jni/sdk/internal/bridge_state.h"
#include "jni/sdk/internal/export_support.h"
#include "jni/sdk/java_string.h"
#include "jni/video/video_frame.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/system_wrappers/android/android_context.h"

namespace vexo {
namespace android {

// Allocated once and never destroyed, so every caller, including those running at exit, shares the
// same instance.
BridgeState& GetBridgeState() {
  static BridgeState* state = new BridgeState();
  return *state;
}

namespace {

using VexoEngine::IRtcEngine;

// Kept by nativeGlobalInit, read by nativeCreateEngine.
jobject g_application_context = nullptr;
// Global reference to the Java class, made once by nativeCreateEngine and never deleted.
jclass g_sdk_class = nullptr;
// Makes the class lookup and its log line happen only on the first nativeCreateEngine.
std::once_flag g_sdk_class_once;
// The engine nativeCreateEngine handed out last: the one nativeDestroyEngine
// destroys (another IRtcEngine behind a handle is left to its owner).
IRtcEngine* g_created_engine = nullptr;
// The lifecycle exports (global init, create, destroy, handler and observer
// registration) may come from several Java threads; one at a time.
std::mutex g_lifecycle_mutex;

// Turns a handle from nativeCreateEngine back into the engine pointer; a handle of 0 means no
// engine.
IRtcEngine* Engine(jlong handle) { return reinterpret_cast<IRtcEngine*>(handle); }

// Runs `body` with the engine; `zero` for a zero handle or a thrown exception.
template <typename R, typename F>
R Run(const char* name, jlong handle, R zero, F body) {
  // A zero handle returns `zero` before the body runs; for example nativeSetLogLevel with handle 0
  // returns -1. Only std::exception is caught, and it is logged under the export's name; otherwise
  // the body's own result is returned unchanged.
  if (!handle) return zero;
  try {
    return body(Engine(handle));
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VEXOOrvixJni." << name << ": " << e.what();
    return zero;
  }
}

template <typename F>
void RunVoid(const char* name, jlong handle, F body) {
  // Reuses Run with a dummy int result, so void exports get the same zero-handle check and the
  // same exception catch.
  Run(name, handle, 0, [&](IRtcEngine* engine) {
    body(engine);
    return 0;
  });
}

jstring EmptyOr(JNIEnv* env, const char* text) {
  // Release hands the local reference to the caller, so it outlives the scoped wrapper and goes
  // back to Java as the return value.
  return ToJavaString(env, text).Release();
}

std::vector<uint8_t> Bytes(JNIEnv* env, jbyteArray j_array) {
  // A null array becomes an empty vector, so the unpack functions then receive size 0 and decide
  // for themselves whether to refuse it.
  return j_array ? vrtc::JavaByteArrayToByteVector(env, j_array) : std::vector<uint8_t>();
}

}  // namespace
}  // namespace android
}  // namespace vexo

using vexo::android::Bytes;
using vexo::android::GetBridgeState;
using vexo::android::NativeConnection;
using vexo::android::NativeText;
using vexo::android::NativeTextList;
using vexo::android::Run;
using vexo::android::RunVoid;
using VexoEngine::IRtcEngine;

// Appends the export's name to the Java class's mangled JNI prefix; default visibility keeps the
// symbol visible to the JVM.
#define VEXO_EXPORT(result, name) \
  extern "C" __attribute__((visibility("default"))) JNIEXPORT result JNICALL \
      Java_com_norvane_vexo_VEXOOrvixJni_##name

// ---- Engine lifecycle and configuration ----

VEXO_EXPORT(void, nativeGlobalInit)(JNIEnv* env, jclass, jobject context) {
  // Holds the lifecycle lock so nativeCreateEngine never reads a context while it is being
  // replaced.
  std::lock_guard<std::mutex> lock(vexo::android::g_lifecycle_mutex);
  // The previous global reference is deleted before the new one is stored, so repeated calls keep
  // at most one; a null context clears it.
  if (vexo::android::g_application_context) {
    env->DeleteGlobalRef(vexo::android::g_application_context);
  }
  vexo::android::g_application_context = context ? env->NewGlobalRef(context) : nullptr;
}

VEXO_EXPORT(jlong, nativeCreateEngine)(JNIEnv* env, jclass) {
  try {
    // The whole creation runs under the lifecycle lock; any std::exception thrown inside gives
    // handle 0.
    std::lock_guard<std::mutex> lock(vexo::android::g_lifecycle_mutex);
    // Runs only on the first call; the class reference it stores lasts for the rest of the
    // process.
    std::call_once(vexo::android::g_sdk_class_once, [env] {
      __android_log_write(ANDROID_LOG_ERROR, "VEXO_Android",
                                         "==== initVRTC ====");
      vrtc::ScopedJavaLocalRef<jclass> clazz =
          vrtc::GetClass(env, "com/norvane/vexo/VEXOOrvixJni");
      vexo::android::g_sdk_class = static_cast<jclass>(env->NewGlobalRef(clazz.obj()));
    });
    // Every call goes through getInstance, then sets the capture context and initializes the
    // engine again with the current application context.
    VexoEngine::VexoEngineImp* engine = VexoEngine::VexoEngineImp::getInstance();
    {
      // The platform object is shared with the engine through setPlatformContextForCapture; the
      // closing brace ends only this function's share.
      auto platform = std::make_shared<vexo::AndroidContext>(
          env, vexo::android::g_application_context, false);
      engine->setPlatformContextForCapture(platform);
    }
    // Both options are set to true and the stored application context is handed over; initialize's
    // result is not checked, and the handle is returned either way.
    VexoEngine::EngineContext context;
    context.option1 = true;
    context.option2 = true;
    context.context = vexo::android::g_application_context;
    engine->initialize(context);
    // Remembered so that nativeDestroyEngine destroys only this engine.
    vexo::android::g_created_engine = engine;
    return reinterpret_cast<jlong>(static_cast<IRtcEngine*>(engine));
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VEXOOrvixJni.nativeCreateEngine: " << e.what();
    return 0;
  }
}

VEXO_EXPORT(void, nativeDestroyEngine)(JNIEnv* env, jclass, jlong handle) {
  // The steps run in order: detach the bridge from the engine before deleting it, so the engine
  // never holds a deleted bridge; drop the Java handler; release the audio observers; then destroy
  // the singleton if this handle is the created engine. The lifecycle lock is taken inside Run,
  // after the zero-handle check.
  RunVoid("nativeDestroyEngine", handle, [&](IRtcEngine* engine) {
    std::lock_guard<std::mutex> lock(vexo::android::g_lifecycle_mutex);
    vexo::android::BridgeState& state = GetBridgeState();
    if (state.handler_bridge) {
      engine->setEventHandler(nullptr);
      delete state.handler_bridge;
      state.handler_bridge = nullptr;
    }
    {
      // handler_mutex is always taken inside the lifecycle lock, here and in
      // nativeSetEventHandler, so the two locks are taken in the same order.
      std::lock_guard<std::mutex> handler_lock(state.handler_mutex);
      if (state.java_handler) env->DeleteGlobalRef(state.java_handler);
      state.java_handler = nullptr;
    }
    vexo::ReleaseAudioFrameObservers(env, engine);
    if (engine == vexo::android::g_created_engine) {
      VexoEngine::VexoEngineImp::destroyInstance();
      // Clearing the pointer means a second destroy with the same handle does not call
      // destroyInstance again.
      vexo::android::g_created_engine = nullptr;
    }
  });
}

VEXO_EXPORT(void, nativeSetEventHandler)(JNIEnv* env, jclass, jlong handle, jobject handler) {
  // The Java handler is swapped under handler_mutex before the bridge is registered. The bridge is
  // created on the first call and reused afterwards. A null handler still leaves the bridge
  // registered, with no Java target.
  RunVoid("nativeSetEventHandler", handle, [&](IRtcEngine* engine) {
    std::lock_guard<std::mutex> lock(vexo::android::g_lifecycle_mutex);
    vexo::android::BridgeState& state = GetBridgeState();
    {
      std::lock_guard<std::mutex> handler_lock(state.handler_mutex);
      if (state.java_handler) env->DeleteGlobalRef(state.java_handler);
      state.java_handler = handler ? env->NewGlobalRef(handler) : nullptr;
    }
    if (!state.handler_bridge) state.handler_bridge = new vexo::android::RtcEngineEventHandler();
    engine->setEventHandler(state.handler_bridge);
  });
}

VEXO_EXPORT(jint, nativeSetSDKConfig)(JNIEnv* env, jclass, jlong handle, jstring config) {
  return Run("nativeSetSDKConfig", handle, -1, [&](IRtcEngine* engine) {
    // The NativeText temporary lives until the end of the full expression, so its pointer is valid
    // for the whole setSDKConfig call and no longer.
    return engine->setSDKConfig(NativeText(env, config).get());
  });
}

VEXO_EXPORT(jstring, nativeGetVersion)(JNIEnv* env, jclass, jlong handle) {
  // A zero handle or a caught exception gives a null text, which EmptyOr converts like any other.
  const char* version = Run("nativeGetVersion", handle, static_cast<const char*>(nullptr),
                            [](IRtcEngine* engine) { return engine->getVersion(); });
  return vexo::android::EmptyOr(env, version);
}

VEXO_EXPORT(jstring, nativeGetErrorDescription)(JNIEnv* env, jclass, jlong handle, jint code) {
  const char* text = Run("nativeGetErrorDescription", handle, static_cast<const char*>(nullptr),
                         [&](IRtcEngine* engine) { return engine->getErrorDescription(code); });
  return vexo::android::EmptyOr(env, text);
}

VEXO_EXPORT(jint, nativeQueryDeviceScore)(JNIEnv*, jclass, jlong handle) {
  // The engine's score is passed through as is; -1 comes only from a zero handle or a caught
  // exception.
  return Run("nativeQueryDeviceScore", handle, -1,
             [](IRtcEngine* engine) { return engine->queryDeviceScore(); });
}

VEXO_EXPORT(void, nativeSetDeviceId)(JNIEnv* env, jclass, jlong handle, jstring device_id) {
  RunVoid("nativeSetDeviceId", handle, [&](IRtcEngine* engine) {
    engine->setDeviceId(NativeText(env, device_id).get());
  });
}

VEXO_EXPORT(void, nativeSetEnv)(JNIEnv*, jclass, jlong handle, jboolean is_gray) {
  RunVoid("nativeSetEnv", handle, [&](IRtcEngine* engine) { engine->setEnv(is_gray != 0); });
}

VEXO_EXPORT(jint, nativeSetLogLevel)(JNIEnv*, jclass, jlong handle, jint level) {
  return Run("nativeSetLogLevel", handle, -1,
             [&](IRtcEngine* engine) { return engine->setLogLevel(level); });
}

VEXO_EXPORT(jint, nativeWriteLog)(JNIEnv* env, jclass, jlong handle, jint level, jstring text) {
  return Run("nativeWriteLog", handle, -1, [&](IRtcEngine* engine) {
    return engine->writeLog(level, NativeText(env, text).get());
  });
}

VEXO_EXPORT(void, nativeRegisterAudioFrameObserver)(JNIEnv* env, jclass, jlong handle,
                                                    jobject observer) {
  RunVoid("nativeRegisterAudioFrameObserver", handle, [&](IRtcEngine* engine) {
    std::lock_guard<std::mutex> lock(vexo::android::g_lifecycle_mutex);
    vexo::RegisterAudioFrameObserver(env, engine, observer);
  });
}

VEXO_EXPORT(void, nativeRegisterRoomAudioFrameObserver)(JNIEnv* env, jclass, jlong handle,
                                                        jobject observer) {
  RunVoid("nativeRegisterRoomAudioFrameObserver", handle, [&](IRtcEngine* engine) {
    std::lock_guard<std::mutex> lock(vexo::android::g_lifecycle_mutex);
    vexo::RegisterRoomAudioFrameObserver(env, engine, observer);
  });
}

// ---- Rooms and users ----

VEXO_EXPORT(jint, nativeJoinRoom)(JNIEnv* env, jclass, jlong handle, jobject conn,
                                  jbyteArray j_auth, jbyteArray j_config, jbyteArray j_options) {
  return Run("nativeJoinRoom", handle, -1, [&](IRtcEngine* engine) {
    // The connection is converted before the arrays are unpacked, so a failed unpack still pays
    // for that conversion.
    NativeConnection connection(env, conn);
    const std::vector<uint8_t> auth_bytes = Bytes(env, j_auth);
    const std::vector<uint8_t> config_bytes = Bytes(env, j_config);
    const std::vector<uint8_t> options_bytes = Bytes(env, j_options);
    vexo::android::PackedAuthInfo packed_auth;
    vexo::android::PackedRoomConfigInfo packed_config;
    vexo::android::PackedRoomMediaOptions packed_options;
    // Each unpack receives its own array's pointer and size. Because of ||, the first one that
    // refuses skips the rest, the export returns -1, and the engine is not called.
    if (!vexo::android::UnpackAuthInfo(auth_bytes.data(), auth_bytes.size(), &packed_auth) ||
        !vexo::android::UnpackRoomConfigInfo(config_bytes.data(), config_bytes.size(),
                                             &packed_config) ||
        !vexo::android::UnpackRoomMediaOptions(options_bytes.data(), options_bytes.size(),
                                               &packed_options)) {
      return -1;
    }
    VexoEngine::RtcAuthInfo auth;
    // These text fields point into packed_auth and packed_config, which live until the lambda
    // returns, after joinRoom has finished.
    auth.appId = packed_auth.appId.c_str();
    auth.token = packed_auth.token.c_str();
    auth.nonce = packed_auth.nonce.c_str();
    auth.timestamp = packed_auth.timestamp.c_str();
    VexoEngine::RtcRoomConfigInfo config;
    config.pushLiveUrl = packed_config.pushLiveUrl.c_str();
    config.roomTemplate = packed_config.roomTemplate;
    config.usedLive = packed_config.usedLive;
    config.isBroadcaster = packed_config.isBroadcaster;
    VexoEngine::RoomMediaOptions options;
    options.reservedFlag1 = packed_options.reservedFlag1;
    options.reservedFlag2 = packed_options.reservedFlag2;
    options.reservedFlag3 = packed_options.reservedFlag3;
    options.reservedFlag4 = packed_options.reservedFlag4;
    options.publishEncodedVideo = packed_options.publishEncodedVideo;
    options.enableCustomAudioCapture = packed_options.enableCustomAudioCapture;
    return engine->joinRoom(connection.get(), auth, config, options);
  });
}

VEXO_EXPORT(jint, nativeLeaveRoom)(JNIEnv* env, jclass, jlong handle, jobject conn) {
  return Run("nativeLeaveRoom", handle, -1, [&](IRtcEngine* engine) {
    return engine->leaveRoom(NativeConnection(env, conn).get());
  });
}

VEXO_EXPORT(jint, nativeConnectOtherRoom)(JNIEnv* env, jclass, jlong handle, jboolean is_mutual,
                                          jstring remote_user, jstring remote_room,
                                          jobject conn) {
  return Run("nativeConnectOtherRoom", handle, -1, [&](IRtcEngine* engine) {
    NativeText user(env, remote_user);
    NativeText room(env, remote_room);
    NativeConnection connection(env, conn);
    return engine->connectOtherRoom(is_mutual != 0, user.get(), room.get(), connection.get());
  });
}

VEXO_EXPORT(jint, nativeDisconnectOtherRoom)(JNIEnv* env, jclass, jlong handle,
                                             jstring remote_user, jstring remote_room,
                                             jobject conn) {
  return Run("nativeDisconnectOtherRoom", handle, -1, [&](IRtcEngine* engine) {
    NativeText user(env, remote_user);
    NativeText room(env, remote_room);
    NativeConnection connection(env, conn);
    return engine->disconnectOtherRoom(user.get(), room.get(), connection.get());
  });
}

VEXO_EXPORT(jobject, nativeGetUserInfoByUserId)(JNIEnv* env, jclass, jlong handle,
                                                jstring user_id) {
  RunVoid("nativeGetUserInfoByUserId", handle, [&](IRtcEngine* engine) {
    // A zeroed two-word out-record; the engine's answer is not handed on.
    void* out[2] = {nullptr, nullptr};
    engine->getUserInfoByUserId(NativeText(env, user_id).get(),
                                reinterpret_cast<VexoEngine::UserInfo*>(out));
  });
  // Java receives null for every handle, whether or not the engine was called.
  return nullptr;
}

VEXO_EXPORT(jobject, nativeRegisterLocalUserInfo)(JNIEnv* env, jclass, jlong handle,
                                                  jstring text) {
  RunVoid("nativeRegisterLocalUserInfo", handle, [&](IRtcEngine* engine) {
    // The Java text goes in as the first argument and the other two are null; the engine's result
    // is discarded and Java always gets null.
    engine->registerLocalUserInfo(NativeText(env, text).get(), nullptr, nullptr);
  });
  return nullptr;
}

VEXO_EXPORT(jint, nativeSubscribeMillionAudio)(JNIEnv* env, jclass, jlong handle, jobject conn) {
  return Run("nativeSubscribeMillionAudio", handle, -1, [&](IRtcEngine* engine) {
    return engine->subscribeMillionAudio(NativeConnection(env, conn).get());
  });
}

VEXO_EXPORT(jint, nativeUnSubscribeMillionAudio)(JNIEnv* env, jclass, jlong handle,
                                                 jobject conn) {
  return Run("nativeUnSubscribeMillionAudio", handle, -1, [&](IRtcEngine* engine) {
    return engine->unSubscribeMillionAudio(NativeConnection(env, conn).get());
  });
}

VEXO_EXPORT(jboolean, nativeSendSEIMsg)(JNIEnv* env, jclass, jlong handle, jstring msg,
                                        jobject conn) {
  // The engine's bool is cast to jboolean; a zero handle or a caught exception gives JNI_FALSE.
  return Run("nativeSendSEIMsg", handle, static_cast<jboolean>(JNI_FALSE),
             [&](IRtcEngine* engine) {
               NativeText text(env, msg);
               NativeConnection connection(env, conn);
               return static_cast<jboolean>(engine->sendSEIMsg(text.get(), connection.get()));
             });
}

VEXO_EXPORT(jboolean, nativeSendCustomRoomMessage)(JNIEnv* env, jclass, jlong handle,
                                                   jstring event_name, jstring data,
                                                   jobject conn) {
  return Run("nativeSendCustomRoomMessage", handle, static_cast<jboolean>(JNI_FALSE),
             [&](IRtcEngine* engine) {
               NativeText event(env, event_name);
               NativeText text(env, data);
               NativeConnection connection(env, conn);
               return static_cast<jboolean>(
                   engine->sendCustomRoomMessage(event.get(), text.get(), connection.get()));
             });
}

VEXO_EXPORT(jboolean, nativeSendCustomMessage)(JNIEnv* env, jclass, jlong handle,
                                               jstring user_id, jstring event_name, jstring data,
                                               jobject conn) {
  return Run("nativeSendCustomMessage", handle, static_cast<jboolean>(JNI_FALSE),
             [&](IRtcEngine* engine) {
               NativeText user(env, user_id);
               NativeText event(env, event_name);
               NativeText text(env, data);
               // Logged at info level with each null shown as null, before the connection is
               // converted.
               RTC_LOG(LS_INFO) << "JNI_VEXOOrvixJni_SendCustomMessage: uid="
                                << (user.get() ? user.get() : "null")
                                << ", event=" << (event.get() ? event.get() : "null")
                                << ", data=" << (text.get() ? text.get() : "null");
               NativeConnection connection(env, conn);
               return static_cast<jboolean>(engine->sendCustomMessage(
                   user.get(), event.get(), text.get(), connection.get()));
             });
}

VEXO_EXPORT(jint, nativeStartPublishMixStream)(JNIEnv* env, jclass, jlong handle,
                                               jbyteArray j_encoder, jbyteArray j_mixing) {
  // Both arrays are unpacked first, and either one refusing gives -1 before any engine record is
  // built; the text pointers set below all point into the packed records.
  return Run("nativeStartPublishMixStream", handle, -1, [&](IRtcEngine* engine) {
    const std::vector<uint8_t> encoder_bytes = Bytes(env, j_encoder);
    const std::vector<uint8_t> mixing_bytes = Bytes(env, j_mixing);
    vexo::android::PackedStreamEncoderParam packed_encoder;
    vexo::android::PackedStreamMixingConfig packed_mixing;
    if (!vexo::android::UnpackStreamEncoderParam(encoder_bytes.data(), encoder_bytes.size(),
                                                 &packed_encoder) ||
        !vexo::android::UnpackStreamMixingConfig(mixing_bytes.data(), mixing_bytes.size(),
                                                 &packed_mixing)) {
      return -1;
    }
    VexoEngine::StreamEncoderParam encoder;
    encoder.pushLiveUrl = packed_encoder.pushLiveUrl.c_str();
    encoder.audioSampleRate = packed_encoder.audioSampleRate;
    encoder.audioBitrate = packed_encoder.audioBitrate;
    encoder.audioChannels = packed_encoder.audioChannels;
    encoder.videoBitrate = packed_encoder.videoBitrate;
    encoder.videoWidth = packed_encoder.videoWidth;
    encoder.videoHeight = packed_encoder.videoHeight;
    encoder.videoFrame = packed_encoder.videoFrame;
    encoder.videoGop = packed_encoder.videoGop;
    encoder.seiText = packed_encoder.seiText.c_str();
    // layouts must be fully filled before mixing.layouts takes its data pointer, because a later
    // push_back could move the elements.
    std::vector<VexoEngine::MixStreamLayout> layouts;
    for (const vexo::android::PackedMixStreamLayout& packed : packed_mixing.layouts) {
      VexoEngine::MixStreamLayout layout;
      layout.userId = packed.userId.c_str();
      layout.locationX = packed.locationX;
      layout.locationY = packed.locationY;
      layout.width = packed.width;
      layout.height = packed.height;
      layout.layer = packed.layer;
      // The packed mix flags are numbers; any non-zero value becomes true.
      layout.audioMix = packed.audioMix != 0;
      layout.videoMix = packed.videoMix != 0;
      layout.backgroundColor = packed.backgroundColor;
      layout.sourceType = packed.sourceType;
      layout.backgroundImg = packed.backgroundImg.c_str();
      layout.renderMode = packed.renderMode;
      layouts.push_back(layout);
    }
    VexoEngine::StreamMixingConfig mixing;
    mixing.backgroundColor = packed_mixing.backgroundColor;
    mixing.backgroundImg = packed_mixing.backgroundImg.c_str();
    // No layouts give a null array with a count of 0.
    mixing.layouts = layouts.empty() ? nullptr : layouts.data();
    mixing.layoutCount = static_cast<int32_t>(layouts.size());
    return engine->startPublishMixStream(&encoder, &mixing);
  });
}

VEXO_EXPORT(jint, nativeStopPublishMixStream)(JNIEnv*, jclass, jlong handle) {
  return Run("nativeStopPublishMixStream", handle, -1,
             [](IRtcEngine* engine) { return engine->stopPublishMixStream(); });
}

// ---- Publishing and subscription ----

VEXO_EXPORT(jint, nativeMuteLocalAudioStream)(JNIEnv* env, jclass, jlong handle, jboolean mute,
                                              jobject conn) {
  return Run("nativeMuteLocalAudioStream", handle, -1, [&](IRtcEngine* engine) {
    // Uses the overload that takes a connection; the overload without one is not reached from
    // Java.
    return engine->muteLocalAudioStream(mute != 0, NativeConnection(env, conn).get());
  });
}

VEXO_EXPORT(jint, nativeMuteLocalVideoStream)(JNIEnv* env, jclass, jlong handle, jboolean mute,
                                              jint source_type, jobject conn) {
  return Run("nativeMuteLocalVideoStream", handle, -1, [&](IRtcEngine* engine) {
    return engine->muteLocalVideoStream(mute != 0, source_type,
                                        NativeConnection(env, conn).get());
  });
}

VEXO_EXPORT(jint, nativeMuteRemoteAudioStream)(JNIEnv* env, jclass, jlong handle, jboolean mute,
                                               jstring user_id, jobject conn) {
  return Run("nativeMuteRemoteAudioStream", handle, -1, [&](IRtcEngine* engine) {
    NativeText user(env, user_id);
    NativeConnection connection(env, conn);
    return engine->muteRemoteAudioStream(mute != 0, user.get(), connection.get());
  });
}

VEXO_EXPORT(jint, nativeMuteRemoteVideoStream)(JNIEnv* env, jclass, jlong handle, jboolean mute,
                                               jstring user_id, jint source_type, jobject conn) {
  return Run("nativeMuteRemoteVideoStream", handle, -1, [&](IRtcEngine* engine) {
    NativeText user(env, user_id);
    NativeConnection connection(env, conn);
    return engine->muteRemoteVideoStream(mute != 0, user.get(), source_type, connection.get());
  });
}

VEXO_EXPORT(jint, nativeMuteAllRemoteAudioStreams)(JNIEnv* env, jclass, jlong handle,
                                                   jboolean mute, jstring text) {
  return Run("nativeMuteAllRemoteAudioStreams", handle, -1, [&](IRtcEngine* engine) {
    return engine->muteAllRemoteAudioStreams(mute != 0, NativeText(env, text).get());
  });
}

VEXO_EXPORT(jint, nativeMuteAllRemoteVideoStreams)(JNIEnv* env, jclass, jlong handle,
                                                   jboolean mute, jstring text) {
  return Run("nativeMuteAllRemoteVideoStreams", handle, -1, [&](IRtcEngine* engine) {
    return engine->muteAllRemoteVideoStreams(mute != 0, NativeText(env, text).get());
  });
}

// Generates one export per list operation, with #name as the log name. NativeTextList supplies the
// array and its count, and both stay valid until the lambda returns.
#define VEXO_LIST_EXPORT(name, operation)                                                   \
  VEXO_EXPORT(jint, name)(JNIEnv * env, jclass, jlong handle, jobjectArray user_ids,        \
                          jobject conn) {                                                   \
    return Run(#name, handle, -1, [&](IRtcEngine* engine) {                                 \
      NativeTextList ids(env, user_ids);                                                    \
      NativeConnection connection(env, conn);                                               \
      return engine->operation(ids.data(), ids.size(), connection.get());                   \
    });                                                                                     \
  }

VEXO_LIST_EXPORT(nativeSetSubscribeAudioBlocklist, setSubscribeAudioBlocklist)
VEXO_LIST_EXPORT(nativeSetSubscribeAudioAllowlist, setSubscribeAudioAllowlist)
VEXO_LIST_EXPORT(nativeSetSubscribeVideoBlocklist, setSubscribeVideoBlocklist)
VEXO_LIST_EXPORT(nativeSetSubscribeVideoAllowlist, setSubscribeVideoAllowlist)
#undef VEXO_LIST_EXPORT

VEXO_EXPORT(jint, nativeSetRemoteVideoSubscriptionOptions)(JNIEnv* env, jclass, jlong handle,
                                                           jstring user_id, jbyteArray j_options,
                                                           jobject conn) {
  return Run("nativeSetRemoteVideoSubscriptionOptions", handle, -1, [&](IRtcEngine* engine) {
    NativeText user(env, user_id);
    const std::vector<uint8_t> bytes = Bytes(env, j_options);
    vexo::android::PackedVideoSubscriptionOptions packed;
    // On refusal the export returns -1; the user text is already converted, but the connection is
    // converted only after a successful unpack.
    if (!vexo::android::UnpackVideoSubscriptionOptions(bytes.data(), bytes.size(), &packed)) {
      return -1;
    }
    VexoEngine::VideoSubscriptionOptions options;
    options.sourceType = packed.sourceType;
    options.maxWidth = packed.maxWidth;
    options.maxHeight = packed.maxHeight;
    options.maxBitrate = packed.maxBitrate;
    NativeConnection connection(env, conn);
    return engine->setRemoteVideoSubscriptionOptions(user.get(), options, connection.get());
  });
}

VEXO_EXPORT(jint, nativeChangeSubscribeVideoStream)(JNIEnv* env, jclass, jlong handle,
                                                    jstring user_id, jint model_type,
                                                    jint stream_type, jint source_type,
                                                    jobject conn) {
  return Run("nativeChangeSubscribeVideoStream", handle, -1, [&](IRtcEngine* engine) {
    NativeText user(env, user_id);
    NativeConnection connection(env, conn);
    return engine->changeSubscribeVideoStream(user.get(), model_type, stream_type, source_type,
                                              connection.get());
  });
}

// ---- Rendering and encoding ----

VEXO_EXPORT(jint, nativeSetupLocalVideo)(JNIEnv* env, jclass, jlong handle, jobject canvas) {
  return Run("nativeSetupLocalVideo", handle, -1, [&](IRtcEngine* engine) {
    // The canvas built by ToVideoCanvas is passed to the engine by reference and exists only until
    // that call returns.
    return engine->setupLocalVideo(vexo::android::ToVideoCanvas(env, canvas));
  });
}

VEXO_EXPORT(jint, nativeSetupRemoteVideo)(JNIEnv* env, jclass, jlong handle, jobject canvas,
                                          jstring user_id, jobject conn) {
  return Run("nativeSetupRemoteVideo", handle, -1, [&](IRtcEngine* engine) {
    const VexoEngine::VideoCanvas native_canvas = vexo::android::ToVideoCanvas(env, canvas);
    NativeText user(env, user_id);
    NativeConnection connection(env, conn);
    return engine->setupRemoteVideo(native_canvas, user.get(), connection.get());
  });
}

VEXO_EXPORT(jint, nativeStartPreview)(JNIEnv*, jclass, jlong handle, jint source_type) {
  return Run("nativeStartPreview", handle, -1,
             [&](IRtcEngine* engine) { return engine->startPreview(source_type); });
}

VEXO_EXPORT(jint, nativeStopPreview)(JNIEnv*, jclass, jlong handle, jint source_type) {
  return Run("nativeStopPreview", handle, -1,
             [&](IRtcEngine* engine) { return engine->stopPreview(source_type); });
}

VEXO_EXPORT(jint, nativeSetVideoEncoderConfiguration)(JNIEnv* env, jclass, jlong handle,
                                                      jbyteArray j_config) {
  // Uses the overload without a connection, so the configuration applies to whatever that overload
  // targets.
  return Run("nativeSetVideoEncoderConfiguration", handle, -1, [&](IRtcEngine* engine) {
    const std::vector<uint8_t> bytes = Bytes(env, j_config);
    vexo::android::PackedVideoEncoderConfiguration packed;
    if (!vexo::android::UnpackVideoEncoderConfiguration(bytes.data(), bytes.size(), &packed)) {
      return -1;
    }
    VexoEngine::VideoEncoderConfiguration config;
    config.sourceType = packed.sourceType;
    config.captureResolutionLevel = packed.captureResolutionLevel;
    config.resolutionLevel = packed.resolutionLevel;
    config.orientationMode = packed.orientationMode;
    config.frameRate = packed.frameRate;
    config.maxFrameRate = packed.maxFrameRate;
    config.maxBitrate = packed.maxBitrate;
    config.minBitrate = packed.minBitrate;
    config.multiStream = packed.multiStream;
    config.codecType = packed.codecType;
    return engine->setVideoEncoderConfiguration(config);
  });
}

VEXO_EXPORT(jint, nativeSetLocalRenderMode)(JNIEnv*, jclass, jlong handle, jint source_type,
                                            jint render_mode, jint mirror_mode) {
  return Run("nativeSetLocalRenderMode", handle, -1, [&](IRtcEngine* engine) {
    return engine->setLocalRenderMode(source_type, render_mode, mirror_mode);
  });
}

VEXO_EXPORT(jint, nativeSetLocalRenderTargetFps)(JNIEnv*, jclass, jlong handle,
                                                 jint source_type, jint fps) {
  return Run("nativeSetLocalRenderTargetFps", handle, -1, [&](IRtcEngine* engine) {
    return engine->setLocalRenderTargetFps(source_type, fps);
  });
}

VEXO_EXPORT(jint, nativeSetRemoteRenderTargetFps)(JNIEnv*, jclass, jlong handle,
                                                  jint source_type, jint fps) {
  return Run("nativeSetRemoteRenderTargetFps", handle, -1, [&](IRtcEngine* engine) {
    return engine->setRemoteRenderTargetFps(source_type, fps);
  });
}

VEXO_EXPORT(jint, nativeSetRemoteRenderMode)(JNIEnv* env, jclass, jlong handle, jstring user_id,
                                             jint source_type, jint render_mode,
                                             jint mirror_mode, jobject conn) {
  return Run("nativeSetRemoteRenderMode", handle, -1, [&](IRtcEngine* engine) {
    NativeText user(env, user_id);
    NativeConnection connection(env, conn);
    return engine->setRemoteRenderMode(user.get(), source_type, render_mode, mirror_mode,
                                       connection.get());
  });
}

// ---- Capture ----

namespace {

// A packed capture configuration; false when the array is refused.
bool ToCaptureConfig(JNIEnv* env, jbyteArray j_config, VexoEngine::VideoCaptureConfig* config) {
  // Only four fields are copied from the packed record; any other field of config keeps its
  // default-constructed value.
  const std::vector<uint8_t> bytes = Bytes(env, j_config);
  vexo::android::PackedVideoCaptureConfig packed;
  if (!vexo::android::UnpackVideoCaptureConfig(bytes.data(), bytes.size(), &packed)) {
    return false;
  }
  config->resolutionLevel = packed.resolutionLevel;
  config->frameRate = packed.frameRate;
  config->bitrate = packed.bitrate;
  config->reserved = packed.reserved;
  return true;
}

}  // namespace

VEXO_EXPORT(jint, nativeStartCameraCapture)(JNIEnv* env, jclass, jlong handle,
                                            jbyteArray j_config) {
  return Run("nativeStartCameraCapture", handle, -1, [&](IRtcEngine* engine) {
    VexoEngine::VideoCaptureConfig config;
    // A refused array gives -1 without calling the engine; screen capture below follows the same
    // rule.
    return ToCaptureConfig(env, j_config, &config) ? engine->startCameraCapture(config) : -1;
  });
}

VEXO_EXPORT(jint, nativeStopCameraCapture)(JNIEnv*, jclass, jlong handle) {
  return Run("nativeStopCameraCapture", handle, -1,
             [](IRtcEngine* engine) { return engine->stopCameraCapture(); });
}

VEXO_EXPORT(void, nativeSwitchCamera)(JNIEnv*, jclass, jlong handle) {
  // Makes two separate engine calls, asking for the current side and then switching to the other:
  // front gives switchCamera(false). Nothing locks between the two calls.
  RunVoid("nativeSwitchCamera", handle,
          [](IRtcEngine* engine) { engine->switchCamera(!engine->isFrontCamera()); });
}

VEXO_EXPORT(jint, nativeSetCameraDeviceOrientation)(JNIEnv*, jclass, jlong handle, jint type,
                                                    jint orientation) {
  return Run("nativeSetCameraDeviceOrientation", handle, -1, [&](IRtcEngine* engine) {
    return engine->setCameraDeviceOrientation(type, orientation);
  });
}

VEXO_EXPORT(jint, nativeStartScreenCapture)(JNIEnv* env, jclass, jlong handle,
                                            jbyteArray j_config) {
  return Run("nativeStartScreenCapture", handle, -1, [&](IRtcEngine* engine) {
    VexoEngine::VideoCaptureConfig config;
    return ToCaptureConfig(env, j_config, &config) ? engine->startScreenCapture(config) : -1;
  });
}

VEXO_EXPORT(jint, nativeStopScreenCapture)(JNIEnv*, jclass, jlong handle) {
  return Run("nativeStopScreenCapture", handle, -1,
             [](IRtcEngine* engine) { return engine->stopScreenCapture(); });
}

VEXO_EXPORT(jint, nativeSetScreenCaptureOrientation)(JNIEnv*, jclass, jlong handle, jint type,
                                                     jint orientation) {
  return Run("nativeSetScreenCaptureOrientation", handle, -1, [&](IRtcEngine* engine) {
    return engine->setScreenCaptureOrientation(type, orientation);
  });
}

// ---- Camera and beauty settings ----
// The engine answers the camera queries it carries; the capture manager's
// beauty and focus settings have no capturer in this build, so they give the
// neutral result, as an absent capturer does.

VEXO_EXPORT(jboolean, nativeIsFrontCamera)(JNIEnv*, jclass, jlong handle) {
  return Run("nativeIsFrontCamera", handle, static_cast<jboolean>(JNI_FALSE),
             [](IRtcEngine* engine) { return static_cast<jboolean>(engine->isFrontCamera()); });
}

VEXO_EXPORT(jboolean, nativeIsCameraZoomSupported)(JNIEnv*, jclass, jlong handle) {
  return Run("nativeIsCameraZoomSupported", handle, static_cast<jboolean>(JNI_FALSE),
             [](IRtcEngine* engine) {
               return static_cast<jboolean>(engine->isCameraZoomSupported());
             });
}

VEXO_EXPORT(jfloat, nativeGetCameraZoomMaxRatio)(JNIEnv*, jclass, jlong handle) {
  // A zero handle or a caught exception gives 0.0; otherwise the engine's ratio is passed through
  // unchanged.
  return Run("nativeGetCameraZoomMaxRatio", handle, 0.0f,
             [](IRtcEngine* engine) { return engine->getCameraZoomMaxRatio(); });
}

VEXO_EXPORT(jint, nativeSetCameraZoomRatio)(JNIEnv*, jclass, jlong handle, jfloat ratio) {
  return Run("nativeSetCameraZoomRatio", handle, -1,
             [&](IRtcEngine* engine) { return engine->setCameraZoomRatio(ratio); });
}

VEXO_EXPORT(jboolean, nativeIsCameraTorchSupported)(JNIEnv*, jclass, jlong handle) {
  return Run("nativeIsCameraTorchSupported", handle, static_cast<jboolean>(JNI_FALSE),
             [](IRtcEngine* engine) {
               return static_cast<jboolean>(engine->isCameraTorchSupported());
             });
}

VEXO_EXPORT(jint, nativeEnableCameraTorch)(JNIEnv*, jclass, jlong handle, jboolean enable) {
  return Run("nativeEnableCameraTorch", handle, -1,
             [&](IRtcEngine* engine) { return engine->enableCameraTorch(enable != 0); });
}

// Always false, whatever the handle, including zero.
VEXO_EXPORT(jboolean, nativeIsAutoFocusEnabled)(JNIEnv*, jclass, jlong) { return JNI_FALSE; }

VEXO_EXPORT(jint, nativeEnableCameraAutoFocus)(JNIEnv*, jclass, jlong handle, jboolean enable) {
  return Run("nativeEnableCameraAutoFocus", handle, -1,
             [&](IRtcEngine* engine) { return engine->enableCameraAutoFocus(enable != 0); });
}

VEXO_EXPORT(jint, nativeSetCameraFocusPosition)(JNIEnv*, jclass, jlong handle, jfloat x,
                                                jfloat y) {
  return Run("nativeSetCameraFocusPosition", handle, -1,
             [&](IRtcEngine* engine) { return engine->setCameraFocusPosition(x, y); });
}

// Each of these four setters returns -1 for every handle and value and never touches the engine.
VEXO_EXPORT(jint, nativeSetBeautyEffect)(JNIEnv*, jclass, jlong, jboolean) { return -1; }
VEXO_EXPORT(jint, nativeSetWhitenessLevel)(JNIEnv*, jclass, jlong, jfloat) { return -1; }
VEXO_EXPORT(jint, nativeSetBeautyLevel)(JNIEnv*, jclass, jlong, jfloat) { return -1; }
VEXO_EXPORT(jint, nativeSetToneLevel)(JNIEnv*, jclass, jlong, jfloat) { return -1; }

// ---- Audio ----

VEXO_EXPORT(jint, nativeEnableAudioVolumeIndication)(JNIEnv*, jclass, jlong handle,
                                                     jint interval, jint smooth,
                                                     jboolean report_vad) {
  return Run("nativeEnableAudioVolumeIndication", handle, -1, [&](IRtcEngine* engine) {
    return engine->enableAudioVolumeIndication(interval, smooth, report_vad != 0);
  });
}

VEXO_EXPORT(jint, nativeEnableInEarMonitoring)(JNIEnv*, jclass, jlong handle, jboolean enabled) {
  return Run("nativeEnableInEarMonitoring", handle, -1,
             [&](IRtcEngine* engine) { return engine->enableInEarMonitoring(enabled != 0); });
}

VEXO_EXPORT(jint, nativeEnableLoopbackRecording)(JNIEnv* env, jclass, jlong handle,
                                                 jboolean enabled, jstring device_name) {
  return Run("nativeEnableLoopbackRecording", handle, -1, [&](IRtcEngine* engine) {
    return engine->enableLoopbackRecording(enabled != 0, NativeText(env, device_name).get());
  });
}

VEXO_EXPORT(jint, nativeAdjustLoopbackSignalVolume)(JNIEnv*, jclass, jlong handle, jint volume) {
  return Run("nativeAdjustLoopbackSignalVolume", handle, -1,
             [&](IRtcEngine* engine) { return engine->adjustLoopbackSignalVolume(volume); });
}

VEXO_EXPORT(jint, nativeGetLoopbackRecordingVolume)(JNIEnv*, jclass, jlong handle) {
  return Run("nativeGetLoopbackRecordingVolume", handle, -1,
             [](IRtcEngine* engine) { return engine->getLoopbackRecordingVolume(); });
}

VEXO_EXPORT(void, nativeSetAudioCaptureVolume)(JNIEnv*, jclass, jlong handle, jint channel,
                                               jint volume) {
  RunVoid("nativeSetAudioCaptureVolume", handle,
          [&](IRtcEngine* engine) { engine->setAudioCaptureVolume(channel, volume); });
}

// ---- External media ----

VEXO_EXPORT(void, nativeMixExternalAudioData)(JNIEnv* env, jclass, jlong handle, jobject conn,
                                              jbyteArray j_pcm, jint sample_rate, jint channels,
                                              jint, jint, jint type) {
  // The three unnamed ints are not used. frame.data points into the copied array, which lives
  // until the engine call returns. A type of 1 selects mixExternalAudioDataForType1; every other
  // value goes to mixExternalAudioData.
  RunVoid("nativeMixExternalAudioData", handle, [&](IRtcEngine* engine) {
    const std::vector<uint8_t> pcm = Bytes(env, j_pcm);
    // The sample count comes from the byte length and the channel count, and dataSize is then
    // recomputed from it as samples × 2 bytes × channels.
    const uint64_t samples =
        vexo::android::PcmSamplesPerChannel(pcm.size(), static_cast<uint32_t>(channels));
    // Once per mixed frame (100 a second): the most detailed severity, so it
    // does not flood the application's log callback.
    RTC_LOG(LS_SENSITIVE) << samples << " " << channels << " " << sample_rate;
    VexoEngine::AudioFrame frame;
    frame.type = 0;
    frame.data = pcm.data();
    frame.samples = static_cast<int64_t>(samples);
    frame.channels = channels;
    frame.sampleRate = sample_rate;
    frame.dataSize = static_cast<int64_t>(samples * 2 * static_cast<uint32_t>(channels));
    NativeConnection connection(env, conn);
    if (type == 1) {
      engine->mixExternalAudioDataForType1(frame, connection.get());
    } else {
      engine->mixExternalAudioData(frame, connection.get());
    }
  });
}

VEXO_EXPORT(void, nativePushExternalAudioFrame)(JNIEnv* env, jclass, jlong handle,
                                                jbyteArray j_data, jint samples, jint channels,
                                                jint sample_rate, jint codec_type,
                                                jint data_size) {
  RunVoid("nativePushExternalAudioFrame", handle, [&](IRtcEngine* engine) {
    // The checks run in order: null array, empty array, codec type, then size; each failure is
    // logged and returns without calling the engine.
    if (!j_data) {
      RTC_LOG(LS_ERROR) << "JNI_VEXOOrvixJni_PushExternalAudioFrame: data is null";
      return;
    }
    const std::vector<uint8_t> data = Bytes(env, j_data);
    if (data.empty()) {
      RTC_LOG(LS_ERROR) << "JNI_VEXOOrvixJni_PushExternalAudioFrame: buffer is empty";
      return;
    }
    RTC_LOG(LS_SENSITIVE) << "pushExternalAudioFrame: samples=" << samples
                          << " channels=" << channels << " sampleRate=" << sample_rate
                          << " bufferSize=" << data.size();
    // Only codec types 0 and 1 are accepted.
    if (codec_type != 0 && codec_type != 1) {
      RTC_LOG(LS_ERROR) << "JNI_VEXOOrvixJni_PushExternalAudioFrame: invalid codecType="
                        << codec_type;
      return;
    }
    // With a 1920-byte buffer, a data_size of 0 or less sends 1920 bytes, 960 sends 960 bytes, and
    // 2000 is refused below.
    const size_t size = data_size > 0 ? static_cast<size_t>(data_size) : data.size();
    if (size > data.size()) {
      RTC_LOG(LS_ERROR) << "JNI_VEXOOrvixJni_PushExternalAudioFrame: dataSize too large"
                        << ", dataSize=" << size << ", bufferSize=" << data.size();
      return;
    }
    VexoEngine::AudioFrame frame;
    frame.type = codec_type;
    frame.data = data.data();
    frame.samples = samples;
    frame.channels = channels;
    frame.sampleRate = sample_rate;
    frame.dataSize = static_cast<int64_t>(size);
    engine->pushExternalAudioFrame(frame);
  });
}

VEXO_EXPORT(void, nativePushExternalVideoFrame)(JNIEnv* env, jclass, jlong handle, jint format,
                                                jbyteArray j_data, jint data_size, jint width,
                                                jint height, jint p1, jint p2, jint p3,
                                                jlong timestamp, jint rotation) {
  RunVoid("nativePushExternalVideoFrame", handle, [&](IRtcEngine* engine) {
    // A null array or a width or height under 1 stops the call before the array length is read.
    if (height < 1 || !j_data || width < 1) {
      RTC_LOG(LS_ERROR) << "JNI_VEXOOrvixJni_PushExternalVideoFrame: invalid parameters";
      return;
    }
    const jsize length = env->GetArrayLength(j_data);
    // Example: with a 1000-byte array, a data_size of 1200 or 0 is refused, and 600 passes.
    if (data_size < 1 || data_size > length) {
      RTC_LOG(LS_ERROR) << "JNI_VEXOOrvixJni_PushExternalVideoFrame: invalid dataSize="
                        << data_size << " arrayLength=" << length;
      return;
    }
    jbyte* elements = env->GetByteArrayElements(j_data, nullptr);
    if (!elements) {
      env->ExceptionClear();
      RTC_LOG(LS_ERROR) << "JNI_VEXOOrvixJni_PushExternalVideoFrame: failed to get data";
      return;
    }
    // Only data_size bytes are copied, and the copy lives until the lambda returns. JNI_ABORT
    // releases the elements without writing anything back to the Java array.
    std::vector<uint8_t> copy(reinterpret_cast<uint8_t*>(elements),
                              reinterpret_cast<uint8_t*>(elements) + data_size);
    env->ReleaseByteArrayElements(j_data, elements, JNI_ABORT);
    VexoEngine::ExternalVideoFrame frame;
    frame.format = format;
    frame.data = copy.data();
    frame.dataSize = static_cast<uint64_t>(data_size);
    frame.width = width;
    frame.height = height;
    frame.strideY = p1;
    frame.strideU = p2;
    frame.strideV = p3;
    frame.timestamp = timestamp;
    frame.rotation = vexo::android::NormalizedRotation(rotation);
    // This path always pushes with source type 0.
    engine->pushExternalVideoFrame(0, frame);
  });
}

VEXO_EXPORT(void, nativeExternalVideoBuffer)(JNIEnv* env, jclass, jlong handle,
                                             jint source_type, jobject j_frame, jint b) {
  RunVoid("nativeExternalVideoBuffer", handle, [&](IRtcEngine* engine) {
    // A null frame returns without calling the engine.
    if (!j_frame) return;
    // b is used both as the RTP timestamp for the conversion and as the first int passed to the
    // engine; the second int is always 0.
    const vrtc::VideoFrame frame = vrtc::jni::JavaToNativeFrame(env, vrtc::JavaParamRef<jobject>(env, j_frame), b);
    engine->pushExternalVideoBuffer(source_type, frame, b, 0);
  });
}

VEXO_EXPORT(void, nativeCleanSendBuffer)(JNIEnv*, jclass, jlong handle, jfloat seconds) {
  // The seconds value is passed to the engine unchanged.
  RunVoid("nativeCleanSendBuffer", handle,
          [&](IRtcEngine* engine) { engine->cleanSendBuffer(seconds); });
}
