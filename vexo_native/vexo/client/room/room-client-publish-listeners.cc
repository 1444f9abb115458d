// The signalling requests the SFU transports ask for: connecting a
// transport, producing a track and producing a data channel. They run inside
// produce and consume operations on "RoomClientThread" and block it until
// the service answers.
#include <memory>
#include <string>
#include <utility>

#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/room/internal/room_client_publish_rules.h"
#include "vexo_native/vexo/client/room/internal/room_client_transport_listeners.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace room {

using nlohmann::json;

namespace {

// Compact dump without ASCII escaping; invalid UTF-8 is replaced instead of making dump throw, so
// logging an odd value cannot end the request.
std::string LogJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Returns true only when the service answered with success; the failure callback just logs, so
// connected stays false.
bool RoomClient::ConnectTransport(sfuclient::Transport* transport, const json& dtlsParameters,
                                  const json& srtpParameters, bool send) {
  const std::string id = transport->GetId();
  if (send) {
    RTC_LOG(LS_INFO) << "SendTransportListener::OnConnect " << id;
  } else {
    RTC_LOG(LS_INFO) << "[INFO] RoomClient::RecvTransportListener::OnConnect(): " << id;
  }
  // The callbacks capture locals by reference, relying on RequestSync having run them before it
  // returns.
  bool connected = false;
  signalManager_->RequestSync(
      signal::kSignalConnectVrtcTransport, signal::getConnectTransport(id, dtlsParameters, srtpParameters),
      [&connected, send](const std::string&) {
        connected = true;
        if (send) {
          RTC_LOG(LS_INFO) << signal::kSignalConnectVrtcTransport << " send transport connect Success";
        } else {
          RTC_LOG(LS_INFO) << "[INFO] RoomClient::RecvTransportListener::OnConnect(): request Success";
        }
      },
      [send](const std::string& name, int32_t code, const std::string& text) {
        if (send) {
          RTC_LOG(LS_ERROR) << signal::kSignalConnectVrtcTransport << " send transport connect failed: " << name
                            << " " << code << " " << text;
        } else {
          RTC_LOG(LS_ERROR) << "[INFO] RoomClient::RecvTransportListener::OnConnect(): request failed: " << name
                            << " " << code << " " << text;
        }
      });
  // Only a failed receive transport raises event 37 with status -1401; a failed send transport
  // returns false without an event.
  if (!connected && !send && listener_ != nullptr) listener_->onRoomEvent(-1401, 37, "onConnect error");
  return connected;
}

// Returns the producer id the service gave, or an empty string when appData cannot form a request
// body, when the request fails, or when the answer has no producer id.
std::string RoomClient::ProduceOnServer(sfuclient::SendTransport* transport, const std::string& kind,
                                        const json& rtpParameters, const json& appData) {
  RTC_LOG(LS_INFO) << "RoomClient::OnProduce() kind:" << kind << " appData:" << LogJson(appData)
                   << " rtpParameters:" << LogJson(rtpParameters);
  ProduceBodyValues values;
  std::string why;
  // A malformed appData sends nothing and raises no event.
  if (!ReadProduceBodyValues(transport->GetId(), kind, appData, &values, &why)) {
    RTC_LOG(LS_ERROR) << "RoomClient::OnProduce() malformed: " << why;
    return "";
  }
  std::string producerId;
  std::string answerStreamId;
  bool answered = false;
  int32_t failureCode = 0;
  signalManager_->RequestSync(
      signal::kSignalProduce,
      signal::BuildProduceBody(transport->GetId(), kind, values.deviceType, values.resolution, values.streamName,
                               rtpParameters, values.highPriority, values.customStreamType, appData),
      [&](const std::string& text) {
        RTC_LOG(LS_INFO) << "onProduce promise response:" << common::MaskSecrets(text);
        // Any success answer counts as answered, even one that fails to parse; that case returns
        // an empty id without a failure event.
        answered = true;
        std::string error;
        if (!ParseProduceAnswer(text, &answerStreamId, &producerId, &error)) {
          RTC_LOG(LS_ERROR) << "onProduce promise response malformed: " << error;
        }
      },
      [&](const std::string& name, int32_t code, const std::string& text) {
        RTC_LOG(LS_ERROR) << "onProduce failed: " << name << " " << code << " " << text;
        failureCode = code;
      });
  if (!answered) {
    int32_t status = 0;
    int32_t event = 0;
    std::string text;
    // ProduceFailureEvent decides from the failure code, kind and appData whether an event is
    // raised and which status, number and text it carries.
    if (listener_ != nullptr && ProduceFailureEvent(false, failureCode, kind, appData, &status, &event, &text)) {
      listener_->onRoomEvent(status, event, text);
    }
    return "";
  }
  // A record is kept only when both ids came back; a producer id without a stream id is still
  // returned, but no record or stream mapping is made.
  if (!producerId.empty() && !answerStreamId.empty()) {
    auto wrapper = std::make_unique<stream::ProducerWrapper>();
    wrapper->streamId = answerStreamId;
    auto record = std::make_unique<StreamProducerInfo>(answerStreamId, producerId, std::move(wrapper));
    record->peerId = std::to_string(userInfo_.peerId);
    // Any kind other than "audio" is recorded as video.
    record->kind = kind == "audio" ? stream::kKindAudio : stream::kKindVideo;
    roomManager_->addProducer(std::move(record));
    // Links the producer id to the stream id the service returned.
    RememberProducerStream(producerId, answerStreamId);
  }
  return producerId;
}

// Works like ProduceOnServer except that appData is not checked before the request, failures go to
// ProduceFailureEvent as data, and the record's kind is data with no producer-to-stream link kept.
std::string RoomClient::ProduceDataOnServer(sfuclient::SendTransport* transport, const json& sctpStreamParameters,
                                            const std::string& label, const std::string& protocol,
                                            const json& appData) {
  RTC_LOG(LS_INFO) << "RoomClient::OnProduceData() kind:" << label << " appData:" << LogJson(appData)
                   << " sctpStreamParameters:" << LogJson(sctpStreamParameters);
  std::string producerId;
  std::string answerStreamId;
  bool answered = false;
  int32_t failureCode = 0;
  signalManager_->RequestSync(
      signal::kSignalDataProduce,
      signal::BuildProduceDataBody(transport->GetId(), label, protocol, sctpStreamParameters, appData),
      [&](const std::string& text) {
        RTC_LOG(LS_INFO) << "onDataProduce promise response:" << common::MaskSecrets(text);
        answered = true;
        std::string error;
        if (!ParseProduceAnswer(text, &answerStreamId, &producerId, &error)) {
          RTC_LOG(LS_ERROR) << "onDataProduce promise response malformed: " << error;
        }
      },
      [&](const std::string& name, int32_t code, const std::string& text) {
        RTC_LOG(LS_ERROR) << "onDataProduce failed: " << name << " " << code << " " << text;
        failureCode = code;
      });
  if (!answered) {
    int32_t status = 0;
    int32_t event = 0;
    std::string text;
    if (listener_ != nullptr && ProduceFailureEvent(true, failureCode, label, appData, &status, &event, &text)) {
      listener_->onRoomEvent(status, event, text);
    }
    return "";
  }
  // As for tracks, a record is made only when the answer held both a producer id and a stream id.
  if (!producerId.empty() && !answerStreamId.empty()) {
    auto wrapper = std::make_unique<stream::ProducerWrapper>();
    wrapper->streamId = answerStreamId;
    auto record = std::make_unique<StreamProducerInfo>(answerStreamId, producerId, std::move(wrapper));
    record->peerId = std::to_string(userInfo_.peerId);
    record->kind = stream::kKindData;
    roomManager_->addProducer(std::move(record));
  }
  return producerId;
}

}  // namespace room
}  // namespace client
}  // namespace vexo
