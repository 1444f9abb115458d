// The room-client port over a real vexo::client::room::RoomClient.
#include "vexo_native/VexoEngine/VContext/internal/room_client_port.h"

#include <utility>

#include "rtc_base/logging.h"

namespace VexoEngine {
namespace internal {

namespace {

using vexo::client::room::RoomClient;

// Forwards each request the room client supports to it one to one, and logs and drops every other
// request. This port is the only holder of the client Make creates.
class RealRoomClientPort : public RoomClientPort {
 public:
  // The client must be non-null, because the destructor calls it without a check.
  explicit RealRoomClientPort(std::shared_ptr<RoomClient> client) : client_(std::move(client)) {}
  // The listener is not owned, and it may die with its owner right after this port, so it is
  // cleared first.
  ~RealRoomClientPort() override {
    // No event may reach the listener once its owner goes.
    client_->setListener(nullptr);
  }

  void setListener(Listener* listener) override { client_->setListener(listener); }
  void joinRoom(const std::string& joinJson,
                rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory) override {
    client_->joinRoom(joinJson, std::move(factory));
  }
  // Always passes 0, 0 and true. The port gives callers no way to choose these arguments.
  void leaveRoom() override { client_->leaveRoom(0, 0, true); }
  void publishStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                     const std::vector<vrtc::RtpEncodingParameters>* encodings,
                     const std::string& appData) override {
    // The encodings pointer is handed on unchanged. The port neither checks it nor copies what it
    // points to.
    client_->publishStream(std::move(track), encodings, appData);
  }
  void unPublishStreams(const std::string& body) override { client_->unPublishStreams(body); }
  void sendSEIMessage(const std::string& message, const std::string& streamId) override {
    client_->sendSEIMessage(message, streamId);
  }
  void pushEncodedVideoFrame(const std::string& streamId,
                             const VEXOEncodedVideoFrame& frame) override {
    client_->pushEncodedVideoFrame(streamId, frame);
  }
  void setVideoEncodeParams(const std::string& streamId,
                            const std::vector<vrtc::RtpEncodingParameters>* encodings) override {
    client_->setVideoEncodeParams(streamId, encodings);
  }
  void getRTCSDKStats(std::function<void(const std::string& json)> callback) override {
    client_->getRTCSDKStats(std::move(callback));
  }
  void reportEvent(const std::string& name, int32_t code,
                   const std::vector<std::string>& fields) override {
    // reportEvent is forwarded to reportRoomEvent; the names differ between the port and the
    // client.
    client_->reportRoomEvent(name, code, fields);
  }
  void reportRoomError(int32_t code, const std::string& text) override {
    client_->reportRoomError(code, text);
  }

  // Requests the room client does not take yet: subscribing, custom signals,
  // layer changes, the room-wide audio, the mix stream and other rooms.
  // Logged and dropped until it does.
  void subscribeStreams(const std::string& body) override { Unavailable("subscribeStreams", body); }
  void subscribeStreamsByInfo(const std::string& body) override {
    Unavailable("subscribeStreamsByInfo", body);
  }
  void unSubscribeStreams(const std::string& body) override {
    Unavailable("unSubscribeStreams", body);
  }
  // Only the event name is logged. The data is dropped without appearing in the log.
  void customSignalToRoom(const std::string& eventName, const std::string&) override {
    Unavailable("customSignalToRoom", eventName);
  }
  // The peer id and the data are left out of the log; only the event name appears.
  void customSignalToPeer(int32_t, const std::string& eventName, const std::string&) override {
    Unavailable("customSignalToPeer", eventName);
  }
  void changeStreamLayer(const std::string& streamId, int32_t, int32_t) override {
    Unavailable("changeStreamLayer", streamId);
  }
  // Logged with an empty detail, since there is no body to show.
  void subscribeMillionAudio() override { Unavailable("subscribeMillionAudio", ""); }
  void unSubscribeMillionAudio() override { Unavailable("unSubscribeMillionAudio", ""); }
  void startLiveConnectMcu(const std::string& body) override {
    Unavailable("StartLiveConnectMcu", body);
  }
  void stopLiveConnectMcu(const std::string& body) override {
    Unavailable("StopLiveConnectMcu", body);
  }
  void startUserStreamForwarding(const std::string& body) override {
    Unavailable("StartUserStreamForwarding", body);
  }
  void stopUserStreamForwarding(const std::string& body) override {
    Unavailable("StopUserStreamForwarding", body);
  }
  void exitRoomsUserStreamForwarding(const std::string& body) override {
    Unavailable("ExitRoomsUserStreamForwarding", body);
  }

 private:
  // Nothing is returned and no error is raised, so a caller cannot tell a dropped request from one
  // that was sent.
  static void Unavailable(const char* operation, const std::string& what) {
    RTC_LOG(LS_WARNING) << "RoomClient::" << operation << " is not available, dropped: " << what;
  }

  std::shared_ptr<RoomClient> client_;
};

}  // namespace

// Every call makes a new RoomClient, so two ports never share a client, its listener or its state.
std::unique_ptr<RoomClientPort> RoomClientPort::Make() {
  return std::make_unique<RealRoomClientPort>(std::make_shared<RoomClient>());
}

// The environment is moved into the new client.
std::unique_ptr<RoomClientPort> RoomClientPort::Make(RoomClient::Environment environment) {
  return std::make_unique<RealRoomClientPort>(std::make_shared<RoomClient>(std::move(environment)));
}

}  // namespace internal
}  // namespace VexoEngine
