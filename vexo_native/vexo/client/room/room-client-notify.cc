// Server notifications of the subscribing side: published and removed
// streams, consumer descriptions, pause and resume, moderation orders on the
// local producers, pass-through messages, capability updates and the
// server's rejoin and re-subscribe orders. Every handler runs on
// "RoomClientThread", reads and checks its whole text first, and only then
// changes state.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/room/internal/room_client_notify_json.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace room {

using nlohmann::json;
using internal::FindMember;
using internal::TraceSubscribe;

namespace {

// Builds the body of an unsubscribe request for one stream, for example "s1" gives
// {"streamIds":["s1"]}; each drop path in this file that unsubscribes uses it.
std::string UnsubscribeBody(const std::string& streamId) {
  return json{{"streamIds", json::array({streamId})}}.dump();
}

}  // namespace

// --- Registration.

void RoomClient::BindSubscribeHandlers() {
  // Each binding goes into two places: the local table that the testing entry points read, and the
  // signal manager that delivers live notifications. The handler is copied into the table before
  // it is moved into the manager; swapping these two lines would leave the table holding a
  // moved-from function.
  auto bind = [this](const char* name, std::function<void(const std::string&)> handler) {
    notificationHandlers_[name] = handler;
    signalManager_->RegisterResponse(name, std::move(handler));
    ++registeredHandlers_;
  };
  // Wraps a pointer to a member handler into a callable bound to this client, so every handler
  // shares the one-string signature that bind expects.
  auto member = [this](void (RoomClient::*handler)(const std::string&)) {
    return [this, handler](const std::string& data) { (this->*handler)(data); };
  };
  // Passed on unchanged: the application reads them.
  auto passThrough = [this](const char* name, int32_t code) {
    // The name pointer is captured, not copied, so it must stay valid as long as the handler can
    // run; the signal name constants passed below do. The text is raised unchanged with the given
    // event code.
    return [this, name, code](const std::string& data) {
      RTC_LOG(LS_INFO) << "OnSignalResponse::" << name << ":" << data;
      RaiseEvent(1, code, data);
    };
  };
  // Only the first 23 bindings reach handlers in this file; the passThrough bindings after them
  // only log and raise the text.
  bind(signal::kClientStreamPublished, member(&RoomClient::__OnResponseStreamPublished));
  bind(signal::kClientDataStreamPublished, member(&RoomClient::__OnResponseDataStreamPublished));
  bind(signal::kClientStreamUnpublish, member(&RoomClient::__OnResponseStreamUnPublish));
  bind(signal::kClientConsumers, member(&RoomClient::__OnResponseConsumers));
  bind(signal::kClientConsumerSdp, member(&RoomClient::__OnResponseConsumerSdp));
  bind(signal::kClientConsumerClosed, member(&RoomClient::__OnResponseConsumerClosed));
  bind(signal::kClientDataStreamUnpublish, member(&RoomClient::__OnResponseDataStreamUnPublish));
  bind(signal::kClientDataConsumers, member(&RoomClient::__OnResponseDataConsumers));
  bind(signal::kClientDataConsumerClosed, member(&RoomClient::__OnResponseDataConsumerClosed));
  bind(signal::kClientPauseConsumer, member(&RoomClient::__OnResponsePauseConsumer));
  bind(signal::kClientResumeConsumer, member(&RoomClient::__OnResponseResumeConsumer));
  bind(signal::kClientAudioVolumes, member(&RoomClient::__OnResponseAudioVolumes));
  bind(signal::kClientAudioMuteToRoom, member(&RoomClient::__OnResponseAudioMuteToRoom));
  bind(signal::kClientAudioMuteToPeer, member(&RoomClient::__OnResponseAudioMuteToPeer));
  bind(signal::kClientVideoCloseToRoom, member(&RoomClient::__OnResponseVideoCloseToRoom));
  bind(signal::kClientVideoCloseToPeer, member(&RoomClient::__OnResponseVideoCloseToPeer));
  bind(signal::kClientVideoConsumeDowngrade, member(&RoomClient::__OnResponseVideoConsumeDowngrade));
  bind(signal::kClientCloseProducer, member(&RoomClient::__OnResponseCloseProducer));
  bind(signal::kClientCloseProducerBySsrc, member(&RoomClient::__OnResponseCloseProducerBySsrc));
  bind(signal::kClientUpdateSdkCapabilities, member(&RoomClient::__OnResponseUpdateSdkCapabilities));
  bind(signal::kClientRemoved, member(&RoomClient::__OnResponseRemoved));
  bind(signal::kClientReconnection, member(&RoomClient::__OnResponseReconnection));
  bind(signal::kClientReSubStream, member(&RoomClient::__OnResponseReSubStream));
  bind(signal::kClientUpdateNickName, passThrough(signal::kClientUpdateNickName, 14));
  bind(signal::kClientReceiveUserMessage, passThrough(signal::kClientReceiveUserMessage, 16));
  bind(signal::kClientRevokeMessage, passThrough(signal::kClientRevokeMessage, 17));
  bind(signal::kClientForbiddenChatToRoom, passThrough(signal::kClientForbiddenChatToRoom, 23));
  bind(signal::kClientUnforbiddenChatToRoom, passThrough(signal::kClientUnforbiddenChatToRoom, 24));
  bind(signal::kClientCustomSignalToRoom, passThrough(signal::kClientCustomSignalToRoom, 25));
  bind(signal::kClientCustomSignalToPeer, passThrough(signal::kClientCustomSignalToPeer, 26));
  bind(signal::kClientUpdateCustomStreamType, passThrough(signal::kClientUpdateCustomStreamType, 30));
  bind(signal::kSignalStartMixStream, passThrough(signal::kSignalStartMixStream, 51));
  bind(signal::kSignalUpdateMixStream, passThrough(signal::kSignalUpdateMixStream, 52));
  // The join-side handlers are registered with the signal manager by the
  // constructor; the fuzzer and tests reach them through this table too.
  notificationHandlers_[signal::kClientUserJoinRoom] = member(&RoomClient::__OnResponseUserJoinRoom);
  notificationHandlers_[signal::kClientUserLeaveRoom] = member(&RoomClient::__OnResponseUserLeaveRoom);
}

// Runs the handler stored under the event name directly, without the signal manager. It returns
// false for a name with no table entry and true after the handler returns, whether or not the
// handler accepted the text.
bool RoomClient::DispatchNotificationForTesting(const std::string& event, const std::string& data) {
  auto it = notificationHandlers_.find(event);
  if (it == notificationHandlers_.end()) return false;
  it->second(data);
  return true;
}

// Lists the names in the table's own iteration order, including the two join-side entries that
// bind did not register with the signal manager.
std::vector<std::string> RoomClient::NotificationNamesForTesting() const {
  std::vector<std::string> names;
  for (const auto& entry : notificationHandlers_) names.push_back(entry.first);
  return names;
}

// --- Streams published and removed.

void RoomClient::__OnResponseStreamPublished(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Client_StreamPublished " << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseStreamPublished", &message)) return;
  // A missing "streamInfos" member returns quietly, while a member of the wrong type is logged as
  // an error; both cases leave all state unchanged.
  json* infos = message.contains("streamInfos") ? &message["streamInfos"] : nullptr;
  if (infos == nullptr) return;
  if (!infos->is_array()) {
    RTC_LOG(LS_ERROR) << "__OnResponseStreamPublished malformed: \"streamInfos\" is not an array";
    return;
  }
  // The local peer's own stream is recognised only by its id as a string
  // (the server writes other peers' ids the same way).
  const json localPeer = std::to_string(userInfo_.peerId);
  // This loop removes the local peer's entry from the message before it is raised. It also records
  // which remote peers publish audio.
  for (auto it = infos->begin(); it != infos->end(); ++it) {
    const json* peer = FindMember(*it, "peerId");
    if (peer != nullptr && *peer == localPeer) {
      // Erasing invalidates the iterator, so the loop stops at the first local entry it finds.
      infos->erase(it);
      break;
    }
    const json* kind = FindMember(*it, "kind");
    if (kind != nullptr && kind->is_string() && peer != nullptr && peer->is_string() &&
        kind->get<std::string>() == "audio" && !peer->get<std::string>().empty()) {
      // Only audio entries with a non-empty string peer id are recorded; the value is a fixed
      // marker, and __OnResponseStreamUnPublish erases the key again.
      audioPublishers_[peer->get<std::string>()] = "1";
    }
  }
  // When the list held only the local stream, nothing is raised.
  if (infos->empty()) return;
  // The replace error handler makes the dump substitute invalid UTF-8 instead of throwing, so a
  // bad byte from the server cannot stop the event.
  RaiseEvent(1, 4, message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void RoomClient::__OnResponseDataStreamPublished(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Client_DataStreamPublished " << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseDataStreamPublished", &message)) return;
  std::vector<std::string> ids;
  if (const json* infos = FindMember(message, "streamInfos")) {
    if (!infos->is_array()) {
      RTC_LOG(LS_ERROR) << "__OnResponseDataStreamPublished malformed: \"streamInfos\" is not an array";
      return;
    }
    for (const json& element : *infos) {
      std::string id;
      // One element without a string "streamId" aborts the whole notification before any record is
      // touched, keeping the rule that the text is checked first.
      if (!internal::RequireString(element, "streamId", "__OnResponseDataStreamPublished", &id)) return;
      ids.push_back(id);
    }
  }
  json resubIds = json::array();
  json subInfos = json::array();
  // One pass over the records instead of a search per entry: a list of many
  // new streams would otherwise cost its length squared.
  std::map<std::string, StreamConsumerInfo*> byStreamId;
  // The index is built once from the room manager's records; emplace keeps the first record when
  // two share a stream id.
  roomManager_->forEachConsumerNotOfKind(-1, [&byStreamId](StreamConsumerInfo* record) {
    byStreamId.emplace(record->streamId, record);
  });
  // Each listed id either re-subscribes an existing record or adds a new data record.
  for (const std::string& streamId : ids) {
    auto found = byStreamId.find(streamId);
    StreamConsumerInfo* record = found != byStreamId.end() ? found->second : nullptr;
    if (record != nullptr) {
      RTC_LOG(LS_INFO) << "VEXO_Client_DataStreamPublished: consumerInfo state:" << record->getConsumeState()
                       << " streamId:" << streamId;
      // Records in state 1 or 2 are closed, unsubscribed and queued for one batched re-subscribe;
      // records in other states are only logged.
      if (record->getConsumeState() == 1 || record->getConsumeState() == 2) {
        RTC_LOG(LS_INFO) << "VEXO_Client_DataStreamPublished resub data stream streamId:" << streamId;
        record->close();
        signalManager_->Request(signal::kSignalUnsubscribeStreams, UnsubscribeBody(streamId), nullptr, nullptr);
        resubIds.push_back(streamId);
        subInfos.push_back({{"streamId", streamId}});
        // The record goes back to state 1, the state __OnResponseDataConsumers waits for before it
        // creates a consumer.
        record->setConsumeState(1);
        record->isNeed = true;
      }
    } else {
      RTC_LOG(LS_INFO) << "VEXO_Client_DataStreamPublished addDataConsumer:: streamId:" << streamId;
      auto added = std::make_unique<StreamConsumerInfo>(streamId, std::make_unique<stream::ConsumerWrapper>());
      added->kind = stream::kKindData;
      // The new record is indexed too. For example, with ids ["a","a"] and no record, the first
      // "a" adds one, and the second finds it and only logs its state.
      byStreamId.emplace(streamId, added.get());
      roomManager_->addStream(std::move(added));
    }
  }
  // Every re-subscription collected in the loop goes out in one request, after the unsubscribe
  // requests sent one by one above.
  if (!resubIds.empty()) {
    RTC_LOG(LS_INFO) << "VEXO_Signal_SubscribeDataStreamsByInfo: " << json{{"streamIds", resubIds}}.dump();
    signalManager_->Request(signal::kSignalSubscribeDataStreamsByInfo, json{{"subInfos", subInfos}}.dump(), nullptr,
                            nullptr);
  }
  // The original text is raised, not a trimmed copy, even when some ids caused re-subscriptions.
  RaiseEvent(1, 5, data);
}

void RoomClient::__OnResponseStreamUnPublish(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Client_StreamUnpublish " << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseStreamUnPublish", &message)) return;
  std::string streamId, peerId, kind;
  if (!internal::RequireString(message, "streamId", "__OnResponseStreamUnPublish", &streamId) ||
      !internal::RequireString(message, "peerId", "__OnResponseStreamUnPublish", &peerId) ||
      !internal::RequireString(message, "kind", "__OnResponseStreamUnPublish", &kind)) {
    return;
  }
  // Mirrors the audio publisher bookkeeping of __OnResponseStreamPublished.
  if (kind == "audio" && !peerId.empty()) audioPublishers_.erase(peerId);
  roomManager_->removeStream(streamId, [&streamId](StreamConsumerInfo*) {
    RTC_LOG(LS_INFO) << "close now " << streamId;
  });
  // The listener is told after the record is removed, and only if all three strings were present.
  if (listener_ != nullptr) listener_->onRemoteStreamRemoved(kind, peerId, streamId);
}

void RoomClient::__OnResponseConsumerClosed(const std::string& data) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::VEXO_Client_ConsumerClosed:" << data;
  json message;
  std::string consumerId;
  if (!internal::ParseNotification(data, "__OnResponseConsumerClosed", &message) ||
      !internal::RequireString(message, "consumerId", "__OnResponseConsumerClosed", &consumerId)) {
    return;
  }
  // An empty consumer id skips the lookup and is handled like an unknown one: logged as already
  // closed.
  StreamConsumerInfo* record = consumerId.empty() ? nullptr : roomManager_->findConsumerByConsumerId(consumerId);
  if (record == nullptr) {
    RTC_LOG(LS_INFO) << "already closed: " << consumerId;
    return;
  }
  // The id is copied so it does not depend on the record's lifetime once removeStream runs.
  const std::string streamId = record->streamId;
  // The listener is told first, while the record's kind and peer id can still be read.
  if (listener_ != nullptr) listener_->onRemoteStreamRemoved(stream::KindName(record->kind), record->peerId, streamId);
  roomManager_->removeStream(streamId);
  RTC_LOG(LS_INFO) << "VEXO_Client_ConsumerClosed " << roomManager_->countConsumers(stream::kKindAll);
}

void RoomClient::__OnResponseDataStreamUnPublish(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Client_DataStreamUnpublish " << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseDataStreamUnPublish", &message)) return;
  // Any of the three keys missing returns without a log; "label" must be present but is never
  // read.
  if (!message.contains("streamId") || !message.contains("peerId") || !message.contains("label")) return;
  std::string streamId, peerId;
  if (!internal::RequireString(message, "streamId", "__OnResponseDataStreamUnPublish", &streamId) ||
      !internal::RequireString(message, "peerId", "__OnResponseDataStreamUnPublish", &peerId)) {
    return;
  }
  roomManager_->removeStream(streamId, [&streamId](StreamConsumerInfo*) {
    RTC_LOG(LS_INFO) << "close now " << streamId;
  });
  if (listener_ != nullptr) listener_->onRemoteDataStreamRemoved(peerId, streamId);
}

void RoomClient::__OnResponseDataConsumerClosed(const std::string& data) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::VEXO_Client_DataConsumerClosed:" << data;
  json message;
  std::string consumerId;
  if (!internal::ParseNotification(data, "__OnResponseDataConsumerClosed", &message) ||
      !internal::RequireString(message, "consumerId", "__OnResponseDataConsumerClosed", &consumerId)) {
    return;
  }
  StreamConsumerInfo* record = consumerId.empty() ? nullptr : roomManager_->findConsumerByConsumerId(consumerId);
  if (record == nullptr) {
    RTC_LOG(LS_INFO) << "already closed: " << consumerId;
    return;
  }
  const std::string streamId = record->streamId;
  if (listener_ != nullptr) listener_->onRemoteDataStreamRemoved(record->peerId, streamId);
  // The state is cleared before the record is removed.
  record->setConsumeState(0);
  roomManager_->removeStream(streamId);
}

// --- Consumer descriptions.

void RoomClient::__OnResponseConsumers(const std::string& data) {
  // consumersLock_ is recursive and is also held by __OnResponseConsumerSdp and
  // __OnResponseDataConsumers, so these three handlers never interleave on the same records.
  std::lock_guard<std::recursive_mutex> guard(consumersLock_);
  RTC_LOG(LS_INFO) << "VEXO_Client_Consumers " << data;
  json message;
  std::string streamId;
  if (!internal::ParseNotification(data, "__OnResponseConsumers", &message) ||
      !internal::RequireString(message, "streamId", "__OnResponseConsumers", &streamId)) {
    return;
  }
  const std::string peerId = internal::FlexibleMember(message, "peerId");
  TraceSubscribe(streamId, 104, "__OnResponseConsumers");
  StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId);
  // In room template 2 an existing record that is not plain video does not take this description;
  // the handler waits for another notification.
  if (record != nullptr && userInfo_.roomTemplate == 2 && record->kind != stream::kKindVideo) {
    RTC_LOG(LS_ERROR) << "Consumer does not match, drop this, wait the next consumer." << streamId;
    return;
  }
  // No record means the local side has already unsubscribed, so the server is told to drop the
  // stream.
  if (record == nullptr) {
    TraceSubscribe(streamId, 107, "User has already unsubscribe, drop this consumer");
    signalManager_->Request(signal::kSignalUnsubscribeStreams, UnsubscribeBody(streamId), nullptr, nullptr);
  } else if (record->wrapper() != nullptr && record->wrapper()->consumer != nullptr && !record->consumerId.empty()) {
    RTC_LOG(LS_ERROR) << "Consumer already created, replace this with the new consumer: " << streamId;
    const std::string body = signal::BuildConsumerIdBody(record->consumerId);
    RTC_LOG(LS_ERROR) << "delete consumer " << body << " " << ++deleteConsumerCount_;
    signalManager_->Request(signal::kSignalCloseConsumer, body, nullptr, nullptr);
    roomManager_->closeConsumer(streamId);
    // The listener-side notification is sent only when creation succeeds; false marks this path,
    // against true for the description path below.
    if (__CreateCommonConsumer(record, message)) __NotifyMASConsumer(record, peerId, false);
  } else if (recvTransport_ == nullptr) {
    TraceSubscribe(streamId, 105, "In wrong room status drop");
    return;
  } else if (record->wrapper() != nullptr) {
    if (__CreateCommonConsumer(record, message)) __NotifyMASConsumer(record, peerId, false);
  }
  RTC_LOG(LS_INFO) << "VEXO_Client_Consumers has " << roomManager_->countConsumers(stream::kKindAll);
}

void RoomClient::__OnResponseConsumerSdp(const std::string& data) {
  std::lock_guard<std::recursive_mutex> guard(consumersLock_);
  RTC_LOG(LS_INFO) << "VEXO_Client_ConsumerSdp " << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseConsumerSdp", &message)) return;
  // All fields are read before any lookup. A missing "producerPaused" counts as false, a
  // non-object "appData" counts as empty, and a non-integer "isResub" counts as 0.
  const std::string consumerId = internal::FlexibleMember(message, "consumerId");
  const std::string sdp = internal::FlexibleMember(message, "sdp");
  const std::string streamId = internal::FlexibleMember(message, "streamId");
  const std::string peerId = internal::FlexibleMember(message, "peerId");
  const json* pausedMember = FindMember(message, "producerPaused");
  const bool producerPaused = pausedMember != nullptr && pausedMember->is_boolean() && pausedMember->get<bool>();
  const json* appDataMember = FindMember(message, "appData");
  const json appData = appDataMember != nullptr && appDataMember->is_object() ? *appDataMember : json::object();
  const json* resubMember = FindMember(appData, "isResub");
  const int64_t isResub =
      resubMember != nullptr && resubMember->is_number_integer() ? resubMember->get<int64_t>() : 0;
  const std::string tid = internal::FlexibleMember(appData, "tid");

  TraceSubscribe(streamId, 104, "__OnResponseConsumerSdp");
  // As in __OnResponseConsumers, an unknown stream id is unsubscribed on the server.
  StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId);
  if (record == nullptr) {
    TraceSubscribe(streamId, 107, "drop this consumer");
    signalManager_->Request(signal::kSignalUnsubscribeStreams, UnsubscribeBody(streamId), nullptr, nullptr);
    RTC_LOG(LS_INFO) << "VEXO_Client_Consumers has " << roomManager_->countConsumers(stream::kKindAll);
    return;
  }
  // Only stream-video records with a transaction id go on; anything else returns without
  // unsubscribing.
  if (tid.empty() || record->kind != stream::kKindStreamVideo) return;
  // The flag is read before the record may be replaced, and is carried over to the re-subscription
  // record below.
  const bool isNeed = record->isNeed;
  if (record->hasConsumer()) {
    if (isResub == 1) {
      // The re-subscription's record is looked up before the old one goes:
      // without it the old consumer keeps playing.
      StreamConsumerInfo* fresh = roomManager_->findConsumerByStreamId(tid);
      // The fresh record must exist and differ from the current one; otherwise removing the stream
      // would also remove the record just found.
      if (fresh == nullptr || fresh == record) {
        RTC_LOG(LS_ERROR) << "__OnResponseConsumerSdp: no re-subscription record for tid " << tid << " of "
                          << streamId << ", keeping the current consumer";
        return;
      }
      // The old record goes, and the fresh one takes over its stream id, so later lookups by the
      // stream id find the fresh record.
      roomManager_->removeStream(streamId);
      record = fresh;
      record->streamId = streamId;
      record->isNeed = isNeed;
      TraceSubscribe(streamId, 105, "Consumer already created. Caused by ReSubscribe from server");
    } else {
      // Outside a re-subscription the old consumer is closed on the server now, and locally only
      // after the new one has been created below.
      signalManager_->Request(signal::kSignalCloseConsumer, signal::BuildConsumerIdBody(record->consumerId), nullptr,
                              nullptr);
      TraceSubscribe(streamId, 105, "New Consumer is coming, close the old one");
    }
  }
  // A record no longer needed is removed whatever description arrived.
  if (!isNeed) {
    RTC_LOG(LS_ERROR) << "drop this consumerSdp, already unsub!" << consumerId << " streamId: " << streamId;
    roomManager_->removeStream(streamId);
    return;
  }
  // The description must carry the transaction id the record is waiting for. For example, a late
  // answer to an earlier request keeps the record untouched until the matching one arrives.
  if (record->tid != tid) {
    RTC_LOG(LS_ERROR) << "drop this consumerSdp, tid is not match, waiting the next!";
    return;
  }
  // The record's transport must be a stream transport; any other transport type ends the handler
  // here.
  auto* transport = dynamic_cast<sfuclient::StreamTransport*>(record->streamTransport.get());
  if (transport == nullptr || record->wrapper() == nullptr) {
    RTC_LOG(LS_ERROR) << "__OnResponseConsumerSdp: the record of " << streamId << " has no stream transport";
    return;
  }
  transport->SetId(streamId);
  RTC_LOG(LS_ERROR) << "new consumer " << ++newConsumerCount_;
  // The consumer id is passed as both of the first two ids, and the kind is fixed to video.
  sfuclient::Consumer* created =
      transport->Consume(this, consumerId, consumerId, streamId, "video", sdp, json::object());
  if (created == nullptr) {
    // The record keeps its state and waits for the next description; no
    // resume is asked for a consumer that does not exist.
    RTC_LOG(LS_ERROR) << "__OnResponseConsumerSdp consumer == null for " << streamId;
    return;
  }
  // The client keeps the created consumer in ownedConsumers_; the record's wrapper gets a
  // reference below.
  ownedConsumers_.emplace_back(created);
  // The old local consumer is closed only now, so a failed creation above leaves it playing.
  if (record->hasConsumer()) record->close();
  stream::ConsumerWrapper* wrapper = record->wrapper();
  wrapper->consumer = stream::RefSfuObject(created);
  wrapper->peerLabel = peerId;
  wrapper->streamId = streamId;
  record->peerId = peerId;
  record->setConsumerId(created->GetId());
  // State 2 is what __OnResponseDataConsumers treats as "already created".
  record->setConsumeState(2);
  TraceSubscribe(streamId, 106, "request VEXO_Signal_NEW_ResumeConsumer");
  // The resume is requested with the new consumer's own id, read back from the created object.
  signalManager_->Request(signal::kSignalResumeConsumer, signal::BuildConsumerIdBody(created->GetId()), nullptr,
                          nullptr);
  if (listener_ != nullptr) {
    listener_->onRemoteTrack(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface>(created->GetTrack()), peerId,
                             streamId, producerPaused);
  }
  // The layer chosen before is applied again to the new consumer, using the record's requested
  // spatial layer.
  __NotifyMASConsumer(record, peerId, true);
  __ChangeStreamLayer(streamId, record->subModel, record->requestedSpatialLayer);
  RTC_LOG(LS_INFO) << "VEXO_Client_Consumers has " << roomManager_->countConsumers(stream::kKindAll);
}

void RoomClient::__OnResponseDataConsumers(const std::string& data) {
  std::lock_guard<std::recursive_mutex> guard(consumersLock_);
  RTC_LOG(LS_INFO) << "VEXO_Client_DataConsumers " << data;
  json message;
  std::string streamId, peerId;
  if (!internal::ParseNotification(data, "__OnResponseDataConsumers", &message) ||
      !internal::RequireString(message, "streamId", "__OnResponseDataConsumers", &streamId) ||
      !internal::RequireString(message, "peerId", "__OnResponseDataConsumers", &peerId)) {
    return;
  }
  // Data consumers use the same drop rule: an unknown stream is unsubscribed on the server.
  StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId);
  if (record == nullptr) {
    RTC_LOG(LS_INFO) << "drop this dataConsumer " << UnsubscribeBody(streamId);
    signalManager_->Request(signal::kSignalUnsubscribeStreams, UnsubscribeBody(streamId), nullptr, nullptr);
    return;
  }
  // State 2 means a consumer exists; any state other than 1 is ignored quietly.
  if (record->getConsumeState() == 2) {
    RTC_LOG(LS_ERROR) << "Consumer already created! " << streamId;
    return;
  }
  if (record->getConsumeState() != 1) return;
  // A record in state 1 that is no longer needed is reset to 0, and the stream is unsubscribed.
  if (!record->isNeed) {
    record->setConsumeState(0);
    RTC_LOG(LS_INFO) << "drop this dataConsumer " << UnsubscribeBody(streamId);
    signalManager_->Request(signal::kSignalUnsubscribeStreams, UnsubscribeBody(streamId), nullptr, nullptr);
    return;
  }
  if (recvTransport_ == nullptr) {
    RTC_LOG(LS_ERROR) << "__OnResponseDataConsumers recvTransport_ == null";
    return;
  }
  const json* appData = FindMember(message, "appData");
  // The four ids come from optional members, so a missing one does not stop creation here;
  // "appData" defaults to an empty object.
  sfuclient::DataConsumer* created = recvTransport_->ConsumeData(
      this, internal::OptionalString(message, "consumerId"), internal::OptionalString(message, "producerId"),
      internal::OptionalString(message, "label"), internal::OptionalString(message, "protocol"),
      appData != nullptr ? *appData : json::object());
  if (created == nullptr) {
    RTC_LOG(LS_ERROR) << "__OnResponseDataConsumers dataConsumer == null for " << streamId;
    return;
  }
  // The consumer joins ownedDataConsumers_ before the wrapper check, so even one that is closed
  // right away stays in that list.
  ownedDataConsumers_.emplace_back(created);
  stream::ConsumerWrapper* wrapper = record->wrapper();
  if (wrapper == nullptr) {
    // A record released meanwhile cannot hold the consumer; close it again.
    created->Close();
    return;
  }
  wrapper->consumer = stream::RefSfuObject(created);
  wrapper->peerLabel = peerId;
  wrapper->streamId = streamId;
  record->peerId = peerId;
  record->setConsumerId(created->GetId());
  // The kind is forced to data, whatever the record held before.
  record->kind = stream::kKindData;
  record->setConsumeState(2);
  if (listener_ != nullptr) listener_->onDataConsumer(peerId, streamId);
}

// --- Pause and resume by the server.

void RoomClient::PauseOrResumeConsumer(const std::string& data, bool pause) {
  // Serves both the pause and resume notifications; the flag chooses the log text, the consumer
  // call and the event code, 12 or 13.
  const char* handler = pause ? "__OnResponsePauseConsumer" : "__OnResponseResumeConsumer";
  RTC_LOG(LS_INFO) << (pause ? "OnSignalResponse::VEXO_Client_PauseConsumer:"
                             : "OnSignalResponse::VEXO_Client_ResumeConsumer:")
                   << data;
  json message;
  std::string consumerId;
  if (!internal::ParseNotification(data, handler, &message) ||
      !internal::RequireString(message, "consumerId", handler, &consumerId) || consumerId.empty()) {
    return;
  }
  // Records without a consumer, or whose consumer is not a media consumer, are skipped without an
  // event.
  roomManager_->findConsumerByConsumerId(consumerId, [this, pause](StreamConsumerInfo* record) {
    if (!record->hasConsumer()) return;
    auto* consumer = stream::SfuObjectAs<sfuclient::Consumer>(record->wrapper()->consumer);
    if (consumer == nullptr) return;
    if (pause) {
      consumer->Pause();
    } else {
      consumer->Resume();
    }
    // The event carries the peer, stream and kind of the record, not the server's text.
    RaiseEvent(1, pause ? 12 : 13,
               signal::BuildSubscribeStreamBody(record->peerId, record->streamId, stream::KindName(record->kind)));
  });
}

void RoomClient::__OnResponsePauseConsumer(const std::string& data) { PauseOrResumeConsumer(data, true); }
void RoomClient::__OnResponseResumeConsumer(const std::string& data) { PauseOrResumeConsumer(data, false); }

// --- Messages passed on.

void RoomClient::__OnResponseAudioVolumes(const std::string& data) {
  // Frequent: no log. With local levels the statistics tick raises code 15.
  if (!getAudioVolumesOnLocal_) RaiseEvent(1, 15, data);
}

void RoomClient::__OnResponseVideoConsumeDowngrade(const std::string& data) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::VEXO_Client_VideoConsumeDowngrade:" << data;
  // The notification text is only logged; the event carries code -1701 and an empty string.
  RaiseEvent(-1701, 27, "");
}

// Registered so this notification has a handler; it changes nothing.
void RoomClient::__OnResponseRemoved(const std::string&) {}

// --- Moderation of the local producers.

void RoomClient::RemoveLocalProducers(int32_t kind) {
  // Ids are gathered first and removed after the walk, so the walk never runs over a collection it
  // is changing.
  std::vector<std::string> ids;
  roomManager_->forEachProducerOfKind(kind, [&ids](StreamProducerInfo* record) { ids.push_back(record->streamId); });
  for (const std::string& id : ids) roomManager_->removeProducerByStreamId(id);
}

// Shared by the room-wide audio mute and video close orders: an order sent by the local peer
// itself is ignored, and any other removes every local producer of the kind.
void RoomClient::ModerateRoom(const std::string& data, int32_t kind, const char* handler, int32_t code) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::" << (kind == stream::kKindAudio ? "VEXO_Client_AudioMuteToRoom:"
                                                                          : "VEXO_Client_VideoCloseToRoom:")
                   << data;
  json message;
  if (!internal::ParseNotification(data, handler, &message)) return;
  const json* from = FindMember(message, "fromPeer");
  const json* peer = from != nullptr ? FindMember(*from, "peerId") : nullptr;
  const json* nick = from != nullptr ? FindMember(*from, "nickName") : nullptr;
  // Without a string "peerId" and "nickName" inside "fromPeer" the order is dropped without a log.
  if (peer == nullptr || !peer->is_string() || nick == nullptr || !nick->is_string()) return;
  int32_t fromPeer = 0;
  // A peer id that is not a decimal 32-bit number is logged and treated as 0, so the sender check
  // below then compares 0 with the local peer id.
  if (!internal::DecimalInt32(peer->get<std::string>(), &fromPeer)) {
    RTC_LOG(LS_INFO) << handler << " \"fromPeer\".\"peerId\" is not a decimal number: " << peer->get<std::string>();
    fromPeer = 0;
  }
  // Both the id and the nickname must match for the order to count as the local peer's own.
  if (fromPeer == userInfo_.peerId && nick->get<std::string>() == userInfo_.nickName) return;
  RemoveLocalProducers(kind);
  RaiseEvent(1, code, data);
}

void RoomClient::__OnResponseAudioMuteToRoom(const std::string& data) {
  ModerateRoom(data, stream::kKindAudio, "__OnResponseAudioMuteToRoom", 19);
}

void RoomClient::__OnResponseVideoCloseToRoom(const std::string& data) {
  ModerateRoom(data, stream::kKindVideo, "__OnResponseVideoCloseToRoom", 21);
}

void RoomClient::__OnResponseAudioMuteToPeer(const std::string& data) {
  // The per-peer orders carry no sender check: local producers of the kind are removed first, and
  // the text is raised afterwards.
  RemoveLocalProducers(stream::kKindAudio);
  RTC_LOG(LS_INFO) << "OnSignalResponse::VEXO_Client_AudioMuteToPeer:" << data;
  RaiseEvent(1, 20, data);
}

void RoomClient::__OnResponseVideoCloseToPeer(const std::string& data) {
  RemoveLocalProducers(stream::kKindVideo);
  RTC_LOG(LS_INFO) << "OnSignalResponse::VEXO_Client_VideoCloseToPeer:" << data;
  RaiseEvent(1, 22, data);
}

void RoomClient::__OnResponseCloseProducer(const std::string& data) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::VEXO_Client_CloseProducer:" << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseCloseProducer", &message)) return;
  // Missing keys are reported as error event 28, with the whole text under "errorMsg".
  if (!message.contains("producerId") || !message.contains("streamId")) {
    RaiseEvent(-1702, 28, json{{"errorMsg", data}}.dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  std::string producerId, streamId;
  if (!internal::RequireString(message, "producerId", "__OnResponseCloseProducer", &producerId) ||
      !internal::RequireString(message, "streamId", "__OnResponseCloseProducer", &streamId)) {
    return;
  }
  const std::string fromPeerId = internal::OptionalString(message, "fromPeerId");
  // The error event is raised from the removal callback, not unconditionally after the removal.
  roomManager_->removeProducerByProducerId(producerId, [&](StreamProducerInfo*) {
    RaiseEvent(-1702, 28, signal::BuildStreamErrorBody("server close producer", streamId, fromPeerId));
  });
}

void RoomClient::__OnResponseCloseProducerBySsrc(const std::string& data) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::VEXO_Client_CloseProducerBySsrc:" << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseCloseProducerBySsrc", &message)) return;
  if (!message.contains("transportId") || !message.contains("ssrcs")) {
    RaiseEvent(-1702, 29, json{{"errorMsg", data}}.dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  const json& list = message["ssrcs"];
  // Every entry must be a non-negative integer no greater than UINT32_MAX. For example, [1,
  // 4294967296] is rejected as a whole, and no producer is touched.
  if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const json& v) {
        return v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX;
      })) {
    RTC_LOG(LS_ERROR) << "__OnResponseCloseProducerBySsrc malformed: \"ssrcs\" is not an array of 32-bit numbers";
    return;
  }
  std::set<uint32_t> ssrcs;
  // The set drops duplicates, so [7, 7] is looked up once.
  for (const json& v : list) ssrcs.insert(static_cast<uint32_t>(v.get<uint64_t>()));
  std::vector<std::string> ids;
  // Data producers are skipped; a media producer matches when its RTP sender's SSRC is in the set.
  roomManager_->forEachProducerNotOfKind(stream::kKindData, [&](StreamProducerInfo* record) {
    if (!record->hasProducer()) return;
    auto* producer = stream::SfuObjectAs<sfuclient::Producer>(record->wrapper()->producer);
    vrtc::RtpSenderInterface* sender = producer != nullptr ? producer->GetRtpSender() : nullptr;
    if (sender != nullptr && ssrcs.count(sender->ssrc()) != 0) ids.push_back(record->streamId);
  });
  for (const std::string& id : ids) roomManager_->removeProducerByStreamId(id);
  // The event is raised even when no producer matched, for example with "streams":[].
  RaiseEvent(-1702, 29, json{{"errorMsg", "server close producer by ssrc"}, {"streams", ids}}.dump());
}

// --- Capabilities, rejoin and re-subscribe orders.

void RoomClient::__OnResponseUpdateSdkCapabilities(const std::string& data) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::VEXO_Client_UpdateSdkCapabilities:" << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseUpdateSdkCapabilities", &message)) return;
  // Without "sdkCapabilities" the stored remote capabilities stay as they were.
  if (const json* caps = FindMember(message, "sdkCapabilities")) sdkCapabilities_->setRemoteCapabilities(*caps);
}

void RoomClient::__OnResponseReconnection(const std::string& data) {
  RTC_LOG(LS_INFO) << "VEXO_Client_Reconnection" << data;
  // Marks the room for a rejoin before the application hears of it through event code 73.
  roomManager_->setReconnectState(2);
  RaiseEvent(-1400, 73, "Worker Error, Please RejoinRoom!");
}

void RoomClient::__OnResponseReSubStream(const std::string& data) {
  RTC_LOG(LS_INFO) << "__OnResponseReSubStream" << data;
  json message;
  if (!internal::ParseNotification(data, "__OnResponseReSubStream", &message)) return;
  const std::string streamId = internal::FlexibleMember(message, "streamId");
  // An empty or unknown stream id is ignored quietly.
  if (streamId.empty()) return;
  StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId);
  if (record == nullptr) return;
  // Re-subscribes with the record's current model and spatial layer, not the requested layer that
  // __OnResponseConsumerSdp applies.
  __ReSubScribeStreams(streamId, record->subModel, record->spatialLayer);
}

}  // namespace room
}  // namespace client
}  // namespace vexo
