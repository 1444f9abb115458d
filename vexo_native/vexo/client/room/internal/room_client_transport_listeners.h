// The room client's listeners of its SFU transports. Each holds only a
// pointer back to the client. Connecting and producing arise inside produce
// and consume operations on "RoomClientThread" and block it for their
// signalling request; connection-state changes come on the peer
// connection's threads and only log, interrupt and post.
#ifndef VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_TRANSPORT_LISTENERS_H_
#define VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_TRANSPORT_LISTENERS_H_

#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/room/room-client.h"

namespace vexo {
namespace client {
namespace room {

class RoomClient::RecvTransportListener : public sfuclient::Transport::Listener {
 public:
  explicit RecvTransportListener(RoomClient* client) : client_(client) {}
  bool OnConnect(sfuclient::Transport* transport, const nlohmann::json& dtlsParameters,
                 const nlohmann::json& srtpParameters) override {
    return client_->ConnectTransport(transport, dtlsParameters, srtpParameters, /*send=*/false);
  }
  void OnConnectionStateChange(sfuclient::Transport*, const std::string& state) override {
    RTC_LOG(LS_INFO) << "[INFO] RecvTransportListener::OnConnectionStateChange() [connectionState:" << state << "]";
    if (state == "failed") client_->OnTransportFailed();
  }
  void OnSelectAdapterChange(sfuclient::Transport*, rtc::AdapterInfo adapter) override {
    client_->OnSelectAdapter(adapter);
  }
  void OnAdapterInfo(sfuclient::Transport*, const std::vector<rtc::NetWorkInfo>& samples) override {
    client_->UpdateNetworkInfo(samples);
  }

 private:
  RoomClient* const client_;
};

class RoomClient::SendTransportListener : public sfuclient::SendTransport::Listener {
 public:
  explicit SendTransportListener(RoomClient* client) : client_(client) {}
  bool OnConnect(sfuclient::Transport* transport, const nlohmann::json& dtlsParameters,
                 const nlohmann::json& srtpParameters) override {
    return client_->ConnectTransport(transport, dtlsParameters, srtpParameters, /*send=*/true);
  }
  void OnConnectionStateChange(sfuclient::Transport*, const std::string& state) override {
    RTC_LOG(LS_INFO) << "[INFO] SendTransportListener::OnConnectionStateChange() [connectionState:" << state << "]";
    if (state == "failed") client_->OnTransportFailed();
  }
  void OnSelectAdapterChange(sfuclient::Transport*, rtc::AdapterInfo adapter) override {
    RTC_LOG(LS_INFO) << "[NetWork] RoomClient::OnSelectAdapterChange:" << adapter.network_type
                     << " Ip:" << adapter.ip;
  }
  void OnMediaNetWorkChange(sfuclient::Transport*, bool available) override {
    RTC_LOG(LS_INFO) << "[NetWork] RoomClient::OnMediaNetWorkChange:" << (available ? "true" : "false");
    RoomClient* client = client_;
    client->Post(RTC_FROM_HERE, [client, available] { client->OnMediaNetWorkChange(available); });
  }
  std::string OnProduce(sfuclient::SendTransport* transport, const std::string& kind, nlohmann::json rtpParameters,
                        const nlohmann::json& appData) override {
    return client_->ProduceOnServer(transport, kind, rtpParameters, appData);
  }
  std::string OnProduceData(sfuclient::SendTransport* transport, const nlohmann::json& sctpStreamParameters,
                            const std::string& label, const std::string& protocol,
                            const nlohmann::json& appData) override {
    return client_->ProduceDataOnServer(transport, sctpStreamParameters, label, protocol, appData);
  }

 private:
  RoomClient* const client_;
};

class RoomClient::StreamTransportListener : public sfuclient::Transport::Listener {
 public:
  explicit StreamTransportListener(RoomClient* client) : client_(client) {}
  // A stream transport is connected by the server's own offer; nothing to
  // ask the service.
  bool OnConnect(sfuclient::Transport*, const nlohmann::json&, const nlohmann::json&) override { return true; }
  void OnConnectionStateChange(sfuclient::Transport* transport, const std::string& state) override {
    RTC_LOG(LS_INFO) << "[INFO] StreamTransportListener::OnConnectionStateChange " << transport->GetId() << " "
                     << state;
    // A failed stream transport has its stream subscribed again.
    if (state == "failed") client_->onConsumerClose(transport);
  }
  RoomClient* client() const { return client_; }

 private:
  RoomClient* const client_;
};

}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_TRANSPORT_LISTENERS_H_
