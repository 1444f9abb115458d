// The service end of a signalling connection inside the test process: a
// peer-connection test double whose "VEXO_SIGNAL" data channel the test
// drives, a canned access answer, and helpers that read the client's
// requests and send acknowledgements, events and closes the way the room
// service does (gzip-compressed binary envelopes).
//
//   ScriptedSignalServer server;
//   SignalClientUdp client(nullptr, server.factory(), false, server.ConnectionEnvironment());
//   client.Connect(server.url(), {}, "", "2.6.1", "android");
//   server.OpenChannel();
//   client.Request("VEXO:Signal:Produce", "{}", ok, fail);
//   nlohmann::json request = server.WaitForRequest(0);
//   server.Acknowledge(request, {{"status", 1}, {"data", {{"id", "p1"}}}});
#ifndef VEXO_CLIENT_SIGNAL_TEST_SCRIPTED_SIGNAL_SERVER_H_
#define VEXO_CLIENT_SIGNAL_TEST_SCRIPTED_SIGNAL_SERVER_H_

#include <stddef.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/pc/fake_peer_connection.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/signal/impl/signal_client_udp_impl.h"

namespace vexo {
namespace client {
namespace signal {


class ScriptedSignalServer {
 public:
  // `sdk` are SDK settings ("default" layer) of the configuration handed out.
  explicit ScriptedSignalServer(const std::map<std::string, std::string>& sdk = {});
  ~ScriptedSignalServer();

  rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> factory() { return factory_; }
  config_manager::SDKConfigManager* config() { return config_.get(); }
  VexoGlobalConfig* global() { return global_.get(); }
  std::string url() const { return "https://vexo.test:8443/v1/getVexoAccessSdp"; }
  // The environment of every connection made for this server.
  SignalUdpClientImpl::Environment ConnectionEnvironment();
  // How many access requests were answered.
  int access_requests() const { return access_requests_; }

  // The data channel of the newest connection (null before one connects).
  rtc::scoped_refptr<vrtc::test::FakeDataChannel> Channel();
  void OpenChannel();
  void CloseChannelFromRemote();

  // The index-th message the newest connection sent, decoded; null when it
  // did not arrive within `wait_ms`.
  nlohmann::json WaitForRequest(size_t index, int wait_ms = 10000);
  size_t SentCount();

  void Acknowledge(const nlohmann::json& request, const nlohmann::json& event_data);
  void SendEvent(const std::string& event_name, const nlohmann::json& event_data);

  // The same service side for any channel (several clients of one room):
  // the server's SDP for the double's offer, an access answer carrying
  // `data` (with that SDP), the decoding of a sent message and the envelopes
  // the service sends.
  static const char* ServerSdp();
  static nlohmann::json AccessAnswer(nlohmann::json data);
  static nlohmann::json DecodeSent(const VexoGlobalConfig& global, const std::string& bytes, bool binary);
  static std::string DecodeSentText(const VexoGlobalConfig& global, const std::string& bytes, bool binary);
  static void SendEnvelopeOn(vrtc::test::FakeDataChannel* channel, const VexoGlobalConfig& global,
                             const nlohmann::json& envelope);
  static nlohmann::json AckEnvelope(const nlohmann::json& request, const nlohmann::json& event_data);
  static nlohmann::json EventEnvelope(const std::string& event_name, const nlohmann::json& event_data);

 private:
  void SendEnvelope(const nlohmann::json& envelope);

  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> factory_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<config_manager::SDKConfigManager> config_;
  int access_requests_ = 0;
};


}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_TEST_SCRIPTED_SIGNAL_SERVER_H_
