// The room client's registries of stream records and its room-wide states,
// and the capability sets this client and the room announce to each other.
//
//   RoomManager rooms;
//   rooms.addStream(std::move(consumer_record));
//   rooms.findConsumerByStreamId(id, [](StreamConsumerInfo* c) { c->close(); });
//   rooms.setVideoSubMode(1, /*peer_limit=*/3);
//   int32_t mode = rooms.getVideoSubMode();   // 2 from the third video consumer
//
//   SDKCapabilities caps;
//   caps.addLocalH264Svc();
//   caps.setRemoteH264SvcCallback([](bool on) { ... });   // only on a change
//   caps.setRemoteCapabilities(join_answer["sdkCapabilities"]);
//
// Neither class has a lock: the room client uses both on "RoomClientThread".
// Lookups scan in insertion order and find the first match; the registries
// own their records. Records still registered when the manager is destroyed
// are released then (closing their SFU objects), so the owner destroys the
// manager before the transports those objects belong to.
#ifndef VEXO_CLIENT_ROOM_ROOM_MANAGER_H_
#define VEXO_CLIENT_ROOM_ROOM_MANAGER_H_

#include <stdint.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexo_native/vexo/client/stream/stream-consumer.h"
#include "vexo_native/vexo/client/stream/stream-producer.h"

namespace vexo {
namespace client {
namespace room {

using stream::StreamConsumerInfo;
using stream::StreamProducerInfo;

class RoomManager {
 public:
  using ProducerCallback = std::function<void(StreamProducerInfo*)>;
  using ConsumerCallback = std::function<void(StreamConsumerInfo*)>;

  RoomManager() = default;
  virtual ~RoomManager();
  RoomManager(const RoomManager&) = delete;
  RoomManager& operator=(const RoomManager&) = delete;

  // Producers.
  void addProducer(std::unique_ptr<StreamProducerInfo> record);
  StreamProducerInfo* findProducerByProducerId(const std::string& producer_id,
                                               const ProducerCallback& callback = nullptr);
  // Removes the first match; a record with its producer is released and then
  // shown to `action`; a record without one is removed unseen.
  void removeProducerByProducerId(const std::string& producer_id,
                                  const ProducerCallback& action = nullptr);
  void removeProducerByStreamId(const std::string& stream_id,
                                const ProducerCallback& action = nullptr);
  // Removes every record whose kind differs from `kind`.
  void removeProducerUnType(int32_t kind);
  // Closes the first record of `kind` that has its producer.
  void closeProducerByType(int32_t kind);
  void forEachProducerOfKind(int32_t kind, const ProducerCallback& callback);
  void forEachProducerNotOfKind(int32_t kind, const ProducerCallback& callback);

  // Consumers (the room-wide audio consumers are kept apart).
  void addStream(std::unique_ptr<StreamConsumerInfo> record);
  StreamConsumerInfo* findConsumerByStreamId(const std::string& stream_id,
                                             const ConsumerCallback& callback = nullptr);
  StreamConsumerInfo* findConsumerByConsumerId(const std::string& consumer_id,
                                               const ConsumerCallback& callback = nullptr);
  void removeStream(const std::string& stream_id, const ConsumerCallback& action = nullptr);
  void removeConsumerByPeerId(const std::string& peer_id);
  void removeConsumerUnType(int32_t kind);
  // Closes the first record with that stream id that has its consumer.
  void closeConsumer(const std::string& stream_id);
  void closeConsumerByType(int32_t kind);
  // Records of `kind`; kKindAll counts every record.
  int32_t countConsumers(int32_t kind) const;
  void forEachConsumerOfKind(int32_t kind, const ConsumerCallback& callback);
  void forEachConsumerNotOfKind(int32_t kind, const ConsumerCallback& callback);

  // Room-wide audio consumers.
  void addCommonAudioConsumer(std::unique_ptr<StreamConsumerInfo> record);
  void forEachCommonAudioConsumer(const ConsumerCallback& callback);
  void releaseCommonAudioConsumers();
  void setMillionAudioSubscribed(bool subscribed) { millionAudioSubscribed_ = subscribed; }
  bool isMillionAudioSubscribed() const { return millionAudioSubscribed_; }

  // States.
  void SetRoomState(int32_t state);
  bool isRoomJoined() const { return roomState_ == 1; }
  void setReconnectState(int32_t state);
  bool isReconnecting() const { return reconnectState_ != 0; }
  void setVideoSubMode(int32_t mode, int32_t peer_limit);
  // Mode 1 turns into 2 once the video consumers reach the peer limit
  // (-1: no limit).
  int32_t getVideoSubMode() const;
  // Destroys every record of the three registries; the room is no longer
  // joined. The reconnect state, audio flag and video mode stay.
  void release();

 private:
  std::vector<std::unique_ptr<StreamProducerInfo>> producers_;
  std::vector<std::unique_ptr<StreamConsumerInfo>> consumers_;
  std::list<std::unique_ptr<StreamConsumerInfo>> commonAudioConsumers_;
  int32_t roomState_ = 0;
  int32_t videoSubMode_ = 1;
  int32_t videoSubModePeerLimit_ = -1;
  bool millionAudioSubscribed_ = false;
  int32_t reconnectState_ = 0;
};

// The capability record {"v": version text, "cs": {"<key>": [levels]}} this
// client sends with its join, and the one the room answers with. Key 3 is
// H.265 decoding, key 5 H.264 temporal layers; a capability counts as
// supported when its levels contain 0.
class SDKCapabilities {
 public:
  static constexpr uint8_t kH265Dec = 3;
  static constexpr uint8_t kH264Svc = 5;

  void addLocalH264Svc() { local_[kH264Svc] = {0}; }
  void addLocalH265Dec() { local_[kH265Dec] = {0}; }
  // "cs" is null when no local capability is set.
  nlohmann::json toLocalJson() const;

  // Replaces the remote record when `value` has a string "v" (otherwise logs
  // and keeps it); malformed "cs" members are skipped one by one. Then calls
  // each registered callback whose value changed. Never throws.
  void setRemoteCapabilities(const nlohmann::json& value);
  bool isRemoteH264Svc() const { return Supports(remote_, kH264Svc); }
  bool isRemoteH265Dec() const { return Supports(remote_, kH265Dec); }
  const std::string& remoteVersion() const { return remoteVersion_; }
  const std::map<uint8_t, std::vector<uint8_t>>& remoteCapabilities() const { return remote_; }

  void setRemoteH264SvcCallback(std::function<void(bool)> callback) {
    h264SvcCallback_ = std::move(callback);
  }
  void setRemoteH265DecCallback(std::function<void(bool)> callback) {
    h265DecCallback_ = std::move(callback);
  }

 private:
  using CapabilityMap = std::map<uint8_t, std::vector<uint8_t>>;
  static bool Supports(const CapabilityMap& map, uint8_t key);
  void ApplyRemote(const nlohmann::json& value);

  std::string localVersion_ = "1";
  CapabilityMap local_;
  std::string remoteVersion_;
  CapabilityMap remote_;
  std::function<void(bool)> h264SvcCallback_;
  bool remoteH264Svc_ = false;
  std::function<void(bool)> h265DecCallback_;
  bool remoteH265Dec_ = false;
};

}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_ROOM_MANAGER_H_
