// The room client's listeners of its SFU transports. Each holds only a
// pointer back to the client. Events come on the peer connection's threads;
// they only log and post to "RoomClientThread". Connecting and producing come
// with the publishing stage: until then a transport that asks is refused.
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
  bool OnConnect(sfuclient::Transport*, const nlohmann::json&, const nlohmann::json&) override {
    RTC_LOG(LS_WARNING) << "RoomClient: receive transport connect is not available yet";
    return false;
  }
  void OnConnectionStateChange(sfuclient::Transport*, const std::string& state) override {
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
  bool OnConnect(sfuclient::Transport*, const nlohmann::json&, const nlohmann::json&) override {
    RTC_LOG(LS_WARNING) << "RoomClient: send transport connect is not available yet";
    return false;
  }
  void OnConnectionStateChange(sfuclient::Transport*, const std::string& state) override {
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
  std::string OnProduce(sfuclient::SendTransport*, const std::string&, nlohmann::json, const nlohmann::json&) override {
    RTC_LOG(LS_WARNING) << "RoomClient: producing is not available yet";
    return "";
  }

 private:
  RoomClient* const client_;
};

class RoomClient::StreamTransportListener : public sfuclient::Transport::Listener {
 public:
  explicit StreamTransportListener(RoomClient* client) : client_(client) {}
  bool OnConnect(sfuclient::Transport*, const nlohmann::json&, const nlohmann::json&) override { return false; }
  void OnConnectionStateChange(sfuclient::Transport*, const std::string&) override {}
  RoomClient* client() const { return client_; }

 private:
  RoomClient* const client_;
};

}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_TRANSPORT_LISTENERS_H_
