/*
 * Forwards the engine's room events to the application's Java event handler. Each forwarding
 * callback takes a local reference to the current handler under handler_mutex. It then converts
 * its arguments into Java objects and calls the handler method of the same name through
 * CallHandler. Handler and RtcConnection constructor ids are kept in static slots per call site,
 * while statistics and volume classes are looked up on every event and filled through optional
 * setters. Exceptions thrown by the handler, a setter or a statistics constructor are described
 * and cleared, so the engine thread carries on.
 */
#include "jni/sdk/event_handler_jni.h"

#include <jni.h>

#include <mutex>

#include "jni/class_loader.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/scoped_java_ref.h"
#include "jni/sdk/internal/bridge_state.h"
#include "jni/sdk/internal/sdk_class_slots.h"
#include "jni/sdk/java_string.h"
#include "rtc_base/logging.h"

// Each entry gives the kClassPath_ constant and the g_..._clazz slot that LazyGetClass takes
// below.
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_IRtcEngineEventHandler,
                         "com/norvane/vexo/IRtcEngineEventHandler")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_RtcConnection, "com/norvane/vexo/RtcConnection")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_VEXOOrvixJni_00024VideoCanvas,
                         "com/norvane/vexo/VEXOOrvixJni$VideoCanvas")

namespace vexo {
namespace android {
namespace {

using vrtc::ScopedJavaLocalRef;
using VexoEngine::RtcConnection;

// Used only in log lines, so a null text prints as null instead of being streamed as a null char
// pointer.
const char* OrNull(const char* text) { return text ? text : "null"; }

// A local reference to the current Java handler, taken under the lock so a
// concurrent nativeSetEventHandler cannot delete it while it is in use.
ScopedJavaLocalRef<jobject> CurrentHandler(JNIEnv* env) {
  // Returns an empty reference when no handler is set, which makes every callback return before
  // building any Java object.
  BridgeState& state = GetBridgeState();
  std::lock_guard<std::mutex> lock(state.handler_mutex);
  if (!state.java_handler) return nullptr;
  // The local reference outlives the lock, so the Java call itself runs without holding
  // handler_mutex.
  return ScopedJavaLocalRef<jobject>(env, env->NewLocalRef(state.java_handler));
}

ScopedJavaLocalRef<jobject> ToJavaConnection(JNIEnv* env, const RtcConnection& connection) {
  // Static, so one constructor slot serves the connection object of every event.
  static vrtc::JavaMethodSlot ctor(nullptr);
  jclass clazz = vrtc::LazyGetClass(env, kClassPath_com_norvane_vexo_RtcConnection,
                                    &g_com_norvane_vexo_RtcConnection_clazz);
  ScopedJavaLocalRef<jstring> room = ToJavaString(env, connection.roomId);
  ScopedJavaLocalRef<jstring> user = ToJavaString(env, connection.userId);
  // Arguments follow the constructor's order: room id first, then user id.
  return vrtc::NewJavaObject<jobject>(env, clazz, "(Ljava/lang/String;Ljava/lang/String;)V",
                                      &ctor, room.obj(), user.obj());
}

// Calls the handler's void method `name`; an exception it throws is
// described, cleared and logged instead of ending the process.
template <typename... Args>
void CallHandler(JNIEnv* env, jobject handler, const char* name, const char* signature,
                 vrtc::JavaMethodSlot* slot, Args... args) {
  // The method is resolved on the IRtcEngineEventHandler class rather than the handler's runtime
  // class, so one id in the caller's slot serves whichever handler is current.
  jclass clazz =
      vrtc::LazyGetClass(env, kClassPath_com_norvane_vexo_IRtcEngineEventHandler,
                         &g_com_norvane_vexo_IRtcEngineEventHandler_clazz);
  jmethodID id =
      vrtc::LazyGetMethodId<vrtc::MethodKind::kInstance>(env, clazz, name, signature, slot);
  // args pass through C varargs, so each must already be the JNI type its signature names; callers
  // cast to jint or jboolean for that reason.
  env->CallVoidMethod(handler, id, args...);
  // Clearing matters because this thread returns into the engine, and any further JNI call with an
  // exception pending would be illegal.
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    RTC_LOG(LS_ERROR) << "RtcEngineEventHandler: " << name << " threw a Java exception";
  }
}

// The connection, then the texts and values of one callback.
#define VEXO_HANDLER_BEGIN                                          \
  JNIEnv* env = vrtc::AttachCurrentThreadIfNeeded();                \
  ScopedJavaLocalRef<jobject> handler = CurrentHandler(env);        \
  if (handler.is_null()) return;                                    \
  ScopedJavaLocalRef<jobject> j_connection = ToJavaConnection(env, connection)

// Static inside the do block, so each expansion, one per callback, keeps its own method slot
// across events; do/while(0) makes the macro a single statement.
#define VEXO_CALL(name, signature, ...)                                       \
  do {                                                                        \
    static vrtc::JavaMethodSlot slot(nullptr);                                \
    CallHandler(env, handler.obj(), name, signature, &slot, __VA_ARGS__);     \
  } while (0)

// Finds one of the statistics or volume classes; a missing one is logged by
// the caller and leaves no exception pending.
ScopedJavaLocalRef<jclass> FindStatsClass(JNIEnv* env, const char* path) {
  // Nothing is cached here; each statistics or volume event searches for its classes again.
  return vrtc::FindClassOrNull(env, path);
}

// Calls an optional setter: one the application's class lacks is skipped,
// and anything it throws is cleared so the next JNI call is legal.
template <typename T>
void CallSetter(JNIEnv* env, jclass clazz, jobject target, const char* name,
                const char* signature, T value) {
  // The id is looked up on every call, once per setter per entry, so a remote list of n entries
  // costs 18 * n lookups per event.
  jmethodID id = env->GetMethodID(clazz, name, signature);
  if (!id) {
    env->ExceptionClear();
    return;
  }
  // value goes through varargs, so T must be the JNI type the signature names: jint for (I)V,
  // jlong for (J)V, jobject for strings and arrays.
  env->CallVoidMethod(target, id, value);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

ScopedJavaLocalRef<jobject> NewDefault(JNIEnv* env, jclass clazz) {
  // Requires a no-argument constructor; without one, or when it throws, the caller gets an empty
  // reference.
  jmethodID ctor = env->GetMethodID(clazz, "<init>", "()V");
  if (!ctor) {
    env->ExceptionClear();
    return nullptr;
  }
  ScopedJavaLocalRef<jobject> object(env, env->NewObject(clazz, ctor));
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    // Makes the result empty whatever NewObject returned once an exception was raised.
    object.Reset();
  }
  return object;
}

ScopedJavaLocalRef<jobjectArray> ToJavaVolumeInfos(JNIEnv* env,
                                                   const VexoEngine::AudioVolumeInfo* speakers,
                                                   int32_t count) {
  ScopedJavaLocalRef<jclass> clazz = FindStatsClass(env, "com/norvane/vexo/AudioVolumeInfo");
  if (clazz.is_null()) {
    RTC_LOG(LS_ERROR) << "AudioVolumeInfo class not found";
    return nullptr;
  }
  // The constructor takes userId, volume and vad as String, int and boolean.
  jmethodID ctor = env->GetMethodID(clazz.obj(), "<init>", "(Ljava/lang/String;IZ)V");
  if (!ctor) {
    env->ExceptionClear();
    RTC_LOG(LS_ERROR) << "AudioVolumeInfo ctor not found";
    return nullptr;
  }
  // A null speakers pointer or a non-positive count yields an empty array rather than null: count
  // 3 with speakers null gives size 0.
  const int32_t size = (speakers && count > 0) ? count : 0;
  // Elements start null and stay null for any entry whose constructor throws.
  ScopedJavaLocalRef<jobjectArray> array(env, env->NewObjectArray(size, clazz.obj(), nullptr));
  if (array.is_null()) {
    env->ExceptionClear();
    return nullptr;
  }
  // size equals count whenever speakers is set, so speakers must hold at least count entries.
  for (int32_t i = 0; i < size; ++i) {
    ScopedJavaLocalRef<jstring> user = ToJavaString(env, speakers[i].userId);
    ScopedJavaLocalRef<jobject> info(
        env, env->NewObject(clazz.obj(), ctor, user.obj(), static_cast<jint>(speakers[i].volume),
                            static_cast<jboolean>(speakers[i].vad)));
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
      // A failed entry leaves its slot null, and the remaining speakers are still converted.
      continue;
    }
    env->SetObjectArrayElement(array.obj(), i, info.obj());
  }
  return array;
}

void SetLocalStats(JNIEnv* env, jobject j_stats, jclass stats_class,
                   const VexoEngine::RtcStats& stats) {
  // With no local entries, setLocalStats is never called and the Java object keeps its default
  // value.
  if (stats.localStatsCount <= 0 || !stats.localStats) return;
  ScopedJavaLocalRef<jclass> clazz = FindStatsClass(env, "com/norvane/vexo/RtcLocalStats");
  if (clazz.is_null()) return;
  ScopedJavaLocalRef<jobjectArray> array(
      env, env->NewObjectArray(stats.localStatsCount, clazz.obj(), nullptr));
  if (array.is_null()) {
    env->ExceptionClear();
    return;
  }
  // The loop indexes localStats up to localStatsCount, so the engine's count must match the array
  // it points to.
  for (int32_t i = 0; i < stats.localStatsCount; ++i) {
    const VexoEngine::RtcLocalStats& local = stats.localStats[i];
    // An entry that cannot be constructed leaves a null slot in the array.
    ScopedJavaLocalRef<jobject> entry = NewDefault(env, clazz.obj());
    if (entry.is_null()) continue;
    // All eight values share one int setter shape; a setter the class lacks is skipped field by
    // field without dropping the entry.
    const struct {
      const char* setter;
      int32_t value;
    } fields[] = {{"setWidth", local.width},
                  {"setHeight", local.height},
                  {"setFrameRate", local.frameRate},
                  {"setVideoBitrate", local.videoBitrate},
                  {"setAudioSampleRate", local.audioSampleRate},
                  {"setAudioBitrate", local.audioBitrate},
                  {"setStreamType", local.streamType},
                  {"setAudioCaptureState", local.audioCaptureState}};
    for (const auto& field : fields) {
      CallSetter(env, clazz.obj(), entry.obj(), field.setter, "(I)V",
                 static_cast<jint>(field.value));
    }
    env->SetObjectArrayElement(array.obj(), i, entry.obj());
  }
  // The array is cast to jobject so the template passes it through varargs as an object reference;
  // the setter is looked up on the RtcStats class passed in.
  CallSetter(env, stats_class, j_stats, "setLocalStats", "([Lcom/norvane/vexo/RtcLocalStats;)V",
             static_cast<jobject>(array.obj()));
}

void SetRemoteStats(JNIEnv* env, jobject j_stats, jclass stats_class,
                    const VexoEngine::RtcStats& stats) {
  // Same shape as SetLocalStats: nothing is set when the count is non-positive or the pointer is
  // null.
  if (stats.remoteStatsCount <= 0 || !stats.remoteStats) return;
  ScopedJavaLocalRef<jclass> clazz = FindStatsClass(env, "com/norvane/vexo/RtcRemoteStats");
  if (clazz.is_null()) return;
  ScopedJavaLocalRef<jobjectArray> array(
      env, env->NewObjectArray(stats.remoteStatsCount, clazz.obj(), nullptr));
  if (array.is_null()) {
    env->ExceptionClear();
    return;
  }
  for (int32_t i = 0; i < stats.remoteStatsCount; ++i) {
    const VexoEngine::RtcRemoteStats& remote = stats.remoteStats[i];
    ScopedJavaLocalRef<jobject> entry = NewDefault(env, clazz.obj());
    if (entry.is_null()) continue;
    // userId is the only non-int field, so it gets its own String setter before the int table.
    ScopedJavaLocalRef<jstring> user = ToJavaString(env, remote.userId);
    CallSetter(env, clazz.obj(), entry.obj(), "setUserId", "(Ljava/lang/String;)V",
               static_cast<jobject>(user.obj()));
    // Each value is read as int32_t from the native entry; a setter missing on the Java class is
    // skipped without failing the entry.
    const struct {
      const char* setter;
      int32_t value;
    } fields[] = {{"setAudioPacketLoss", remote.audioPacketLoss},
                  {"setVideoPacketLoss", remote.videoPacketLoss},
                  {"setWidth", remote.width},
                  {"setHeight", remote.height},
                  {"setFrameRate", remote.frameRate},
                  {"setVideoBitrate", remote.videoBitrate},
                  {"setAudioSampleRate", remote.audioSampleRate},
                  {"setAudioBitrate", remote.audioBitrate},
                  {"setJitterBufferDelay", remote.jitterBufferDelay},
                  {"setPoint2PointDelay", remote.point2PointDelay},
                  {"setAudioTotalBlockTime", remote.audioTotalBlockTime},
                  {"setAudioBlockRate", remote.audioBlockRate},
                  {"setVideoTotalBlockTime", remote.videoTotalBlockTime},
                  {"setVideoBlockRate", remote.videoBlockRate},
                  {"setRemoteNetworkUplinkLoss", remote.remoteNetworkUplinkLoss},
                  {"setRemoteNetworkRTT", remote.remoteNetworkRTT},
                  {"setStreamType", remote.streamType}};
    for (const auto& field : fields) {
      CallSetter(env, clazz.obj(), entry.obj(), field.setter, "(I)V",
                 static_cast<jint>(field.value));
    }
    // Stored even when some setters were skipped, so partly filled entries still reach the
    // handler.
    env->SetObjectArrayElement(array.obj(), i, entry.obj());
  }
  CallSetter(env, stats_class, j_stats, "setRemoteStats",
             "([Lcom/norvane/vexo/RtcRemoteStats;)V", static_cast<jobject>(array.obj()));
}

ScopedJavaLocalRef<jobject> ToJavaStats(JNIEnv* env, const VexoEngine::RtcStats& stats) {
  // A missing RtcStats class makes onRtcStats pass null to the handler instead of skipping the
  // event.
  ScopedJavaLocalRef<jclass> clazz = FindStatsClass(env, "com/norvane/vexo/RtcStats");
  if (clazz.is_null()) {
    RTC_LOG(LS_ERROR) << "RtcStats class not found";
    return nullptr;
  }
  ScopedJavaLocalRef<jobject> j_stats = NewDefault(env, clazz.obj());
  if (j_stats.is_null()) return nullptr;
  // Six scalar int values; the two byte counters follow with long setters.
  const struct {
    const char* setter;
    int32_t value;
  } ints[] = {{"setAppCpu", stats.appCpu}, {"setSystemCpu", stats.systemCpu},
              {"setUpLoss", stats.upLoss}, {"setDownLoss", stats.downLoss},
              {"setRtt", stats.rtt},       {"setGatewayRtt", stats.gatewayRtt}};
  for (const auto& field : ints) {
    CallSetter(env, clazz.obj(), j_stats.obj(), field.setter, "(I)V",
               static_cast<jint>(field.value));
  }
  // Byte counters use the (J)V signature and are cast to jlong, so a full 64-bit value is pushed
  // through varargs.
  CallSetter(env, clazz.obj(), j_stats.obj(), "setSentBytes", "(J)V",
             static_cast<jlong>(stats.sentBytes));
  CallSetter(env, clazz.obj(), j_stats.obj(), "setReceivedBytes", "(J)V",
             static_cast<jlong>(stats.receivedBytes));
  // The local and remote lists are attached last, after the scalar fields; each is skipped when
  // the engine supplied none.
  SetLocalStats(env, j_stats.obj(), clazz.obj(), stats);
  SetRemoteStats(env, j_stats.obj(), clazz.obj(), stats);
  return j_stats;
}

}  // namespace

void RtcEngineEventHandler::onJoinRoomSuccess(const RtcConnection& connection, int32_t elapsed) {
  // The log runs before the handler check, so events are logged even when no Java handler is set.
  RTC_LOG(LS_INFO) << "onJoinRoomSuccess - " << ", elapsed: " << elapsed << "ms"
                   << OrNull(connection.userId) << " " << OrNull(connection.roomId);
  // Attaches the thread, returns when no handler is set, and builds j_connection from connection
  // for the call below.
  VEXO_HANDLER_BEGIN;
  VEXO_CALL("onJoinRoomSuccess", "(Lcom/norvane/vexo/RtcConnection;I)V", j_connection.obj(),
            static_cast<jint>(elapsed));
}

void RtcEngineEventHandler::onLeaveRoom(const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "onLeaveRoom - ";
  VEXO_HANDLER_BEGIN;
  VEXO_CALL("onLeaveRoom", "(Lcom/norvane/vexo/RtcConnection;)V", j_connection.obj());
}

void RtcEngineEventHandler::onUserJoined(const RtcConnection& connection,
                                         const char* remoteUserId, const char* nickName,
                                         int32_t elapsed) {
  RTC_LOG(LS_INFO) << "onUserJoined - " << ", remoteUid: " << OrNull(remoteUserId)
                   << ", nickname: " << OrNull(nickName) << ", elapsed: " << elapsed << "ms";
  VEXO_HANDLER_BEGIN;
  // Both strings are converted after the handler check, so no Java object is built when no handler
  // is listening.
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, remoteUserId);
  ScopedJavaLocalRef<jstring> nick = ToJavaString(env, nickName);
  VEXO_CALL("onUserJoined",
            "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;Ljava/lang/String;I)V",
            j_connection.obj(), uid.obj(), nick.obj(), static_cast<jint>(elapsed));
}

void RtcEngineEventHandler::onUserOffline(const RtcConnection& connection,
                                          const char* remoteUserId) {
  RTC_LOG(LS_INFO) << "onUserOffline - " << ", remoteUid: " << OrNull(remoteUserId);
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, remoteUserId);
  VEXO_CALL("onUserOffline", "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;)V",
            j_connection.obj(), uid.obj());
}

// Publish and subscribe state changes are forwarded without a log line.
void RtcEngineEventHandler::onAudioStreamPublishStateChanged(const RtcConnection& connection,
                                                             int32_t oldState, int32_t newState,
                                                             int32_t elapsed) {
  VEXO_HANDLER_BEGIN;
  VEXO_CALL("onAudioStreamPublishStateChanged", "(Lcom/norvane/vexo/RtcConnection;III)V",
            j_connection.obj(), static_cast<jint>(oldState), static_cast<jint>(newState),
            static_cast<jint>(elapsed));
}

void RtcEngineEventHandler::onVideoStreamPublishStateChanged(const RtcConnection& connection,
                                                             VideoSourceType sourceType,
                                                             int32_t oldState, int32_t newState,
                                                             int32_t elapsed) {
  VEXO_HANDLER_BEGIN;
  // sourceType goes first after the connection, matching the IIII tail of the signature.
  VEXO_CALL("onVideoStreamPublishStateChanged", "(Lcom/norvane/vexo/RtcConnection;IIII)V",
            j_connection.obj(), static_cast<jint>(sourceType), static_cast<jint>(oldState),
            static_cast<jint>(newState), static_cast<jint>(elapsed));
}

void RtcEngineEventHandler::onUserMuteAudio(const RtcConnection& connection,
                                            const char* remoteUserId, bool muted) {
  RTC_LOG(LS_INFO) << "onUserMuteAudio - " << ", remoteUid: " << OrNull(remoteUserId)
                   << ", muted: " << (muted ? "true" : "false");
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, remoteUserId);
  // muted is cast to jboolean, the type the signature's Z expects through varargs.
  VEXO_CALL("onUserMuteAudio", "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;Z)V",
            j_connection.obj(), uid.obj(), static_cast<jboolean>(muted));
}

void RtcEngineEventHandler::onUserMuteVideo(const RtcConnection& connection,
                                            const char* remoteUserId, VideoSourceType sourceType,
                                            bool muted) {
  RTC_LOG(LS_INFO) << "onUserMuteVideo - " << ", remoteUid: " << OrNull(remoteUserId)
                   << ", muted: " << (muted ? "true" : "false");
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, remoteUserId);
  // Here the source type comes after the user id, giving the IZ tail.
  VEXO_CALL("onUserMuteVideo", "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;IZ)V",
            j_connection.obj(), uid.obj(), static_cast<jint>(sourceType),
            static_cast<jboolean>(muted));
}

void RtcEngineEventHandler::onAudioSubscribeStateChanged(const RtcConnection& connection,
                                                         const char* remoteUserId,
                                                         int32_t oldState, int32_t newState,
                                                         int32_t elapsed) {
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, remoteUserId);
  // oldState, newState and elapsed are the three ints after the user id.
  VEXO_CALL("onAudioSubscribeStateChanged",
            "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;III)V", j_connection.obj(),
            uid.obj(), static_cast<jint>(oldState), static_cast<jint>(newState),
            static_cast<jint>(elapsed));
}

void RtcEngineEventHandler::onVideoSubscribeStateChanged(const RtcConnection& connection,
                                                         const char* remoteUserId,
                                                         VideoSourceType sourceType,
                                                         int32_t oldState, int32_t newState,
                                                         int32_t elapsed) {
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, remoteUserId);
  VEXO_CALL("onVideoSubscribeStateChanged",
            "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;IIII)V", j_connection.obj(),
            uid.obj(), static_cast<jint>(sourceType), static_cast<jint>(oldState),
            static_cast<jint>(newState), static_cast<jint>(elapsed));
}

void RtcEngineEventHandler::onAudioVolumeIndication(const RtcConnection& connection,
                                                    const VexoEngine::AudioVolumeInfo* speakers,
                                                    int32_t speakerCount, int32_t totalVolume) {
  VEXO_HANDLER_BEGIN;
  // infos is null when the AudioVolumeInfo class or its constructor is missing, and the handler
  // then receives a null array.
  ScopedJavaLocalRef<jobjectArray> infos = ToJavaVolumeInfos(env, speakers, speakerCount);
  // speakerCount is passed as received, so it can differ from the array length, which is 0 when
  // speakers is null.
  VEXO_CALL("onAudioVolumeIndication",
            "(Lcom/norvane/vexo/RtcConnection;[Lcom/norvane/vexo/AudioVolumeInfo;II)V",
            j_connection.obj(), infos.obj(), static_cast<jint>(speakerCount),
            static_cast<jint>(totalVolume));
}

void RtcEngineEventHandler::onVideoSizeChanged(const RtcConnection& connection,
                                               VideoSourceType sourceType, const char* userId,
                                               int32_t width, int32_t height,
                                               int32_t rotation) {
  RTC_LOG(LS_INFO) << "onVideoSizeChanged - " << ", sourceType: " << sourceType
                   << ", uid: " << OrNull(userId) << ", size: " << width << "x" << height
                   << ", rotation: " << rotation;
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, userId);
  // The Java signature puts the source type before the user id, then width, height and rotation as
  // ints.
  VEXO_CALL("onVideoSizeChanged", "(Lcom/norvane/vexo/RtcConnection;ILjava/lang/String;III)V",
            j_connection.obj(), static_cast<jint>(sourceType), uid.obj(),
            static_cast<jint>(width), static_cast<jint>(height), static_cast<jint>(rotation));
}

// These two events are accepted from the engine and not forwarded to Java.
void RtcEngineEventHandler::onKeyFrameRequested(const RtcConnection&, VideoSourceType,
                                                const char*) {}

void RtcEngineEventHandler::onTargetBitrateUpdated(const RtcConnection&, VideoSourceType,
                                                   uint32_t) {}

void RtcEngineEventHandler::onConnectOtherRoom(const RtcConnection& connection,
                                               const char* userId, int32_t code,
                                               const char* message) {
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, userId);
  ScopedJavaLocalRef<jstring> msg = ToJavaString(env, message);
  // Connect and disconnect results carry the user id, an int code and a message, in that order
  // after the connection.
  VEXO_CALL("onConnectOtherRoom",
            "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;ILjava/lang/String;)V",
            j_connection.obj(), uid.obj(), static_cast<jint>(code), msg.obj());
}

void RtcEngineEventHandler::onDisconnectOtherRoom(const RtcConnection& connection,
                                                  const char* userId, int32_t code,
                                                  const char* message) {
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, userId);
  ScopedJavaLocalRef<jstring> msg = ToJavaString(env, message);
  VEXO_CALL("onDisconnectOtherRoom",
            "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;ILjava/lang/String;)V",
            j_connection.obj(), uid.obj(), static_cast<jint>(code), msg.obj());
}

void RtcEngineEventHandler::onEventReportCallback(const char* info) {
  RTC_LOG(LS_INFO) << "onEventReportCallback - info: " << OrNull(info);
  // This event has no connection, so the steps of VEXO_HANDLER_BEGIN are written out without
  // j_connection.
  JNIEnv* env = vrtc::AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> handler = CurrentHandler(env);
  if (handler.is_null()) return;
  ScopedJavaLocalRef<jstring> j_info = ToJavaString(env, info);
  VEXO_CALL("onEventReportCallback", "(Ljava/lang/String;)V", j_info.obj());
}

void RtcEngineEventHandler::onLogMessage(const char* message, int32_t severity,
                                         const std::string& tag) {
  // No log line here: this callback is the log sink itself.
  JNIEnv* env = vrtc::AttachCurrentThreadIfNeeded();
  // With no handler set, the engine's log message is dropped here without a trace.
  ScopedJavaLocalRef<jobject> handler = CurrentHandler(env);
  if (handler.is_null()) return;
  ScopedJavaLocalRef<jstring> j_message = ToJavaString(env, message);
  // tag is a std::string, converted by the ToJavaString overload that accepts it.
  ScopedJavaLocalRef<jstring> j_tag = ToJavaString(env, tag);
  VEXO_CALL("onLogMessage", "(Ljava/lang/String;ILjava/lang/String;)V", j_message.obj(),
            static_cast<jint>(severity), j_tag.obj());
}

void RtcEngineEventHandler::onSEIMessageReceived(const RtcConnection& connection,
                                                 const char* remoteUserId, const char* message) {
  RTC_LOG(LS_INFO) << "onSEIMessageReceived - " << ", remoteUid: " << OrNull(remoteUserId)
                   << ", sei: " << OrNull(message);
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, remoteUserId);
  ScopedJavaLocalRef<jstring> sei = ToJavaString(env, message);
  VEXO_CALL("onSEIMessageReceived",
            "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;Ljava/lang/String;)V",
            j_connection.obj(), uid.obj(), sei.obj());
}

// Defines one RtcEngineEventHandler method per use. #method supplies both the log prefix and the
// Java method name, and each expansion gets its own static slot through VEXO_CALL.
#define VEXO_MESSAGE_CALLBACK(method)                                                         \
  void RtcEngineEventHandler::method(const RtcConnection& connection, const char* userId,     \
                                     const char* nickName, const char* eventName,             \
                                     const char* data) {                                      \
    RTC_LOG(LS_INFO) << #method " - " << ", userId: " << OrNull(userId)                       \
                     << ", nickName: " << OrNull(nickName)                                    \
                     << ", eventName: " << OrNull(eventName) << ", appData: " << OrNull(data); \
    VEXO_HANDLER_BEGIN;                                                                       \
    ScopedJavaLocalRef<jstring> j_user = ToJavaString(env, userId);                           \
    ScopedJavaLocalRef<jstring> j_nick = ToJavaString(env, nickName);                         \
    ScopedJavaLocalRef<jstring> j_event = ToJavaString(env, eventName);                       \
    ScopedJavaLocalRef<jstring> j_data = ToJavaString(env, data);                             \
    VEXO_CALL(#method,                                                                        \
              "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;Ljava/lang/String;"         \
              "Ljava/lang/String;Ljava/lang/String;)V",                                       \
              j_connection.obj(), j_user.obj(), j_nick.obj(), j_event.obj(), j_data.obj());   \
  }

// Both messages share the same arguments and Java signature and differ only in the method name.
VEXO_MESSAGE_CALLBACK(onCustomRoomMessage)
VEXO_MESSAGE_CALLBACK(onCustomMessage)
#undef VEXO_MESSAGE_CALLBACK

void RtcEngineEventHandler::onFirstRemoteVideoFrameReceived(const RtcConnection& connection,
                                                            const char* remoteUserId,
                                                            VideoSourceType sourceType,
                                                            int32_t width, int32_t height,
                                                            int32_t elapsed) {
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> uid = ToJavaString(env, remoteUserId);
  // Width, height and elapsed follow the source type, giving IIII after the user id.
  VEXO_CALL("onFirstRemoteVideoFrameReceived",
            "(Lcom/norvane/vexo/RtcConnection;Ljava/lang/String;IIII)V", j_connection.obj(),
            uid.obj(), static_cast<jint>(sourceType), static_cast<jint>(width),
            static_cast<jint>(height), static_cast<jint>(elapsed));
}

void RtcEngineEventHandler::onError(const RtcConnection& connection, int32_t code,
                                    const char* message) {
  // Logged at error level, and onWarning below at warning level, before the handler check.
  RTC_LOG(LS_ERROR) << "onError - err=" << code << ", msg=" << OrNull(message);
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> msg = ToJavaString(env, message);
  VEXO_CALL("onError", "(Lcom/norvane/vexo/RtcConnection;ILjava/lang/String;)V",
            j_connection.obj(), static_cast<jint>(code), msg.obj());
}

void RtcEngineEventHandler::onWarning(const RtcConnection& connection, int32_t code,
                                      const char* message) {
  RTC_LOG(LS_WARNING) << "onWarning - warn=" << code << ", msg=" << OrNull(message);
  VEXO_HANDLER_BEGIN;
  ScopedJavaLocalRef<jstring> msg = ToJavaString(env, message);
  VEXO_CALL("onWarning", "(Lcom/norvane/vexo/RtcConnection;ILjava/lang/String;)V",
            j_connection.obj(), static_cast<jint>(code), msg.obj());
}

void RtcEngineEventHandler::onNetworkTypeChanged(const RtcConnection& connection,
                                                 int32_t networkType) {
  RTC_LOG(LS_INFO) << "onNetworkTypeChanged - " << ", networkType: " << networkType;
  // networkType is forwarded as the engine's raw int.
  VEXO_HANDLER_BEGIN;
  VEXO_CALL("onNetworkTypeChanged", "(Lcom/norvane/vexo/RtcConnection;I)V", j_connection.obj(),
            static_cast<jint>(networkType));
}

void RtcEngineEventHandler::onConnectionLost(const RtcConnection& connection) {
  RTC_LOG(LS_WARNING) << "onConnectionLost - ";
  VEXO_HANDLER_BEGIN;
  // Logged as a warning and forwarded with the connection only.
  VEXO_CALL("onConnectionLost", "(Lcom/norvane/vexo/RtcConnection;)V", j_connection.obj());
}

void RtcEngineEventHandler::onConnectionStateChanged(const RtcConnection& connection,
                                                     int32_t state, int32_t reason) {
  RTC_LOG(LS_INFO) << "onConnectionStateChanged - " << ", state: " << state
                   << ", reason: " << reason;
  VEXO_HANDLER_BEGIN;
  VEXO_CALL("onConnectionStateChanged", "(Lcom/norvane/vexo/RtcConnection;II)V",
            j_connection.obj(), static_cast<jint>(state), static_cast<jint>(reason));
}

void RtcEngineEventHandler::onRtcStats(const RtcConnection& connection,
                                       const VexoEngine::RtcStats& stats) {
  VEXO_HANDLER_BEGIN;
  // The stats object is built on each event after the handler check, repeating the class and
  // setter lookups every time.
  ScopedJavaLocalRef<jobject> j_stats = ToJavaStats(env, stats);
  VEXO_CALL("onRtcStats", "(Lcom/norvane/vexo/RtcConnection;Lcom/norvane/vexo/RtcStats;)V",
            j_connection.obj(), j_stats.obj());
}

}  // namespace android
}  // namespace vexo
