// Subscribing: the subscribe and unsubscribe operations, the consumers made
// on the shared receive transport, re-subscriptions over a stream transport
// of their own, the room-wide audio, and the per-consumer events.
#include <utility>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/room/internal/room_client_notify_json.h"
#include "vexo_native/vexo/client/room/internal/room_client_transport_listeners.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"

namespace vexo {
namespace client {
namespace room {

using nlohmann::json;
using internal::FindMember;
using internal::TraceSubscribe;

namespace {

// Selectors for ConsumerEvent's switch. Only 0 and 1 have their own case, so kSeiMessage, like any
// other value, reaches the default branch that forwards SEI text to the listener.
constexpr int kFirstPacket = 0;
constexpr int kFirstFrame = 1;
constexpr int kSeiMessage = 2;

// The shared appData attached to the subscribe requests built in this file. Re-subscriptions also
// carry their own "tid" and "isResub" inside each entry's appData.
json NoResumeAppData() { return {{"noResume", 1}}; }

// The "streamIds" array of an operation's input, every element a string.
bool ReadStreamIds(const std::string& text, const char* operation, std::vector<std::string>* ids) {
  json input;
  if (!internal::ParseNotification(text, operation, &input)) return false;
  const json* list = FindMember(input, "streamIds");
  if (list == nullptr || !list->is_array()) {
    RTC_LOG(LS_ERROR) << operation << " malformed: no \"streamIds\" array";
    return false;
  }
  // The result is all or nothing for callers: ids read before a bad element are already in *ids,
  // but both callers drop the vector when false comes back.
  for (const json& id : *list) {
    if (!id.is_string()) {
      RTC_LOG(LS_ERROR) << operation << " malformed: a stream id that is not a string";
      return false;
    }
    ids->push_back(id.get<std::string>());
  }
  return true;
}

}  // namespace

// --- Public operations ("sdk_thread").

bool RoomClient::subscribeStreams(std::string json) {
  // The public operations only queue work on the room thread. The true they return means "posted",
  // not "valid"; malformed input is only logged later by the task.
  Post(RTC_FROM_HERE, [this, text = std::move(json)] { SubscribeStreamsByIdTask(text); });
  return true;
}

bool RoomClient::subscribeStreamsByInfo(std::string json) {
  Post(RTC_FROM_HERE, [this, text = std::move(json)] { SubscribeStreamsByInfoTask(text); });
  return true;
}

bool RoomClient::unSubscribeStreams(std::string json) {
  RTC_LOG(LS_INFO) << "RoomClient::unSubscribeStreams start: " << json;
  Post(RTC_FROM_HERE, [this, text = std::move(json)] { UnSubscribeStreamsTask(text); });
  return true;
}

void RoomClient::subscribeMillionAudio() {
  RTC_LOG(LS_ERROR) << "RoomClient::subscribeMillionAudio";
  Post(RTC_FROM_HERE, [this] { subscribeMillionAudio_w(); });
}

void RoomClient::unSubscribeMillionAudio() {
  // Unlike the other operations, this one blocks the caller until the consumers are paused. It
  // does nothing at all once the room thread has stopped.
  if (!roomThreadRunning_) return;
  roomClientThread_->Invoke<void>(RTC_FROM_HERE, [this] { unSubscribeMillionAudio_w(); });
}

// --- Tasks on "RoomClientThread".

bool RoomClient::SubscribeStreamsByIdTask(const std::string& text) {
  std::vector<std::string> ids;
  if (!ReadStreamIds(text, "subscribeStreams", &ids)) return false;
  json newIds = json::array();
  for (const std::string& id : ids) {
    // A stream that already has a record is neither re-added nor re-requested. Only ids without a
    // record go into newIds and the request.
    if (roomManager_->findConsumerByStreamId(id) != nullptr) {
      RTC_LOG(LS_INFO) << id << " already subscribed";
      continue;
    }
    roomManager_->addStream(std::make_unique<StreamConsumerInfo>(id, std::make_unique<stream::ConsumerWrapper>()));
    newIds.push_back(id);
  }
  // No request is sent when nothing is new. For example, {"streamIds":["a","b"]} with both already
  // subscribed ends here.
  if (newIds.empty()) return true;
  RTC_LOG(LS_INFO) << "RoomClient::subscribeStreams: " << text;
  // The null callbacks mean the outcome of the request is not observed here.
  signalManager_->Request(signal::kSignalSubscribeStreams,
                          json{{"streamIds", newIds}, {"appData", NoResumeAppData()}}.dump(), nullptr, nullptr);
  return true;
}

// A negative videoMaxDownLayer_ means no limit, so 0 is still sent. subMaxTemporalLayer_ is sent
// only when above 0. With values -1 and 2, only "temporalLayer":2 is added.
void RoomClient::AddLayerLimits(json* body) const {
  if (videoMaxDownLayer_ >= 0) (*body)["maxDownLayer"] = videoMaxDownLayer_;
  if (subMaxTemporalLayer_ > 0) (*body)["temporalLayer"] = subMaxTemporalLayer_;
}

// Creates a transport bound to the shared receive transport's id. It then writes either the local
// SRTP parameters or the DTLS parameters into the entry, so the request sent for that entry
// carries them.
std::shared_ptr<sfuclient::StreamTransport> RoomClient::NewStreamTransport(json* entry, bool prepareDirectSrtp) {
  sfuclient::PeerConnection::Options* options = peerConnectionOptions_.get();
  // The DTLS-SRTP override is written into the shared options object, so it has to be set just
  // before creation.
  if (prepareDirectSrtp && options != nullptr) {
    options->config.enable_dtls_srtp = false;
    if (options->config.crypto_options) options->config.crypto_options->srtp.enable_gm_security = enableGMSecurity_;
    RTC_LOG(LS_INFO) << "[GM_DEBUG] room-client subscribe path: enable_gm_security="
                     << (options->config.crypto_options
                             ? static_cast<int>(options->config.crypto_options->srtp.enable_gm_security)
                             : -1);
  }
  std::shared_ptr<sfuclient::StreamTransport> transport =
      device_->CreateStreamTransport(recvTransport_->GetId(), streamTransportListener_.get(), options, json::object());
  // Resetting to nullopt limits the override to this one creation; transports made later see the
  // option unset.
  if (prepareDirectSrtp && options != nullptr) options->config.enable_dtls_srtp = absl::nullopt;
  // On failure the entry gets no parameters, and callers skip the stream.
  if (!transport) return nullptr;
  if (prepareDirectSrtp) {
    (*entry)["srtpParameters"] = transport->GetLocalSrtpParameters();
  } else {
    (*entry)["dtlsParameters"] = transport->GetLocalDtlsParameters();
  }
  return transport;
}

void RoomClient::SubscribeStreamsByInfoTask(const std::string& text) {
  RTC_LOG(LS_INFO) << "RoomClient::subscribeStreamsByInfo: " << text;
  // The mode is read once, so every entry of one call takes the same path and goes into the same
  // request method.
  const int32_t mode = roomManager_->getVideoSubMode();
  json input;
  if (!internal::ParseNotification(text, "subscribeStreamsByInfo", &input)) return;
  const json* given = FindMember(input, "subInfos");
  if (given == nullptr || !given->is_array()) {
    RTC_LOG(LS_ERROR) << "subscribeStreamsByInfo malformed: no \"subInfos\" array";
    return;
  }
  // Every entry is checked before anything changes: one bad entry rejects the whole input, and no
  // record is added and no request is sent.
  for (const json& entry : *given) {
    const json* spatial = FindMember(entry, "spatialLayer");
    const json* model = FindMember(entry, "subModel");
    if (!FindMember(entry, "streamId") || !(*FindMember(entry, "streamId")).is_string() || spatial == nullptr ||
        !spatial->is_number_integer() || model == nullptr || !model->is_number_integer()) {
      RTC_LOG(LS_ERROR) << "subscribeStreamsByInfo malformed: an entry without a string \"streamId\" and integer "
                           "\"spatialLayer\" and \"subModel\"";
      return;
    }
  }
  // A copy is needed because layer limits, appData and transport parameters are added to the
  // entries. subInfos keeps every entry, including those skipped below; only newIds decides
  // whether a request goes out.
  json subInfos = *given;
  json newIds = json::array();
  for (json& entry : subInfos) {
    AddLayerLimits(&entry);
    const std::string streamId = entry["streamId"].get<std::string>();
    // The defaults of 0 are never used, since the loop above already required integers here.
    const int32_t spatialLayer = internal::IntegerMember(entry, "spatialLayer", 0);
    const int32_t subModel = internal::IntegerMember(entry, "subModel", 0);
    TraceSubscribe(streamId, 100, "subscribeStreamsByInfo");
    // A stream that is already known is only marked as needed again; no record and no request are
    // made for it.
    if (StreamConsumerInfo* known = roomManager_->findConsumerByStreamId(streamId)) {
      TraceSubscribe(streamId, 101, "already subscribed");
      RTC_LOG(LS_INFO) << streamId << " state: " << known->getConsumeState() << " isNeed: " << known->isNeed;
      known->isNeed = true;
      continue;
    }
    TraceSubscribe(streamId, 102, "mode " + std::to_string(mode));
    std::unique_ptr<StreamConsumerInfo> record;
    // In mode 2 each stream gets a stream transport of its own. A random tid is created, and the
    // same tid goes into the entry's appData and into the record.
    if (mode == 2) {
      if (!device_ || !device_->IsLoaded()) {
        TraceSubscribe(streamId, 103, "subscribe stream in wrong room status");
        continue;
      }
      if (recvTransport_ == nullptr) {
        TraceSubscribe(streamId, 103, "recvTransport_ == null");
        continue;
      }
      const std::string tid = rtc::CreateRandomUuid();
      // rtlDirectSrtp_ chooses between SRTP parameters, with the DTLS-SRTP override, and DTLS
      // parameters.
      std::shared_ptr<sfuclient::StreamTransport> transport = NewStreamTransport(&entry, rtlDirectSrtp_);
      if (!transport) {
        // Without its transport the stream can never be consumed; asking the
        // server for it would only leave a record waiting for nothing.
        TraceSubscribe(streamId, 103, "stream transport refused");
        RTC_LOG(LS_ERROR) << "subscribeStreamsByInfo: no stream transport for " << streamId;
        continue;
      }
      entry["appData"] = {{"tid", tid}};
      record = std::make_unique<StreamConsumerInfo>(tid, streamId, spatialLayer, subModel, transport,
                                                    std::make_unique<stream::ConsumerWrapper>());
    } else {
      // In the other modes the record is keyed by the stream id and later consumed on the shared
      // receive transport. Its kind is set to video before any consumer exists.
      record = std::make_unique<StreamConsumerInfo>(streamId, std::make_unique<stream::ConsumerWrapper>());
      record->kind = stream::kKindVideo;
      record->spatialLayer = spatialLayer;
      record->requestedSpatialLayer = spatialLayer;
      record->subModel = subModel;
    }
    newIds.push_back(streamId);
    // State 1 marks a record as requested. __CreateCommonConsumer raises it to 2, and
    // unsubscribing sets it to 0.
    record->setConsumeState(1);
    record->isNeed = true;
    roomManager_->addStream(std::move(record));
  }
  if (newIds.empty()) return;
  const json body = {{"subInfos", subInfos}, {"appData", NoResumeAppData()}};
  RTC_LOG(LS_INFO) << "new streamIds " << body.dump();
  signalManager_->Request(mode == 2 ? signal::kSignalSubscribeStreamsBySdp : signal::kSignalSubscribeStreamsByInfo,
                          body.dump(), nullptr, nullptr);
}

void RoomClient::UnSubscribeStreamsTask(const std::string& text) {
  std::vector<std::string> ids;
  if (!ReadStreamIds(text, "unSubscribeStreams", &ids)) return;
  json removed = json::array();
  for (const std::string& id : ids) {
    // Ids without a record are ignored. State and isNeed are cleared before removeStream, and only
    // the ids actually removed are sent to the server.
    StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(id);
    if (record == nullptr) continue;
    RTC_LOG(LS_INFO) << "RoomClient::unSubscribeStreams begin: " << id << " state: " << record->getConsumeState();
    removed.push_back(id);
    record->setConsumeState(0);
    record->isNeed = false;
    roomManager_->removeStream(id);
  }
  if (!removed.empty()) {
    signalManager_->Request(signal::kSignalUnsubscribeStreams, json{{"streamIds", removed}}.dump(), nullptr, nullptr);
  }
  RTC_LOG(LS_INFO) << "RoomClient::unSubscribeStreams end: " << roomManager_->countConsumers(stream::kKindAll);
}

// --- Consumers on the shared receive transport.

bool RoomClient::__CreateCommonConsumer(StreamConsumerInfo* record, const json& consumer) {
  // A missing or non-boolean "producerPaused" counts as false.
  const std::string streamId = internal::OptionalString(consumer, "streamId");
  const std::string peerId = internal::FlexibleMember(consumer, "peerId");
  const json* paused = FindMember(consumer, "producerPaused");
  const bool producerPaused = paused != nullptr && paused->is_boolean() && paused->get<bool>();
  // The counter is incremented before any check, so it also counts attempts that fail below.
  RTC_LOG(LS_ERROR) << "new consumer " << ++newConsumerCount_;
  if (record->wrapper() == nullptr) return false;
  if (recvTransport_ == nullptr) {
    RTC_LOG(LS_ERROR) << "__CreateCommonConsumer recvTransport_ == null";
    return false;
  }
  const json* rtpParameters = FindMember(consumer, "rtpParameters");
  const json* appData = FindMember(consumer, "appData");
  sfuclient::Consumer* created = recvTransport_->Consume(
      this, internal::OptionalString(consumer, "consumerId"), streamId, internal::OptionalString(consumer, "producerId"),
      internal::OptionalString(consumer, "kind"), rtpParameters, appData);
  if (created == nullptr) {
    RTC_LOG(LS_ERROR) << "__CreateCommonConsumer consumer == null";
    return false;
  }
  // ownedConsumers_ keeps the consumer returned by Consume. The wrapper gets a reference to the
  // same object through RefSfuObject.
  ownedConsumers_.emplace_back(created);
  stream::ConsumerWrapper* wrapper = record->wrapper();
  wrapper->consumer = stream::RefSfuObject(created);
  wrapper->peerLabel = peerId;
  wrapper->streamId = streamId;
  record->peerId = peerId;
  record->setConsumerId(created->GetId());
  // The kind comes from the created track; a consumer without a track is recorded as audio.
  const bool video = created->GetTrack() != nullptr && created->GetTrack()->kind() == "video";
  record->kind = video ? stream::kKindVideo : stream::kKindAudio;
  // Only after state 2 is set is the resume request sent and the listener told. For video, the
  // record's subModel and spatialLayer are then applied through __ChangeStreamLayer.
  record->setConsumeState(2);
  TraceSubscribe(streamId, 106, "request VEXO_Signal_NEW_ResumeConsumer");
  signalManager_->Request(signal::kSignalResumeConsumer, signal::BuildConsumerIdBody(created->GetId()), nullptr,
                          nullptr);
  if (listener_ != nullptr) {
    listener_->onRemoteTrack(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface>(created->GetTrack()), peerId,
                             streamId, producerPaused);
  }
  if (video) __ChangeStreamLayer(streamId, record->subModel, record->spatialLayer);
  return true;
}

// --- Re-subscription over a new stream transport.

void RoomClient::__ReSubScribeStreams(const std::string& streamId, int subModel, int spatialLayer) {
  RTC_LOG(LS_INFO) << "RoomClient::__ReSubScribeStreams start: " << streamId;
  // A stream unsubscribed in the meantime is not re-subscribed. This guards the delayed call
  // raised from onConsumerClose.
  if (roomManager_->findConsumerByStreamId(streamId) == nullptr) {
    RTC_LOG(LS_WARNING) << "stream " << streamId << " is not subed now, ignore!";
    return;
  }
  if (!device_ || !device_->IsLoaded()) {
    RTC_LOG(LS_INFO) << "__ReSubScribeStream device_ == null or IsLoaded false";
    return;
  }
  if (recvTransport_ == nullptr) {
    RTC_LOG(LS_INFO) << "__ReSubScribeStream recvTransport_ == null";
    return;
  }
  const std::string tid = rtc::CreateRandomUuid();
  json entry = {{"streamId", streamId},
                {"spatialLayer", spatialLayer},
                {"subModel", subModel},
                {"appData", {{"tid", tid}, {"isResub", 1}}}};
  // The entry is built from scratch, so the layer limits and the tid/isResub appData are the only
  // extras sent. The transport always uses DTLS parameters here.
  AddLayerLimits(&entry);
  std::shared_ptr<sfuclient::StreamTransport> transport = NewStreamTransport(&entry, false);
  if (!transport) {
    RTC_LOG(LS_ERROR) << "__ReSubScribeStream: no stream transport for " << streamId;
    return;
  }
  // Unlike the mode-2 path, both of the first two constructor arguments are the tid. The peer id
  // is recovered from the stream id.
  auto record = std::make_unique<StreamConsumerInfo>(tid, tid, spatialLayer, subModel, transport,
                                                     std::make_unique<stream::ConsumerWrapper>());
  record->peerId = stream::PeerIdFromStreamId(streamId);
  record->isNeed = true;
  roomManager_->addStream(std::move(record));
  const json body = {{"subInfos", json::array({entry})}, {"appData", NoResumeAppData()}};
  RTC_LOG(LS_INFO) << "new streamIds " << body.dump();
  // Re-subscriptions always use the SDP-based method, whatever the current video mode.
  signalManager_->Request(signal::kSignalSubscribeStreamsBySdp, body.dump(), nullptr, nullptr);
}

// --- Room-wide audio.

void RoomClient::subscribeMillionAudio_w() {
  // Nothing happens unless roomTemplate is 2 and room-wide audio is not yet marked subscribed.
  // With a stored consumer list, paused consumers are resumed and the rest are consumed; without
  // one, the server is asked for the list.
  if (!fixAudioConsumerList_.is_null() && userInfo_.roomTemplate == 2 && !roomManager_->isMillionAudioSubscribed()) {
    RTC_LOG(LS_INFO) << "RoomClient::subscribeMillionAudio New";
    // Consumers paused by unSubscribeMillionAudio come back as they are:
    // consuming their entries again would receive the same SSRCs twice.
    std::set<std::string> resumed;
    // Every common audio record's stream id is collected, even one without a consumer, so its list
    // entry is not consumed a second time.
    roomManager_->forEachCommonAudioConsumer([&resumed](StreamConsumerInfo* record) {
      resumed.insert(record->streamId);
      if (!record->hasConsumer()) return;
      if (auto* consumer = stream::SfuObjectAs<sfuclient::Consumer>(record->wrapper()->consumer)) consumer->Resume();
    });
    json remaining = json::array();
    // A stored list that is not null but also not an array leaves remaining empty, so only
    // resumption happens.
    if (fixAudioConsumerList_.is_array()) {
      for (const json& entry : fixAudioConsumerList_) {
        if (resumed.count(internal::OptionalString(entry, "streamId")) == 0) remaining.push_back(entry);
      }
    }
    __CreateAudioConsumers(remaining);
    roomManager_->setMillionAudioSubscribed(true);
  } else if (userInfo_.roomTemplate == 2 && !roomManager_->isMillionAudioSubscribed()) {
    RTC_LOG(LS_INFO) << "RoomClient::subscribeMillionAudio: ";
    // The flag is set before the request goes out, so a second call while the answer is pending
    // sends nothing. Both callbacks only log.
    roomManager_->setMillionAudioSubscribed(true);
    signalManager_->Request(
        signal::kSignalGetChannelConsumers, signal::BuildRoomOptionsBody(userInfo_.roomId, audioFec_, audioRtx_, 0),
        [](const std::string&) {
          RTC_LOG(LS_INFO) << signal::kSignalGetChannelConsumers << " request success";
        },
        [](const std::string&, int32_t, const std::string&) {
          RTC_LOG(LS_INFO) << signal::kSignalGetChannelConsumers << " request failed";
        });
  }
}

void RoomClient::__CreateAudioConsumers(const json& consumerList) {
  RTC_LOG(LS_INFO) << "RoomClient::__CreateAudioConsumers";
  // A non-array list is ignored. Inside the loop, a missing receive transport abandons the
  // remaining entries, while a non-object entry or a failed Consume skips just that entry.
  if (!consumerList.is_array()) return;
  for (const json& entry : consumerList) {
    if (recvTransport_ == nullptr) {
      RTC_LOG(LS_ERROR) << "In wrong room status drop audio consumers";
      return;
    }
    if (!entry.is_object()) {
      RTC_LOG(LS_ERROR) << "__CreateAudioConsumers malformed: an entry that is not an object";
      continue;
    }
    const std::string streamId = internal::OptionalString(entry, "streamId");
    sfuclient::Consumer* created = recvTransport_->Consume(
        this, internal::OptionalString(entry, "consumerId"), streamId, internal::OptionalString(entry, "producerId"),
        internal::OptionalString(entry, "kind"), FindMember(entry, "rtpParameters"), FindMember(entry, "appData"));
    if (created == nullptr) continue;
    ownedConsumers_.emplace_back(created);
    auto wrapper = std::make_unique<stream::ConsumerWrapper>();
    wrapper->consumer = stream::RefSfuObject(created);
    // Audio consumers from the room-wide list have no peer; their records carry the label "common"
    // and go into the common-audio set rather than the stream records.
    wrapper->peerLabel = "common";
    wrapper->streamId = streamId;
    auto record = std::make_unique<StreamConsumerInfo>(streamId, std::move(wrapper));
    record->kind = stream::kKindAudio;
    record->setConsumerId(created->GetId());
    roomManager_->addCommonAudioConsumer(std::move(record));
  }
}

void RoomClient::unSubscribeMillionAudio_w() {
  // Only the flag is cleared and consumers are paused; the records stay, so
  // subscribeMillionAudio_w can resume them instead of consuming again.
  if (!roomManager_ || userInfo_.roomTemplate != 2) return;
  roomManager_->setMillionAudioSubscribed(false);
  RTC_LOG(LS_INFO) << "RoomClient::unSubscribeMillionAudio: ";
  roomManager_->forEachCommonAudioConsumer([](StreamConsumerInfo* record) {
    if (!record->hasConsumer()) return;
    if (auto* consumer = stream::SfuObjectAs<sfuclient::Consumer>(record->wrapper()->consumer)) consumer->Pause();
  });
}

// --- A failed stream transport.

void RoomClient::onConsumerClose(sfuclient::Transport* transport) {
  if (transport == nullptr) return;
  // The receive-transport id the stream transport was made for never
  // changes; its own id is renamed on "RoomClientThread" while this runs on
  // the transport's thread, so the stream id is taken from the record there.
  auto* streamTransport = dynamic_cast<sfuclient::StreamTransport*>(transport);
  // Taken on the calling thread, because the receive-transport id the stream transport was made
  // for never changes.
  const std::string recvId = streamTransport != nullptr ? streamTransport->GetTransportId() : std::string();
  Post(RTC_FROM_HERE, [this, transport, recvId] {
    std::string streamId;
    // Only stream-video records are searched, and the first record whose stream transport is this
    // one supplies the stream id.
    roomManager_->forEachConsumerOfKind(stream::kKindStreamVideo, [&](StreamConsumerInfo* record) {
      if (streamId.empty() && record->streamTransport.get() == transport) streamId = record->streamId;
    });
    if (streamId.empty()) {
      RTC_LOG(LS_INFO) << "onConsumerClose: the failed stream transport has no record any more";
      return;
    }
    RTC_LOG(LS_INFO) << "Need to ReSubscribe stream after 1s " << streamId;
    invoker_.AsyncInvokeDelayed<void>(
        RTC_FROM_HERE, roomClientThread_.get(),
        [this, streamId, recvId] {
          // After the delay, the event is raised only while the same receive transport is still in
          // place. If it was replaced or dropped, the re-subscription is abandoned.
          if (recvTransport_ == nullptr || recvTransport_->GetId() != recvId) return;
          const std::string text = signal::BuildStreamInfosBody("video", streamId, "FakeStreamName");
          RaiseEvent(1, 4, text);
          RTC_LOG(LS_INFO) << "Need to ReSubscribe stream now " << text;
        },
        reSubscribeDelayMs_);
  });
}

// --- Consumer events (media threads).

void RoomClient::ConsumerEvent(sfuclient::Consumer* consumer, int which, std::string sei) {
  if (consumer == nullptr) return;
  // The id is copied on the media thread and looked up later on the room thread. If the record has
  // gone by then, the event is dropped without effect.
  std::string consumerId = consumer->GetId();
  // Records without a consumer have an empty id; nothing may match them.
  if (consumerId.empty()) return;
  // The SEI text is moved into the task, so the caller's string need not outlive this call.
  Post(RTC_FROM_HERE, [this, which, consumerId = std::move(consumerId), sei = std::move(sei)] {
    roomManager_->findConsumerByConsumerId(consumerId, [&](StreamConsumerInfo* record) {
      switch (which) {
        case kFirstPacket:
          RTC_LOG(LS_INFO) << "OnFirstPacketReceived:" << record->streamId;
          break;
        case kFirstFrame:
          RTC_LOG(LS_INFO) << "OnFirstFrameDecoded:" << record->streamId;
          break;
        default:
          RTC_LOG(LS_INFO) << "OnSEIMessageReceived:" << record->streamId << " SEI: " << sei;
          // Only SEI messages reach the listener; the first-packet and first-frame events are only
          // logged.
          if (listener_ != nullptr) listener_->onSEIMessage(record->streamId, sei);
          break;
      }
    });
  });
}

// These three callbacks only differ in the selector they pass; first-packet and first-frame events
// carry an empty SEI string.
void RoomClient::OnFirstPacketReceived(sfuclient::Consumer* consumer) { ConsumerEvent(consumer, kFirstPacket, ""); }
void RoomClient::OnFirstFrameDecoded(sfuclient::Consumer* consumer) { ConsumerEvent(consumer, kFirstFrame, ""); }
void RoomClient::OnSEIMessageReceived(sfuclient::Consumer* consumer, const std::string& message) {
  ConsumerEvent(consumer, kSeiMessage, message);
}

}  // namespace room
}  // namespace client
}  // namespace vexo
