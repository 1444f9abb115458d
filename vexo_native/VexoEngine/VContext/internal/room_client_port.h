// The room client's operations as the room context uses them, behind an
// interface so that tests can record the requests. RoomClientPort::Make gives
// the port over a real vexo::client::room::RoomClient.
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_INTERNAL_ROOM_CLIENT_PORT_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_INTERNAL_ROOM_CLIENT_PORT_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "vexo_native/vexo/client/room/encoded-video-frame.h"
#include "vexo_native/vexo/client/room/room-client.h"

namespace VexoEngine {
namespace internal {

// The room context talks to the room client only through this interface. Each request is a void
// call, and any result arrives later through the listener or, for stats, through a callback.
class RoomClientPort {
 public:
  using Listener = vexo::client::room::RoomClient::Listener;

  // The port over a new room client (its threads start here).
  static std::unique_ptr<RoomClientPort> Make();
  // The same over a room client with the given services (tests).
  static std::unique_ptr<RoomClientPort> Make(vexo::client::room::RoomClient::Environment environment);

  virtual ~RoomClientPort() = default;
  // The listener is not owned and must outlive the port or be replaced first. The real port clears
  // it when destroyed.
  virtual void setListener(Listener* listener) = 0;
  // The factory is handed over by reference-counted pointer, so the room client can keep it for as
  // long as it needs.
  virtual void joinRoom(const std::string& joinJson,
                        rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory) = 0;
  // Takes no arguments. The implementation chooses whatever it passes on to the client.
  virtual void leaveRoom() = 0;
  // The encodings are given by pointer and may be absent; what null means is up to the
  // implementation.
  virtual void publishStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                             const std::vector<vrtc::RtpEncodingParameters>* encodings,
                             const std::string& appData) = 0;
  virtual void unPublishStreams(const std::string& body) = 0;
  virtual void subscribeStreams(const std::string& body) = 0;
  virtual void subscribeStreamsByInfo(const std::string& body) = 0;
  virtual void unSubscribeStreams(const std::string& body) = 0;
  virtual void customSignalToRoom(const std::string& eventName, const std::string& data) = 0;
  virtual void customSignalToPeer(int32_t peerId, const std::string& eventName,
                                  const std::string& data) = 0;
  // subModel and spatialLayer are passed as given; the port does not check their range.
  virtual void changeStreamLayer(const std::string& streamId, int32_t subModel,
                                 int32_t spatialLayer) = 0;
  virtual void sendSEIMessage(const std::string& message, const std::string& streamId) = 0;
  virtual void pushEncodedVideoFrame(const std::string& streamId, const VEXOEncodedVideoFrame& frame) = 0;
  virtual void setVideoEncodeParams(const std::string& streamId,
                                    const std::vector<vrtc::RtpEncodingParameters>* encodings) = 0;
  virtual void subscribeMillionAudio() = 0;
  virtual void unSubscribeMillionAudio() = 0;
  virtual void startLiveConnectMcu(const std::string& body) = 0;
  virtual void stopLiveConnectMcu(const std::string& body) = 0;
  virtual void startUserStreamForwarding(const std::string& body) = 0;
  virtual void stopUserStreamForwarding(const std::string& body) = 0;
  virtual void exitRoomsUserStreamForwarding(const std::string& body) = 0;
  // Stats arrive through the callback, not as a return value. When and on which thread it runs is
  // up to the implementation.
  virtual void getRTCSDKStats(std::function<void(const std::string& json)> callback) = 0;
  virtual void reportEvent(const std::string& name, int32_t code,
                           const std::vector<std::string>& fields) = 0;
  // Takes only a code and a text, unlike reportEvent, which carries a name and a list of fields.
  virtual void reportRoomError(int32_t code, const std::string& text) = 0;
};

}  // namespace internal
}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_INTERNAL_ROOM_CLIENT_PORT_H_
