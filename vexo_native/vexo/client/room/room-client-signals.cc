// Custom signals to the room or one peer, the live-mixing and stream
// forwarding requests, and the callbacks of the data producers and data
// consumers with the delivery of data messages.
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"

namespace vexo {
namespace client {
namespace room {

namespace {

// The counter line of data messages comes at most this often.
constexpr int64_t kDataMessageLogIntervalMs = 3000;

}  // namespace

// --- Custom signals (the caller waits until the request is handed over).

bool RoomClient::customSignalToRoom(const std::string& eventName, const std::string& data) {
  if (!roomThreadRunning_) return true;
  roomClientThread_->Invoke<void>(RTC_FROM_HERE, [&] {
    signalManager_->Request(signal::kSignalCustomSignalToRoom, signal::BuildCustomSignalToRoomBody(eventName, data),
                            nullptr, nullptr);
  });
  return true;
}

bool RoomClient::customSignalToPeer(int32_t peerId, const std::string& eventName, const std::string& data) {
  if (!roomThreadRunning_) return true;
  roomClientThread_->Invoke<void>(RTC_FROM_HERE, [&] {
    signalManager_->Request(signal::kSignalCustomSignalToPeer,
                            signal::BuildCustomSignalToPeerBody(peerId, eventName, data), nullptr, nullptr);
  });
  return true;
}

// --- Live mixing and stream forwarding: the room context's JSON as the body.
// The signal manager sends only JSON objects (others fail there with -1500),
// so a text that is not one goes nowhere.

void RoomClient::SendPassThrough(const char* request, const std::string& json) {
  Post(RTC_FROM_HERE, [this, request, body = json] { signalManager_->Request(request, body, nullptr, nullptr); });
}

void RoomClient::StartLiveConnectMcu(const std::string& json) {
  SendPassThrough(signal::kSignalStartLiveConnectMcu, json);
}
void RoomClient::StopLiveConnectMcu(const std::string& json) {
  SendPassThrough(signal::kSignalStopLiveConnectMcu, json);
}
void RoomClient::StartUserStreamForwarding(const std::string& json) {
  SendPassThrough(signal::kSignalStartUserStreamForwarding, json);
}
void RoomClient::StopUserStreamForwarding(const std::string& json) {
  SendPassThrough(signal::kSignalStopUserStreamForwarding, json);
}
void RoomClient::ExitRoomsUserStreamForwarding(const std::string& json) {
  SendPassThrough(signal::kSignalExitRoomsUserStreamForwarding, json);
}

// --- Data producer and data consumer callbacks: logged only; the server's
// notifications clean the records up.

void RoomClient::OnOpen(sfuclient::DataProducer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnOpen(dataProducer)"; }
void RoomClient::OnClose(sfuclient::DataProducer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnClose(dataProducer)"; }
void RoomClient::OnBufferedAmountChange(sfuclient::DataProducer*, uint64_t) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnBufferedAmountChange(dataProducer)";
}
void RoomClient::OnTransportClose(sfuclient::DataProducer*) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnTransportClose(dataProducer)";
}
void RoomClient::OnConnecting(sfuclient::DataConsumer*) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnConnecting(dataConsumer)";
}
void RoomClient::OnOpen(sfuclient::DataConsumer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnOpen(dataConsumer)"; }
void RoomClient::OnClosing(sfuclient::DataConsumer*) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnClosing(dataConsumer)";
}
void RoomClient::OnClose(sfuclient::DataConsumer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnClose(dataConsumer)"; }
void RoomClient::OnTransportClose(sfuclient::DataConsumer*) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnTransportClose(dataConsumer)";
}

// --- Data messages (the data channel's thread, then "RoomClientThread").

void RoomClient::OnMessage(sfuclient::DataConsumer* dataConsumer, const vrtc::DataBuffer& buffer) {
  if (dataConsumer == nullptr || buffer.data.size() == 0) return;
  std::string consumerId = dataConsumer->GetId();
  if (consumerId.empty()) return;
  std::string label = dataConsumer->GetLabel();
  std::vector<uint8_t> bytes(buffer.data.cdata(), buffer.data.cdata() + buffer.data.size());
  const bool binary = buffer.binary;
  Post(RTC_FROM_HERE, [this, consumerId = std::move(consumerId), label = std::move(label),
                       bytes = std::move(bytes), binary] { OnDataMessage_w(consumerId, label, bytes, binary); });
}

void RoomClient::OnDataMessage_w(const std::string& consumerId, const std::string& label,
                                 const std::vector<uint8_t>& bytes, bool binary) {
  roomManager_->findConsumerByConsumerId(consumerId, [&](StreamConsumerInfo* record) {
    ++dataMessageCount_;
    const int64_t now = monotonicMs_ ? monotonicMs_() : rtc::MonotonicClock::System()->NowMillis();
    if (now - dataMessageLogTimeMs_ > kDataMessageLogIntervalMs) {
      RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnMessage notify:" << dataMessageCount_;
      dataMessageLogTimeMs_ = now;
      dataMessageCount_ = 0;
    }
    RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnMessage notify";
    if (listener_ != nullptr) listener_->onDataMessage(record->streamId, label, bytes.data(), bytes.size(), binary);
  });
}

}  // namespace room
}  // namespace client
}  // namespace vexo
