// The engine's configuration and room operations: checks on the caller's
// thread, then a task posted to "sdk_thread" with copies of the arguments.
// The result the application sees is that of the checks; the task's outcome
// is only logged (a failed join also reaches onError).
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "nlohmann/json.hpp"
#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineRoomRequests.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"

namespace VexoEngine {
namespace {

// Absent texts are logged as "null".
const char* Shown(const char* text) { return text ? text : "null"; }

// Null and "" count the same, so callers that check with this reject both; the places that compare
// only with nullptr let an empty text through.
bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// Every text field is turned into an owned string, so the task posted by joinRoom holds no pointer
// into the caller's structs, which may be freed once joinRoom returns; numbers and flags are
// copied as they are.
RoomJoinParams MakeRoomJoinParams(const RtcConnection& connection, const RtcAuthInfo& auth,
                                  const RtcRoomConfigInfo& config,
                                  const RoomMediaOptions& options) {
  RoomJoinParams params;
  params.roomId = OwnedText(connection.roomId);
  params.userId = OwnedText(connection.userId);
  params.appId = OwnedText(auth.appId);
  params.token = OwnedText(auth.token);
  params.nonce = OwnedText(auth.nonce);
  params.timestamp = OwnedText(auth.timestamp);
  params.pushLiveUrl = OwnedText(config.pushLiveUrl);
  params.roomTemplate = config.roomTemplate;
  params.usedLive = config.usedLive;
  params.isBroadcaster = config.isBroadcaster;
  params.publishEncodedVideo = options.publishEncodedVideo;
  params.enableCustomAudioCapture = options.enableCustomAudioCapture;
  return params;
}

// Built on the caller's thread because the layouts array and its texts belong to the caller;
// everything the posted task later reads lives inside the returned request.
std::shared_ptr<MixStreamRequest> MakeMixStreamRequest(const StreamEncoderParam& param,
                                                       const StreamMixingConfig& config) {
  // Held by shared_ptr so that every copy of the posted closure shares one request; if params and
  // texts were copied apart, a copied layout's pointers would still point into the first copy's
  // texts.
  auto request = std::make_shared<MixStreamRequest>();
  MixStreamParams& params = request->params;
  params.pushLiveUrl = OwnedText(param.pushLiveUrl);
  params.audioSampleRate = param.audioSampleRate;
  params.audioBitrate = param.audioBitrate;
  params.audioChannels = param.audioChannels;
  params.videoBitrate = param.videoBitrate;
  params.videoWidth = param.videoWidth;
  params.videoHeight = param.videoHeight;
  params.videoFrame = param.videoFrame;
  params.videoGop = param.videoGop;
  params.seiText = OwnedText(param.seiText);
  params.backgroundColor = config.backgroundColor;
  params.backgroundImg = OwnedText(config.backgroundImg);
  // A null array or a count of zero or less gives no layouts; with a non-null array and
  // layoutCount 3, exactly three entries are copied in order.
  if (config.layouts != nullptr && config.layoutCount > 0) {
    for (int32_t i = 0; i < config.layoutCount; ++i) {
      // The entry is a copy, so re-pointing its texts leaves the caller's array untouched; fields
      // other than the two texts keep the caller's values.
      MixStreamLayout entry = config.layouts[i];
      // A deque keeps its elements in place as it grows.
      if (entry.userId) entry.userId = request->texts.emplace_back(entry.userId).c_str();
      // A null text stays null and only present texts are stored, so two layouts with a userId and
      // one with a backgroundImg add three strings to texts.
      if (entry.backgroundImg) {
        entry.backgroundImg = request->texts.emplace_back(entry.backgroundImg).c_str();
      }
      params.layouts.push_back(entry);
    }
  }
  // The returned request owns both the params and the texts its layouts point into, so the two
  // must stay together for as long as params is read.
  return request;
}

// ---- Configuration and information ----

int32_t VexoEngineImp::setSDKConfig(const char* config) {
  // Unlike most operations here, the config is applied on the caller's thread and nothing is
  // posted; a null or empty config returns -1 before the signaling layer is reached.
  if (IsEmpty(config)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::setSDKConfig [ENGINE] config is null";
    return -1;
  }
  vexo::client::signal::setSDKConfigString(config);
  return 0;
}

// The string is allocated and never deleted, so the pointer returned stays valid for the life of
// the process, including during static destruction.
const char* VexoEngineImp::getVersion() {
  // Filled once for the process; every later call returns the same text.
  static std::string* version = new std::string();
  static std::once_flag filled;
  // With no context_ the call_once is skipped and the flag stays unset, so the text returned is
  // empty until a later call made with a context fills it.
  if (context_) {
    IDeviceInfo* device_info = context_->getDeviceInfo();
    // std::call_once lets only the first call write the text; concurrent first callers wait until
    // it is written, so none reads a half-filled string. Device info is looked up on every call,
    // but only the first lookup is used.
    std::call_once(filled, [device_info] {
      if (device_info) {
        *version = device_info->getSdkVersion();
        RTC_LOG(LS_INFO) << "VexoEngineImp::getVersion [ENGINE] " << *version;
      } else {
        *version = "1.0.0";
        RTC_LOG(LS_WARNING) << "VexoEngineImp::getVersion [ENGINE] deviceInfo is null, using default";
      }
    });
  }
  return version->c_str();
}

// The code is only logged; the returned literal has static storage, so the pointer never dangles.
const char* VexoEngineImp::getErrorDescription(int32_t code) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::getErrorDescription [ENGINE] not implemented, code=" << code;
  return "Unknown error";
}

// The id is logged before it is checked, so a null id appears as "null" in the log.
void VexoEngineImp::setDeviceId(const char* deviceId) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::setDeviceId [ENGINE] deviceId=" << Shown(deviceId);
  if (IsEmpty(deviceId)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::setDeviceId [ENGINE] invalid param";
    return;
  }
  // The id is copied into the closure because the task runs after setDeviceId returns, when the
  // caller's buffer may be gone.
  PostTask("VexoEngineImp::setDeviceId [ENGINE]", [this, id = std::string(deviceId)] {
    // context_ and its device info are read when the task runs on sdk_thread, not when setDeviceId
    // is called.
    IDeviceInfo* device_info = context_ ? context_->getDeviceInfo() : nullptr;
    if (!device_info) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::setDeviceId [ENGINE] failed: deviceInfo is null";
      return;
    }
    device_info->setDeviceId(id);
    RTC_LOG(LS_INFO) << "VexoEngineImp::setDeviceId [ENGINE] success: " << id;
  });
}

// No room is needed: the task calls the signaling layer directly, so this works before joinRoom.
void VexoEngineImp::setEnv(bool isGray) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::setEnv [ENGINE] isGray=" << (isGray ? 1 : 0);
  // false passes 0 and true passes the gray constant.
  PostTask("VexoEngineImp::setEnv [ENGINE]", [isGray] {
    vexo::client::signal::SetEnvironment(isGray ? vexo::client::signal::kEnvironmentGray : 0);
  });
}

// ---- Room operations ----

int32_t VexoEngineImp::joinRoom(const RtcConnection& connection, const RtcAuthInfo& auth,
                                const RtcRoomConfigInfo& config, const RoomMediaOptions& options) {
  // joinRoom makes no room check on the caller's thread; only the input texts are checked before
  // posting.
  RTC_LOG(LS_INFO) << "VexoEngineImp::joinRoom [ROOM]";
  // An empty token returns -1 at once; roomId and userId are checked only for null, so empty ids
  // pass on to the room.
  if (IsEmpty(auth.token)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::joinRoom [ROOM] invalid token";
    return -1;
  }
  if (connection.roomId == nullptr || connection.userId == nullptr) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::joinRoom [ROOM] invalid connection parameters";
    return -1;
  }
  RoomJoinParams params = MakeRoomJoinParams(connection, auth, config, options);
  // params is moved into the closure, so its strings belong to the task from here on.
  PostTask("VexoEngineImp::joinRoom [ROOM]", [this, params = std::move(params)] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::joinRoom [ROOM] not joined";
      return;
    }
    RTC_LOG(LS_INFO) << "VexoEngineImp::joinRoom [ROOM] begin";
    // The room's result never reaches the caller, who already has 0; a nonzero ret is passed to
    // onError instead.
    const int32_t ret = room_->joinRoom(params);
    if (ret != 0) {
      RTC_LOG(LS_INFO) << "VexoEngineImp::joinRoom [ROOM] failed: ret=" << ret;
      // The connection handed to onError points into the closure's own strings, so a handler that
      // keeps these ids after returning must copy them.
      RtcConnection failed;
      failed.roomId = params.roomId.c_str();
      failed.userId = params.userId.c_str();
      event_handler_->onError(failed, ret, "joinRoom return error");
    }
    RTC_LOG(LS_INFO) << "VexoEngineImp::joinRoom [ROOM] end";
  });
  // 0 means only that the join was queued; the join's own result shows up in the log or through
  // onError.
  return 0;
}

// The connection is not used; leaving acts on whichever room the engine holds.
int32_t VexoEngineImp::leaveRoom(const RtcConnection&) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::leaveRoom [ROOM]";
  // A caller with no room gets -1 at once, while room_ is read again inside the task because that
  // runs later on sdk_thread.
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::leaveRoom [ROOM] not joined";
    return -1;
  }
  PostTask("VexoEngineImp::leaveRoom [ROOM]", [this] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::leaveRoom [ROOM] not joined";
      return;
    }
    RTC_LOG(LS_INFO) << "VexoEngineImp::leaveRoom [ROOM] begin";
    const int32_t ret = room_->leaveRoom();
    if (ret != 0) RTC_LOG(LS_ERROR) << "VexoEngineImp::leaveRoom [ROOM] failed: ret=" << ret;
    RTC_LOG(LS_INFO) << "VexoEngineImp::leaveRoom [ROOM] end";
  });
  return 0;
}

// The common form of the room operations whose task calls one room
// operation and logs "failed: ret=" or "success" under `prefix`.
#define VEXO_ROOM_TASK(prefix, call)                                      \
  PostTask(prefix, [=] {                                                  \
    if (!room_) {                                                         \
      RTC_LOG(LS_ERROR) << prefix " not joined";                          \
      return;                                                             \
    }                                                                     \
    const int32_t ret = room_->call;                                      \
    if (ret != 0) {                                                       \
      RTC_LOG(LS_ERROR) << prefix " failed: ret=" << ret;                 \
    } else {                                                              \
      RTC_LOG(LS_INFO) << prefix " success";                              \
    }                                                                     \
  })

int32_t VexoEngineImp::muteLocalAudioStream(bool mute) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::muteLocalAudioStream [PUBLISH]";
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::muteLocalAudioStream [PUBLISH] not joined";
    return -1;
  }
  // The macro joins prefix to " not joined" by string-literal concatenation, so prefix must be a
  // literal; its [=] copies this and every local named in the call, here mute, into the closure.
  VEXO_ROOM_TASK("VexoEngineImp::muteLocalAudioStream [PUBLISH]", muteLocalAudioStream(mute));
  return 0;
}

// The connection is not used; the call goes to the one-argument form, which does the room check
// and posting.
int32_t VexoEngineImp::muteLocalAudioStream(bool mute, const RtcConnection&) {
  muteLocalAudioStream(mute);
  return 0;
}

// sourceType is copied into the closure by the macro's [=] and reaches the room unchanged.
int32_t VexoEngineImp::muteLocalVideoStream(bool mute, VideoSourceType sourceType) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::muteLocalVideoStream [PUBLISH]";
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::muteLocalVideoStream [PUBLISH] not joined";
    return -1;
  }
  VEXO_ROOM_TASK("VexoEngineImp::muteLocalVideoStream [PUBLISH]",
                 muteLocalVideoStream(mute, sourceType));
  return 0;
}

int32_t VexoEngineImp::muteLocalVideoStream(bool mute, VideoSourceType sourceType,
                                            const RtcConnection&) {
  muteLocalVideoStream(mute, sourceType);
  return 0;
}

// No caller-side room check, so this returns 0 even before joining; the canvas is copied into the
// closure and checked against room_ only in the task.
int32_t VexoEngineImp::setupLocalVideo(const VideoCanvas& canvas) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::setupLocalVideo [RENDER], sourceType=" << canvas.sourceType
                   << ", view=" << canvas.view << ", renderMode=" << canvas.renderMode
                   << ", mirrorMode=" << canvas.mirrorMode;
  PostTask("VexoEngineImp::setupLocalVideo [RENDER]", [this, canvas] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::setupLocalVideo [CAPTURE] not joined";
      return;
    }
    const int32_t ret = room_->setupLocalVideo(canvas);
    if (ret != 0) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::setupLocalVideo [RENDER] failed: ret=" << ret;
    } else {
      RTC_LOG(LS_INFO) << "VexoEngineImp::setupLocalVideo [RENDER] success";
    }
  });
  return 0;
}

// Four checks run in a fixed order, each with its own code: empty connection roomId -1, empty
// connection userId -2, no room -3, null remoteUserId -4. With an empty roomId and no room, the
// result is -1, because the first failing check wins.
int32_t VexoEngineImp::setupRemoteVideo(const VideoCanvas& canvas, const char* remoteUserId,
                                        const RtcConnection& connection) {
  if (IsEmpty(connection.roomId)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::setupRemoteVideo [RENDER] invalid connection roomId, userId="
                      << Shown(remoteUserId);
    return -1;
  }
  if (IsEmpty(connection.userId)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::setupRemoteVideo [RENDER] invalid connection userId, userId="
                      << Shown(remoteUserId);
    return -2;
  }
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::setupRemoteVideo [RENDER] not joined, userId="
                      << Shown(remoteUserId);
    return -3;
  }
  // Only null is rejected; an empty remoteUserId passes to the room as an empty id.
  if (remoteUserId == nullptr) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::setupRemoteVideo [RENDER] invalid userId";
    return -4;
  }
  // The remote id is copied into a std::string because the task runs after this returns.
  PostTask("VexoEngineImp::setupRemoteVideo [RENDER]",
           [this, canvas, user_id = std::string(remoteUserId)] {
             if (!room_) {
               RTC_LOG(LS_ERROR) << "VexoEngineImp::setupRemoteVideo [RENDER] not joined, userId="
                                 << user_id;
               return;
             }
             const int32_t ret = room_->setupRemoteVideo(user_id, canvas);
             if (ret != 0) {
               RTC_LOG(LS_ERROR) << "VexoEngineImp::setupRemoteVideo [RENDER] failed: ret=" << ret
                                 << ", userId=" << user_id << ", canvas.view=" << canvas.view;
             }
           });
  return 0;
}

// Unlike setupRemoteVideo, remoteUserId is not checked here; the room check is the only one on the
// caller's side.
int32_t VexoEngineImp::muteRemoteAudioStream(bool mute, const char* remoteUserId,
                                             const RtcConnection&) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::muteRemoteAudioStream [SUBSCRIBE]";
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::muteRemoteAudioStream [SUBSCRIBE] not joined";
    return -1;
  }
  // Converted before the macro so that [=] captures a std::string rather than the caller's
  // pointer.
  const std::string user_id = OwnedText(remoteUserId);
  VEXO_ROOM_TASK("VexoEngineImp::muteRemoteAudioStream [SUBSCRIBE]",
                 muteRemoteAudioStream(user_id, mute));
  return 0;
}

int32_t VexoEngineImp::muteRemoteVideoStream(bool mute, const char* remoteUserId,
                                             VideoSourceType sourceType, const RtcConnection&) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::muteRemoteVideoStream [SUBSCRIBE]";
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::muteRemoteVideoStream [SUBSCRIBE] not joined";
    return -1;
  }
  const std::string user_id = OwnedText(remoteUserId);
  VEXO_ROOM_TASK("VexoEngineImp::muteRemoteVideoStream [SUBSCRIBE]",
                 muteRemoteVideoStream(user_id, sourceType, mute));
  return 0;
}

// The second argument is not used; the call covers every remote user in the room.
int32_t VexoEngineImp::muteAllRemoteAudioStreams(bool mute, const char*) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::muteAllRemoteAudioStreams [SUBSCRIBE]";
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::muteAllRemoteAudioStreams [SUBSCRIBE] not joined";
    return -1;
  }
  VEXO_ROOM_TASK("VexoEngineImp::muteAllRemoteAudioStreams [SUBSCRIBE]",
                 muteAllRemoteAudioStreams(mute));
  return 0;
}

int32_t VexoEngineImp::muteAllRemoteVideoStreams(bool mute, const char*) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::muteAllRemoteVideoStreams [SUBSCRIBE]";
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::muteAllRemoteVideoStreams [SUBSCRIBE] not joined";
    return -1;
  }
  VEXO_ROOM_TASK("VexoEngineImp::muteAllRemoteVideoStreams [SUBSCRIBE]",
                 muteAllRemoteVideoStreams(mute));
  return 0;
}

// The connection is only logged; the room call takes no arguments.
int32_t VexoEngineImp::subscribeMillionAudio(const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::subscribeMillionAudio [ROOM][SUBSCRIBE], roomId="
                   << Shown(connection.roomId) << ", userId=" << Shown(connection.userId);
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::subscribeMillionAudio [ROOM][SUBSCRIBE] not joined";
    return -1;
  }
  VEXO_ROOM_TASK("VexoEngineImp::subscribeMillionAudio [ROOM][SUBSCRIBE]", subscribeMillionAudio());
  return 0;
}

int32_t VexoEngineImp::unSubscribeMillionAudio(const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::unSubscribeMillionAudio [ROOM][SUBSCRIBE], roomId="
                   << Shown(connection.roomId) << ", userId=" << Shown(connection.userId);
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::unSubscribeMillionAudio [ROOM][SUBSCRIBE] not joined";
    return -1;
  }
  VEXO_ROOM_TASK("VexoEngineImp::unSubscribeMillionAudio [ROOM][SUBSCRIBE]",
                 unSubscribeMillionAudio());
  return 0;
}

// Neither overload checks the room on the caller's side, so both return 0 before joining; without
// a room the task returns without logging.
int32_t VexoEngineImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  PostTask("VexoEngineImp::setVideoEncoderConfiguration [RENDER]", [this, config] {
    if (!room_) return;
    const int32_t ret = room_->setVideoEncoderConfiguration(config);
    if (ret != 0) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::setVideoEncoderConfiguration [RENDER] failed: ret=" << ret;
    }
  });
  return 0;
}

int32_t VexoEngineImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                                    const RtcConnection&) {
  setVideoEncoderConfiguration(config);
  return 0;
}

// A missing room returns -2 here, not the -1 most operations use.
int32_t VexoEngineImp::enableInEarMonitoring(bool enabled) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::enableInEarMonitoring [AUDIO] enabled=" << (enabled ? 1 : 0);
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::enableInEarMonitoring [AUDIO] not joined";
    return -2;
  }
  PostTask("VexoEngineImp::enableInEarMonitoring [AUDIO]", [this, enabled] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::enableInEarMonitoring [AUDIO] not joined";
      return;
    }
    RTC_LOG(LS_INFO) << "VexoEngineImp::enableInEarMonitoring [AUDIO] setting: "
                     << (enabled ? "enabled" : "disabled");
    const int32_t ret = room_->enableInEarMonitoring(enabled);
    if (ret != 0) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::enableInEarMonitoring [AUDIO] failed: ret=" << ret;
    } else {
      RTC_LOG(LS_INFO) << "VexoEngineImp::enableInEarMonitoring [AUDIO] success";
    }
  });
  return 0;
}

// No caller-side room check; without a room the task logs and skips both the camera start and the
// room's preview.
int32_t VexoEngineImp::startPreview(VideoSourceType sourceType) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::startPreview [CAPTURE] sourceType=" << sourceType;
  PostTask("VexoEngineImp::startPreview [CAPTURE]", [this, sourceType] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::startPreview [CAPTURE] not joined";
      return;
    }
    // Creates the capture manager on first use, so captureManager() below has one to return.
    createVideoCaptureManagerIfNeeded();
    // The room's preview renders the camera source, so the camera runs first.
    captureManager()->startCameraCapture(VideoCaptureConfig{0, 0, 0, 0});
    const int32_t ret = room_->startPreview(sourceType);
    if (ret != 0) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::startPreview [CAPTURE] failed: ret=" << ret;
    } else {
      RTC_LOG(LS_INFO) << "VexoEngineImp::startPreview [CAPTURE] success";
    }
  });
  return 0;
}

// Only the room's preview is stopped through the macro; the capture manager that startPreview
// started is not called here.
int32_t VexoEngineImp::stopPreview(VideoSourceType sourceType) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::stopPreview [CAPTURE] sourceType=" << sourceType;
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::stopPreview [CAPTURE] not joined";
    return -1;
  }
  VEXO_ROOM_TASK("VexoEngineImp::stopPreview [CAPTURE]", stopPreview(sourceType));
  return 0;
}

// Returns nothing, so a caller cannot see the not-joined case except in the log.
void VexoEngineImp::setAudioCaptureVolume(int32_t channel, int32_t volume) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::setAudioCaptureVolume [AUDIO] channel=" << channel
                   << ", volume=" << volume;
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::setAudioCaptureVolume [AUDIO] not joined";
    return;
  }
  PostTask("VexoEngineImp::setAudioCaptureVolume [AUDIO]", [this, channel, volume] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::setAudioCaptureVolume [AUDIO] not joined";
      return;
    }
    RTC_LOG(LS_INFO) << "VexoEngineImp::setAudioCaptureVolume [AUDIO] setting";
    // channel and volume reach the room unchanged, with no range check here, and the room's result
    // is not read.
    room_->setAudioCaptureVolume(channel, volume);
  });
}

// Null pointers return -1 before the room check's -2, so a null mixingConfig with no room returns
// -1.
int32_t VexoEngineImp::startPublishMixStream(const StreamEncoderParam* encoderParam,
                                             const StreamMixingConfig* mixingConfig) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::startPublishMixStream [MIX]";
  if (encoderParam == nullptr || mixingConfig == nullptr) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::startPublishMixStream [MIX] invalid parameters";
    return -1;
  }
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::startPublishMixStream [MIX] not joined";
    return -2;
  }
  // Built before posting so that the caller's encoder and mixing structs, with their layouts and
  // texts, may be freed as soon as this returns.
  std::shared_ptr<MixStreamRequest> request = MakeMixStreamRequest(*encoderParam, *mixingConfig);
  // The closure holds its own copy of the shared_ptr, which keeps the request, and the texts its
  // layouts point into, alive as long as the task.
  PostTask("VexoEngineImp::startPublishMixStream [MIX]", [this, request] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::startPublishMixStream [MIX] not joined";
      return;
    }
    room_->startPublishMixStream(request->params);
  });
  return 0;
}

// A missing room returns -2, the same not-joined code as startPublishMixStream.
int32_t VexoEngineImp::stopPublishMixStream() {
  RTC_LOG(LS_INFO) << "VexoEngineImp::stopPublishMixStream [MIX]";
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::stopPublishMixStream [MIX] not joined";
    return -2;
  }
  PostTask("VexoEngineImp::stopPublishMixStream [MIX]", [this] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::stopPublishMixStream [MIX] not joined";
      return;
    }
    nlohmann::json params = {{"bizType", 1}};
    RTC_LOG(LS_INFO) << "VexoEngineImp::stopPublishMixStream [MIX] stopping, params="
                     << params.dump();
    room_->stopPublishMixStream();
  });
  return 0;
}

// Codes in order: empty connection roomId -1, empty connection userId -2, no room -3, null
// remoteUserId -4, null remoteRoomId -5. The connection ids must be non-empty but are otherwise
// used only in the log.
int32_t VexoEngineImp::connectOtherRoom(bool isMutual, const char* remoteUserId,
                                        const char* remoteRoomId, const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::connectOtherRoom [ROOM] isMutual=" << (isMutual ? 1 : 0)
                   << ", roomId=" << Shown(connection.roomId)
                   << ", userId=" << Shown(connection.userId)
                   << ", remoteUserId=" << Shown(remoteUserId)
                   << ", remoteRoomId=" << Shown(remoteRoomId);
  if (IsEmpty(connection.roomId)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::connectOtherRoom [ROOM] invalid connection roomId";
    return -1;
  }
  if (IsEmpty(connection.userId)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::connectOtherRoom [ROOM] invalid connection userId";
    return -2;
  }
  IRtcRoom* room = roomForCallers();
  if (!room) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::connectOtherRoom [ROOM] not joined";
    return -3;
  }
  if (remoteUserId == nullptr) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::connectOtherRoom [ROOM] invalid userId";
    return -4;
  }
  if (remoteRoomId == nullptr) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::connectOtherRoom [ROOM] invalid roomId";
    return -5;
  }
  // The null checks must come first, because remoteRoomId is compared with a std::string here and
  // comparing with a null char pointer is undefined.
  const std::string current = room->getRoomId();
  // Linking to the room already held returns 0 without posting: with current "r1" and remoteRoomId
  // "r1", no link is built.
  if (current == remoteRoomId) {
    RTC_LOG(LS_INFO) << "VexoEngineImp::connectOtherRoom [ROOM] same room, roomId=" << current;
    return 0;
  }
  // mutualPulling follows isMutual while connected is always set; the link is moved into the
  // closure.
  OtherRoomLink link;
  link.userRoomId = remoteRoomId;
  link.userId = remoteUserId;
  link.mutualPulling = isMutual;
  link.connected = true;
  PostTask("VexoEngineImp::connectOtherRoom [ROOM]", [this, link = std::move(link)] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::connectOtherRoom [ROOM] not joined";
      return;
    }
    room_->connectOtherRoom(link);
  });
  return 0;
}

// The checks and their order match connectOtherRoom, but a null remoteUserId and a null
// remoteRoomId both return -4.
int32_t VexoEngineImp::disconnectOtherRoom(const char* remoteUserId, const char* remoteRoomId,
                                           const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::disconnectOtherRoom [ROOM], roomId="
                   << Shown(connection.roomId) << ", userId=" << Shown(connection.userId)
                   << ", remoteUserId=" << Shown(remoteUserId)
                   << ", remoteRoomId=" << Shown(remoteRoomId);
  if (IsEmpty(connection.roomId)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::disconnectOtherRoom [ROOM] invalid connection roomId";
    return -1;
  }
  if (IsEmpty(connection.userId)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::disconnectOtherRoom [ROOM] invalid connection userId";
    return -2;
  }
  IRtcRoom* room = roomForCallers();
  if (!room) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::disconnectOtherRoom [ROOM] not joined";
    return -3;
  }
  if (remoteUserId == nullptr) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::disconnectOtherRoom [ROOM] invalid userId";
    return -4;
  }
  if (remoteRoomId == nullptr) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::disconnectOtherRoom [ROOM] invalid roomId";
    return -4;
  }
  // As in connectOtherRoom, naming the room already held returns 0 with nothing posted.
  if (room->getRoomId() == remoteRoomId) return 0;
  OtherRoomLink link;
  link.userRoomId = remoteRoomId;
  link.userId = remoteUserId;
  // Both flags at their default: set.
  link.mutualPulling = true;
  link.connected = true;
  PostTask("VexoEngineImp::disconnectOtherRoom [ROOM]", [this, link = std::move(link)] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::disconnectOtherRoom [ROOM] not joined";
      return;
    }
    RTC_LOG(LS_INFO) << "VexoEngineImp::disconnectOtherRoom [ROOM] stopping, userId="
                     << link.userId << ", roomId=" << link.userRoomId;
    room_->disconnectOtherRoom(link);
  });
  return 0;
}

// The room check comes first here with -3; the connection's roomId must equal the room's own id,
// while its userId is only logged.
int32_t VexoEngineImp::changeSubscribeVideoStream(const char* remoteUserId,
                                                  VideoStreamModelType modelType,
                                                  VideoStreamType streamType,
                                                  VideoSourceType sourceType,
                                                  const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE], userId="
                   << Shown(connection.userId) << ", modelType=" << modelType
                   << ", streamType=" << streamType << ", sourceType=" << sourceType
                   << ", roomId=" << Shown(connection.roomId)
                   << ", remoteUserId=" << Shown(remoteUserId);
  IRtcRoom* room = roomForCallers();
  if (!room) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] not joined";
    return -3;
  }
  // Only modelType 1 or 2 passes; 0 or 3, for example, returns -4.
  if (modelType != 1 && modelType != 2) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] invalid modelType";
    return -4;
  }
  // streamType above 1 returns -5, so 0 and 1 pass.
  if (streamType > 1) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] invalid streamType";
    return -5;
  }
  // A missing room id matches no room.
  const std::string current = room->getRoomId();
  // With current "r1" and connection roomId "r2", -6 is returned and nothing is posted.
  if (connection.roomId == nullptr || current != connection.roomId) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] room mismatch, current="
                      << current << ", expected=" << Shown(connection.roomId);
    return -6;
  }
  // remoteUserId goes through OwnedText without a null check, and the three enums are copied by
  // value.
  PostTask("VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE]",
           [this, user_id = OwnedText(remoteUserId), modelType, streamType, sourceType] {
             if (!room_) {
               RTC_LOG(LS_ERROR) << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] not joined";
               return;
             }
             RTC_LOG(LS_INFO)
                 << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] processing, userId="
                 << user_id << ", modelType=" << modelType << ", streamType=" << streamType
                 << ", sourceType=" << sourceType;
             const int32_t ret =
                 room_->changeSubscribeVideoStream(user_id, modelType, streamType, sourceType);
             if (ret != 0) {
               RTC_LOG(LS_ERROR) << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] failed: ret="
                                 << ret;
             } else {
               RTC_LOG(LS_INFO) << "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] success";
             }
           });
  return 0;
}

// The three message operations report that the message was queued: the
// room's answer comes on "sdk_thread" after the caller has returned, and the
// task never writes into the caller's stack.
bool VexoEngineImp::sendSEIMsg(const char* message, const RtcConnection&) {
  // The message is logged before it is checked, so a null message appears as "null".
  RTC_LOG(LS_INFO) << "VexoEngineImp::sendSEIMsg [MIX] msg=" << Shown(message);
  if (IsEmpty(message)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::sendSEIMsg [MIX] invalid msg";
    return false;
  }
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::sendSEIMsg [MIX] not joined";
    return false;
  }
  // The text is copied into the closure, and the room's result is not read by the task.
  PostTask("VexoEngineImp::sendSEIMsg [MIX]", [this, text = std::string(message)] {
    if (!room_) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::sendSEIMsg [MIX] not joined";
      return;
    }
    RTC_LOG(LS_INFO) << "VexoEngineImp::sendSEIMsg [MIX] sending";
    room_->sendSEIMsg(text);
  });
  return true;
}

// Only eventName must be non-empty; data is not checked before OwnedText.
bool VexoEngineImp::sendCustomRoomMessage(const char* eventName, const char* data,
                                          const RtcConnection&) {
  if (IsEmpty(eventName)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::sendCustomRoomMessage: invalid eventName";
    return false;
  }
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::sendCustomRoomMessage: not joined";
    return false;
  }
  PostTask("VexoEngineImp::sendCustomRoomMessage:",
           [this, event = std::string(eventName), text = OwnedText(data)] {
             if (!room_) {
               RTC_LOG(LS_ERROR) << "VexoEngineImp::sendCustomRoomMessage: not joined";
               return;
             }
             room_->sendCustomRoomMessage(event, text);
           });
  return true;
}

// Checks run in the order userId, eventName, room, and each failure returns false with nothing
// posted; data is not checked.
bool VexoEngineImp::sendCustomMessage(const char* userId, const char* eventName, const char* data,
                                      const RtcConnection&) {
  if (IsEmpty(userId)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::sendCustomMessage: invalid userId";
    return false;
  }
  if (IsEmpty(eventName)) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::sendCustomMessage: invalid eventName";
    return false;
  }
  if (!roomForCallers()) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::sendCustomMessage: not joined";
    return false;
  }
  // All three texts are owned by the closure, so none of the caller's pointers is read after this
  // returns.
  PostTask("VexoEngineImp::sendCustomMessage:",
           [this, user = std::string(userId), event = std::string(eventName),
            text = OwnedText(data)] {
             if (!room_) {
               RTC_LOG(LS_ERROR) << "VexoEngineImp::sendCustomMessage: not joined";
               return;
             }
             room_->sendCustomMessage(user, event, text);
           });
  return true;
}

#undef VEXO_ROOM_TASK

}  // namespace VexoEngine
