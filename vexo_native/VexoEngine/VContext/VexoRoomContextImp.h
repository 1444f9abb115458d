// VexoEngine::VexoRoomContextImp: the one way from the room API to the room
// client. Each request becomes the JSON text or argument list the room client
// takes (tracks and the peer-connection factory come from the context
// wrapper, video sources from the installed VideoSourceProvider); each event
// of the room client becomes a call of the observer (the room).
//
//   auto roomContext = std::make_shared<VexoEngine::VexoRoomContextImp>(
//       context, rtc::Thread::Current());       // the room's thread, "sdk_thread"
//   roomContext->setObserver(room);
//   roomContext->joinRoom(joinJson);             // observer->onJoinRoomSuccess later
//   roomContext->leaveRoom();                    // waits for the room client's leave
//
// Threads: the room client raises its events on "RoomClientThread". Events
// that touch room or user state (room events, streams subscribed and closed,
// SEI messages) are posted, in order, to the event thread given at
// construction, so the room and its users live on that thread only; nothing
// on "RoomClientThread" waits for it. Key-frame, bitrate and statistics events
// touch no room state and reach the observer on the thread that raised them.
// With a null event thread every event is delivered on the spot.
// Every listener entry catches what it throws: logged and dropped.
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOROOMCONTEXTIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOROOMCONTEXTIMP_H_

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "rtc_base/thread.h"
#include "vexo_native/VexoEngine/VContext/internal/room_client_port.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoomContext.h"
#include "vexo_native/vexo/client/room/room-client.h"

namespace VexoEngine {

// The request bodies and encodings the room context builds; pure, for tests.
namespace room_context {
// {"streamIds":[id]}
std::string StreamListBody(const std::string& streamId);
// {"subInfos":[{"spatialLayer":l,"streamId":id,"subModel":m}]}
std::string SubscriptionInfoBody(const std::string& streamId, int32_t spatialLayer,
                                 int32_t subModel);
std::string CameraAppData(const VideoEncoderConfiguration& config);
std::string ScreenAppData(const VideoEncoderConfiguration& config);
std::string AudioAppData();
vrtc::RtpEncodingParameters BuildVideoEncodings(const VideoEncoderConfiguration& config);
vrtc::RtpEncodingParameters BuildScreenEncodings(const VideoEncoderConfiguration& config);
double ComputeScaleResolutionDownBy(int32_t captureResolutionLevel, int32_t resolutionLevel);
// "encodings=[{layer:0, maxBitrate:1400k, ...}]"
std::string DescribeEncodings(const std::vector<vrtc::RtpEncodingParameters>& encodings);
// "label:<type> value:<message>"
std::string RoomErrorText(int32_t eventType, const std::string& message);

struct CustomMessage {
  std::string sender;
  std::string nickName;
  std::string eventName;
  std::string data;
};
// The custom-signal notice `message` as the room sees it; never throws.
CustomMessage ParseCustomMessage(const std::string& message);
}  // namespace room_context

class VexoRoomContextImp : public IRtcRoomContext,
                          public vexo::client::room::RoomClient::Listener {
 public:
  // Makes the room client. Events that touch room state go to `eventThread`.
  VexoRoomContextImp(IRtcContext* context, rtc::Thread* eventThread);
  // Tests: a given room-client port.
  VexoRoomContextImp(IRtcContext* context, rtc::Thread* eventThread,
                     std::unique_ptr<internal::RoomClientPort> roomClient);
  ~VexoRoomContextImp() override;
  VexoRoomContextImp(const VexoRoomContextImp&) = delete;
  VexoRoomContextImp& operator=(const VexoRoomContextImp&) = delete;

  // --- IRtcRoomContext.
  IRtcContext* getContext() override;
  int32_t joinRoom(const std::string& joinJson) override;
  int32_t leaveRoom() override;
  void setObserver(IRtcRoomContextObserver* observer) override;
  int32_t startPublishVideoStream(int32_t index, const VideoEncoderConfiguration& config,
                                  IRtcLocalUser* localUser) override;
  int32_t publishLocalAudio() override;
  int32_t unPublishStream(const std::string& streamId) override;
  int32_t subscribeStream(const std::string& streamId) override;
  int32_t unSubscribeStream(const std::string& streamId) override;
  int32_t subscribeStreamByInfo(const std::string& streamId, int32_t spatialLayer,
                                int32_t subModel) override;
  int32_t renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface> track, JavaViewRef view,
                            const std::string& renderJson) override;
  int32_t renderVideoSource(rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source,
                            JavaViewRef view, const std::string& renderJson) override;
  int32_t startPublishMixStream(const std::string& mixJson) override;
  int32_t stopPublishMixStream() override;
  int32_t sendSEIMsg(const std::string& message, const std::string& streamId) override;
  int32_t sendCustomRoomMessage(const std::string& eventName, const std::string& data) override;
  int32_t sendCustomMessage(int32_t peerId, const std::string& eventName,
                            const std::string& data) override;
  int32_t pushEncodedVideoFrame(const std::string& streamId,
                                const EncodedVideoFrame& frame) override;
  int32_t setAudioCaptureVolume(int32_t first, int32_t volume) override;
  int32_t enableInEarMonitoring(bool enabled) override;
  int32_t connectOtherRoom(const std::string& paramJson) override;
  int32_t disconnectOtherRoom(const std::string& paramJson) override;
  int32_t subscribeMillionAudio() override;
  int32_t unSubscribeMillionAudio() override;
  void changeSubscribeVideoStream(const std::string& streamId, int32_t subModel,
                                  int32_t spatialLayer) override;
  int32_t mixExternalAudioData(const AudioFrame& frame) override;
  int32_t mixExternalAudioDataForType1(const AudioFrame& frame) override;
  int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                       const std::string& streamId) override;
  int32_t getSDKStats() override;
  void onTimerTick() override;
  void reportEvent(const std::string& name, int32_t code,
                   const std::vector<std::string>& fields) override;

  // --- The room client's listener ("RoomClientThread" unless noted there).
  std::string getSelectedLocalAddress() override;
  void onNetworkScores(const std::vector<vexo::client::room::NetworkScoreInfo>& scores) override;
  void onNetworkQuality(const std::string& json) override;
  void onNetworkWeak() override;
  void onRoomEvent(int32_t status, int32_t code, const std::string& text) override;
  void onRemoteTrack(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                     const std::string& peerId, const std::string& streamId,
                     bool producerPaused) override;
  void onDataConsumer(const std::string& peerId, const std::string& streamId) override;
  void onDataMessage(const std::string& streamId, const std::string& label, const uint8_t* data,
                     size_t size, bool binary) override;
  void onLocalStreamUnpublished(const std::string& kind, const std::string& streamId) override;
  void onRemoteStreamRemoved(const std::string& kind, const std::string& peerId,
                             const std::string& streamId) override;
  void onRemoteDataStreamRemoved(const std::string& peerId, const std::string& streamId) override;
  void onNetworkAdapterChange(const rtc::AdapterInfo& adapter) override;
  void onKeyFrameRequested(const std::string& streamId) override;
  void onTargetBitrateUpdated(const std::string& streamId, uint32_t bitrate) override;
  void onMediaNetworkChange(bool available) override;
  void onSEIMessage(const std::string& streamId, const std::string& sei) override;
  void onH265Downgrade() override;

 private:
  // The observer as the posted events and the pass-through events see it:
  // shared with every posted task, so a task that runs after the room
  // context is gone finds it empty.
  struct ObserverSlot {
    // Recursive: a pass-through call may ask for statistics, whose callback
    // can come back on the same thread.
    std::recursive_mutex mutex;
    IRtcRoomContextObserver* observer = nullptr;
  };

  int32_t publishCameraStream(const VideoEncoderConfiguration& config, IRtcLocalUser* localUser);
  int32_t publishScreenStream(const VideoEncoderConfiguration& config);
  bool hasObserver();
  // Runs `event` with the observer on the event thread, after the events
  // posted before it; dropped when the observer is gone by then. The call
  // runs without the slot's lock: only the event thread clears the observer,
  // and the room may block there on "RoomClientThread" (its leave).
  void deliver(std::function<void(IRtcRoomContextObserver*)> event);
  // Runs `event` with the observer here and now (pass-through events), under
  // the slot's lock, so that clearing the observer waits for the call.
  void passThrough(const std::function<void(IRtcRoomContextObserver*)>& event);
  void handleRoomEvent(int32_t status, int32_t code, const std::string& text);

  std::shared_ptr<ObserverSlot> observer_ = std::make_shared<ObserverSlot>();
  IRtcContext* context_ = nullptr;
  rtc::Thread* eventThread_ = nullptr;
  std::unique_ptr<internal::RoomClientPort> roomClient_;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOROOMCONTEXTIMP_H_
