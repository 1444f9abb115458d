/*
 * Keeps the room's media records and state: producer and consumer records, a separate list of
 * common audio consumers, and the room, reconnect and video sub-mode values. Each list owns its
 * records through unique_ptr. Lookups and callbacks hand out raw pointers that stay valid only
 * until the record is removed or release() clears the lists. Removal goes through shared helpers
 * that release a record's SFU object, when it has one, before destroying the record.
 * SDKCapabilities turns the server's capability JSON into a key-to-levels map and calls its H.264
 * SVC and H.265 decode callbacks only when that support changes.
 */
#include "vexo_native/vexo/client/room/room-manager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "rtc_base/logging.h"

namespace vexo {
namespace client {
namespace room {

namespace {

// Removes the first record whose `key` matches; a record with its SFU object
// is released and shown to `action` first.
template <typename Record, typename Key, typename Has, typename Action>
void RemoveFirst(std::vector<std::unique_ptr<Record>>* records, const std::string& value, Key key,
                 Has has, const Action& action) {
  // Linear search: only the first match is removed, even if several records share the value.
  auto it = std::find_if(records->begin(), records->end(),
                         [&](const std::unique_ptr<Record>& r) { return key(*r) == value; });
  if (it == records->end()) return;
  // A record without its SFU object is erased with no release and no action. When action runs, it
  // sees a record already released but not yet destroyed.
  if (has(**it)) {
    (*it)->release();
    if (action) action(it->get());
  }
  records->erase(it);  // keeps the others' order; destroys the record
}

// Removes every record `match` selects, releasing those with their SFU object.
template <typename Record, typename Match, typename Has>
void RemoveAll(std::vector<std::unique_ptr<Record>>* records, Match match, Has has) {
  // stable_partition moves kept records to the front in their original order and matched ones
  // behind them. Example: [video a, audio b, video c] with video matched becomes [b | a, c]; a and
  // c are released if they hold their object, then erased.
  auto keep = std::stable_partition(records->begin(), records->end(),
                                    [&](const std::unique_ptr<Record>& r) { return !match(*r); });
  for (auto it = keep; it != records->end(); ++it) {
    if (has(**it)) (*it)->release();
  }
  records->erase(keep, records->end());
}

// Returns the first record pred accepts, passing it to callback first if one is given. With no
// match, the callback is not run and nullptr comes back.
template <typename Record, typename Pred, typename Callback>
Record* FindFirst(const std::vector<std::unique_ptr<Record>>& records, Pred pred,
                  const Callback& callback) {
  for (const auto& record : records) {
    if (pred(*record)) {
      if (callback) callback(record.get());
      return record.get();
    }
  }
  return nullptr;
}

bool HasProducer(const StreamProducerInfo& r) { return r.hasProducer(); }
bool HasConsumer(const StreamConsumerInfo& r) { return r.hasConsumer(); }

}  // namespace

RoomManager::~RoomManager() = default;

void RoomManager::addProducer(std::unique_ptr<StreamProducerInfo> record) {
  RTC_LOG(LS_INFO) << "addProducer start";
  // A null record is ignored, and duplicates are not checked.
  if (record) producers_.push_back(std::move(record));
}

StreamProducerInfo* RoomManager::findProducerByProducerId(const std::string& producer_id,
                                                          const ProducerCallback& callback) {
  return FindFirst(
      producers_, [&](const StreamProducerInfo& r) { return r.producerId == producer_id; },
      callback);
}

void RoomManager::removeProducerByProducerId(const std::string& producer_id,
                                             const ProducerCallback& action) {
  RemoveFirst(
      &producers_, producer_id, [](const StreamProducerInfo& r) { return r.producerId; },
      HasProducer, action);
}

void RoomManager::removeProducerByStreamId(const std::string& stream_id,
                                           const ProducerCallback& action) {
  RemoveFirst(
      &producers_, stream_id, [](const StreamProducerInfo& r) { return r.streamId; }, HasProducer,
      action);
}

// Removes every producer whose kind differs from kind, leaving only that kind.
void RoomManager::removeProducerUnType(int32_t kind) {
  RemoveAll(
      &producers_, [kind](const StreamProducerInfo& r) { return r.kind != kind; }, HasProducer);
}

// Closes only the first record of this kind that holds a producer, and leaves that record in the
// list.
void RoomManager::closeProducerByType(int32_t kind) {
  for (const auto& record : producers_) {
    if (record->kind == kind && record->hasProducer()) {
      record->close();
      return;
    }
  }
}

void RoomManager::forEachProducerOfKind(int32_t kind, const ProducerCallback& callback) {
  for (const auto& record : producers_) {
    if (record->kind == kind) callback(record.get());
  }
}

void RoomManager::forEachProducerNotOfKind(int32_t kind, const ProducerCallback& callback) {
  for (const auto& record : producers_) {
    if (record->kind != kind) callback(record.get());
  }
}

void RoomManager::addStream(std::unique_ptr<StreamConsumerInfo> record) {
  RTC_LOG(LS_INFO) << "addStream start";
  if (record) consumers_.push_back(std::move(record));
}

StreamConsumerInfo* RoomManager::findConsumerByStreamId(const std::string& stream_id,
                                                        const ConsumerCallback& callback) {
  return FindFirst(
      consumers_, [&](const StreamConsumerInfo& r) { return r.streamId == stream_id; }, callback);
}

StreamConsumerInfo* RoomManager::findConsumerByConsumerId(const std::string& consumer_id,
                                                          const ConsumerCallback& callback) {
  return FindFirst(
      consumers_, [&](const StreamConsumerInfo& r) { return r.consumerId == consumer_id; },
      callback);
}

void RoomManager::removeStream(const std::string& stream_id, const ConsumerCallback& action) {
  RTC_LOG(LS_INFO) << "removeStream erase";
  RemoveFirst(
      &consumers_, stream_id, [](const StreamConsumerInfo& r) { return r.streamId; }, HasConsumer,
      action);
}

void RoomManager::removeConsumerByPeerId(const std::string& peer_id) {
  RemoveAll(
      &consumers_, [&](const StreamConsumerInfo& r) { return r.peerId == peer_id; }, HasConsumer);
}

void RoomManager::removeConsumerUnType(int32_t kind) {
  RemoveAll(
      &consumers_, [kind](const StreamConsumerInfo& r) { return r.kind != kind; }, HasConsumer);
}

void RoomManager::closeConsumer(const std::string& stream_id) {
  for (const auto& record : consumers_) {
    // As with producers, only the first match holding a consumer is closed, and the record stays
    // listed.
    if (record->streamId == stream_id && record->hasConsumer()) {
      record->close();
      return;
    }
  }
}

void RoomManager::closeConsumerByType(int32_t kind) {
  for (const auto& record : consumers_) {
    if (record->kind == kind && record->hasConsumer()) {
      record->close();
      return;
    }
  }
}

int32_t RoomManager::countConsumers(int32_t kind) const {
  // kKindAll counts every record, whatever its kind.
  if (kind == stream::kKindAll) return static_cast<int32_t>(consumers_.size());
  return static_cast<int32_t>(std::count_if(
      consumers_.begin(), consumers_.end(),
      [kind](const std::unique_ptr<StreamConsumerInfo>& r) { return r->kind == kind; }));
}

void RoomManager::forEachConsumerOfKind(int32_t kind, const ConsumerCallback& callback) {
  for (const auto& record : consumers_) {
    if (record->kind == kind) callback(record.get());
  }
}

void RoomManager::forEachConsumerNotOfKind(int32_t kind, const ConsumerCallback& callback) {
  for (const auto& record : consumers_) {
    if (record->kind != kind) callback(record.get());
  }
}

void RoomManager::addCommonAudioConsumer(std::unique_ptr<StreamConsumerInfo> record) {
  if (record) commonAudioConsumers_.push_back(std::move(record));
}

void RoomManager::forEachCommonAudioConsumer(const ConsumerCallback& callback) {
  for (const auto& record : commonAudioConsumers_) callback(record.get());
}

void RoomManager::releaseCommonAudioConsumers() {
  for (auto& record : commonAudioConsumers_) {
    // Released only when a consumer is held, then destroyed in place before the list is cleared.
    if (record->hasConsumer()) record->release();
    record.reset();
  }
  commonAudioConsumers_.clear();
}

void RoomManager::SetRoomState(int32_t state) {
  RTC_LOG(LS_INFO) << "RoomManager::SetRoomState From " << roomState_ << " to " << state;
  roomState_ = state;
}

void RoomManager::setReconnectState(int32_t state) {
  RTC_LOG(LS_INFO) << "RoomManager::setReconnectState From " << reconnectState_ << " to "
                   << state;
  reconnectState_ = state;
}

void RoomManager::setVideoSubMode(int32_t mode, int32_t peer_limit) {
  videoSubMode_ = mode;
  videoSubModePeerLimit_ = peer_limit;
}

int32_t RoomManager::getVideoSubMode() const {
  // Reports 2 in place of mode 1 once video consumers reach the peer limit, unless the limit is
  // -1; the stored mode is unchanged. Example: with mode 1 and limit 4, four video consumers give
  // 2 and three give 1.
  const int32_t video_consumers = countConsumers(stream::kKindVideo);
  if (videoSubMode_ == 1 && videoSubModePeerLimit_ != -1 &&
      video_consumers >= videoSubModePeerLimit_) {
    return 2;
  }
  return videoSubMode_;
}

void RoomManager::release() {
  producers_.clear();  // each destruction releases its record
  // Every consumer record gets release() before clearing, while common audio consumers are only
  // destroyed here.
  for (auto& record : consumers_) record->release();
  consumers_.clear();
  commonAudioConsumers_.clear();
  // Only the room state is reset; the reconnect state and video sub-mode keep their values.
  roomState_ = 0;
  RTC_LOG(LS_INFO) << "release end";
}

nlohmann::json SDKCapabilities::toLocalJson() const {
  nlohmann::json record;
  record["v"] = localVersion_;
  // An empty map gives "cs": null rather than an empty object.
  if (local_.empty()) {
    record["cs"] = nullptr;
  } else {
    nlohmann::json cs = nlohmann::json::object();
    for (const auto& entry : local_) {
      nlohmann::json levels = nlohmann::json::array();
      // Widened so the levels are written as JSON numbers, not characters. Example: key 3 with
      // levels 0 and 1 gives "cs": {"3": [0, 1]}.
      for (uint8_t level : entry.second) levels.push_back(static_cast<uint32_t>(level));
      cs[std::to_string(entry.first)] = std::move(levels);
    }
    record["cs"] = std::move(cs);
  }
  return record;
}

bool SDKCapabilities::Supports(const CapabilityMap& map, uint8_t key) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  // A key counts as supported only if its level list holds 0. So {5: [0]} is supported, while {5:
  // [1]} and a missing key are not.
  return std::find(it->second.begin(), it->second.end(), 0) != it->second.end();
}

void SDKCapabilities::setRemoteCapabilities(const nlohmann::json& value) {
  // The record comes from the server: nothing it holds may throw out of here.
  try {
    ApplyRemote(value);
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "SDKCapabilities JSON parsing error: " << e.what();
  }
}

void SDKCapabilities::ApplyRemote(const nlohmann::json& value) {
  RTC_LOG(LS_INFO) << "SDKCapabilities setRemoteCapabilities: "
                   << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Without a string v, the call returns before touching remote_, so the previous map and flags
  // stand and no callback fires.
  if (!value.is_object() || !value.contains("v") || !value["v"].is_string()) {
    RTC_LOG(LS_ERROR) << "SDKCapabilities: 'v' field is missing or not a string in JSON.";
    return;
  }
  remoteVersion_ = value["v"].get<std::string>();
  // Cleared once v is valid, so a record with no cs, or a non-object cs, leaves every key
  // unsupported.
  remote_.clear();
  auto cs = value.find("cs");
  if (cs != value.end() && cs->is_object()) {
    for (auto member = cs->begin(); member != cs->end(); ++member) {
      int32_t number = 0;
      try {
        // stoi reads leading digits, so "3x" gives 3. A key with no leading number, or one too
        // large for int, is logged and skipped.
        number = std::stoi(member.key());
      } catch (const std::invalid_argument& e) {
        RTC_LOG(LS_ERROR) << "SDKCapabilities: Invalid key in 'cs' object: " << e.what();
        continue;
      } catch (const std::out_of_range& e) {
        RTC_LOG(LS_ERROR) << "SDKCapabilities: Key in 'cs' object out of range: " << e.what();
        continue;
      }
      // Only the low eight bits are kept, so "259" becomes key 3. A member iterated later with the
      // same key overwrites the earlier one.
      const uint8_t key = static_cast<uint8_t>(number & 0xff);
      // A non-array value skips the whole member, so that key is not set.
      if (!member.value().is_array()) {
        RTC_LOG(LS_ERROR) << "SDKCapabilities: Value in 'cs' object is not an array.";
        continue;
      }
      std::vector<uint8_t> levels;
      for (const nlohmann::json& element : member.value()) {
        // Unsigned values are tested first and cut to their low byte; signed ones go through
        // uint64, so -1 becomes 255. Non-integers are logged and dropped while the rest stay.
        // Example: [0, "a", 256] gives [0, 0].
        if (element.is_number_unsigned()) {
          levels.push_back(static_cast<uint8_t>(element.get<uint64_t>() & 0xff));
        } else if (element.is_number_integer()) {
          levels.push_back(static_cast<uint8_t>(static_cast<uint64_t>(element.get<int64_t>()) & 0xff));
        } else {
          RTC_LOG(LS_ERROR) << "SDKCapabilities: Element in 'cs' array is not an integer.";
        }
      }
      remote_[key] = std::move(levels);
    }
  }
  const bool h264_svc = isRemoteH264Svc();
  // The stored flag changes only together with a call, and only when a callback is set, so the
  // same support reported twice gives one call.
  if (h264SvcCallback_ && h264_svc != remoteH264Svc_) {
    remoteH264Svc_ = h264_svc;
    RTC_LOG(LS_INFO) << "SDKCapabilities remoteH264SvcCallback:" << h264_svc;
    h264SvcCallback_(h264_svc);
  }
  const bool h265_dec = isRemoteH265Dec();
  if (h265DecCallback_ && h265_dec != remoteH265Dec_) {
    remoteH265Dec_ = h265_dec;
    RTC_LOG(LS_INFO) << "SDKCapabilities remoteH265DecCallback:" << h265_dec;
    h265DecCallback_(h265_dec);
  }
}

}  // namespace room
}  // namespace client
}  // namespace vexo
