// A stand-in for the vendor's room services inside the test process: the
// access service (answered in process, or over real HTTPS by a Python server
// on 127.0.0.1 with the test CA and a host override), the signalling channel
// "VEXO_SIGNAL" of each room client (the built signal stack over the
// peer-connection double), and a room/SFU model that answers
// "VEXO:Signal:GetRtpCapabilities", "VEXO:Signal:CreateVrtcTransport",
// "VEXO:Signal:JoinRoom" and "VEXO:Signal:LeaveRoom" and tells the other
// members of a room when a user joins or leaves. Several room clients may
// share one room.
//
//   vexo_test::FakeRoomService service;
//   ASSERT_TRUE(service.Start());
//   RoomClient::Environment env;
//   env.signal = service.SignalEnvironment(config, global);
//   auto client = std::make_shared<RoomClient>(env);
//   auto factory = vexo_test::RecordingPeerConnectionFactory::Create(signaling_thread);
//   service.SetConnectData("3", {{"rtpCapabilities", ...}});   // optional, at run time
//   client->joinRoom(record, factory);
//   nlohmann::json join;
//   ASSERT_TRUE(service.WaitForRequest("3", "VEXO:Signal:JoinRoom", &join));
//
// The service finds a client's signalling connection on the factory it
// connects with (the connection the factory made last when the access
// request comes), so each room client joins with a factory of its own.
// Requests are served by one pump thread; the channel's far end (open,
// messages, close) is driven there too.
#ifndef TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_H_
#define TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/pc/fake_peer_connection.h"
#include "test/wait_until.h"
#include "test/vexo_services/sfu_media_relay.h"
#include "vexo_native/vexo/client/signal/signal_manager.h"

class VexoGlobalConfig;

namespace http_test {
class PythonHttpServer;
}  // namespace http_test

namespace vexo_test {

// The peer-connection double's factory, recording what the room client tells
// it about multi-stream adaptive subscription.
class RecordingPeerConnectionFactory : public vrtc::test::FakePeerConnectionFactory {
 public:
  struct PeerPriority {
    uint32_t peer_id;
    int priority;
    int downgrade_indication;
  };
  static rtc::scoped_refptr<RecordingPeerConnectionFactory> Create(rtc::Thread* signaling_thread);
  explicit RecordingPeerConnectionFactory(rtc::Thread* signaling_thread)
      : FakePeerConnectionFactory(signaling_thread) {}

  void SetMASObserver(vrtc::MultiStreamAdaptiveSubObserver* observer) override;
  void OnNotifyPeerPriority(uint32_t peer_id, int priority, int downgrade_indication) override;

  std::vector<PeerPriority> peer_priorities() const;
  std::vector<vrtc::MultiStreamAdaptiveSubObserver*> mas_observers() const;

 private:
  mutable std::mutex record_mutex_;
  std::vector<PeerPriority> priorities_;
  std::vector<vrtc::MultiStreamAdaptiveSubObserver*> observers_;
};

class FakeRoomService {
 public:
  struct Options {
    // Access answers over HTTPS from a Python server (needs /usr/bin/python3
    // and openssl); otherwise answered in process.
    bool https = false;
    // Media transports end in the project's own peer connections, which
    // forward RTP/RTCP between publishers and subscribers
    // (test/vexo_services/sfu_media_relay.h); clients then join with a
    // factory from media_relay()->WrapClientFactory. Otherwise the
    // transports are descriptions only (the clients use the double).
    bool real_media = false;
  };

  FakeRoomService();
  explicit FakeRoomService(Options options);
  ~FakeRoomService();
  FakeRoomService(const FakeRoomService&) = delete;
  FakeRoomService& operator=(const FakeRoomService&) = delete;

  // Starts the pump (and the HTTPS server); false when that failed.
  bool Start();
  std::string ServerOutput() const;
  // Null unless the options asked for real media.
  SfuMediaRelay* media_relay() const { return relay_.get(); }

  // What a room client's signal manager gets: its connections answer the
  // access request from this service and read `config`/`global`.
  vexo::client::signal::SignalManagerNew::Environment SignalEnvironment(
      vexo::client::config_manager::SDKConfigManager* config, const VexoGlobalConfig* global);

  // Members merged over the default connect data ("sid", "sRoomId", "peerId"
  // from the request, "isReconnected" true for a reconnection) of every later
  // access answer to `peerId`. A null member removes a default.
  void SetConnectData(const std::string& peerId, const nlohmann::json& data);
  // Members merged over every later join answer to `peerId`.
  void SetJoinAnswer(const std::string& peerId, const nlohmann::json& data);
  // The acknowledgement of `method` ({"status", "data"|"msg"}); a null value
  // restores the default; "silent" (true) sends none.
  void SetAck(const std::string& method, const nlohmann::json& ack);
  // Whether the service opens a new signalling channel by itself.
  void SetAutoOpen(bool open);

  // What a peer sent, in order: {"eventName", "eventData", "raw" (the
  // message as it travelled, decompressed)}.
  std::vector<nlohmann::json> Requests(const std::string& peerId) const;
  size_t CountRequests(const std::string& peerId, const std::string& method) const;
  // Waits for the `index`-th request of `method` from `peerId`.
  bool WaitForRequest(const std::string& peerId, const std::string& method, nlohmann::json* request,
                      size_t index = 0, int timeout_ms = ::test::kLongWaitMs) const;
  int AccessRequests(const std::string& peerId) const;
  // Query parameters of the last access request of `peerId`.
  std::map<std::string, std::string> LastAccessParameters(const std::string& peerId) const;

  // Far-end actions on the newest channel of `peerId`.
  void Open(const std::string& peerId);
  void PushEvent(const std::string& peerId, const std::string& event, const nlohmann::json& data);
  void CloseFromServer(const std::string& peerId);
  // Peers joined to a room.
  std::set<std::string> Members(const std::string& roomId) const;

  // The canned answers the model gives.
  static nlohmann::json RouterRtpCapabilities();
  static nlohmann::json TransportDescription(const std::string& id);

  // --- Subscribing side (fake_room_service_subscribe.cc). A stream is
  // published by a member's "VEXO:Signal:Produce"/"DataProduce" (ids from
  // the acknowledgement; the publishing side announces media streams) or by
  // PublishStream; the other members hear "VEXO:Client:StreamPublished"/
  // "DataStreamPublished", and "StreamUnpublish" on "CloseProduce". Subscribe requests
  // are answered with "VEXO:Client:Consumers" (shared receive transport),
  // "ConsumerSdp" (an offer for the stream transport) or "DataConsumers",
  // derived from the publisher's stream; custom signals are relayed.
  // Publishes a stream of `kind` ("audio", "video", "data") from `peerId` as
  // its producer would, under `streamId` (one of the model's own when
  // empty); returns the stream id.
  std::string PublishStream(const std::string& peerId, const std::string& kind, const std::string& streamId = "");
  // Removes the stream and tells the other members of its room.
  void UnpublishStream(const std::string& streamId);
  // The consumer id the model gave `peerId` for `streamId` last ("" if none).
  std::string ConsumerIdOf(const std::string& peerId, const std::string& streamId) const;
  // The SSRC the model consumes `streamId` with.
  uint32_t SsrcOf(const std::string& streamId) const;
  // The SCTP stream `peerId`'s data consumer of `streamId` listens on (-1
  // if none): the client takes the ids of its receive transport in turn
  // from 0, and the model counts along.
  int DataStreamIdOf(const std::string& peerId, const std::string& streamId) const;
  // The newest stream `peerId` published of `kind` ("" if none).
  std::string StreamOf(const std::string& peerId, const std::string& kind) const;
  // The SSRC the publisher produced `streamId` with (0 unless real media).
  uint32_t PublisherSsrcOf(const std::string& streamId) const;
  // The peer id the media relay names a publisher by in its packets' CSRC,
  // as the real service's numeric ids are: a decimal peer id is itself,
  // any other text a fixed non-zero number derived from it.
  static uint32_t NumericPeerId(const std::string& peerId);
  // Whether subscriptions are answered (off: requests are only recorded).
  void SetAnswerSubscriptions(bool answer);

 private:
  struct Session;

  void OnAccess(rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> factory, const VexoGlobalConfig* global,
                const std::map<std::string, std::string>& parameters, std::string* answer);
  void Pump();
  void Serve(Session* session, const nlohmann::json& request, const std::string& raw);
  void SendLocked(Session* session, const nlohmann::json& envelope);
  Session* NewestLocked(const std::string& peerId) const;
  void BroadcastLocked(const Session* from, const std::string& event, const nlohmann::json& data);
  // The subscribing side's part of serving one request.
  void ServeSubscribeLocked(Session* session, const std::string& method, const nlohmann::json& data,
                            const nlohmann::json& ack);
  // The description of a new transport of `session` (the relay's server
  // end with real media, else the canned one).
  nlohmann::json NewTransportLocked(Session* session, bool send, const std::string& canned_id);
  // Closes the relay's ends of the session's transports.
  void CloseTransportsLocked(Session* session);
  // Records the stream; `announce` tells the publisher's room of it.
  std::string PublishLocked(Session* publisher, const std::string& kind, const nlohmann::json& rtpParameters,
                            std::string streamId, std::string producerId, const nlohmann::json& extra,
                            bool announce);

  const Options options_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::map<std::string, nlohmann::json> connectData_;
  std::map<std::string, nlohmann::json> joinAnswers_;
  std::map<std::string, nlohmann::json> acks_;
  std::map<std::string, int> accessCount_;
  std::map<std::string, std::map<std::string, std::string>> accessParameters_;
  bool autoOpen_ = true;
  int nextId_ = 0;
  std::atomic<bool> stop_{false};
  std::thread pump_;
  std::unique_ptr<http_test::PythonHttpServer> https_;
  std::string answerFile_;
  std::string httpsHost_;
  // Subscribing side: published streams by id, consumer ids by
  // "<peer>|<stream>".
  std::map<std::string, nlohmann::json> published_;
  std::map<std::string, std::string> consumerIds_;
  std::map<std::string, int> nextDataStreamId_;  // receive transport -> next SCTP stream
  std::map<std::string, int> dataStreamIds_;     // "<peerId>|<streamId>" -> SCTP stream
  bool answerSubscriptions_ = true;
  std::unique_ptr<SfuMediaRelay> relay_;
};

}  // namespace vexo_test

#endif  // TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_H_
