// The room's publishing, subscribing and messages: the local and remote
// users' streams, the room-wide audio, the mix stream, links to users of
// other rooms, SEI and custom messages, and the room-context events that are
// not about joining.
#include <cstdlib>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/logging.h"
#include "vexo_native/vexo/common/bounded_json.h"
#include "vexo_native/VexoEngine/VRoom/VexoLocalUserImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRemoteUserImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"

namespace VexoEngine {

namespace {

// Casts the state enum to its underlying number so log lines carry a plain integer.
int32_t MediaRoomStateNumber(RoomState state) { return static_cast<int32_t>(state); }

// Only the values 0 and 98 count as camera sources here; callers that branch on this and on
// IsScreenSourceType return -1 for any other value.
bool IsCameraSourceType(VideoSourceType type) { return type == 0 || type == 98; }
// Only the values 2 and 97 count as screen sources.
bool IsScreenSourceType(VideoSourceType type) { return type == 2 || type == 97; }

// Yields null when the interface object is some other implementation, for example one built by
// injected makers; every caller checks for null before use.
VexoRemoteUserImp* AsRemoteUserImp(IRtcRemoteUser* user) {
  return dynamic_cast<VexoRemoteUserImp*>(user);
}

// A standard string-to-integer conversion in base 10: leading blanks
// skipped, digits read up to the first other character; false when no digit
// was read or the value is out of the 32-bit range.
bool ParsePeerNumber(const std::string& text, int32_t* number) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // The sign is consumed before any digit, so "-" or "+" alone ends with no digits and fails.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Stops as soon as the magnitude passes 2147483648, one more than INT32_MAX, so the 64-bit
    // accumulator cannot overflow on a long run of digits; 2147483648 itself is kept so that
    // "-2147483648" can still pass.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  // After the sign is applied, only the true 32-bit range remains: "2147483648" fails here, while
  // "-2147483648" becomes INT32_MIN. Trailing text is ignored, so "12ab" yields 12.
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *number = static_cast<int32_t>(value);
  return true;
}

}  // namespace

// Builds the default factories the room calls when it creates its local user and each remote user;
// a test or benchmark can pass other makers instead.
RoomUserMakers DefaultRoomUserMakers() {
  RoomUserMakers makers;
  makers.localUser = [](std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                        const std::string& userId) {
    return std::unique_ptr<IRtcLocalUser>(new VexoLocalUserImp(std::move(roomContext), roomId, userId));
  };
  makers.remoteUser = [](std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                         const std::string& userId, const std::string& peerId) {
    // A remote user that arrives through the user-joined event has no peer id, so it is built with
    // the constructor that takes none.
    if (peerId.empty()) {
      return std::unique_ptr<IRtcRemoteUser>(
          new VexoRemoteUserImp(std::move(roomContext), roomId, userId));
    }
    return std::unique_ptr<IRtcRemoteUser>(
        new VexoRemoteUserImp(std::move(roomContext), roomId, userId, peerId));
  };
  return makers;
}

// --- Operations that need a joined room.

bool VexoRoomImp::refuseUnlessJoined(const char* message) {
  // Returns true when the caller must refuse, so each caller reads "if refused, return -1";
  // outside Joined it logs the state number and passes the message to the observer as warning -1.
  if (state_ == RoomState::Joined) return false;
  RTC_LOG(LS_WARNING) << message << " state=" << MediaRoomStateNumber(state_);
  if (observer_) observer_->onWarning(this, -1, message);
  return true;
}

// Gives null both for an unknown user id and for an entry that is not a VexoRemoteUserImp, and
// logs which of the two happened.
VexoRemoteUserImp* VexoRoomImp::getRemoteUserImpl(const std::string& userId) {
  auto it = remoteUsersMap_.find(userId);
  if (it == remoteUsersMap_.end()) {
    RTC_LOG(LS_ERROR) << "Remote user not found in remoteUsersMap_: " << userId;
    return nullptr;
  }
  VexoRemoteUserImp* user = AsRemoteUserImp(it->second.get());
  if (!user) {
    RTC_LOG(LS_ERROR) << "Failed to cast remote user to VexoRemoteUserImp for userId: " << userId;
  }
  return user;
}

int32_t VexoRoomImp::muteLocalAudioStream(bool mute) {
  if (refuseUnlessJoined("Cannot mute local audio stream when not in Joined state.")) return -1;
  // Refused before Joined even when a local user exists; after the state check, a missing local
  // user also gives -1.
  return localUser_ ? localUser_->muteLocalAudioStream(mute) : -1;
}

int32_t VexoRoomImp::muteLocalVideoStream(bool mute, VideoSourceType sourceType) {
  if (refuseUnlessJoined("Cannot mute local video stream when not in Joined state.")) return -1;
  if (!localUser_) return -1;
  // The source type picks the local user's camera call or screen call; any other type returns -1
  // without reaching the local user.
  if (IsCameraSourceType(sourceType)) return localUser_->muteLocalVideoStream(mute, sourceType);
  if (IsScreenSourceType(sourceType)) return localUser_->muteLocalScreenStream(mute, sourceType);
  return -1;
}

int32_t VexoRoomImp::muteRemoteAudioStream(const std::string& userId, bool mute) {
  if (refuseUnlessJoined("Cannot mute remote audio stream when not in Joined state.")) return -1;
  auto it = remoteUsersMap_.find(userId);
  return it == remoteUsersMap_.end() ? -1 : it->second->muteRemoteAudioStream(mute);
}

int32_t VexoRoomImp::muteRemoteVideoStream(const std::string& userId, VideoSourceType /*sourceType*/,
                                           bool mute) {
  if (refuseUnlessJoined("Cannot mute remote video stream when not in Joined state.")) return -1;
  auto it = remoteUsersMap_.find(userId);
  // The source type is ignored, so this reaches the user's single remote-video mute whatever type
  // was asked for.
  return it == remoteUsersMap_.end() ? -1 : it->second->muteRemoteVideoStream(mute);
}

int32_t VexoRoomImp::muteAllRemoteAudioStreams(bool mute) {
  if (refuseUnlessJoined("Cannot mute all remote audio streams when not in Joined state.")) return -1;
  // Each user's own result is dropped; once the room is joined the call returns 0, even with no
  // remote users.
  for (auto& entry : remoteUsersMap_) entry.second->muteRemoteAudioStream(mute);
  return 0;
}

int32_t VexoRoomImp::muteAllRemoteVideoStreams(bool mute) {
  if (refuseUnlessJoined("Cannot mute all remote video streams when not in Joined state.")) return -1;
  for (auto& entry : remoteUsersMap_) entry.second->muteRemoteVideoStream(mute);
  return 0;
}

// The call is logged before the state check, so refused calls still leave an info line.
int32_t VexoRoomImp::subscribeMillionAudio() {
  RTC_LOG(LS_INFO) << "VexoRoomImp::subscribeMillionAudio";
  if (refuseUnlessJoined("subscribeMillionAudio: not in Joined state.")) return -1;
  // A null room context is reported as -1 only after the Joined check has passed.
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "subscribeMillionAudio: roomContext_ is null";
    return -1;
  }
  return roomContext_->subscribeMillionAudio();
}

int32_t VexoRoomImp::unSubscribeMillionAudio() {
  RTC_LOG(LS_INFO) << "VexoRoomImp::unSubscribeMillionAudio";
  if (refuseUnlessJoined("unSubscribeMillionAudio: not in Joined state.")) return -1;
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "unSubscribeMillionAudio: roomContext_ is null";
    return -1;
  }
  return roomContext_->unSubscribeMillionAudio();
}

// --- Local streams.

int32_t VexoRoomImp::setupLocalVideo(const VideoCanvas& canvas) {
  // Works in any room state; only a missing local user gives -1.
  return localUser_ ? localUser_->setupLocalVideo(canvas) : -1;
}

int32_t VexoRoomImp::startPreview(VideoSourceType sourceType) {
  if (!localUser_) {
    RTC_LOG(LS_ERROR) << "startPreview: localUser is null";
    return -1;
  }
  return localUser_->startPreview(sourceType);
}

int32_t VexoRoomImp::stopPreview(VideoSourceType sourceType) {
  if (!localUser_) {
    RTC_LOG(LS_ERROR) << "stopPreview: localUser is null";
    return -1;
  }
  return localUser_->stopPreview(sourceType);
}

int32_t VexoRoomImp::pushEncodedVideoFrame(const EncodedVideoFrame& frame) {
  if (!localUser_) {
    RTC_LOG(LS_ERROR) << "pushEncodedVideoFrame: localUser is null";
    return -1;
  }
  return localUser_->pushEncodedVideoFrame(frame);
}

int32_t VexoRoomImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  if (!localUser_) {
    RTC_LOG(LS_ERROR) << "Local user is null";
    return -1;
  }
  if (IsCameraSourceType(config.sourceType)) {
    // Only camera configurations are remembered; applyUserCountToEncoder later starts from this
    // copy when it changes the resolution level as users come and go. Screen configurations pass
    // straight through.
    cameraEncoderConfig_ = config;
    return localUser_->setVideoEncoderConfiguration(config);
  }
  if (IsScreenSourceType(config.sourceType)) return localUser_->setScreenEncoderConfiguration(config);
  return -1;
}

bool VexoRoomImp::sendSEIMsg(const std::string& message) {
  if (!localUser_) {
    RTC_LOG(LS_ERROR) << "Local user is not initialized or invalid";
    return false;
  }
  if (!roomContext_) return false;
  // True only when the context's call returns a nonzero value; the message is tied to the local
  // camera stream id.
  return roomContext_->sendSEIMsg(message, localUser_->getCameraStreamId()) != 0;
}

// --- Remote streams.

int32_t VexoRoomImp::setupRemoteVideo(const std::string& userId, const VideoCanvas& canvas) {
  auto it = remoteUsersMap_.find(userId);
  if (it == remoteUsersMap_.end()) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] RoomImp: remote user NOT found in map, userId=" << userId
                      << ", remoteUsersMap_.size=" << remoteUsersMap_.size();
    return -1;
  }
  // Unlike the mute calls, this has no room-state check; the canvas goes to the user in any state.
  return it->second->setupRemoteVideo(canvas);
}

int32_t VexoRoomImp::changeSubscribeVideoStream(const std::string& userId,
                                                VideoStreamModelType modelType,
                                                VideoStreamType streamType,
                                                VideoSourceType /*sourceType*/) {
  // Error codes: -4 when not joined, -6 for an unknown or non-VexoRemoteUserImp user, -7 for an
  // empty video stream id or any exception thrown below.
  try {
    if (state_ != RoomState::Joined) {
      RTC_LOG(LS_ERROR) << "changeSubscribeVideoStream: Room is not in joined state, current state: "
                        << MediaRoomStateNumber(state_);
      return -4;
    }
    VexoRemoteUserImp* user = getRemoteUserImpl(userId);
    if (!user) {
      RTC_LOG(LS_ERROR) << "changeSubscribeVideoStream: Remote user not found for userId: " << userId;
      return -6;
    }
    const std::string streamId = user->getVideoStreamId();
    if (streamId.empty()) {
      RTC_LOG(LS_ERROR) << "changeSubscribeVideoStream: videoStreamId is empty for userId: " << userId;
      return -7;
    }
    // Returns 0 even when there is no room context and nothing was sent.
    if (roomContext_) roomContext_->changeSubscribeVideoStream(streamId, modelType, streamType);
    return 0;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "changeSubscribeVideoStream: Exception - " << e.what();
    return -7;
  }
}

std::string VexoRoomImp::getStreamIdByUserId(const std::string& userId) {
  std::string streamId;
  // The local user answers with its camera stream id and a remote user with its video stream id;
  // an unknown user id gives an empty string, logged as a warning.
  if (userId == userId_) {
    if (localUser_) streamId = localUser_->getCameraStreamId();
  } else {
    auto it = remoteUsersMap_.find(userId);
    if (it != remoteUsersMap_.end()) streamId = it->second->getVideoStreamId();
  }
  if (streamId.empty()) {
    RTC_LOG(LS_WARNING) << "StreamId is empty for userId: " << userId << ", using empty string";
  }
  return streamId;
}

// --- Room-wide audio, audio settings and events.

int32_t VexoRoomImp::enableInEarMonitoring(bool enabled) {
  // These settings pass straight to the room context in any room state and give -1 when there is
  // no context.
  return roomContext_ ? roomContext_->enableInEarMonitoring(enabled) : -1;
}

int32_t VexoRoomImp::setAudioCaptureVolume(int32_t first, int32_t volume) {
  return roomContext_ ? roomContext_->setAudioCaptureVolume(first, volume) : -1;
}

int32_t VexoRoomImp::sendCustomRoomMessage(const std::string& eventName, const std::string& data) {
  // Without a room context this returns 0.
  return roomContext_ ? roomContext_->sendCustomRoomMessage(eventName, data) : 0;
}

int32_t VexoRoomImp::stopPublishMixStream() {
  RTC_LOG(LS_INFO) << "VexoRoomImp::stopPublishMixStream";
  return roomContext_ ? roomContext_->stopPublishMixStream() : -1;
}

void VexoRoomImp::mixExternalAudioData(const AudioFrame& frame) {
  // Frames are dropped without a log outside Joined or when there is no room context.
  if (state_ == RoomState::Joined && roomContext_) roomContext_->mixExternalAudioData(frame);
}

void VexoRoomImp::mixExternalAudioDataForType1(const AudioFrame& frame) {
  if (state_ == RoomState::Joined && roomContext_) roomContext_->mixExternalAudioDataForType1(frame);
}

int32_t VexoRoomImp::reportEvent(const std::string& type, int32_t code,
                                 std::vector<std::string>& fields) {
  // Always returns 0, whether or not a context was there to take the report.
  if (roomContext_) roomContext_->reportEvent(type, code, fields);
  return 0;
}

bool VexoRoomImp::sendCustomMessage(const std::string& userId, const std::string& eventName,
                                    const std::string& data) {
  // Four conditions must hold: the user must exist, be a VexoRemoteUserImp, have a peer id, and
  // that id must read as a 32-bit number. Each failure logs and returns false.
  VexoRemoteUserImp* user = getRemoteUserImpl(userId);
  if (!user) {
    RTC_LOG(LS_ERROR) << "sendCustomMessage: Remote user not found for userId: " << userId;
    return false;
  }
  const std::string peerId = user->getPeerId();
  if (peerId.empty()) {
    RTC_LOG(LS_ERROR) << "sendCustomMessage: peerId is empty for userId: " << userId;
    return false;
  }
  int32_t peerNumber = 0;
  // Peer ids are held as text but the context takes a number: "42" gives 42, " 7x" gives 7, and
  // "abc" or "99999999999" fails.
  if (!ParsePeerNumber(peerId, &peerNumber)) {
    RTC_LOG(LS_ERROR) << "sendCustomMessage: Failed to convert peerId to int: " << peerId;
    return false;
  }
  // True only when a context exists and its call returns nonzero.
  return roomContext_ && roomContext_->sendCustomMessage(peerNumber, eventName, data) != 0;
}

// --- Users joining and leaving.

void VexoRoomImp::onUserJoined(const std::string& userId, const std::string& nickName) {
  RTC_LOG(LS_INFO) << "User joined, userId=" << userId << ", nickName=" << nickName;
  // Users met through this event start with no peer id.
  addRemoteUser(userId, "", nickName);
  // The link check runs even when addRemoteUser turned the user away as a duplicate or as the
  // local user, so a linked user id still reports onConnectOtherRoom; only the first matching link
  // is reported.
  for (const OtherRoomLink& link : otherRoomList_) {
    if (link.userId != userId) continue;
    RTC_LOG(LS_INFO) << "Cross-room user joined, userId=" << userId;
    if (observer_) observer_->onConnectOtherRoom(this, userId, 0, "User joined room successfully");
    break;
  }
}

void VexoRoomImp::onUserLeft(const std::string& userId) {
  RTC_LOG(LS_INFO) << "User left, userId=" << userId;
  // Only the first link with this user id is reported and removed.
  for (auto it = otherRoomList_.begin(); it != otherRoomList_.end(); ++it) {
    if (it->userId != userId) continue;
    RTC_LOG(LS_INFO) << "Cross-room user left, userId=" << userId;
    if (observer_) observer_->onDisconnectOtherRoom(this, userId, 0, "User left room");
    otherRoomList_.erase(it);
    // The break is required: erase invalidates it, so letting the loop run ++it would use a dead
    // iterator.
    break;
  }
  // The link is dropped before the user, so the observer hears onDisconnectOtherRoom before
  // onUserOffline.
  removeRemoteUser(userId);
}

void VexoRoomImp::addRemoteUser(const std::string& userId, const std::string& peerId,
                                const std::string& nickName) {
  // The local user never enters the remote map, and a second join with the same id keeps the first
  // object.
  if (userId == userId_) return;
  if (remoteUsersMap_.count(userId)) {
    RTC_LOG(LS_WARNING) << "Remote user already exists: " << userId;
    return;
  }
  std::unique_ptr<IRtcRemoteUser> user =
      makers_.remoteUser ? makers_.remoteUser(roomContext_, roomId_, userId, peerId) : nullptr;
  // With no remote maker, or a maker that returns null, the user is not added and no event is
  // raised.
  if (!user) return;
  // The room becomes the user's observer before the user is stored, so the user's events come back
  // through the pass-on methods at the end of this file.
  user->setObserver(this);
  remoteUsersMap_[userId] = std::move(user);
  // The encoder sees the new count before the observer hears of the join.
  applyUserCountToEncoder(remoteUsersMap_.size());
  if (observer_) observer_->onUserJoined(this, userId, nickName, 0);
}

void VexoRoomImp::removeRemoteUser(const std::string& userId) {
  if (userId == userId_) return;
  auto it = remoteUsersMap_.find(userId);
  if (it == remoteUsersMap_.end()) {
    RTC_LOG(LS_WARNING) << "Remote user not found in map: " << userId;
    return;
  }
  // Erasing destroys the user object owned by the map; the encoder is then resized for the smaller
  // count.
  remoteUsersMap_.erase(it);
  applyUserCountToEncoder(remoteUsersMap_.size());
  if (observer_) observer_->onUserOffline(this, userId);
}

void VexoRoomImp::applyUserCountToEncoder(size_t count) {
  // Multi-stream camera configurations are never resized; the stored config is copied, so the
  // remembered level stays as it was set.
  if (cameraEncoderConfig_.multiStream || !localUser_) return;
  VideoEncoderConfiguration config = cameraEncoderConfig_;
  // Level by remote-user count: 1 user gives 2, 2 or 3 give 1, 4 or more give 0. With 0 users,
  // after the last one leaves, the remembered level is sent unchanged. For example, with three
  // users at level 1, a fourth joining drops it to 0.
  if (count == 1) {
    config.resolutionLevel = 2;
  } else if (count == 2 || count == 3) {
    config.resolutionLevel = 1;
  } else if (count >= 4) {
    config.resolutionLevel = 0;
  }
  localUser_->setVideoEncoderConfiguration(config);
}

// --- Streams published, subscribed and closed.

void VexoRoomImp::onPublishStreamSuccess(const std::string& info) {
  // The answer comes from the server: read within the bounds every reader
  // of outside JSON keeps.
  nlohmann::json parsed;
  // Parsing and handling sit in separate try blocks, so the log tells a text that could not be
  // read apart from a failure while handing the parsed answer on.
  try {
    vexo::common::JsonReadError error = vexo::common::JsonReadError::kNone;
    if (!vexo::common::ReadBoundedJson(info, &parsed, &error)) {
      RTC_LOG(LS_ERROR) << "JSON parse error in parsePublishStreamData: "
                        << vexo::common::JsonReadErrorText(error);
      return;
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "parsePublishStreamData failed: " << e.what();
    return;
  }
  try {
    std::string userId;
    // A non-object answer, or a missing or non-string userId, leaves userId empty; that empty id
    // then goes through the same comparison and remote lookup as any other.
    if (parsed.is_object()) {
      auto it = parsed.find("userId");
      if (it != parsed.end() && it->is_string()) userId = it->get<std::string>();
    }
    // The local user's own answer goes to the local user; any other userId is treated as a remote
    // user's notice.
    if (userId == userId_) {
      if (localUser_) localUser_->onPublishStreamSuccess(parsed);
      return;
    }
    VexoRemoteUserImp* user = getRemoteUserImpl(userId);
    if (!user) {
      RTC_LOG(LS_ERROR) << "Remote user not found for userId: " << userId;
      return;
    }
    user->onPublishStreamSuccess(parsed);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "onPublishStreamSuccess failed: " << e.what();
  }
}

// Volume info is accepted and ignored.
void VexoRoomImp::onAudioVolumeInfo(const std::string& /*info*/) {}

void VexoRoomImp::onSubscrbeStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                                   const std::string& streamId, bool /*producerPaused*/) {
  if (!track) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] onSubscrbeStream: track is null, streamId=" << streamId;
    return;
  }
  // Each user is matched by the track's kind and by the stream id it expects for that kind. The
  // first matching user in map order takes the track, and the loop returns even if the cast below
  // fails.
  const std::string kind = track->kind();
  for (auto& entry : remoteUsersMap_) {
    VexoRemoteUserImp* user = AsRemoteUserImp(entry.second.get());
    if (!user) {
      RTC_LOG(LS_WARNING) << "[SETUP_REMOTE_VIDEO] onSubscrbeStream: failed to cast remote user for userId: "
                          << entry.first;
      continue;
    }
    // The kind is the track's own word; the cast checks it really is one.
    if (kind == vrtc::MediaStreamTrackInterface::kVideoKind && user->getVideoStreamId() == streamId) {
      auto* video = dynamic_cast<vrtc::VideoTrackInterface*>(track.get());
      if (video) {
        // A scoped_refptr built from the raw pointer takes its own reference, so the user keeps
        // the track alive after the caller's reference is released.
        user->setVideoTrack(rtc::scoped_refptr<vrtc::VideoTrackInterface>(video));
      } else {
        RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] onSubscrbeStream: a video track that is no video track, streamId="
                          << streamId;
      }
      return;
    }
    if (kind == vrtc::MediaStreamTrackInterface::kAudioKind && user->getAudioStreamId() == streamId) {
      auto* audio = dynamic_cast<vrtc::AudioTrackInterface*>(track.get());
      if (audio) {
        user->setAudioTrack(rtc::scoped_refptr<vrtc::AudioTrackInterface>(audio));
      } else {
        RTC_LOG(LS_ERROR) << "onSubscrbeStream: an audio track that is no audio track, streamId=" << streamId;
      }
      return;
    }
  }
  // Reached only when no user expects this stream id for this kind; the dump that follows lists
  // every user's stream ids.
  RTC_LOG(LS_WARNING) << "[SETUP_REMOTE_VIDEO] onSubscrbeStream: NO matching remote user for streamId="
                      << streamId << ", trackKind=" << kind;
  for (auto& entry : remoteUsersMap_) {
    RTC_LOG(LS_INFO) << "[SETUP_REMOTE_VIDEO] onSubscrbeStream: existing user: " << entry.first
                     << ", videoStreamId: " << entry.second->getVideoStreamId()
                     << ", audioStreamId: " << entry.second->getAudioStreamId();
  }
}

std::string VexoRoomImp::findUserIdByStreamId(const std::string& streamId) {
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "findUserIdByStreamId: streamId is empty";
    return "";
  }
  // The local user is checked first, by camera and audio stream id, so a stream id it shares with
  // a remote user resolves to the local user.
  if (localUser_ &&
      (localUser_->getCameraStreamId() == streamId || localUser_->getAudioStreamId() == streamId)) {
    return userId_;
  }
  for (auto& entry : remoteUsersMap_) {
    // An entry that is not a VexoRemoteUserImp is skipped, never matched.
    VexoRemoteUserImp* user = AsRemoteUserImp(entry.second.get());
    if (!user) {
      RTC_LOG(LS_WARNING) << "findUserIdByStreamId: failed to cast remote user for userId: " << entry.first;
      continue;
    }
    // For each remote user the video id is compared before the audio id; across users, the first
    // match in map order wins.
    if (user->getVideoStreamId() == streamId) {
      RTC_LOG(LS_INFO) << "Found streamId in remote user video stream: " << streamId
                       << ", userId: " << entry.first;
      return entry.first;
    }
    if (user->getAudioStreamId() == streamId) {
      RTC_LOG(LS_INFO) << "Found streamId in remote user audio stream: " << streamId
                       << ", userId: " << entry.first;
      return entry.first;
    }
  }
  RTC_LOG(LS_WARNING) << "No matching userId found for streamId: " << streamId;
  // These lines are diagnostics only; the miss still returns an empty string.
  RTC_LOG(LS_INFO) << "Current users count - local: " << (localUser_ ? 1 : 0)
                   << ", remote: " << remoteUsersMap_.size();
  if (localUser_) {
    RTC_LOG(LS_INFO) << "Local user: " << userId_ << ", videoStreamId: " << localUser_->getCameraStreamId()
                     << ", audioStreamId: " << localUser_->getAudioStreamId();
  }
  for (auto& entry : remoteUsersMap_) {
    RTC_LOG(LS_INFO) << "Remote user: " << entry.first << ", videoStreamId: " << entry.second->getVideoStreamId()
                     << ", audioStreamId: " << entry.second->getAudioStreamId();
  }
  return "";
}

void VexoRoomImp::onProducerClosed(const std::string& kind, const std::string& streamId) {
  RTC_LOG(LS_INFO) << "onProducerClosed: kind=" << kind << ", streamId=" << streamId;
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "onProducerClosed: streamId is empty, kind=" << kind;
    return;
  }
  const std::string userId = findUserIdByStreamId(streamId);
  RTC_LOG(LS_INFO) << "onProducerClosed: findUserIdByStreamId(" << streamId << ") => userId=" << userId;
  if (userId.empty()) {
    RTC_LOG(LS_WARNING) << "onProducerClosed: Failed to find userId for streamId=" << streamId
                        << ", kind=" << kind;
    return;
  }
  // Closures of the local user's own producers are left alone here.
  if (userId == userId_) {
    RTC_LOG(LS_INFO) << "onProducerClosed: skip local user, userId=" << userId;
    return;
  }
  auto it = remoteUsersMap_.find(userId);
  if (it == remoteUsersMap_.end()) {
    RTC_LOG(LS_WARNING) << "onProducerClosed: Remote user not found for userId=" << userId;
    return;
  }
  VexoRemoteUserImp* user = AsRemoteUserImp(it->second.get());
  if (!user) {
    RTC_LOG(LS_ERROR) << "onProducerClosed: Failed to cast to VexoRemoteUserImp for userId=" << userId;
    return;
  }
  // Only the stream id is cleared; the track and subscribe state stay as they were, unlike in
  // onConsumerClosed.
  if (kind == "video") {
    RTC_LOG(LS_INFO) << "onProducerClosed: clear videoStreamId for userId=" << userId;
    user->setVideoStreamId("");
  } else if (kind == "audio") {
    RTC_LOG(LS_INFO) << "onProducerClosed: clear audioStreamId for userId=" << userId;
    user->setAudioStreamId("");
  } else {
    RTC_LOG(LS_WARNING) << "onProducerClosed: Unknown kind=" << kind << " for userId=" << userId;
  }
}

void VexoRoomImp::onConsumerClosed(const std::string& kind, const std::string& streamId) {
  RTC_LOG(LS_INFO) << "onConsumerClosed: kind=" << kind << ", streamId=" << streamId;
  // An empty stream id needs no check of its own here: findUserIdByStreamId returns an empty user
  // id for it, and the next check logs and returns.
  const std::string userId = findUserIdByStreamId(streamId);
  RTC_LOG(LS_INFO) << "onConsumerClosed: findUserIdByStreamId(" << streamId << ") => userId=" << userId;
  if (userId.empty()) {
    RTC_LOG(LS_ERROR) << "onConsumerClosed: Failed to find userId for streamId=" << streamId;
    return;
  }
  if (userId == userId_) {
    RTC_LOG(LS_INFO) << "onConsumerClosed: skip local user, userId=" << userId;
    return;
  }
  auto it = remoteUsersMap_.find(userId);
  if (it == remoteUsersMap_.end()) {
    RTC_LOG(LS_WARNING) << "onConsumerClosed: Remote user not found for userId=" << userId;
    return;
  }
  VexoRemoteUserImp* user = AsRemoteUserImp(it->second.get());
  if (!user) {
    RTC_LOG(LS_ERROR) << "onConsumerClosed: Failed to cast to VexoRemoteUserImp for userId=" << userId;
    return;
  }
  if (kind == "video") {
    RTC_LOG(LS_INFO) << "onConsumerClosed: video, clear track/render and mute for userId=" << userId;
    // The track is dropped and rendering stopped before the state and id are cleared; once the id
    // is empty, a later onSubscrbeStream for the old stream id no longer matches this user.
    user->setVideoTrack(nullptr);
    user->stopRender();
    user->setVideoSubscribeState(kSubscribeUnsubscribed);
    user->setVideoStreamId("");
  } else if (kind == "audio") {
    RTC_LOG(LS_INFO) << "onConsumerClosed: audio, clear track and mute for userId=" << userId;
    user->setAudioTrack(nullptr);
    // Audio gets the same clean-up, without the render step.
    user->setAudioSubscribeState(kSubscribeUnsubscribed);
    user->setAudioStreamId("");
  } else {
    RTC_LOG(LS_WARNING) << "onConsumerClosed: Unknown kind=" << kind << " for userId=" << userId;
  }
}

// --- Messages.

void VexoRoomImp::onSEIMessageReceived(const std::string& streamId, const std::string& message) {
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "onSEIMessageReceived: streamId is empty";
    return;
  }
  // An empty message only draws a warning and is still delivered.
  if (message.empty()) RTC_LOG(LS_WARNING) << "onSEIMessageReceived: sei message is empty";
  // The sender is whoever owns the stream id, the local user included, so a message on the local
  // user's own stream reaches the observer with userId_.
  const std::string userId = findUserIdByStreamId(streamId);
  if (userId.empty()) {
    RTC_LOG(LS_ERROR) << "onSEIMessageReceived: Failed to find userId for streamId=" << streamId;
    return;
  }
  if (!observer_) {
    RTC_LOG(LS_WARNING) << "onSEIMessageReceived: observer_ is null, callback not called";
    return;
  }
  observer_->onSEIMessageReceived(this, userId, message);
}

void VexoRoomImp::onCustomRoomMessage(const std::string& sender, const std::string& nickName,
                                      const std::string& eventName, const std::string& data) {
  if (observer_) observer_->onCustomRoomMessage(this, sender, nickName, eventName, data);
}

void VexoRoomImp::onCustomMessage(const std::string& sender, const std::string& nickName,
                                  const std::string& eventName, const std::string& data) {
  if (observer_) observer_->onCustomMessage(this, sender, nickName, eventName, data);
}

void VexoRoomImp::onSDKStatsReceived(const std::string& json) {
  if (observer_) observer_->onSDKStatsReceived(this, json);
}

void VexoRoomImp::onKeyFrameRequested(const std::string& streamId) {
  if (observer_) observer_->onKeyFrameRequested(this, streamId);
}

void VexoRoomImp::onTargetBitrateUpdated(const std::string& streamId, uint32_t bitrateBps) {
  if (observer_) observer_->onTargetBitrateUpdated(this, streamId, bitrateBps);
}

// --- Local-user and remote-user events, passed on.

void VexoRoomImp::onVideoStreamPublishStateChanged(VideoSourceType sourceType, int32_t oldState,
                                                   int32_t newState, int32_t elapsed) {
  // From here on, each event is forwarded unchanged to the room observer with the room itself as
  // source, and dropped when no observer is set.
  if (observer_) observer_->onVideoStreamPublishStateChanged(this, sourceType, oldState, newState, elapsed);
}

void VexoRoomImp::onScreenStreamPublishStateChanged(int32_t oldState, int32_t newState,
                                                    int32_t elapsed) {
  // The screen event arrives without a source type and is reported as a video publish change with
  // kVideoSourceScreen.
  if (observer_) {
    observer_->onVideoStreamPublishStateChanged(this, kVideoSourceScreen, oldState, newState, elapsed);
  }
}

void VexoRoomImp::onAudioStreamPublishStateChanged(int32_t oldState, int32_t newState,
                                                   int32_t elapsed) {
  if (observer_) observer_->onAudioStreamPublishStateChanged(this, oldState, newState, elapsed);
}

void VexoRoomImp::onVideoSubscribeStateChanged(const std::string& userId, int32_t oldState,
                                               int32_t newState, int32_t elapsed) {
  if (observer_) observer_->onVideoSubscribeStateChanged(this, userId, oldState, newState, elapsed);
}

void VexoRoomImp::onAudioSubscribeStateChanged(const std::string& userId, int32_t oldState,
                                               int32_t newState, int32_t elapsed) {
  if (observer_) observer_->onAudioSubscribeStateChanged(this, userId, oldState, newState, elapsed);
}

void VexoRoomImp::onUserMuteAudio(const std::string& userId, bool muted) {
  if (observer_) observer_->onUserMuteAudio(this, userId, muted);
}

void VexoRoomImp::onUserMuteVideo(const std::string& userId, bool muted) {
  if (observer_) observer_->onUserMuteVideo(this, userId, muted);
}

void VexoRoomImp::onRemoteAudioFrame(const std::string& userId, const AudioFrame& frame) {
  if (observer_) observer_->onRemoteAudioFrame(this, userId, frame);
}

}  // namespace VexoEngine
