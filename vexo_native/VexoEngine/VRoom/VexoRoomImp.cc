// The room's states, joining, leaving, the join time-out and the one-second
// tick. Publishing, subscribing and room messages are VexoRoomImp_media.cc.
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"

namespace VexoEngine {

namespace {

using json = nlohmann::json;

// Fifteen seconds in the nanoseconds that clock_ returns. onTimerTick compares clock_() -
// joinStartTimeNs_ against it, so with a one-second tick the time-out fires on the first tick at
// or past 15 s after a successful joinRoom call.
constexpr int64_t kJoinTimeoutNs = 15'000'000'000;
// The code the observer's onError receives when a join times out.
constexpr int32_t kJoinTimeoutCode = -111;
// Seconds between statistics requests when the configuration has no positive "interval_getStats".
// It is also the fallback passed to getConfigInt.
constexpr int64_t kDefaultStatsIntervalSeconds = 15;

// The state's underlying integer, for logs: Init 0, Joining 1, Joined 2, UnJoined 3.
int32_t StateNumber(RoomState state) { return static_cast<int32_t>(state); }

// Empty counts as absent. For example, a device model that comes back empty becomes "Native
// Device".
std::string OrDefault(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

// The camera encoder configuration the room starts from.
VideoEncoderConfiguration InitialCameraEncoderConfig() {
  // The constructor copies this into cameraEncoderConfig_, which is where the room's camera
  // settings start.
  VideoEncoderConfiguration config;
  config.sourceType = 0;
  config.captureResolutionLevel = 4;
  config.resolutionLevel = 3;
  config.orientationMode = 0;  // landscape until the application says otherwise
  config.frameRate = 25;
  config.maxFrameRate = 25;
  config.maxBitrate = 1400000;
  config.minBitrate = 1000000;
  config.multiStream = false;
  config.codecType = 0;
  return config;
}

}  // namespace

// Delegates to the test constructor with a VexoRoomContextImp that delivers events to the thread
// running this constructor. The room must therefore be made on the thread that will handle its
// events.
VexoRoomImp::VexoRoomImp(IRtcContext* context)
    : VexoRoomImp(context, std::make_shared<VexoRoomContextImp>(context, rtc::Thread::Current()),
                  DefaultRoomUserMakers(), [] { return rtc::MonotonicNanos(); }) {}

VexoRoomImp::VexoRoomImp(IRtcContext* context, std::shared_ptr<IRtcRoomContext> roomContext,
                         RoomUserMakers makers, Clock clock)
    : roomContext_(std::move(roomContext)),
      context_(context),
      cameraEncoderConfig_(InitialCameraEncoderConfig()),
      makers_(std::move(makers)),
      clock_(std::move(clock)) {
  // Registered before the local user exists, so room-context events reach the room from the start.
  if (roomContext_) roomContext_->setObserver(this);
  // The local user is made once, here, with roomId_ and userId_ still empty. joinRoom later sets
  // the room's ids but does not remake the user. A missing maker, or one that returns null, leaves
  // the room without a local user, and every later use checks localUser_ first.
  if (makers_.localUser) localUser_ = makers_.localUser(roomContext_, roomId_, userId_);
  if (localUser_) localUser_->setObserver(this);
}

VexoRoomImp::~VexoRoomImp() {
  // Events still queued for the room find no observer from here on.
  if (roomContext_) roomContext_->setObserver(nullptr);
  // Both kinds of user are released before the room drops its own reference to the room context,
  // so that context is still held while they are destroyed.
  localUser_.reset();
  remoteUsersMap_.clear();
  roomContext_.reset();
}

// The nlohmann object type keeps keys sorted, and dump() with no arguments gives compact text.
// Together these produce the sorted, compact request the header promises.
std::string VexoRoomImp::BuildJoinJson(const RoomJoinParams& params, IDeviceInfo* deviceInfo) {
  json authInfo = json::object();
  authInfo["token"] = params.token;
  authInfo["userId"] = params.userId;
  authInfo["nickName"] = params.userId;
  authInfo["userRoomId"] = params.roomId;
  // Optional auth fields are left out entirely when empty rather than sent as "".
  if (!params.appId.empty()) authInfo["appId"] = params.appId;
  if (!params.nonce.empty()) authInfo["nonce"] = params.nonce;
  if (!params.timestamp.empty()) authInfo["timestamp"] = params.timestamp;
  authInfo["roomTemplate"] = params.roomTemplate;
  authInfo["controlVersion"] = 1;

  std::string deviceId, deviceModel, deviceType, osVersion;
  if (deviceInfo) {
    deviceId = deviceInfo->getDeviceId();
    deviceModel = deviceInfo->getDeviceModel();
    deviceType = deviceInfo->getDeviceType();
    osVersion = deviceInfo->getOsVersion();
  }
  json device = json::object();
  // Each device field falls back when deviceInfo is null or returns empty. For example, userId
  // "alice" with no device id gives "native_device_alice".
  device["deviceId"] = OrDefault(deviceId, "native_device_" + params.userId);
  device["deviceName"] = OrDefault(deviceModel, "Native Device");
  device["deviceType"] = OrDefault(deviceType, "NATIVE_Type");
  device["deviceMode"] = OrDefault(deviceModel, "NATIVE_Model");
  device["osVersion"] = OrDefault(osVersion, "1.0.0");

  json appData = json::object();
  // These two flags appear only when true. The last two appData fields are always sent, true or
  // false.
  if (params.usedLive) appData["usedLive"] = true;
  if (params.isBroadcaster) appData["isBroadcaster"] = true;
  if (!params.pushLiveUrl.empty()) appData["pushLiveUrl"] = params.pushLiveUrl;
  appData["publishEncodedVideo"] = params.publishEncodedVideo;
  appData["enableCustomAudioCapture"] = params.enableCustomAudioCapture;

  json join = json::object();
  join["authInfo"] = std::move(authInfo);
  join["deviceInfo"] = std::move(device);
  join["appData"] = std::move(appData);
  // Throws on text that is not UTF-8; the caller refuses such a join.
  return join.dump();
}

std::string VexoRoomImp::RedactToken(const std::string& joinJson) {
  // Parsing without exceptions: malformed text yields a discarded value, which is not an object,
  // so the result is "".
  json join = json::parse(joinJson, nullptr, /*allow_exceptions=*/false);
  if (!join.is_object()) return "";
  auto authInfo = join.find("authInfo");
  // Only authInfo's "token" is removed. A key of that name anywhere else in the text stays.
  if (authInfo != join.end() && authInfo->is_object()) authInfo->erase("token");
  // The replace handler substitutes invalid UTF-8 instead of throwing, so logging the redacted
  // text cannot throw.
  return join.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Returns -1 when token, userId or roomId is empty, when the room is Joining or Joined, when the
// JSON cannot be built, or when there is no room context. Otherwise it returns the room context's
// result. A 0 means the outcome arrives later, as onJoinRoomSuccess or as the tick's time-out.
int32_t VexoRoomImp::joinRoom(const RoomJoinParams& params) {
  RTC_LOG(LS_INFO) << "VexoRoomImp::joinRoom roomId=" << params.roomId
                   << " userId=" << params.userId;
  if (params.token.empty()) {
    RTC_LOG(LS_ERROR) << "Invalid token";
    return -1;
  }
  if (params.userId.empty()) {
    RTC_LOG(LS_ERROR) << "Invalid userId";
    return -1;
  }
  if (params.roomId.empty()) {
    RTC_LOG(LS_ERROR) << "Invalid roomId";
    return -1;
  }
  // Set before the state test: a join asked for while a join is pending
  // cancels an earlier leave request, so the pending answer is taken.
  userAction_ = RoomUserAction::Join;
  if (state_ == RoomState::Joining || state_ == RoomState::Joined) {
    RTC_LOG(LS_ERROR) << "Room state is joining or joined, current state: "
                      << StateNumber(state_);
    return -1;
  }

  std::string joinJson;
  try {
    joinJson = BuildJoinJson(params, context_ ? context_->getDeviceInfo() : nullptr);
  } catch (const std::exception& e) {
    // Ids, token or device facts that are not UTF-8 cannot be sent.
    RTC_LOG(LS_ERROR) << "Failed to build join params: " << e.what();
    return -1;
  }

  // State and ids are set before the room-context call and rolled back if it fails. A failed call
  // from any state, Init included, leaves UnJoined with empty ids.
  state_ = RoomState::Joining;
  userId_ = params.userId;
  roomId_ = params.roomId;
  RTC_LOG(LS_INFO) << "joinRoom params: " << RedactToken(joinJson);

  const int32_t result = roomContext_ ? roomContext_->joinRoom(joinJson) : -1;
  if (result != 0) {
    state_ = RoomState::UnJoined;
    roomId_.clear();
    userId_.clear();
    RTC_LOG(LS_ERROR) << "Failed to call joinRoom, result: " << result;
    return result;
  }
  // The time-out clock starts only once the room context has accepted the join.
  joinStartTimeNs_ = clock_();
  RTC_LOG(LS_INFO) << "joinRoom call successful, waiting for onJoinRoomSuccess callback. RoomId: "
                   << roomId_ << ", UserId: " << userId_;
  return 0;
}

void VexoRoomImp::setObserver(IRtcRoomObserver* observer) { observer_ = observer; }

// Returns -1 only from UnJoined, so a room still in Init goes through the full cleanup and leave.
int32_t VexoRoomImp::leaveRoom() {
  RTC_LOG(LS_INFO) << "VexoRoomImp::leaveRoom started";
  userAction_ = RoomUserAction::Leave;
  if (state_ == RoomState::UnJoined) {
    RTC_LOG(LS_WARNING) << "Room is already in UnJoined state";
    return -1;
  }

  bool cleaned = false;
  try {
    stopPublishMixStream();
    // Iterates a copy, so the loop does not depend on whether disconnectOtherRoom edits
    // otherRoomList_.
    const std::vector<OtherRoomLink> links = otherRoomList_;
    for (const OtherRoomLink& link : links) {
      // A per-link catch, so one failing link does not stop the rest from being disconnected.
      try {
        disconnectOtherRoom(link);
      } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "Failed to disconnect room " << link.userRoomId << " "
                          << link.userId << ": " << e.what();
      }
    }
    otherRoomList_.clear();
    if (localUser_) localUser_->reset();
    cleaned = true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "Exception during resource cleanup: " << e.what();
  }
  // Remote users are dropped only when the whole cleanup finished. If it threw, they stay until a
  // later leave or destruction.
  if (cleaned) {
    // No onUserOffline: the application hears only that their streams are
    // muted, from each remote user's destruction, in user-id order.
    while (!remoteUsersMap_.empty()) remoteUsersMap_.erase(remoteUsersMap_.begin());
  }

  // With no room context the leave counts as successful.
  const int32_t result = roomContext_ ? roomContext_->leaveRoom() : 0;
  // On failure the state and ids are left unchanged, so the room is not UnJoined and leaveRoom can
  // be called again.
  if (result != 0) {
    RTC_LOG(LS_ERROR) << "VexoRoomImp::leaveRoom failed, result: " << result;
    return result;
  }
  state_ = RoomState::UnJoined;
  // While the ids are set: the engine names the room that was left.
  if (observer_) observer_->onLeaveRoom(this);
  roomId_.clear();
  userId_.clear();
  RTC_LOG(LS_INFO) << "VexoRoomImp::leaveRoom completed successfully";
  return 0;
}

std::string VexoRoomImp::getRoomId() { return roomId_; }

std::string VexoRoomImp::getUserId() { return userId_; }

void VexoRoomImp::onTimerTick() {
  // Checked only while Joining. Once joined, or after the time-out moves the state to UnJoined, it
  // cannot fire again for this join.
  if (state_ == RoomState::Joining && clock_() - joinStartTimeNs_ >= kJoinTimeoutNs) {
    RTC_LOG(LS_WARNING) << "Join room timeout after 15 seconds";
    state_ = RoomState::UnJoined;
    userAction_ = RoomUserAction::Leave;
    // The room client would otherwise stay in the room (or finish joining
    // it) after the application was told the join failed.
    if (roomContext_) roomContext_->leaveRoom();
    if (observer_) observer_->onError(this, kJoinTimeoutCode, "Join room timeout");
  }
  // Users and room context are ticked in every state, not only while joined.
  if (localUser_) localUser_->onTimerTick();
  for (auto& entry : remoteUsersMap_) entry.second->onTimerTick();
  if (roomContext_) roomContext_->onTimerTick();
  pollStats();
}

void VexoRoomImp::pollStats() {
  if (state_ != RoomState::Joined || !roomContext_) return;
  // Pre-increment: with an interval of 15, ticks 1 to 14 return, and the 15th resets the count and
  // requests statistics. onJoinRoomSuccess zeroes the count, so the first request comes 15 ticks
  // after joining.
  if (++statsTickSeconds_ < statsIntervalSeconds_) return;
  statsTickSeconds_ = 0;
  roomContext_->getSDKStats();
}

void VexoRoomImp::onRoomError(int32_t status) {
  RTC_LOG(LS_ERROR) << "VexoRoomImp::onRoomError error=" << status;
}

void VexoRoomImp::onJoinRoomSuccess(const std::string& info) {
  // A leave asked for while joining turns the answer into a leaveRoom call. After a time-out the
  // state is already UnJoined, so that call returns -1 at once and the late answer is simply
  // dropped.
  if (userAction_ == RoomUserAction::Leave) {
    leaveRoom();
    RTC_LOG(LS_WARNING)
        << "Ignoring onJoinRoomSuccess callback as user has already requested to leave the room.";
    return;
  }
  // Also drops a repeated answer once the room is Joined.
  if (state_ != RoomState::Joining) {
    RTC_LOG(LS_WARNING) << "Received onJoinRoomSuccess but room state is not Joining, current state: "
                        << StateNumber(state_);
    return;
  }
  state_ = RoomState::Joined;
  statsTickSeconds_ = 0;
  statsIntervalSeconds_ = kDefaultStatsIntervalSeconds;
  if (context_ && context_->getConfigManage()) {
    const int32_t configured =
        context_->getConfigManage()->getConfigInt("interval_getStats", kDefaultStatsIntervalSeconds);
    // Zero or negative configured values keep the default, so 0 or -5 still give 15 seconds.
    if (configured > 0) statsIntervalSeconds_ = configured;
  }
  RTC_LOG(LS_INFO) << "Room joined successfully, roomId=" << roomId_ << ", userId=" << userId_;

  // Any parse or processing error is only logged. The observer still hears success below, possibly
  // with no remote users created.
  try {
    const json answer = json::parse(info);
    try {
      handleRemoteUsersFromInfo(answer);
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << "Failed to parse join room success info JSON: " << e.what();
    }
  } catch (const json::exception& e) {
    RTC_LOG(LS_ERROR) << "Failed to parse join room success info JSON: " << e.what();
  }
  // The result passed to the observer is always 0.
  if (observer_) observer_->onJoinRoomSuccess(this, 0);
}

void VexoRoomImp::handleRemoteUsersFromInfo(const json& info) {
  try {
    const auto peers = info.is_object() ? info.find("peers") : info.end();
    if (info.is_object() && peers != info.end() && peers->is_array()) {
      for (const json& peer : *peers) {
        const auto userId = peer.is_object() ? peer.find("userId") : peer.end();
        const auto peerId = peer.is_object() ? peer.find("peerId") : peer.end();
        if (!peer.is_object() || userId == peer.end() || !userId->is_string() ||
            peerId == peer.end() || !peerId->is_string()) {
          RTC_LOG(LS_WARNING) << "Invalid peer data - missing userId or peerId";
          continue;
        }
        const auto nick = peer.find("nickName");
        const std::string nickName =
            nick != peer.end() && nick->is_string() ? nick->get<std::string>() : "";
        const std::string id = userId->get<std::string>();
        // The room's own entry sets the local user's peer id instead of creating a remote user.
        if (id == userId_) {
          if (localUser_) {
            localUser_->setPeerId(peerId->get<std::string>());
          } else {
            RTC_LOG(LS_WARNING) << "Local user is null, cannot set peerId";
          }
        } else {
          addRemoteUser(id, peerId->get<std::string>(), nickName);
        }
      }
    } else {
      RTC_LOG(LS_INFO) << "No peers array found in JSON info";
    }

    // Streams are matched only after every peer has been handled, so a stream may name a peer
    // listed anywhere in "peers".
    const auto streams = info.is_object() ? info.find("streamInfos") : info.end();
    if (!info.is_object() || streams == info.end() || !streams->is_array()) return;
    for (const json& stream : *streams) {
      const auto peerId = stream.is_object() ? stream.find("peerId") : stream.end();
      const auto streamId = stream.is_object() ? stream.find("streamId") : stream.end();
      const auto kind = stream.is_object() ? stream.find("kind") : stream.end();
      if (!stream.is_object() || peerId == stream.end() || !peerId->is_string() ||
          streamId == stream.end() || !streamId->is_string() || kind == stream.end() ||
          !kind->is_string()) {
        RTC_LOG(LS_WARNING) << "Invalid streamInfo data - missing required fields";
        continue;
      }
      const std::string peer = peerId->get<std::string>();
      IRtcRemoteUser* owner = nullptr;
      // A linear search over remote users for each stream: n peers with n streams costs up to n*n
      // comparisons.
      for (auto& entry : remoteUsersMap_) {
        if (entry.second->getPeerId() == peer) {
          owner = entry.second.get();
          break;
        }
      }
      if (!owner) {
        RTC_LOG(LS_WARNING) << "No remote user found for peerId: " << peer;
        continue;
      }
      const std::string& streamKind = kind->get_ref<const std::string&>();
      // Kinds other than "video" and "audio" are skipped without a log.
      if (streamKind == "video") {
        owner->setVideoStreamId(streamId->get<std::string>());
      } else if (streamKind == "audio") {
        owner->setAudioStreamId(streamId->get<std::string>());
      }
    }
  } catch (const std::exception& e) {
    // An exception here stops the rest of the lists, but users and stream ids already applied
    // stay.
    RTC_LOG(LS_ERROR) << "Exception in handleRemoteUsersFromInfo: " << e.what();
  }
}

IRtcRemoteUser* VexoRoomImp::remoteUserForTesting(const std::string& userId) const {
  auto it = remoteUsersMap_.find(userId);
  return it == remoteUsersMap_.end() ? nullptr : it->second.get();
}

}  // namespace VexoEngine
