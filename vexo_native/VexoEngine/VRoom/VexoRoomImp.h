// VexoEngine::VexoRoomImp: the one room of the engine. It owns the room
// context (its way to the room client), the local user and one remote user per
// other participant; it keeps the room state, builds the join request,
// enforces the join time-out and turns room-context events into remote users
// and observer calls.
//
//   auto room = std::make_unique<VexoEngine::VexoRoomImp>(context);  // on "sdk_thread"
//   room->setObserver(engine);
//   room->joinRoom(params);     // 0: onJoinRoomSuccess or onError(-111) follows
//   room->onTimerTick();        // once a second
//   room->leaveRoom();          // onLeaveRoom while the ids are still set
//
// Threads: the room lives on the thread that made it ("sdk_thread"). The room
// context delivers every room-client event that touches room or user state
// there, in order, so the room, its local user and its remote users need no
// lock. Only key-frame, bitrate and statistics events come on the room
// client's threads; they touch nothing of the room.
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_VEXOROOMIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_VEXOROOMIMP_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VRoom/IRtcLocalUser.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRemoteUser.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoom.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoomContext.h"
#include "vexo_native/VexoEngine/VRoom/RoomParams.h"

namespace VexoEngine {

class VexoRemoteUserImp;

enum class RoomState : int32_t { Init = 0, Joining = 1, Joined = 2, UnJoined = 3 };

// What the user last asked of the room.
enum class RoomUserAction : int32_t { None = 0, Join = 1, Leave = 2 };

// How the room makes its users; tests give recording users.
struct RoomUserMakers {
  std::function<std::unique_ptr<IRtcLocalUser>(std::shared_ptr<IRtcRoomContext> roomContext,
                                               const std::string& roomId,
                                               const std::string& userId)>
      localUser;
  // `peerId` may be empty (a user announced by a join notice).
  std::function<std::unique_ptr<IRtcRemoteUser>(std::shared_ptr<IRtcRoomContext> roomContext,
                                                const std::string& roomId,
                                                const std::string& userId,
                                                const std::string& peerId)>
      remoteUser;
};

// The makers of VexoLocalUserImp and VexoRemoteUserImp.
RoomUserMakers DefaultRoomUserMakers();

class VexoRoomImp : public IRtcRoom,
                    public IRtcRoomContextObserver,
                    public IRtcLocalUserObserver,
                    public IRtcRemoteUserObserver {
 public:
  // Monotonic clock in nanoseconds.
  using Clock = std::function<int64_t()>;

  // Makes its room context (delivering events to the current thread) and its
  // local user.
  explicit VexoRoomImp(IRtcContext* context);
  // Tests: a given room context, user makers and clock.
  VexoRoomImp(IRtcContext* context, std::shared_ptr<IRtcRoomContext> roomContext,
              RoomUserMakers makers, Clock clock);
  ~VexoRoomImp() override;
  VexoRoomImp(const VexoRoomImp&) = delete;
  VexoRoomImp& operator=(const VexoRoomImp&) = delete;

  // The join request's JSON text for `params` (compact, keys sorted).
  // `deviceInfo` may be null: the defaults are used.
  static std::string BuildJoinJson(const RoomJoinParams& params, IDeviceInfo* deviceInfo);
  // `joinJson` with the value of "token" left out, for logs.
  static std::string RedactToken(const std::string& joinJson);

  // --- IRtcRoom: states, join and leave (VexoRoomImp.cc).
  int32_t joinRoom(const RoomJoinParams& params) override;
  void setObserver(IRtcRoomObserver* observer) override;
  int32_t leaveRoom() override;
  std::string getRoomId() override;
  std::string getUserId() override;
  void onTimerTick() override;

  // --- IRtcRoomContextObserver: joining (VexoRoomImp.cc).
  void onRoomError(int32_t status) override;
  void onJoinRoomSuccess(const std::string& info) override;

  // --- Publishing, subscribing and messages (VexoRoomImp_media.cc).
  int32_t setupRemoteVideo(const std::string& userId, const VideoCanvas& canvas) override;
  int32_t setupLocalVideo(const VideoCanvas& canvas) override;
  int32_t muteLocalAudioStream(bool mute) override;
  int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType) override;
  int32_t muteRemoteAudioStream(const std::string& userId, bool mute) override;
  int32_t muteRemoteVideoStream(const std::string& userId, VideoSourceType sourceType,
                                bool mute) override;
  int32_t muteAllRemoteAudioStreams(bool mute) override;
  int32_t muteAllRemoteVideoStreams(bool mute) override;
  int32_t subscribeMillionAudio() override;
  int32_t unSubscribeMillionAudio() override;
  int32_t enableInEarMonitoring(bool enabled) override;
  int32_t startPublishMixStream(const MixStreamParams& params) override;
  int32_t stopPublishMixStream() override;
  bool sendSEIMsg(const std::string& message) override;
  int32_t sendCustomRoomMessage(const std::string& eventName, const std::string& data) override;
  bool sendCustomMessage(const std::string& userId, const std::string& eventName,
                         const std::string& data) override;
  int32_t setAudioCaptureVolume(int32_t first, int32_t volume) override;
  int32_t connectOtherRoom(const OtherRoomLink& link) override;
  int32_t disconnectOtherRoom(const OtherRoomLink& link) override;
  int32_t changeSubscribeVideoStream(const std::string& userId, VideoStreamModelType modelType,
                                     VideoStreamType streamType,
                                     VideoSourceType sourceType) override;
  void mixExternalAudioData(const AudioFrame& frame) override;
  void mixExternalAudioDataForType1(const AudioFrame& frame) override;
  int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  std::string getStreamIdByUserId(const std::string& userId) override;
  int32_t startPreview(VideoSourceType sourceType) override;
  int32_t stopPreview(VideoSourceType sourceType) override;
  int32_t pushEncodedVideoFrame(const EncodedVideoFrame& frame) override;
  int32_t reportEvent(const std::string& type, int32_t code,
                      std::vector<std::string>& fields) override;

  void onUserJoined(const std::string& userId, const std::string& nickName) override;
  void onUserLeft(const std::string& userId) override;
  void onPublishStreamSuccess(const std::string& info) override;
  void onAudioVolumeInfo(const std::string& info) override;
  void onSubscrbeStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                        const std::string& streamId, bool producerPaused) override;
  void onProducerClosed(const std::string& kind, const std::string& streamId) override;
  void onConsumerClosed(const std::string& kind, const std::string& streamId) override;
  void onSEIMessageReceived(const std::string& streamId, const std::string& message) override;
  void onCustomRoomMessage(const std::string& sender, const std::string& nickName,
                           const std::string& eventName, const std::string& data) override;
  void onCustomMessage(const std::string& sender, const std::string& nickName,
                       const std::string& eventName, const std::string& data) override;
  void onSDKStatsReceived(const std::string& json) override;
  void onKeyFrameRequested(const std::string& streamId) override;
  void onTargetBitrateUpdated(const std::string& streamId, uint32_t bitrateBps) override;

  void onVideoStreamPublishStateChanged(VideoSourceType sourceType, int32_t oldState,
                                        int32_t newState, int32_t elapsed) override;
  void onScreenStreamPublishStateChanged(int32_t oldState, int32_t newState,
                                         int32_t elapsed) override;
  void onAudioStreamPublishStateChanged(int32_t oldState, int32_t newState,
                                        int32_t elapsed) override;

  void onVideoSubscribeStateChanged(const std::string& userId, int32_t oldState,
                                    int32_t newState, int32_t elapsed) override;
  void onAudioSubscribeStateChanged(const std::string& userId, int32_t oldState,
                                    int32_t newState, int32_t elapsed) override;
  void onUserMuteAudio(const std::string& userId, bool muted) override;
  void onUserMuteVideo(const std::string& userId, bool muted) override;
  void onRemoteAudioFrame(const std::string& userId, const AudioFrame& frame) override;
  // --- End of publishing, subscribing and messages.

  // Read-only views for tests.
  RoomState state() const { return state_; }
  RoomUserAction userAction() const { return userAction_; }
  size_t remoteUserCount() const { return remoteUsersMap_.size(); }
  IRtcRemoteUser* remoteUserForTesting(const std::string& userId) const;
  IRtcLocalUser* localUserForTesting() const { return localUser_.get(); }

 private:
  // Joining (VexoRoomImp.cc).
  void handleRemoteUsersFromInfo(const nlohmann::json& info);
  // Asks the room context for statistics every "interval_getStats" seconds
  // while joined (from the tick).
  void pollStats();

  // --- Publishing, subscribing and messages (VexoRoomImp_media.cc).
  void addRemoteUser(const std::string& userId, const std::string& peerId,
                     const std::string& nickName);
  void removeRemoteUser(const std::string& userId);
  void applyUserCountToEncoder(size_t count);
  std::string findUserIdByStreamId(const std::string& streamId);
  // False when joined; otherwise warns the observer with -1 and `message`.
  bool refuseUnlessJoined(const char* message);
  // The remote user of `userId` as the class the room makes; null (logged)
  // when absent or of another class.
  VexoRemoteUserImp* getRemoteUserImpl(const std::string& userId);
  // The mix JSON (VexoRoomImp_mix.cc); empty when a layout's stream is missing.
  std::string convertPublishMixStreamParams(const MixStreamParams& params);
  // --- End of publishing, subscribing and messages.

  IRtcRoomObserver* observer_ = nullptr;
  std::unique_ptr<IRtcLocalUser> localUser_;
  std::map<std::string, std::unique_ptr<IRtcRemoteUser>> remoteUsersMap_;
  std::shared_ptr<IRtcRoomContext> roomContext_;
  IRtcContext* context_ = nullptr;
  RoomState state_ = RoomState::Init;
  RoomUserAction userAction_ = RoomUserAction::None;
  std::string roomId_;
  std::string userId_;
  int64_t joinStartTimeNs_ = 0;
  std::vector<OtherRoomLink> otherRoomList_;
  VideoEncoderConfiguration cameraEncoderConfig_;
  RoomUserMakers makers_;
  Clock clock_;
  // Seconds of the statistics poll: counted by the tick while joined.
  int64_t statsTickSeconds_ = 0;
  int64_t statsIntervalSeconds_ = 15;

  // --- Publishing, subscribing and messages (VexoRoomImp_media.cc).
  // --- End of publishing, subscribing and messages.
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_VEXOROOMIMP_H_
