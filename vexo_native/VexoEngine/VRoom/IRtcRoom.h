// The engine's room (VexoEngine::IRtcRoom) and the observer through which the
// room reports to the engine (VexoEngine::IRtcRoomObserver). The engine owns
// one room, made in its initialisation task by the room maker
// (VexoEngine::SetRtcRoomMaker in VEngine/VexoEngineImp.h), calls it on
// "sdk_thread" and registers itself as its observer.
//
//   std::unique_ptr<VexoEngine::IRtcRoom> room = maker(context);
//   room->setObserver(engine);          // engine : IRtcRoomObserver
//   room->onTimerTick();                // once a second on "sdk_thread"
//
// The records the room's own operations take (join parameters, mix-stream
// parameters, other-room links, encoded frames) belong to the room and are
// only named here.
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_IRTCROOM_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_IRTCROOM_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

// Only declared here, so this header needs none of their members; they are defined in
// VRoom/RoomParams.h, which a caller that builds a join, mix-stream or link request must include.
struct RoomJoinParams;
struct MixStreamParams;
struct OtherRoomLink;
struct EncodedVideoFrame;
// Declared ahead because every observer callback below takes the raising room as its first
// argument, and the room class is defined after the observer.
class IRtcRoom;

// No destructor: the engine that implements it outlives its registration.
class IRtcRoomObserver {
 public:
  virtual void onJoinRoomSuccess(IRtcRoom* room, int32_t elapsed) = 0;
  virtual void onRejoinRoomSuccess(IRtcRoom* room, int32_t elapsed) = 0;  // never raised
  virtual void onUserJoined(IRtcRoom* room, const std::string& userId,
                            const std::string& nickName, int32_t elapsed) = 0;
  virtual void onUserOffline(IRtcRoom* room, const std::string& userId) = 0;
  virtual void onUserReserved(IRtcRoom* room) = 0;  // never raised
  virtual void onLeaveRoom(IRtcRoom* room) = 0;
  virtual void onSEIMessageReceived(IRtcRoom* room, const std::string& userId,
                                    const std::string& message) = 0;
  virtual void onCustomRoomMessage(IRtcRoom* room, const std::string& userId,
                                   const std::string& nickName, const std::string& eventName,
                                   const std::string& data) = 0;
  virtual void onCustomMessage(IRtcRoom* room, const std::string& userId,
                               const std::string& nickName, const std::string& eventName,
                               const std::string& data) = 0;
  // Unlike the video variant below, this carries no source type; the local user behind the room
  // keeps a single audio publication.
  virtual void onAudioStreamPublishStateChanged(IRtcRoom* room, int32_t oldState,
                                                int32_t newState, int32_t elapsed) = 0;
  // sourceType has the same form as in IRtcLocalUserObserver's video callback. The old and new
  // states are plain int32_t values, not an enum.
  virtual void onVideoStreamPublishStateChanged(IRtcRoom* room, VideoSourceType sourceType,
                                                int32_t oldState, int32_t newState,
                                                int32_t elapsed) = 0;
  virtual void onConnectOtherRoom(IRtcRoom* room, const std::string& userId, int32_t code,
                                  const std::string& message) = 0;
  virtual void onDisconnectOtherRoom(IRtcRoom* room, const std::string& userId, int32_t code,
                                     const std::string& message) = 0;
  virtual void onError(IRtcRoom* room, int32_t code, const std::string& message) = 0;
  virtual void onWarning(IRtcRoom* room, int32_t code, const std::string& message) = 0;
  virtual void onVideoSubscribeStateChanged(IRtcRoom* room, const std::string& userId,
                                            int32_t oldState, int32_t newState,
                                            int32_t elapsed) = 0;
  virtual void onAudioSubscribeStateChanged(IRtcRoom* room, const std::string& userId,
                                            int32_t oldState, int32_t newState,
                                            int32_t elapsed) = 0;
  virtual void onUserMuteAudio(IRtcRoom* room, const std::string& userId, bool muted) = 0;
  virtual void onUserMuteVideo(IRtcRoom* room, const std::string& userId, bool muted) = 0;
  virtual void onSDKStatsReceived(IRtcRoom* room, const std::string& json) = 0;
  virtual void onRemoteAudioFrame(IRtcRoom* room, const std::string& userId,
                                  const AudioFrame& frame) = 0;
  // Keyed by stream id rather than user id, as the room context's event of the same name is;
  // getStreamIdByUserId below maps a user to a stream id.
  virtual void onKeyFrameRequested(IRtcRoom* room, const std::string& streamId) = 0;
  virtual void onTargetBitrateUpdated(IRtcRoom* room, const std::string& streamId,
                                      uint32_t bitrateBps) = 0;

 protected:
  // Protected and non-virtual, so code holding only an IRtcRoomObserver pointer cannot delete the
  // implementer through it.
  ~IRtcRoomObserver() = default;
};

class IRtcRoom {
 public:
  // Public and virtual because the engine owns the room through std::unique_ptr<IRtcRoom>, and
  // deleting through that pointer must reach the implementation's destructor.
  virtual ~IRtcRoom() = default;
  // Takes the typed record, whereas IRtcRoomContext::joinRoom takes JSON text.
  virtual int32_t joinRoom(const RoomJoinParams& params) = 0;
  virtual void setObserver(IRtcRoomObserver* observer) = 0;
  virtual int32_t leaveRoom() = 0;
  virtual int32_t setupRemoteVideo(const std::string& userId, const VideoCanvas& canvas) = 0;
  virtual int32_t setupLocalVideo(const VideoCanvas& canvas) = 0;
  virtual int32_t muteLocalAudioStream(bool mute) = 0;
  virtual int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType) = 0;
  virtual int32_t muteRemoteAudioStream(const std::string& userId, bool mute) = 0;
  // The argument order differs from muteLocalVideoStream: here the source type comes before the
  // mute flag.
  virtual int32_t muteRemoteVideoStream(const std::string& userId, VideoSourceType sourceType,
                                        bool mute) = 0;
  virtual int32_t muteAllRemoteAudioStreams(bool mute) = 0;
  virtual int32_t muteAllRemoteVideoStreams(bool mute) = 0;
  virtual int32_t subscribeMillionAudio() = 0;
  virtual int32_t unSubscribeMillionAudio() = 0;
  virtual int32_t enableInEarMonitoring(bool enabled) = 0;
  // These four have bodies that return 0, so an implementation compiles without overriding them;
  // they do nothing unless overridden.
  virtual int32_t reserved1() { return 0; }
  virtual int32_t reserved2() { return 0; }
  virtual int32_t reserved3() { return 0; }
  virtual int32_t reserved4() { return 0; }
  virtual std::string getRoomId() = 0;
  virtual std::string getUserId() = 0;
  virtual int32_t startPublishMixStream(const MixStreamParams& params) = 0;
  virtual int32_t stopPublishMixStream() = 0;
  // Returns bool here, while IRtcRoomContext::sendSEIMsg returns 1 or 0 and also takes a stream
  // id.
  virtual bool sendSEIMsg(const std::string& message) = 0;
  virtual int32_t sendCustomRoomMessage(const std::string& eventName, const std::string& data) = 0;
  // Addresses the user by string id, while IRtcRoomContext::sendCustomMessage takes an int32_t
  // peer id.
  virtual bool sendCustomMessage(const std::string& userId, const std::string& eventName,
                                 const std::string& data) = 0;
  // Has the same two integers as IRtcRoomContext::setAudioCaptureVolume; first is used as named.
  virtual int32_t setAudioCaptureVolume(int32_t first, int32_t volume) = 0;
  virtual int32_t connectOtherRoom(const OtherRoomLink& link) = 0;
  virtual int32_t disconnectOtherRoom(const OtherRoomLink& link) = 0;
  // Takes typed enums, while the room context's changeSubscribeVideoStream takes a stream id and
  // two plain integers.
  virtual int32_t changeSubscribeVideoStream(const std::string& userId,
                                             VideoStreamModelType modelType,
                                             VideoStreamType streamType,
                                             VideoSourceType sourceType) = 0;
  // Returns no result, while the room context's versions of both mixing calls return int32_t.
  virtual void mixExternalAudioData(const AudioFrame& frame) = 0;
  virtual void mixExternalAudioDataForType1(const AudioFrame& frame) = 0;
  virtual int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  virtual void onTimerTick() = 0;
  virtual std::string getStreamIdByUserId(const std::string& userId) = 0;
  virtual int32_t startPreview(VideoSourceType sourceType) = 0;
  virtual int32_t stopPreview(VideoSourceType sourceType) = 0;
  virtual int32_t pushEncodedVideoFrame(const EncodedVideoFrame& frame) = 0;
  // Takes fields by non-const reference, so an implementation may change the caller's vector;
  // IRtcRoomContext::reportEvent takes it by const reference and returns void.
  virtual int32_t reportEvent(const std::string& type, int32_t code,
                              std::vector<std::string>& fields) = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_IRTCROOM_H_
