/*
 * Plays the room service for signalling tests. The constructor starts a signaling thread, builds
 * the peer-connection factory double on it and installs SDK settings; ConnectionEnvironment then
 * gives connections a fixed host lookup and an access request that is answered at once. Messages
 * the newest connection sends on its data channel are decoded from that channel's sent list.
 * Replies go back to the same channel as compressed envelopes. The static helpers take the channel
 * and global config as arguments, so any client's channel can be served the same way.
 */
#include "vexo_native/vexo/client/signal/test/scripted_signal_server.h"

#include <stdint.h>

#include <vector>

#include "rtc_base/process_hooks.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"

namespace vexo {
namespace client {
namespace signal {

namespace {

using nlohmann::json;

// The server's SDP for the test double's offer (one data section, mid "0").
const char kServerSdp[] =
    "v=0\r\no=- 2 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:srvufrag\r\na=ice-pwd:serverIcePassword1234567\r\n"
    "a=fingerprint:sha-256 11:22:33\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";

}  // namespace

ScriptedSignalServer::ScriptedSignalServer(const std::map<std::string, std::string>& sdk) {
  signaling_ = rtc::Thread::Create();
  signaling_->SetName("signaling_thread", nullptr);
  signaling_->Start();
  factory_ = vrtc::test::FakePeerConnectionFactory::Create(signaling_.get());
  SetConfigValueHook(nullptr);
  global_ = VexoGlobalConfig::CreateForTesting();
  config_ = config_manager::SDKConfigManager::CreateForTesting();
  json defaults = json::object();
  // Each setting goes in as a JSON string: {"x", "1"} becomes "x": "1", never the number 1.
  for (const auto& kv : sdk) defaults[kv.first] = kv.second;
  config_->installConfigDocument({{"default", defaults}});
  config_->loadConfig();
}

// The factory double was built for the signaling thread, so it is dropped while that thread still
// runs.
ScriptedSignalServer::~ScriptedSignalServer() {
  factory_ = nullptr;
  signaling_->Stop();
}

SignalUdpClientImpl::Environment ScriptedSignalServer::ConnectionEnvironment() {
  SignalUdpClientImpl::Environment environment;
  environment.global = global_.get();
  environment.config = config_.get();
  // 600000 ms is ten minutes, far longer than the 10000 ms default wait of WaitForRequest.
  environment.stats_period_ms = 600000;
  // Every host name resolves to the loopback address.
  environment.resolve_host = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
  // Ignores the request's arguments and its error callback, counts the call, and calls on_success
  // before returning, with sid "sid-1", room "r1" and the server SDP, serialized by dump.
  environment.access_request = [this](const std::string&, const std::string&,
                                      const std::map<std::string, std::string>&, const std::string&,
                                      AccessSdpSuccess on_success, AccessSdpError, bool) {
    ++access_requests_;
    on_success(AccessAnswer({{"sid", "sid-1"}, {"room", "r1"}}).dump());
  };
  return environment;
}

// Only the first data channel of the newest connection counts; null when there is no connection
// yet or it has no channel.
rtc::scoped_refptr<vrtc::test::FakeDataChannel> ScriptedSignalServer::Channel() {
  auto pc = factory_->last_connection();
  if (!pc || pc->data_channels().empty()) return nullptr;
  return pc->data_channels().front();
}

void ScriptedSignalServer::OpenChannel() {
  if (auto channel = Channel()) channel->Open();
}

void ScriptedSignalServer::CloseChannelFromRemote() {
  if (auto channel = Channel()) channel->CloseFromRemote();
}

size_t ScriptedSignalServer::SentCount() {
  auto channel = Channel();
  return channel ? channel->sent().size() : 0;
}

// Polls SentCount until more than `index` messages exist: index 0 waits for the first send. The
// per-message binary flag decides whether the bytes are decompressed first. Text that does not
// parse comes back as a discarded JSON value, not null.
json ScriptedSignalServer::WaitForRequest(size_t index, int wait_ms) {
  if (!::test::WaitUntil([&] { return SentCount() > index; }, wait_ms)) return nullptr;
  auto channel = Channel();
  return DecodeSent(*global_, channel->sent()[index], channel->sent_binary()[index]);
}

void ScriptedSignalServer::SendEnvelope(const json& envelope) {
  if (auto channel = Channel()) SendEnvelopeOn(channel.get(), *global_, envelope);
}

void ScriptedSignalServer::Acknowledge(const json& request, const json& event_data) {
  SendEnvelope(AckEnvelope(request, event_data));
}

void ScriptedSignalServer::SendEvent(const std::string& event_name, const json& event_data) {
  SendEnvelope(EventEnvelope(event_name, event_data));
}

const char* ScriptedSignalServer::ServerSdp() { return kServerSdp; }

// Any "sdp" already in `data` is overwritten. The result has the shape
// {"code":200,"result":{"data":{...,"sdp":...}}}.
json ScriptedSignalServer::AccessAnswer(json data) {
  data["sdp"] = kServerSdp;
  return {{"code", 200}, {"result", {{"data", data}}}};
}

json ScriptedSignalServer::DecodeSent(const VexoGlobalConfig& global, const std::string& bytes, bool binary) {
  return json::parse(DecodeSentText(global, bytes, binary), nullptr, false);
}

std::string ScriptedSignalServer::DecodeSentText(const VexoGlobalConfig& global, const std::string& bytes,
                                                 bool binary) {
  std::string text = bytes;
  // The codec follows EnableDcSignalBrotli, the same choice SendEnvelopeOn makes. `text` is
  // cleared so that only decompressed output is returned, capped at kMaxSignalPayloadBytes. The
  // call's result is not checked, so the returned text is whatever the call left in it.
  if (binary) {
    const SignalCompression compression =
        global.EnableDcSignalBrotli ? SignalCompression::kBrotli : SignalCompression::kGzip;
    text.clear();
    DecompressSignalPayload(compression, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                            kMaxSignalPayloadBytes, &text);
  }
  return text;
}

void ScriptedSignalServer::SendEnvelopeOn(vrtc::test::FakeDataChannel* channel, const VexoGlobalConfig& global,
                                          const json& envelope) {
  std::string payload;
  CompressSignalPayload(global.EnableDcSignalBrotli ? SignalCompression::kBrotli : SignalCompression::kGzip,
                        envelope.dump(), &payload);
  // The second argument marks the payload as binary, the form the client reads compressed
  // envelopes in.
  channel->Deliver(payload, true);
}

// Echoes msgId and eventName from the request (an empty string when either is missing), so the
// client can match the reply. msgType 2 marks an acknowledgement.
json ScriptedSignalServer::AckEnvelope(const json& request, const json& event_data) {
  return {{"msgId", request.value("msgId", "")},
          {"msgType", 2},
          {"eventName", request.value("eventName", "")},
          {"eventData", event_data},
          {"timeStamp", 0}};
}

// msgType 1 marks a server-initiated event. Every event carries the same msgId, "server-event".
json ScriptedSignalServer::EventEnvelope(const std::string& event_name, const json& event_data) {
  return {{"msgId", "server-event"},
          {"msgType", 1},
          {"eventName", event_name},
          {"eventData", event_data},
          {"timeStamp", 0}};
}


}  // namespace signal
}  // namespace client
}  // namespace vexo
