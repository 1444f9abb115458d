/*
 * Implements the transports that sit between the application's listener and a handler that owns
 * the peer connection. Transport keeps the id, the closed flag, the connection state and the app
 * data. It forwards handler events to the listener and refuses stats once closed. SendTransport,
 * RecvTransport and StreamTransport each create and own their handler, register it through
 * SetHandler in the constructor, and clear it before destroying it. Each keeps maps from server
 * ids to the producers or consumers it created, which those objects leave through OnClose. Close
 * marks the transport closed, closes the handler, then calls TransportClosed on every registered
 * child.
 */
#include "vexo_native/deps/libsfuclient/include/transport.h"

#include <stdint.h>

#include <exception>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "vexo_native/deps/libsfuclient/include/errors.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/vexo/common/bounded_json.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Transport"

namespace sfuclient {

using json = nlohmann::json;
using namespace sfuclient::refusal_kind;  // NOLINT: the refusal kinds are this file's vocabulary.

namespace {


// Splits at every dot and keeps empty fields. "a..b" gives "a", "", "b"; an empty string gives one
// empty field; a trailing dot gives a trailing empty field.
std::vector<std::string> SplitDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Text for the sync flag in log lines.
const char* SyncText(bool enabled) { return enabled ? "Enable" : "DisEnable"; }

}  // namespace

// A video stream id counts as a screen stream when its fourth dot-separated field is exactly "3".
// "x.y.z.3" and "x.y.z.3.1" qualify; "x.y.3" has only three fields and does not.
bool IsScreenStreamId(const std::string& kind, const std::string& streamId) {
  if (kind != "video") return false;
  const std::vector<std::string> parts = SplitDots(streamId);
  return parts.size() >= 4 && parts[3] == "3";
}

// --- Transport.

Transport::Transport(Listener* listener, const std::string& id, const json* extendedRtpCapabilities,
                     const json& appData)
    : extendedRtpCapabilities(extendedRtpCapabilities), listener(listener), id(id), appData(appData) {}

Transport::~Transport() = default;

const std::string& Transport::GetId() const { return id; }

void Transport::SetId(const std::string& newId) {
  SFU_TRACE();
  id = newId;
}

bool Transport::IsClosed() const { return closed; }
int Transport::GetConnectionState() const { return connectionState.load(); }
const json& Transport::GetAppData() const { return appData; }

// A closed transport refuses and returns null JSON. Without a handler, the result is also null
// JSON.
json Transport::GetStats() {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "Transport closed");
    return json();
  }
  return handler ? handler->GetTransportStats() : json();
}

rtc::scoped_refptr<const vrtc::RTCStatsReport> Transport::GetStatsEx() {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "Transport closed");
    return nullptr;
  }
  return handler ? handler->GetTransportStatsEx() : nullptr;
}

// There is no closed check here; without a handler the call does nothing.
void Transport::StartEventLogToFile(const std::string& path) {
  SFU_TRACE();
  if (handler) handler->StartRtcEventLog(path);
}

// Stores a non-owning pointer. Each subclass owns its handler and clears this pointer before
// destroying it.
void Transport::SetHandler(Handler* newHandler) { handler = newHandler; }

// Idempotent: a second call returns before the handler would be closed again.
void Transport::Close() {
  SFU_TRACE();
  if (closed) return;
  closed = true;
  if (handler) handler->Close();
}

// Relays the handler's connect request to the listener and returns the listener's answer.
bool Transport::OnConnect(json& dtlsParameters, json& srtpParameters) {
  SFU_TRACE();
  if (closed) SFU_REFUSE(kInvalidState, "Transport closed");
  return listener->OnConnect(this, dtlsParameters, srtpParameters);
}

void Transport::OnConnectionStateChange(vrtc::PeerConnectionInterface::IceConnectionState state) {
  SFU_TRACE();
  // Stored before the listener is told, so a listener that reads GetConnectionState sees the new
  // state.
  connectionState = static_cast<int>(state);
  listener->OnConnectionStateChange(this, PeerConnection::GetIceConnectionStateName(static_cast<int32_t>(state)));
}

void Transport::OnSelectAdapterChange(rtc::AdapterInfo adapterInfo) {
  SFU_TRACE();
  listener->OnSelectAdapterChange(this, adapterInfo);
}

void Transport::OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& networkInfos) {
  SFU_TRACE();
  listener->OnAdapterInfo(this, networkInfos);
}

void Transport::OnMediaNetWorkChange(bool available) {
  SFU_TRACE();
  listener->OnMediaNetWorkChange(this, available);
}

// --- SendTransport.

SendTransport::SendTransport(Listener* listener, const std::string& id, const json& iceParameters,
                             const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters,
                             const json& sctpParameters, const PeerConnection::Options* peerConnectionOptions,
                             const json* extendedRtpCapabilities, const std::map<std::string, bool>* canProduceByKind,
                             const json& appData)
    : Transport(listener, id, extendedRtpCapabilities, appData),
      sendListener(listener),
      canProduceByKind(canProduceByKind) {
  SFU_TRACE();
  // Any object marks SCTP as present, even one without a usable maxMessageSize; in that case
  // maxSctpMessageSize keeps its prior value.
  if (sctpParameters.is_object()) {
    hasSctpParameters = true;
    // Only a positive integer: -1 would otherwise wrap to the largest size.
    int64_t size = 0;
    if (vexo::common::ReadIntegerMember(sctpParameters, "maxMessageSize", &size) && size > 0)
      maxSctpMessageSize = static_cast<uint64_t>(size);
  }
  // Dereferences extendedRtpCapabilities, so this constructor requires it to be non-null.
  sendHandler = std::make_unique<SendHandler>(this, iceParameters, iceCandidates, dtlsParameters, srtpParameters,
                                              sctpParameters, peerConnectionOptions, *extendedRtpCapabilities);
  SetHandler(sendHandler.get());
}

// Builds a send transport with no remote parameters yet: the id is empty and hasSctpParameters is
// not set.
SendTransport::SendTransport(Listener* listener, const PeerConnection::Options* peerConnectionOptions,
                             const json* extendedRtpCapabilities, const std::map<std::string, bool>* canProduceByKind,
                             const json& appData)
    : Transport(listener, "", extendedRtpCapabilities, appData),
      sendListener(listener),
      canProduceByKind(canProduceByKind) {
  SFU_TRACE();
  sendHandler = std::make_unique<SendHandler>(this, peerConnectionOptions, *extendedRtpCapabilities);
  SetHandler(sendHandler.get());
}

SendTransport::~SendTransport() {
  // The handler (and with it the peer connection and its threads' events)
  // goes first, while the maps still exist.
  SetHandler(nullptr);
  sendHandler.reset();
}

// Checks run in order: closed, missing track, ended track, kind. The track is then added to the
// handler, the parameters are validated, and the listener is asked for the server's producer id.
// Every failure after Send stops the local sender again, so no sender is left without a Producer.
Producer* SendTransport::Produce(Producer::Listener* producerListener, vrtc::MediaStreamTrackInterface* track,
                                 const std::vector<vrtc::RtpEncodingParameters>* encodings,
                                 const json* codecOptions, const json* appDataIn) {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "SendTransport closed");
    return nullptr;
  }
  if (!track) {
    SFU_REFUSE(kTypeError, "missing track");
    return nullptr;
  }
  // An ended track is only logged and refused with null; no refusal is reported through
  // SFU_REFUSE.
  if (track->state() == vrtc::MediaStreamTrackInterface::kEnded) {
    RTC_LOG(LS_ERROR) << "Track ended, Produce error!!!";
    return nullptr;
  }
  const std::string kind = track->kind();
  // Only the presence of the kind as a key counts; the bool value is not read. A null map refuses
  // every kind.
  if (!canProduceByKind || canProduceByKind->count(kind) == 0) {
    SFU_REFUSE(kUnsupported, "cannot produce track kind");
    return nullptr;
  }
  json options;
  if (codecOptions) {
    // Validated on a copy because the validator takes a mutable value; the caller's options are
    // left as given.
    options = *codecOptions;
    ortc::validateProducerCodecOptions(options);
  }
  const json producerAppData = appDataIn ? *appDataIn : json::object();

  // Only the seven fields below are carried over; every other field of each given encoding starts
  // from its default.
  std::vector<vrtc::RtpEncodingParameters> normalized;
  if (encodings) {
    for (const vrtc::RtpEncodingParameters& given : *encodings) {
      vrtc::RtpEncodingParameters encoding;
      encoding.active = given.active;
      encoding.max_bitrate_bps = given.max_bitrate_bps;
      encoding.min_bitrate_bps = given.min_bitrate_bps;
      encoding.max_framerate = given.max_framerate;
      encoding.num_temporal_layers = given.num_temporal_layers;
      encoding.scale_resolution_down_by = given.scale_resolution_down_by;
      encoding.network_priority = given.network_priority;
      normalized.push_back(std::move(encoding));
    }
  }

  SendHandler::SendOutcome sent =
      sendHandler->Send(track, encodings ? &normalized : nullptr, codecOptions ? &options : nullptr);
  if (sent.localId.empty() || !sent.rtpSender) {
    SFU_REFUSE("SfuClientError", "the sender could not be added");
    return nullptr;
  }
  // The sender is withdrawn and null is returned when the handler reports the transport as not
  // ready.
  if (!sendHandler->IsTransportReady()) {
    sendHandler->StopSending(sent.localId);
    return nullptr;
  }

  std::string producerId;
  // An SfuClientError from validation or from the listener first stops the sender and is then
  // rethrown. Other exception types are not caught here.
  try {
    ortc::validateRtpParameters(sent.rtpParameters);
    producerId = sendListener->OnProduce(this, kind, sent.rtpParameters, producerAppData);
  } catch (const SfuClientError&) {
    sendHandler->StopSending(sent.localId);
    throw;
  }
  // An empty producer id from the listener means the server refused the producer.
  if (producerId.empty()) {
    sendHandler->StopSending(sent.localId);
    return nullptr;
  }

  auto* producer = new Producer(this, producerListener, producerId, sent.localId, sent.rtpSender.get(), track,
                                sent.rtpParameters, producerAppData);
  RTC_LOG(LS_INFO) << "SendTransport::Producer() " << static_cast<const void*>(producer) << " id:" << producerId;
  // Keyed by the server's id; a later Produce that gets the same id overwrites the entry.
  producers[producerId] = producer;
  return producer;
}

void SendTransport::NotifyRoomUserChange(uint64_t userCount) {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "SendTransport closed");
    return;
  }
  sendHandler->NotifyRoomUserChange(userCount);
}

void SendTransport::Close() {
  RTC_LOG(LS_INFO) << "SendTransport::Close()";
  SFU_TRACE();
  // Repeat calls stop here, so children are notified only once.
  if (closed) return;
  RTC_LOG(LS_INFO) << "if (this->closed)";
  Transport::Close();
  RTC_LOG(LS_INFO) << "Transport::Close()";
  // Copies: a listener may close (and so unregister) a producer from inside
  // its OnTransportClose.
  const auto producersNow = producers;
  for (auto& kv : producersNow) kv.second->TransportClosed();
  RTC_LOG(LS_INFO) << "auto& kv : this->producers";
  const auto dataProducersNow = dataProducers;
  for (auto& kv : dataProducersNow) kv.second->TransportClosed();
  RTC_LOG(LS_INFO) << "auto& kv : this->dataProducers";
}

// The sender is stopped only while the transport is open; once closed, the handler itself has
// already been closed.
void SendTransport::OnClose(Producer* producer) {
  SFU_TRACE();
  producers.erase(producer->GetId());
  if (!closed) sendHandler->StopSending(producer->GetLocalId());
}

void SendTransport::OnClose(DataProducer* dataProducer) {
  SFU_TRACE();
  dataProducers.erase(dataProducer->GetId());
}

// This forwarder and the ones below translate a producer to its local id for the handler; none of
// them checks the closed flag.
void SendTransport::OnReplaceTrack(Producer* producer, vrtc::MediaStreamTrackInterface* track) {
  SFU_TRACE();
  sendHandler->ReplaceTrack(producer->GetLocalId(), track);
}

void SendTransport::OnSetMaxSpatialLayer(Producer* producer, uint8_t spatialLayer) {
  SFU_TRACE();
  sendHandler->SetMaxSpatialLayer(producer->GetLocalId(), spatialLayer);
}

json SendTransport::OnGetStats(Producer* producer) {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "SendTransport closed");
    return json();
  }
  return sendHandler->GetSenderStats(producer->GetLocalId());
}

void SendTransport::OnUpdateTemporalLayersNumber(Producer* producer, int layers) {
  SFU_TRACE();
  sendHandler->UpdateTemporalLayersNumber(producer->GetLocalId(), layers);
}

// --- RecvTransport.

RecvTransport::RecvTransport(Transport::Listener* listener, const std::string& id, const json& iceParameters,
                             const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters,
                             const json& sctpParameters, const PeerConnection::Options* peerConnectionOptions,
                             const json* extendedRtpCapabilities, const json& appData)
    : Transport(listener, id, extendedRtpCapabilities, appData) {
  SFU_TRACE();
  // Same SCTP rule as the send transport: any object sets hasSctpParameters, and only a positive
  // maxMessageSize replaces the limit.
  if (sctpParameters.is_object()) {
    hasSctpParameters = true;
    // Only a positive integer: -1 would otherwise wrap to the largest size.
    int64_t size = 0;
    if (vexo::common::ReadIntegerMember(sctpParameters, "maxMessageSize", &size) && size > 0)
      maxSctpMessageSize = static_cast<uint64_t>(size);
  }
  recvHandler = std::make_unique<RecvHandler>(this, iceParameters, iceCandidates, dtlsParameters, srtpParameters,
                                              sctpParameters, peerConnectionOptions);
  SetHandler(recvHandler.get());
}

// Builds a receive transport before any remote parameters exist. SCTP is marked present
// unconditionally, and transport setup starts at once in the client role with the locally held
// DTLS and SRTP parameters. SetRemoteParameters supplies the server side later.
RecvTransport::RecvTransport(Transport::Listener* listener, const PeerConnection::Options* peerConnectionOptions,
                             const json* extendedRtpCapabilities, const json& appData)
    : Transport(listener, "", extendedRtpCapabilities, appData) {
  SFU_TRACE();
  hasSctpParameters = true;
  recvHandler = std::make_unique<RecvHandler>(this, peerConnectionOptions);
  SetHandler(recvHandler.get());
  recvHandler->SetupTransportV2("client", localDtlsParameters, localSrtpParameters);
}

RecvTransport::~RecvTransport() {
  SetHandler(nullptr);
  recvHandler.reset();
}

void RecvTransport::SetRemoteParameters(const std::string& newId, const json& iceParameters,
                                        const json& iceCandidates, const json& dtlsParameters,
                                        const json& srtpParameters, const json& sctpParameters) {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "RecvTransport closed");
    return;
  }
  // The id is taken from the server's parameters.
  SetId(newId);
  // hasSctpParameters is not changed here; only the size limit is updated.
  if (sctpParameters.is_object()) {
    // Only a positive integer: -1 would otherwise wrap to the largest size.
    int64_t size = 0;
    if (vexo::common::ReadIntegerMember(sctpParameters, "maxMessageSize", &size) && size > 0)
      maxSctpMessageSize = static_cast<uint64_t>(size);
  }
  recvHandler->SetRemoteParameters(iceParameters, iceCandidates, dtlsParameters, srtpParameters, sctpParameters);
}

Consumer* RecvTransport::Consume(Consumer::Listener* consumerListener, const std::string& consumerId,
                                 const std::string& streamId, const std::string& producerId,
                                 const std::string& kind, const json* rtpParameters, const json* appDataIn) {
  // Every required argument is checked before the handler is touched, and each failure refuses and
  // returns null. rtpParameters must be non-null and not JSON null, and appDataIn must be a
  // non-null object.
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "RecvTransport closed");
    return nullptr;
  }
  if (consumerId.empty()) {
    SFU_REFUSE(kTypeError, "missing id");
    return nullptr;
  }
  if (producerId.empty()) {
    SFU_REFUSE(kTypeError, "missing producerId");
    return nullptr;
  }
  if (kind != "audio" && kind != "video") {
    SFU_REFUSE(kTypeError, "invalid kind");
    return nullptr;
  }
  if (!rtpParameters || rtpParameters->is_null()) {
    SFU_REFUSE(kTypeError, "missing rtpParameters");
    return nullptr;
  }
  if (!appDataIn || !appDataIn->is_object()) {
    SFU_REFUSE(kTypeError, "appData must be a JSON object");
    return nullptr;
  }

  const bool screen = IsScreenStreamId(kind, streamId);
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  // Audio is always synced. Video follows EnableScreenAvSync for a screen stream id such as
  // "a.b.c.3", and EnableNormalAvSync otherwise.
  const bool syncEnabled = kind == "audio" ? true : screen ? config->EnableScreenAvSync : config->EnableNormalAvSync;
  RTC_LOG(LS_INFO) << producerId << " Sync:" << SyncText(syncEnabled);

  RecvHandler::ReceiveOutcome received = recvHandler->Receive(consumerId, kind, *rtpParameters, syncEnabled);
  // An empty local id, the local id "-1", or a missing receiver each mean that the handler could
  // not receive.
  if (received.localId.empty() || received.localId == "-1" || !received.rtpReceiver) {
    RTC_LOG(LS_ERROR) << "cannot consume this Producer!!! " << producerId;
    return nullptr;
  }
  // Set on the receiver before the Consumer is built around it.
  if (screen) received.rtpReceiver->SetConsumerIsScreen();

  auto* consumer = new Consumer(this, consumerListener, consumerId, streamId, received.localId, producerId,
                                received.rtpReceiver.get(), received.track.get(), *rtpParameters, *appDataIn);
  // Keyed by consumer id; a repeated id overwrites the previous entry.
  consumers[consumerId] = consumer;
  return consumer;
}

DataConsumer* RecvTransport::ConsumeData(DataConsumer::Listener* dataConsumerListener, const std::string& consumerId,
                                         const std::string& producerId, const std::string& label,
                                         const std::string& protocol, const json& appDataIn) {
  SFU_TRACE();
  // The channel is requested unreliable but ordered, not pre-negotiated, with no fixed id (-1).
  vrtc::DataChannelInit init;
  init.reliable = false;
  init.ordered = true;
  init.protocol = protocol;
  init.negotiated = false;
  init.id = -1;

  if (closed) {
    SFU_REFUSE(kInvalidState, "RecvTransport closed");
    return nullptr;
  }
  if (consumerId.empty()) {
    SFU_REFUSE(kTypeError, "missing id");
    return nullptr;
  }
  if (producerId.empty()) {
    SFU_REFUSE(kTypeError, "missing producerId");
    return nullptr;
  }
  // Data consumers need a transport whose SCTP parameters were given as an object, or the
  // constructor without remote parameters.
  if (!hasSctpParameters) {
    SFU_REFUSE(kTypeError, "Cannot use DataChannels with this transport. SctpParameters are not set.");
    return nullptr;
  }

  RecvHandler::DataChannelOutcome outcome = recvHandler->ReceiveDataChannel(label, init);
  if (!outcome.dataChannel) {
    SFU_REFUSE("SfuClientError", "no data channel");
    return nullptr;
  }
  auto* dataConsumer = new DataConsumer(dataConsumerListener, this, consumerId, producerId, outcome.dataChannel.get(),
                                        outcome.sctpStreamParameters, appDataIn);
  dataConsumers[consumerId] = dataConsumer;
  return dataConsumer;
}

void RecvTransport::Close() {
  SFU_TRACE();
  if (closed) return;
  Transport::Close();
  // Copies, as in SendTransport::Close: a consumer may unregister itself while it is being
  // notified.
  const auto consumersNow = consumers;
  for (auto& kv : consumersNow) kv.second->TransportClosed();
  const auto dataConsumersNow = dataConsumers;
  for (auto& kv : dataConsumersNow) kv.second->TransportClosed();
}

void RecvTransport::OnClose(Consumer* consumer) {
  SFU_TRACE();
  consumers.erase(consumer->GetId());
  // Receiving is stopped only while the transport is open, as for producers on the send side.
  if (!closed) recvHandler->StopReceiving(consumer->GetLocalId());
}

void RecvTransport::OnClose(DataConsumer* dataConsumer) {
  SFU_TRACE();
  dataConsumers.erase(dataConsumer->GetId());
}

json RecvTransport::OnGetStats(Consumer* consumer) {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "RecvTransport closed");
    return json();
  }
  return recvHandler->GetReceiverStats(consumer->GetLocalId());
}

// --- StreamTransport.

StreamTransport::StreamTransport(const std::string& transportId, Transport::Listener* listener,
                                 const PeerConnection::Options* peerConnectionOptions,
                                 const json* extendedRtpCapabilities, const json& appData)
    : Transport(listener, "", extendedRtpCapabilities, appData), transportId(transportId) {
  SFU_TRACE();
  // The handler is given the address of this member copy, not the caller's options.
  // adapter_callback_mode is set to 4 whatever the caller passed.
  if (peerConnectionOptions) options = *peerConnectionOptions;
  options.config.adapter_callback_mode = 4;
  streamHandler = std::make_unique<StreamHandler>(this, &options);
  SetHandler(streamHandler.get());
  json localSdpObject = json::object();
  // Transport setup starts at once in the client role, with an empty local SDP object.
  streamHandler->SetupTransport("client", localDtlsParameters, localSrtpParameters, localSdpObject);
}

StreamTransport::~StreamTransport() {
  SetHandler(nullptr);
  streamHandler.reset();
}

// False when there is no handler.
bool StreamTransport::IsConnected() const { return streamHandler && streamHandler->IsConnected(); }

Consumer* StreamTransport::Consume(Consumer::Listener* consumerListener, const std::string& consumerId,
                                   const std::string& producerId, const std::string& streamId,
                                   const std::string& kind, const std::string& answer, const json& appDataIn) {
  // Unlike RecvTransport, this side takes an SDP answer string instead of RTP parameters.
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "StreamTransport closed");
    return nullptr;
  }
  if (consumerId.empty()) {
    SFU_REFUSE(kTypeError, "missing id");
    return nullptr;
  }
  if (producerId.empty()) {
    SFU_REFUSE(kTypeError, "missing producerId");
    return nullptr;
  }
  if (kind != "audio" && kind != "video") {
    SFU_REFUSE(kTypeError, "invalid kind");
    return nullptr;
  }
  if (answer.empty()) {
    SFU_REFUSE(kTypeError, "missing answer");
    return nullptr;
  }
  // Warned about only: the stream's consumer works without app data.
  if (!appDataIn.is_object()) RTC_LOG(LS_INFO) << "appData must be a JSON object";

  const bool screen = IsScreenStreamId(kind, streamId);
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  // Non-screen video here follows EnableStreamAvSync rather than EnableNormalAvSync.
  const bool syncEnabled = kind == "audio" ? true : screen ? config->EnableScreenAvSync : config->EnableStreamAvSync;
  RTC_LOG(LS_INFO) << producerId << " StreamId:" << streamId << " Sync:" << SyncText(syncEnabled);

  StreamHandler::ReceiveOutcome received = streamHandler->Receive(consumerId, kind, answer, syncEnabled);
  if (received.localId.empty() || received.localId == "-1" || !received.rtpReceiver) {
    RTC_LOG(LS_ERROR) << "cannot consume this Producer!!! " << producerId;
    return nullptr;
  }
  if (screen) received.rtpReceiver->SetConsumerIsScreen();
  // The transport takes the stream id as its own id only after a successful receive.
  SetId(streamId);

  // The consumer is given an empty RTP parameters object, since the answer string carried the
  // media description.
  auto* consumer = new Consumer(this, consumerListener, consumerId, streamId, received.localId, producerId,
                                received.rtpReceiver.get(), received.track.get(), json::object(), appDataIn);
  consumers[consumerId] = consumer;
  return consumer;
}

void StreamTransport::Close() {
  SFU_TRACE();
  if (closed) return;
  Transport::Close();
  const auto consumersNow = consumers;
  for (auto& kv : consumersNow) kv.second->TransportClosed();
}

void StreamTransport::OnClose(Consumer* consumer) {
  SFU_TRACE();
  // Only unregisters; unlike RecvTransport, the handler is not told to stop receiving.
  consumers.erase(consumer->GetId());
}

// Refuses once closed and returns null JSON; otherwise the handler reports on the consumer's local
// id.
json StreamTransport::OnGetStats(Consumer* consumer) {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE(kInvalidState, "StreamTransport closed");
    return json();
  }
  return streamHandler->GetReceiverStats(consumer->GetLocalId());
}

}  // namespace sfuclient
