// The room context's interfaces: VexoEngine::IRtcRoomContext, through which the
// room, the local user and the remote users reach the room client, and
// VexoEngine::IRtcRoomContextObserver, through which the room hears the room
// client's events.
//
//   std::shared_ptr<VexoEngine::IRtcRoomContext> context =
//       std::make_shared<VexoEngine::VexoRoomContextImp>(engine_context, sdk_thread);
//   context->setObserver(room);                // room : IRtcRoomContextObserver
//   context->joinRoom(join_json);              // outcome: observer->onJoinRoomSuccess
//
// Requests take the caller's thread; most only post to "RoomClientThread".
// Events that touch room or user state reach the observer on the thread the
// room lives on (see VContext/VexoRoomContextImp.h).
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_IRTCROOMCONTEXT_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_IRTCROOMCONTEXT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace vrtc {
// Declared only: the observer receives subscribed tracks through rtc::scoped_refptr, and that
// needs no complete type in this header.
class MediaStreamTrackInterface;
}  // namespace vrtc

namespace VexoEngine {

// Declared only because startPublishVideoStream takes a pointer to it; VexoLocalUserImp passes
// itself there.
class IRtcLocalUser;
struct EncodedVideoFrame;

// The room implements it and clears its registration before it goes.
class IRtcRoomContextObserver {
 public:
  // Public and virtual, unlike IRtcRoomObserver's protected destructor, so an implementer may be
  // deleted through this interface.
  virtual ~IRtcRoomContextObserver() = default;
  virtual void onRoomError(int32_t status) = 0;
  // info arrives as text; IRtcLocalUser::onPublishStreamSuccess takes parsed json that holds a
  // streamInfos array.
  virtual void onJoinRoomSuccess(const std::string& info) = 0;
  virtual void onUserJoined(const std::string& userId, const std::string& nickName) = 0;
  virtual void onUserLeft(const std::string& userId) = 0;
  virtual void onPublishStreamSuccess(const std::string& info) = 0;
  virtual void onAudioVolumeInfo(const std::string& info) = 0;
  // producerPaused tells whether the remote producer was paused when the track was handed over;
  // the name is spelled as declared.
  virtual void onSubscrbeStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                                const std::string& streamId, bool producerPaused) = 0;
  // Producer and consumer closings are separate events, each carrying the media kind as a string
  // together with the stream id.
  virtual void onProducerClosed(const std::string& kind, const std::string& streamId) = 0;
  virtual void onConsumerClosed(const std::string& kind, const std::string& streamId) = 0;
  // Keyed by stream id, while IRtcRoomObserver's event of the same name carries a user id.
  virtual void onSEIMessageReceived(const std::string& streamId, const std::string& message) = 0;
  // sender identifies the message's origin, in the same position that IRtcRoomObserver's matching
  // event gives to userId.
  virtual void onCustomRoomMessage(const std::string& sender, const std::string& nickName,
                                   const std::string& eventName, const std::string& data) = 0;
  virtual void onCustomMessage(const std::string& sender, const std::string& nickName,
                               const std::string& eventName, const std::string& data) = 0;
  virtual void onSDKStatsReceived(const std::string& json) = 0;
  virtual void onKeyFrameRequested(const std::string& streamId) = 0;
  virtual void onTargetBitrateUpdated(const std::string& streamId, uint32_t bitrateBps) = 0;
};

class IRtcRoomContext {
 public:
  virtual ~IRtcRoomContext() = default;
  virtual IRtcContext* getContext() = 0;
  // Takes JSON text, while IRtcRoom::joinRoom takes a RoomJoinParams record.
  virtual int32_t joinRoom(const std::string& joinJson) = 0;
  virtual int32_t leaveRoom() = 0;
  virtual void setObserver(IRtcRoomContextObserver* observer) = 0;
  // index 0 camera, 1 screen.
  virtual int32_t startPublishVideoStream(int32_t index, const VideoEncoderConfiguration& config,
                                          IRtcLocalUser* localUser) = 0;
  // Takes no stream id: VexoLocalUserImp learns the audio stream id only from the later publish
  // answer, and unpublishes by that id.
  virtual int32_t publishLocalAudio() = 0;
  // VexoLocalUserImp calls this with ids it took from a publish answer, and refuses to call it
  // with an empty id.
  virtual int32_t unPublishStream(const std::string& streamId) = 0;
  virtual int32_t subscribeStream(const std::string& streamId) = 0;
  virtual int32_t unSubscribeStream(const std::string& streamId) = 0;
  // The layer comes before the model here; changeSubscribeVideoStream below takes them in the
  // opposite order.
  virtual int32_t subscribeStreamByInfo(const std::string& streamId, int32_t spatialLayer,
                                        int32_t subModel) = 0;
  // VexoLocalUserImp passes a null track, or a null source for renderVideoSource, to stop drawing
  // into a view.
  virtual int32_t renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface> track,
                                    JavaViewRef view, const std::string& renderJson) = 0;
  virtual int32_t renderVideoSource(rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source,
                                    JavaViewRef view, const std::string& renderJson) = 0;
  virtual int32_t startPublishMixStream(const std::string& mixJson) = 0;
  virtual int32_t stopPublishMixStream() = 0;
  // 1 when handed on, 0 when not.
  virtual int32_t sendSEIMsg(const std::string& message, const std::string& streamId) = 0;
  virtual int32_t sendCustomRoomMessage(const std::string& eventName, const std::string& data) = 0;
  // The peer id is an int32_t here, while the room's own sendCustomMessage takes a string user id.
  virtual int32_t sendCustomMessage(int32_t peerId, const std::string& eventName,
                                    const std::string& data) = 0;
  // VexoLocalUserImp passes its camera stream id, which stays empty until the camera's publish
  // answer has arrived.
  virtual int32_t pushEncodedVideoFrame(const std::string& streamId,
                                        const EncodedVideoFrame& frame) = 0;
  virtual int32_t setAudioCaptureVolume(int32_t first, int32_t volume) = 0;
  virtual int32_t enableInEarMonitoring(bool enabled) = 0;
  virtual int32_t connectOtherRoom(const std::string& paramJson) = 0;
  virtual int32_t disconnectOtherRoom(const std::string& paramJson) = 0;
  virtual int32_t subscribeMillionAudio() = 0;
  virtual int32_t unSubscribeMillionAudio() = 0;
  virtual void changeSubscribeVideoStream(const std::string& streamId, int32_t subModel,
                                          int32_t spatialLayer) = 0;
  virtual int32_t mixExternalAudioData(const AudioFrame& frame) = 0;
  virtual int32_t mixExternalAudioDataForType1(const AudioFrame& frame) = 0;
  // VexoLocalUserImp calls this only after it holds a stream id; before that, it keeps the
  // configuration for the next publication.
  virtual int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                               const std::string& streamId) = 0;
  virtual int32_t getSDKStats() = 0;
  virtual void onTimerTick() = 0;
  // fields is taken by const reference, while IRtcRoom::reportEvent takes it by mutable reference.
  virtual void reportEvent(const std::string& name, int32_t code,
                           const std::vector<std::string>& fields) = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_IRTCROOMCONTEXT_H_
