// Layer control of subscribed video: the application's layer choice, the
// adaptive subscription manager's decisions (layer, mute, unmute), and the
// SSRC-to-stream binding the manager needs for each new video consumer.
#include <utility>

#include "api/rtp_receiver_interface.h"
#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/room/internal/room_client_notify_json.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"

namespace vexo {
namespace client {
namespace room {

using nlohmann::json;

namespace {

// "<current>|<requested> |<stream id>|<sub model>".
std::string LayerText(int32_t current, int32_t requested, const std::string& streamId, int32_t subModel) {
  // For example LayerText(1, 2, "s", 1) gives "1|2 |s|1".
  return std::to_string(current) + "|" + std::to_string(requested) + " |" + streamId + "|" + std::to_string(subModel);
}

// Returns null when there is no record or it holds no consumer, so a lookup result can be passed
// straight in.
sfuclient::Consumer* ConsumerOf(StreamConsumerInfo* record) {
  if (record == nullptr || !record->hasConsumer()) return nullptr;
  return stream::SfuObjectAs<sfuclient::Consumer>(record->wrapper()->consumer);
}

// The SSRCs of the consumer's receiver, in encoding order.
std::vector<uint32_t> ReceiverSsrcs(sfuclient::Consumer* consumer) {
  std::vector<uint32_t> ssrcs;
  // No consumer or no receiver yields an empty list, so the callers' loops over SSRCs then do
  // nothing.
  vrtc::RtpReceiverInterface* receiver = consumer != nullptr ? consumer->GetRtpReceiver() : nullptr;
  if (receiver == nullptr) return ssrcs;
  for (const auto& encoding : receiver->GetParameters().encodings) {
    // Encodings without an SSRC are skipped rather than reported as zero.
    if (encoding.ssrc) ssrcs.push_back(*encoding.ssrc);
  }
  return ssrcs;
}

}  // namespace

void RoomClient::ReportLayerEvent(const std::string& code, const std::string& what, const std::string& text) {
  // Every layer event goes out as an "rtcEvent" room event with 0 and the three texts as its
  // fields.
  reportRoomEvent("rtcEvent", 0, {code, what, text});
}

void RoomClient::changeStreamLayer(std::string streamId, int subModel, int spatialLayer) {
  // Moves the work onto the client's thread; streamId is moved into the task so it outlives the
  // caller's string.
  Post(RTC_FROM_HERE, [this, streamId = std::move(streamId), subModel, spatialLayer] {
    __ChangeStreamLayer(streamId, subModel, spatialLayer);
  });
}

void RoomClient::__ChangeStreamLayer(const std::string& streamId, int subModel, int spatialLayer) {
  StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId);
  // An unknown stream is ignored without a log.
  if (record == nullptr) return;
  // The request is stored before the consumer check, so it survives until a consumer exists;
  // __NotifyMASConsumer then passes it on as multi_stream_type.
  record->setRequestedSpatialLayer(spatialLayer);
  // Without a consumer the request waits: the consumer made over a stream
  // transport applies it.
  if (!record->hasConsumer()) return;
  RTC_LOG(LS_INFO) << " Current layer: " << record->spatialLayer << " Prefer: " << record->requestedSpatialLayer;
  // Nothing to do when the current layer already matches: current 2 with request 2 returns here
  // with no event and no signalling.
  if (record->spatialLayer == record->requestedSpatialLayer) {
    RTC_LOG(LS_INFO) << "No need to changeStreamLayer " << record->spatialLayer
                     << " prefer: " << record->requestedSpatialLayer;
    return;
  }
  ReportLayerEvent("320020", "User change stream layer",
                   LayerText(record->spatialLayer, record->requestedSpatialLayer, streamId, subModel));
  // Without the manager the server is asked directly and the record updated at once; no reply is
  // awaited, since both callbacks are null.
  if (!enableMas_) {
    json body = {{"consumerId", record->consumerId}, {"subModel", subModel}, {"spatialLayer", spatialLayer}};
    // Optional limits join the body only when set: maxDownLayer from 0 up, temporalLayer from 1
    // up.
    if (videoMaxDownLayer_ >= 0) body["maxDownLayer"] = videoMaxDownLayer_;
    if (subMaxTemporalLayer_ > 0) body["temporalLayer"] = subMaxTemporalLayer_;
    signalManager_->Request(signal::kSignalChangeConsumerPreferredLayers, body.dump(), nullptr, nullptr);
    record->setSpatialLayer(spatialLayer);
    record->setSubModel(subModel);
    return;
  }
  // On the manager's path the record's current layer is left as is here; only
  // OnMASPreferLayerChange below moves it.
  sfuclient::Consumer* consumer = ConsumerOf(record);
  // A consumer without a receiver has no SSRCs to report, so it is skipped.
  if (consumer == nullptr || consumer->GetRtpReceiver() == nullptr) return;
  vrtc::MultiStreamInfo info;
  info.peer_id = internal::PeerIdNumber(record->peerId, "[MAS_CALL][__ChangeStreamLayer]");
  info.peer_priority = defaultRemotePeerPriority_;
  info.downgrade_indication = defaultRemoteDowngradeIndication_;
  info.stream_id = streamId;
  info.sub_model = subModel;
  info.multi_stream_type = record->requestedSpatialLayer;
  // Each SSRC of the receiver gets the same info, so a consumer with three SSRC encodings notifies
  // the factory three times.
  for (uint32_t ssrc : ReceiverSsrcs(consumer)) {
    RTC_LOG(LS_INFO) << "[MAS_CALL][__ChangeStreamLayer] SSRC: " << ssrc << ", StreamId: " << streamId
                     << ", Current layer: " << record->spatialLayer << ", Prefer: " << record->requestedSpatialLayer;
    // factory_ is nulled in leaveRoom_w, after which this loop only logs.
    if (factory_) factory_->OnUserPreferredLayersChanged(ssrc, info);
  }
}

void RoomClient::__NotifyMASConsumer(StreamConsumerInfo* record, const std::string& peerId, bool isRTL) {
  // Acts only on the manager's path and only for the two video kinds; other kinds are refused with
  // an error log.
  if (!enableMas_) return;
  if (record == nullptr || (record->kind != stream::kKindVideo && record->kind != stream::kKindStreamVideo)) {
    RTC_LOG(LS_ERROR) << "[MAS_CALL][__CreateCommonConsumer] skip";
    return;
  }
  sfuclient::Consumer* consumer = ConsumerOf(record);
  if (consumer == nullptr || consumer->GetRtpReceiver() == nullptr) return;
  vrtc::MultiStreamInfo info;
  info.peer_id = internal::PeerIdNumber(peerId, "[MAS_CALL][__CreateCommonConsumer]");
  info.peer_priority = defaultRemotePeerPriority_;
  info.downgrade_indication = defaultRemoteDowngradeIndication_;
  info.stream_id = record->streamId;
  // A new consumer is announced with sub model 1 and whatever layer was requested before it
  // existed.
  info.sub_model = 1;
  info.multi_stream_type = record->requestedSpatialLayer;
  for (uint32_t ssrc : ReceiverSsrcs(consumer)) {
    if (factory_) factory_->OnVideoSsrc2StreamIdNotify(ssrc, info, isRTL);
    RTC_LOG(LS_INFO) << "[MAS_CALL][__CreateCommonConsumer] | StreamId: " << record->streamId << ", Ssrc: " << ssrc
                     << ", isRTL: " << (isRTL ? "true" : "false") << ", peerId: " << peerId
                     << ", UserPreferLayer: " << record->requestedSpatialLayer
                     << ", CurrentLayer: " << record->spatialLayer;
  }
}

// --- The adaptive subscription manager's decisions (its worker thread).

void RoomClient::OnMASPreferLayerChange(const std::string& streamId, int subModel, int multiStreamType,
                                        int temporalLayerIndex, bool byPerf) {
  // Logs on the caller's thread; all record access is posted to the client's thread.
  RTC_LOG(LS_INFO) << "[MAS_CALLBACK] OnMASPreferLayerChange stream_id: " << streamId << ", sub_model: " << subModel
                   << ", multi_stream_type: " << multiStreamType << ", temporal_layer_index: " << temporalLayerIndex;
  Post(RTC_FROM_HERE, [this, streamId, subModel, multiStreamType, temporalLayerIndex, byPerf] {
    StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId);
    if (record == nullptr) return;
    // As in __ChangeStreamLayer, the decision is stored even when no consumer exists yet.
    record->setRequestedSpatialLayer(multiStreamType);
    if (!record->hasConsumer()) {
      RTC_LOG(LS_INFO) << "[MAS_CALLBACK] streamInfo has no consumer! stream_id: " << streamId
                       << ", sub_model: " << subModel << ", multi_stream_type: " << multiStreamType
                       << ", consumerId: " << record->consumerId;
      return;
    }
    RTC_LOG(LS_INFO) << "[MAS_CALLBACK] Current layer: " << record->spatialLayer
                     << " Prefer: " << record->requestedSpatialLayer;
    if (record->spatialLayer == record->requestedSpatialLayer) {
      RTC_LOG(LS_INFO) << "[MAS_CALLBACK] No need to changeStreamLayer from " << record->spatialLayer
                       << " to prefer: " << record->spatialLayer;
      return;
    }
    json body = {{"consumerId", record->consumerId}, {"subModel", subModel}, {"spatialLayer", multiStreamType}};
    if (videoMaxDownLayer_ >= 0) body["maxDownLayer"] = videoMaxDownLayer_;
    // The temporal layer is capped by the configured maximum: index 3 with a maximum of 2 sends 2;
    // with no maximum the field is left out.
    if (subMaxTemporalLayer_ > 0) body["temporalLayer"] = std::min(temporalLayerIndex, subMaxTemporalLayer_);
    signalManager_->Request(signal::kSignalChangeConsumerPreferredLayers, body.dump(), nullptr, nullptr);
    // The old layer is kept for the event text, since the record is overwritten next.
    const int32_t before = record->spatialLayer;
    // The record is updated without waiting for the server's reply.
    record->setSpatialLayer(multiStreamType);
    record->setSubModel(subModel);
    ReportLayerEvent("320010", std::string("MAS change remote stream layer by ") + (byPerf ? "perf" : "default"),
                     LayerText(before, multiStreamType, streamId, subModel));
  });
}

void RoomClient::OnMASMuteVideoStream(const std::string& streamId, bool byPerf) {
  RTC_LOG(LS_INFO) << "[MAS_CALLBACK] OnMASMuteVideoStream stream_id: " << streamId;
  Post(RTC_FROM_HERE, [this, streamId, byPerf] {
    StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId);
    sfuclient::Consumer* consumer = ConsumerOf(record);
    // A missing record yields a null consumer here, so this return also guards the record use
    // below.
    if (consumer == nullptr) return;
    // The local consumer is paused before the server is asked to pause it.
    consumer->Pause();
    RoomClient* client = this;
    signalManager_->Request(signal::kSignalPauseConsumer, signal::BuildConsumerIdBody(record->consumerId), nullptr,
                            [client, streamId](const std::string&, int32_t, const std::string&) {
                              client->RaiseEvent(-1212, 43, streamId);
                            });
    ReportLayerEvent("320011", std::string("MAS mute remote stream by ") + (byPerf ? "perf" : "default"), streamId);
  });
}

void RoomClient::OnMASUnmuteVideoStream(const std::string& streamId) {
  RTC_LOG(LS_INFO) << "[MAS_CALLBACK] OnMASUnmuteVideoStream stream_id: " << streamId;
  Post(RTC_FROM_HERE, [this, streamId] {
    // Local resume happens only when a consumer exists, yet the resume request goes out for any
    // found record. The event is reported even for an unknown stream.
    if (StreamConsumerInfo* record = roomManager_->findConsumerByStreamId(streamId)) {
      if (sfuclient::Consumer* consumer = ConsumerOf(record)) consumer->Resume();
      RoomClient* client = this;
      signalManager_->Request(signal::kSignalResumeConsumer, signal::BuildConsumerIdBody(record->consumerId), nullptr,
                              [client, streamId](const std::string&, int32_t, const std::string&) {
                                client->RaiseEvent(-1213, 44, streamId);
                              });
    }
    ReportLayerEvent("320012", "MAS unmute remote stream", streamId);
  });
}

}  // namespace room
}  // namespace client
}  // namespace vexo
