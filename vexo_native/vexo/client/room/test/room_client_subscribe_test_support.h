// What the subscribing side's tests share: a listener that also records
// tracks, data consumers, removed streams, SEI and data messages, and a
// member of a stand-in room joined over the MAS-recording factory.
//
//   RoomClientBench bench;
//   SubscribeMember b(bench, 4);            // joined, listener set
//   b.client->subscribeStreams(...);
//   ASSERT_TRUE(b.listener.WaitForTracks(1));
#ifndef VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_SUBSCRIBE_TEST_SUPPORT_H_
#define VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_SUBSCRIBE_TEST_SUPPORT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/vexo_services/fake_room_service_subscribe.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"

namespace vexo {
namespace client {
namespace room {
namespace room_test {

class SubscribeListener : public RecordingListener {
 public:
  struct Track {
    std::string kind, peerId, streamId;
    bool paused;
  };
  void onRemoteTrack(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track, const std::string& peerId,
                     const std::string& streamId, bool paused) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tracks_.push_back({track ? track->kind() : "", peerId, streamId, paused});
  }
  void onDataConsumer(const std::string& peerId, const std::string& streamId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dataConsumers_.push_back(peerId + "|" + streamId);
  }
  void onDataMessage(const std::string& streamId, const std::string& label, const uint8_t* data, size_t size,
                     bool binary) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(streamId + "|" + label + "|" + std::string(reinterpret_cast<const char*>(data), size) +
                        (binary ? "|binary" : "|text"));
  }
  void onRemoteStreamRemoved(const std::string& kind, const std::string& peerId,
                             const std::string& streamId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_.push_back(kind + "|" + peerId + "|" + streamId);
  }
  void onRemoteDataStreamRemoved(const std::string& peerId, const std::string& streamId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_.push_back("data|" + peerId + "|" + streamId);
  }
  void onSEIMessage(const std::string& streamId, const std::string& sei) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sei_.push_back(streamId + "|" + sei);
  }

  std::vector<Track> tracks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tracks_;
  }
  std::vector<std::string> dataConsumers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataConsumers_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<std::string> removed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return removed_;
  }
  std::vector<std::string> sei() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sei_;
  }
  bool WaitForTracks(size_t count) const {
    return ::test::WaitUntil([&] { return tracks().size() >= count; }, ::test::kLongWaitMs);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Track> tracks_;
  std::vector<std::string> dataConsumers_;
  std::vector<std::string> messages_;
  std::vector<std::string> removed_;
  std::vector<std::string> sei_;
};

// Rooms of template 1 consume every kind on the shared receive transport;
// template 2 (the default) takes audio room-wide and drops other consumers
// of records that are not video.
inline const nlohmann::json kRoomTemplate1 = {{"roomTemplate", 1}};

// One room client of the bench, joined to room 7 as `peer`.
struct SubscribeMember {
  // `extra` goes into the join record's auth info ({"roomTemplate": 1}).
  SubscribeMember(RoomClientBench& bench, int peer, const nlohmann::json& extra = nlohmann::json::object())
      : peerId(std::to_string(peer)) {
    client = bench.MakeClient();
    client->setListener(&listener);
    factory = bench.NewMasFactory();
    client->joinRoom(RoomClientBench::JoinRecord(7, peer, "u" + peerId, extra), factory);
    joined = listener.WaitForEvent(34) && listener.EventsOf(34)[0].status == 1;
  }
  ~SubscribeMember() { client->leaveRoom(0, 0, true); }

  // Runs a notification handler on "RoomClientThread" and waits for it.
  void Notify(const std::string& event, const std::string& text) {
    client->RunOnRoomThreadForTesting([&] { client->DispatchNotificationForTesting(event, text); });
  }
  void Notify(const std::string& event, const nlohmann::json& body) { Notify(event, body.dump()); }
  // Waits until everything posted so far ran on "RoomClientThread".
  void Sync() {
    client->RunOnRoomThreadForTesting([] {});
  }
  // Reads the room manager on "RoomClientThread".
  void WithRooms(const std::function<void(RoomManager*)>& read) {
    client->RunOnRoomThreadForTesting([&] { read(client->roomManagerForTesting()); });
  }

  std::string peerId;
  SubscribeListener listener;
  std::shared_ptr<RoomClient> client;
  rtc::scoped_refptr<vexo_test::MasRecordingPeerConnectionFactory> factory;
  bool joined = false;
};

}  // namespace room_test
}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_SUBSCRIBE_TEST_SUPPORT_H_
