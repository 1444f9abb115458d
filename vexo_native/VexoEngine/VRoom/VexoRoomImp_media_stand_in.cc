// Stand-in for the room's publishing, subscribing and messages and for the
// local and remote user classes, until they land (VexoRoomImp_media.cc,
// VexoLocalUserImp, VexoRemoteUserImp replace this file). It keeps only what
// joining and leaving need: remote users that carry their ids, users joining
// and leaving, and the observer pass-throughs. Every other operation refuses.
#include <utility>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"

namespace VexoEngine {

namespace {

// StandInRemoteUser holds only the peer id it was built with and the two stream ids the room hands
// it. Every media operation returns -1 and every notification is dropped, so the room can track
// who is present and which ids they carry without touching any media.
class StandInRemoteUser : public IRtcRemoteUser {
 public:
  // The peer id is taken by value and moved in; the room's own onUserJoined path passes an empty
  // one.
  explicit StandInRemoteUser(std::string peerId) : peerId_(std::move(peerId)) {}
  void setObserver(IRtcRemoteUserObserver*) override {}
  // Media requests on this user are refused with -1, the same refusal code the room's own
  // operations use below.
  int32_t setupRemoteVideo(const VideoCanvas&) override { return -1; }
  int32_t muteRemoteAudioStream(bool) override { return -1; }
  int32_t muteRemoteVideoStream(bool) override { return -1; }
  void onPublishStreamSuccess(const nlohmann::json&) override {}
  void onTimerTick() override {}
  void setAudioFrameCallback(RemoteAudioFrameCallback) override {}
  std::string getPeerId() override { return peerId_; }
  // The setters overwrite whatever was stored, including with an empty id; the getters return an
  // empty string until a setter has run.
  void setVideoStreamId(const std::string& id) override { videoStreamId_ = id; }
  void setAudioStreamId(const std::string& id) override { audioStreamId_ = id; }
  std::string getVideoStreamId() override { return videoStreamId_; }
  std::string getAudioStreamId() override { return audioStreamId_; }

 private:
  std::string peerId_;
  std::string videoStreamId_;
  std::string audioStreamId_;
};

}  // namespace

// Only the remoteUser maker is filled in. Each call builds a fresh StandInRemoteUser from the peer
// id alone and ignores the room context, room id and user id it is given. addRemoteUser checks
// both that this maker is set and that it returned a user.
RoomUserMakers DefaultRoomUserMakers() {
  RoomUserMakers makers;
  makers.remoteUser = [](std::shared_ptr<IRtcRoomContext>, const std::string&, const std::string&,
                         const std::string& peerId) {
    return std::unique_ptr<IRtcRemoteUser>(new StandInRemoteUser(peerId));
  };
  return makers;
}

// From here the application operations refuse outright: int results are -1 and bool results are
// false. None of them reaches the room context.
int32_t VexoRoomImp::setupRemoteVideo(const std::string&, const VideoCanvas&) { return -1; }
int32_t VexoRoomImp::setupLocalVideo(const VideoCanvas&) { return -1; }
int32_t VexoRoomImp::muteLocalAudioStream(bool) { return -1; }
int32_t VexoRoomImp::muteLocalVideoStream(bool, VideoSourceType) { return -1; }
int32_t VexoRoomImp::muteRemoteAudioStream(const std::string&, bool) { return -1; }
int32_t VexoRoomImp::muteRemoteVideoStream(const std::string&, VideoSourceType, bool) { return -1; }
int32_t VexoRoomImp::muteAllRemoteAudioStreams(bool) { return -1; }
int32_t VexoRoomImp::muteAllRemoteVideoStreams(bool) { return -1; }
int32_t VexoRoomImp::subscribeMillionAudio() { return -1; }
int32_t VexoRoomImp::unSubscribeMillionAudio() { return -1; }
int32_t VexoRoomImp::enableInEarMonitoring(bool) { return -1; }
int32_t VexoRoomImp::startPublishMixStream(const MixStreamParams&) { return -1; }
// The one operation that is forwarded: with a room context it returns that context's result, and
// with none it reports 0.
int32_t VexoRoomImp::stopPublishMixStream() {
  return roomContext_ ? roomContext_->stopPublishMixStream() : 0;
}
bool VexoRoomImp::sendSEIMsg(const std::string&) { return false; }
int32_t VexoRoomImp::sendCustomRoomMessage(const std::string&, const std::string&) { return -1; }
bool VexoRoomImp::sendCustomMessage(const std::string&, const std::string&, const std::string&) {
  return false;
}
int32_t VexoRoomImp::setAudioCaptureVolume(int32_t, int32_t) { return -1; }
int32_t VexoRoomImp::connectOtherRoom(const OtherRoomLink&) { return -1; }
int32_t VexoRoomImp::disconnectOtherRoom(const OtherRoomLink&) { return -1; }
int32_t VexoRoomImp::changeSubscribeVideoStream(const std::string&, VideoStreamModelType,
                                                VideoStreamType, VideoSourceType) {
  return -1;
}
void VexoRoomImp::mixExternalAudioData(const AudioFrame&) {}
void VexoRoomImp::mixExternalAudioDataForType1(const AudioFrame&) {}
int32_t VexoRoomImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration&) { return -1; }
// Every user id maps to an empty stream id.
std::string VexoRoomImp::getStreamIdByUserId(const std::string&) { return ""; }
int32_t VexoRoomImp::startPreview(VideoSourceType) { return -1; }
int32_t VexoRoomImp::stopPreview(VideoSourceType) { return -1; }
int32_t VexoRoomImp::pushEncodedVideoFrame(const EncodedVideoFrame&) { return -1; }
int32_t VexoRoomImp::reportEvent(const std::string&, int32_t, std::vector<std::string>&) {
  return -1;
}

// Users joining through this path get an empty peer id, so their remote user's getPeerId() returns
// "".
void VexoRoomImp::onUserJoined(const std::string& userId, const std::string& nickName) {
  addRemoteUser(userId, "", nickName);
}
void VexoRoomImp::onUserLeft(const std::string& userId) { removeRemoteUser(userId); }
void VexoRoomImp::onPublishStreamSuccess(const std::string&) {}
void VexoRoomImp::onAudioVolumeInfo(const std::string&) {}
void VexoRoomImp::onSubscrbeStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface>,
                                   const std::string&, bool) {}
void VexoRoomImp::onProducerClosed(const std::string&, const std::string&) {}
void VexoRoomImp::onConsumerClosed(const std::string&, const std::string&) {}
void VexoRoomImp::onSEIMessageReceived(const std::string&, const std::string&) {}
// The observer pass-throughs each check observer_ first, so with no observer set the event is
// dropped silently.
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

// Publish and subscribe state changes, mute changes and remote audio frames are dropped here, so
// the observer never sees them.
void VexoRoomImp::onVideoStreamPublishStateChanged(VideoSourceType, int32_t, int32_t, int32_t) {}
void VexoRoomImp::onScreenStreamPublishStateChanged(int32_t, int32_t, int32_t) {}
void VexoRoomImp::onAudioStreamPublishStateChanged(int32_t, int32_t, int32_t) {}
void VexoRoomImp::onVideoSubscribeStateChanged(const std::string&, int32_t, int32_t, int32_t) {}
void VexoRoomImp::onAudioSubscribeStateChanged(const std::string&, int32_t, int32_t, int32_t) {}
void VexoRoomImp::onUserMuteAudio(const std::string&, bool) {}
void VexoRoomImp::onUserMuteVideo(const std::string&, bool) {}
void VexoRoomImp::onRemoteAudioFrame(const std::string&, const AudioFrame&) {}

// The room's own id and duplicate ids are rejected before the maker runs; a duplicate logs a
// warning, while the own id returns silently. If the maker is unset or returns null, nothing is
// stored and the observer is not told. The user is stored before onUserJoined fires, so an
// observer that looks the user up from the callback finds it. The last argument passed to
// onUserJoined is always 0.
void VexoRoomImp::addRemoteUser(const std::string& userId, const std::string& peerId,
                                const std::string& nickName) {
  if (userId == userId_) return;
  if (remoteUsersMap_.count(userId)) {
    RTC_LOG(LS_WARNING) << "Remote user already exists: " << userId;
    return;
  }
  std::unique_ptr<IRtcRemoteUser> user =
      makers_.remoteUser ? makers_.remoteUser(roomContext_, roomId_, userId, peerId) : nullptr;
  if (!user) return;
  user->setObserver(this);
  remoteUsersMap_[userId] = std::move(user);
  if (observer_) observer_->onUserJoined(this, userId, nickName, 0);
}

// The entry is erased before onUserOffline fires, so the callback no longer finds the user. An
// unknown id logs a warning and produces no callback; the own id returns without logging.
void VexoRoomImp::removeRemoteUser(const std::string& userId) {
  if (userId == userId_) return;
  auto it = remoteUsersMap_.find(userId);
  if (it == remoteUsersMap_.end()) {
    RTC_LOG(LS_WARNING) << "Remote user not found in map: " << userId;
    return;
  }
  remoteUsersMap_.erase(it);
  if (observer_) observer_->onUserOffline(this, userId);
}

// User counts have no effect on the encoder here.
void VexoRoomImp::applyUserCountToEncoder(size_t) {}

// No stream id resolves to a user.
std::string VexoRoomImp::findUserIdByStreamId(const std::string&) { return ""; }

}  // namespace VexoEngine
