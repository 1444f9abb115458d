// Shared pieces of the device and transport tests: router capabilities, the
// server's transport parameters, consumer RTP parameters and a scripted room
// client that implements every listener of the layer.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_CLIENT_TEST_SUPPORT_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_CLIENT_TEST_SUPPORT_H_

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "vexo_native/deps/libsfuclient/include/device.h"
#include "vexo_native/deps/libsfuclient/include/producer.h"
#include "vexo_native/deps/libsfuclient/include/transport.h"

namespace sfuclient {
namespace client_test {

using json = nlohmann::json;

// The kind is the text before the first '/', so "audio/rtx" gives "audio". Every capability gets
// one nack feedback entry and no "channels" field.
inline json CodecCap(const std::string& mime, int pt, int clock, json parameters = json::object()) {
  return {{"kind", mime.substr(0, mime.find('/'))}, {"mimeType", mime},   {"preferredPayloadType", pt},
          {"clockRate", clock},                     {"parameters", parameters},
          {"rtcpFeedback", json::array({{{"type", "nack"}, {"parameter", ""}}})}};
}

// Opus and VP8 with video RTX; optionally audio RTX and audio RS FEC.
inline json RouterCaps(bool audioRtx, bool audioFec) {
  // The payload types are fixed: opus 100, audio rtx 101, rs-fec 102, VP8 103 and video rtx 104.
  // Each companion's apt names its media codec's payload type.
  json opus = CodecCap("audio/opus", 100, 48000);
  opus["channels"] = 2;
  json codecs = json::array({opus});
  if (audioRtx) codecs.push_back(CodecCap("audio/rtx", 101, 48000, {{"apt", 100}}));
  if (audioFec) codecs.push_back(CodecCap("audio/rs-fec", 102, 48000, {{"apt", 100}}));
  codecs.push_back(CodecCap("video/VP8", 103, 90000));
  codecs.push_back(CodecCap("video/rtx", 104, 90000, {{"apt", 103}}));
  return {{"codecs", codecs}, {"headerExtensions", json::array()}};
}

// Function-local statics are built once, on first call, and every test shares them through a const
// reference.
inline const json& Ice() {
  static const json value = {{"usernameFragment", "srvufrag"}, {"password", "srvpassword0123456789"},
                             {"iceLite", true}};
  return value;
}
inline const json& Candidates() {
  static const json value = json::array({{{"foundation", "udpcandidate"},
                                          {"ip", "127.0.0.1"},
                                          {"port", 40000},
                                          {"priority", 1015},
                                          {"protocol", "udp"},
                                          {"type", "host"}}});
  return value;
}
// A fixed fingerprint with role "auto", in the shape that extractDtlsParameters produces.
inline const json& Dtls() {
  static const json value = {
      {"role", "auto"},
      {"fingerprints", json::array({{{"algorithm", "sha-256"},
                                     {"value", "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                               "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89"}}})}};
  return value;
}
inline const json& Sctp() {
  static const json value = {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}};
  return value;
}

// "audio" gives opus at payload type 100. Any other kind gives VP8 103 plus rtx 104. These numbers
// match RouterCaps. There is a single encoding with the given SSRC and no RTX SSRC.
inline json ConsumerParameters(const std::string& kind, uint32_t ssrc) {
  json p;
  if (kind == "audio") {
    p = json::parse(R"({"codecs":[{"mimeType":"audio/opus","payloadType":100,"clockRate":48000,"channels":2,
        "parameters":{},"rtcpFeedback":[]}],"headerExtensions":[]})");
  } else {
    p = json::parse(R"({"codecs":[{"mimeType":"video/VP8","payloadType":103,"clockRate":90000,
        "parameters":{},"rtcpFeedback":[{"type":"nack","parameter":""}]},
        {"mimeType":"video/rtx","payloadType":104,"clockRate":90000,"parameters":{"apt":103},
        "rtcpFeedback":[]}],"headerExtensions":[]})");
  }
  p["encodings"] = json::array({{{"ssrc", ssrc}}});
  p["rtcp"] = {{"cname", "remote-cname"}};
  return p;
}

// The room client as the layer sees it: answers OnConnect and OnProduce
// from a script and records every event.
class ScriptedRoomClient : public SendTransport::Listener,
                           public Producer::Listener,
                           public Consumer::Listener,
                           public DataConsumer::Listener {
 public:
  // Records the DTLS/SRTP pair in call order and answers with connectResult, so a test can make
  // connecting fail.
  bool OnConnect(Transport*, const json& dtls, const json& srtp) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connects.push_back({{"dtls", dtls}, {"srtp", srtp}});
    return connectResult;
  }
  void OnConnectionStateChange(Transport*, const std::string& state) override { Add("state:" + state); }
  // Answers from the front of producerIds and returns "" once the script runs out. For example,
  // with {"p1"}, the first call gives "p1" and the second gives "".
  std::string OnProduce(SendTransport*, const std::string& kind, json rtpParameters, const json&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    produced.push_back({{"kind", kind}, {"rtpParameters", rtpParameters}});
    if (producerIds.empty()) return "";
    std::string id = producerIds.front();
    producerIds.pop_front();
    return id;
  }
  void OnTransportClose(Producer* producer) override { Add("producer-transport-close:" + producer->GetId()); }
  void OnTransportClose(Consumer* consumer) override { Add("consumer-transport-close:" + consumer->GetId()); }
  void OnTransportClose(DataConsumer* dc) override { Add("data-transport-close:" + dc->GetId()); }
  void OnOpen(DataConsumer* dc) override { Add("data-open:" + dc->GetId()); }
  void OnClose(DataConsumer* dc) override { Add("data-closed:" + dc->GetId()); }
  void OnMessage(DataConsumer* dc, const vrtc::DataBuffer& buffer) override {
    Add("data-message:" + dc->GetId() + ":" + std::string(buffer.data.data<char>(), buffer.data.size()));
  }

  // The mutex is not recursive. OnConnect and OnProduce lock it themselves without calling Add,
  // which keeps it from being locked twice on one thread.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back(event);
  }
  // Returns a copy, so callers iterate without holding the lock.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events;
  }
  // Counts events that start with the prefix, taken from a snapshot. For example, "state:" counts
  // every connection state change.
  size_t CountEvents(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& e : Events()) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }

  // connectResult is the answer given by every OnConnect. producerIds is the script that OnProduce
  // consumes, front first. connects and produced record the calls in order.
  bool connectResult = true;
  std::deque<std::string> producerIds;
  std::vector<json> connects;
  std::vector<json> produced;

 private:
  std::mutex mutex_;
  std::vector<std::string> events;
};

}  // namespace client_test
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_CLIENT_TEST_SUPPORT_H_
