// The subscribing side of the stand-in room service: published streams,
// answers to the subscribe requests, custom-signal relay, and the factory
// that records the adaptive subscription calls.
#include "test/vexo_services/fake_room_service_subscribe.h"

#include <thread>
#include <utility>

#include "test/vexo_services/internal/fake_room_session.h"
#include "vexo_native/deps/libsfuclient/src/sdp/remote_sdp.h"
#include "vexo_native/deps/libsfuclient/src/test/client_test_support.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/test/scripted_signal_server.h"

namespace vexo_test {

using nlohmann::json;
using vexo::client::signal::ScriptedSignalServer;
namespace signal = vexo::client::signal;

// --- The factory.

rtc::scoped_refptr<MasRecordingPeerConnectionFactory> MasRecordingPeerConnectionFactory::Create(
    rtc::Thread* signaling_thread) {
  // The factory is reference counted from birth; callers only ever hold it through the returned
  // pointer.
  return rtc::scoped_refptr<MasRecordingPeerConnectionFactory>(
      new rtc::RefCountedObject<MasRecordingPeerConnectionFactory>(signaling_thread));
}

rtc::scoped_refptr<vrtc::PeerConnectionInterface> MasRecordingPeerConnectionFactory::CreatePeerConnection(
    const vrtc::PeerConnectionInterface::RTCConfiguration& configuration,
    std::unique_ptr<rtcmedia::PortAllocator> allocator,
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator, vrtc::PeerConnectionObserver* observer) {
  // The base factory builds the connection. Its last connection is then appended here too, so a
  // test can reach every connection this factory made, not only the newest.
  auto made = RecordingPeerConnectionFactory::CreatePeerConnection(configuration, std::move(allocator),
                                                                   std::move(cert_generator), observer);
  if (made) {
    std::lock_guard<std::mutex> lock(mas_mutex_);
    connections_.push_back(last_connection());
  }
  return made;
}

// This callback carries no direction flag, so its calls are recorded with is_rtl false; both lists
// share the LayerCall shape.
void MasRecordingPeerConnectionFactory::OnUserPreferredLayersChanged(uint32_t ssrc, vrtc::MultiStreamInfo info) {
  std::lock_guard<std::mutex> lock(mas_mutex_);
  preferred_.push_back({ssrc, std::move(info), false});
}

void MasRecordingPeerConnectionFactory::OnVideoSsrc2StreamIdNotify(uint32_t ssrc, vrtc::MultiStreamInfo info,
                                                                   bool is_rtl) {
  std::lock_guard<std::mutex> lock(mas_mutex_);
  bindings_.push_back({ssrc, std::move(info), is_rtl});
}

// Returns a copy taken under the lock, so a test can iterate it while the client keeps recording
// from other threads.
std::vector<MasRecordingPeerConnectionFactory::LayerCall> MasRecordingPeerConnectionFactory::preferred_layers()
    const {
  std::lock_guard<std::mutex> lock(mas_mutex_);
  return preferred_;
}

std::vector<MasRecordingPeerConnectionFactory::LayerCall> MasRecordingPeerConnectionFactory::ssrc_bindings() const {
  std::lock_guard<std::mutex> lock(mas_mutex_);
  return bindings_;
}

std::vector<rtc::scoped_refptr<vrtc::test::FakePeerConnection>> MasRecordingPeerConnectionFactory::connections()
    const {
  std::lock_guard<std::mutex> lock(mas_mutex_);
  return connections_;
}

// Flattens the channels in connection-creation order. It works on a copy of the connection list,
// so mas_mutex_ is not held while each connection is asked for its channels.
std::vector<rtc::scoped_refptr<vrtc::test::FakeDataChannel>> MasRecordingPeerConnectionFactory::data_channels()
    const {
  std::vector<rtc::scoped_refptr<vrtc::test::FakeDataChannel>> all;
  for (const auto& connection : connections()) {
    for (const auto& channel : connection->data_channels()) all.push_back(channel);
  }
  return all;
}

// Calls the most recently registered observer from a fresh thread and joins it, so the observer
// sees the call arrive off the caller's thread. Capturing `call` by reference holds because the
// join happens before return. Returns false when no observer was registered or the newest one is
// null.
bool MasRecordingPeerConnectionFactory::FireFromOwnThread(
    const std::function<void(vrtc::MultiStreamAdaptiveSubObserver*)>& call) {
  const auto observers = mas_observers();
  if (observers.empty() || observers.back() == nullptr) return false;
  vrtc::MultiStreamAdaptiveSubObserver* observer = observers.back();
  std::thread worker([&call, observer] { call(observer); });
  worker.join();
  return true;
}

// --- The room/SFU model's subscribing side.

namespace {

// SSRCs are spaced ten apart from 50000: index 3 gives 50030.
uint32_t SsrcForIndex(size_t index) { return 50000 + static_cast<uint32_t>(index) * 10; }

}  // namespace

std::string FakeRoomService::PublishLocked(Session* publisher, const std::string& kind, const json& rtpParameters,
                                           std::string streamId, std::string producerId, const json& extra,
                                           bool announce) {
  // The index mixes the published count, the recorded consumer ids and the bumped nextId_. For
  // example, with 2 streams, 1 consumer id and nextId_ at 4, it is 2+1+5 = 8, which gives SSRC
  // 50080 and order 8.
  const size_t index = published_.size() + consumerIds_.size() + static_cast<size_t>(++nextId_);
  // A stream id passed in, from the acknowledgement or PublishStream's argument, is kept as it is;
  // only an empty one is built here.
  if (streamId.empty()) {
    // "<room>.<peer>.<n>.<type>": the peer id is the second field.
    streamId = publisher->roomId + "." + publisher->peerId + "." + std::to_string(index) + "." +
               (kind == "audio" ? "0" : kind == "video" ? "1" : "9");
  }
  if (producerId.empty()) producerId = "producer-" + std::to_string(index);
  // "ssrc" is what subscribers are told the model sends the stream with, and "order" lets StreamOf
  // pick a peer's newest stream.
  json stream = {{"streamId", streamId}, {"peerId", publisher->peerId}, {"roomId", publisher->roomId},
                 {"kind", kind},         {"producerId", producerId},   {"ssrc", SsrcForIndex(index)},
                 {"rtpParameters", rtpParameters}, {"order", static_cast<int>(index)}};
  // Extra members override the defaults above, such as a data producer's label.
  for (auto it = extra.begin(); it != extra.end(); ++it) stream[it.key()] = it.value();
  published_[streamId] = stream;
  // Without announce the stream is only recorded; media produces take this path.
  if (!announce) return streamId;
  // Data streams are announced with their label, "chat" when none was given. Media streams are
  // announced with the fixed stream name "cam". Both go to the publisher's room through
  // BroadcastLocked.
  if (kind == "data") {
    json info = {{"streamId", streamId}, {"peerId", publisher->peerId}, {"label", stream.value("label", "chat")}};
    BroadcastLocked(publisher, signal::kClientDataStreamPublished, {{"streamInfos", json::array({info})}});
  } else {
    json info = {{"kind", kind}, {"peerId", publisher->peerId}, {"streamId", streamId}, {"streamName", "cam"}};
    BroadcastLocked(publisher, signal::kClientStreamPublished, {{"streamInfos", json::array({info})}});
  }
  return streamId;
}

// Publishes through the peer's newest session, with null RTP parameters, and always announces.
// Returns "" when the peer has no session.
std::string FakeRoomService::PublishStream(const std::string& peerId, const std::string& kind,
                                           const std::string& streamId) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session* publisher = NewestLocked(peerId);
  if (publisher == nullptr) return "";
  return PublishLocked(publisher, kind, json(), streamId, "", json::object(), true);
}

// The stream is removed even if its publisher has no session left; in that case nobody is told.
void FakeRoomService::UnpublishStream(const std::string& streamId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = published_.find(streamId);
  if (it == published_.end()) return;
  // Copied before the erase, because the iterator's element is gone afterwards.
  const json stream = it->second;
  published_.erase(it);
  Session* publisher = NewestLocked(stream["peerId"].get<std::string>());
  if (publisher == nullptr) return;
  if (stream["kind"] == "data") {
    BroadcastLocked(publisher, signal::kClientDataStreamUnpublish,
                    {{"streamId", streamId}, {"peerId", stream["peerId"]}, {"label", stream.value("label", "chat")}});
  } else {
    BroadcastLocked(publisher, signal::kClientStreamUnpublish,
                    {{"streamId", streamId}, {"peerId", stream["peerId"]}, {"kind", stream["kind"]}});
  }
}

// Keys are "<peer>|<stream>". A later consumer for the same pair overwrites the earlier one, so
// this returns the last.
std::string FakeRoomService::ConsumerIdOf(const std::string& peerId, const std::string& streamId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = consumerIds_.find(peerId + "|" + streamId);
  return it == consumerIds_.end() ? std::string() : it->second;
}

int FakeRoomService::DataStreamIdOf(const std::string& peerId, const std::string& streamId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = dataStreamIds_.find(peerId + "|" + streamId);
  return it == dataStreamIds_.end() ? -1 : it->second;
}

// Returns 0 for an unknown stream; known streams carry 50000 or more.
uint32_t FakeRoomService::SsrcOf(const std::string& streamId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = published_.find(streamId);
  return it == published_.end() ? 0 : it->second["ssrc"].get<uint32_t>();
}

// Scans every published stream and keeps the highest "order" among the peer's streams of `kind`.
// Because only a strictly greater order replaces the choice, a tie keeps the first in stream-id
// order.
std::string FakeRoomService::StreamOf(const std::string& peerId, const std::string& kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string found;
  int newest = -1;
  for (const auto& entry : published_) {
    if (entry.second.value("peerId", "") != peerId || entry.second.value("kind", "") != kind) continue;
    const int order = entry.second.value("order", 0);
    if (order > newest) {
      newest = order;
      found = entry.first;
    }
  }
  return found;
}

// "publisherSsrc" is set only on media produces with a relay and an SSRC in the first encoding, so
// every other stream reads 0.
uint32_t FakeRoomService::PublisherSsrcOf(const std::string& streamId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = published_.find(streamId);
  if (it == published_.end() || !it->second.contains("publisherSsrc")) return 0;
  return it->second["publisherSsrc"].get<uint32_t>();
}

// "42" maps to 42. "0", any non-digit text, and numbers of ten or more digits fall through to the
// FNV-1a hash instead.
uint32_t FakeRoomService::NumericPeerId(const std::string& peerId) {
  uint64_t decimal = 0;
  // Nine digits at most, so the decimal value (999999999 at most) fits in 32 bits.
  bool digits = !peerId.empty() && peerId.size() <= 9;
  for (char c : peerId) {
    if (c < '0' || c > '9') digits = false;
    if (digits) decimal = decimal * 10 + static_cast<uint64_t>(c - '0');
  }
  if (digits && decimal != 0) return static_cast<uint32_t>(decimal);
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : peerId) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  // A hash of 0 becomes 1, keeping every result non-zero.
  return hash == 0 ? 1 : hash;
}

// Read by the consume step below. When false, subscribe requests get no pushes at all.
void FakeRoomService::SetAnswerSubscriptions(bool answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerSubscriptions_ = answer;
}

// Takes no lock of its own while reading and writing the model's maps. The acknowledgement already
// built for the request supplies a produce's stream and producer ids, so the ack and the recorded
// stream agree.
void FakeRoomService::ServeSubscribeLocked(Session* session, const std::string& method, const json& data,
                                           const json& ack) {
  // With no "data" in the acknowledgement the ids are empty, and PublishLocked makes its own.
  const json answer = ack.value("data", json::object());
  // Each call takes a new "consumer-<n>" from nextId_ and records it under "<peer>|<stream>".
  auto consumerFor = [&](const json& stream) {
    const std::string id = "consumer-" + std::to_string(++nextId_);
    consumerIds_[session->peerId + "|" + stream["streamId"].get<std::string>()] = id;
    return id;
  };
  // Pushes go only to the session that sent the request.
  auto push = [&](const char* event, const json& body) {
    SendLocked(session, ScriptedSignalServer::EventEnvelope(event, body));
  };
  // The consumer's RTP parameters follow the producer's codec kind; the
  // SSRC is the one the model sends the stream with.
  auto consumerParameters = [](const json& stream) {
    return sfuclient::client_test::ConsumerParameters(stream["kind"].get<std::string>(),
                                                      stream["ssrc"].get<uint32_t>());
  };
  // Unknown streams are skipped silently, as is everything while subscriptions are switched off.
  // Data streams get a data consumer, `sdp` requests get an offer, and the rest get RTP consumer
  // parameters.
  auto consume = [&](const std::string& streamId, const json& entry, bool sdp) {
    auto it = published_.find(streamId);
    if (it == published_.end() || !answerSubscriptions_) return;
    const json& stream = it->second;
    if (stream["kind"] == "data") {
      // SCTP stream ids count from 0 per receive transport: the first data consumer on a transport
      // listens on 0, the next on 1.
      dataStreamIds_[session->peerId + "|" + streamId] = nextDataStreamId_[session->recvTransport]++;
      push(signal::kClientDataConsumers, {{"streamId", streamId},
                                          {"peerId", stream["peerId"]},
                                          {"consumerId", consumerFor(stream)},
                                          {"producerId", stream["producerId"]},
                                          {"label", stream.value("label", "chat")},
                                          {"protocol", ""},
                                          {"appData", json::object()}});
    } else if (sdp) {
      // The offer uses the test support's ICE, candidates, DTLS and SCTP, with one receive section
      // under mid "0" and stream and track ids derived from the stream id.
      sfuclient::Sdp::RemoteSdp offer(sfuclient::client_test::Ice(), sfuclient::client_test::Candidates(),
                                      sfuclient::client_test::Dtls(), sfuclient::client_test::Sctp(), json());
      offer.Receive("0", "video", "", consumerParameters(stream), "stream-" + streamId, "track-" + streamId);
      push(signal::kClientConsumerSdp, {{"streamId", streamId},
                                        {"peerId", stream["peerId"]},
                                        {"consumerId", consumerFor(stream)},
                                        {"sdp", offer.GetSdp()},
                                        {"producerPaused", false},
                                        {"appData", entry.value("appData", json::object())}});
    } else {
      // With a relay and a known publisher SSRC, a route is added from that SSRC to this session's
      // receive transport. It carries the model's SSRC and the first consumer codec's payload
      // type, 0 when that type is absent.
      if (relay_ && stream.contains("publisherSsrc")) {
        const json parameters = consumerParameters(stream);
        relay_->AddRoute(stream["publisherSsrc"].get<uint32_t>(), session->recvTransport,
                         stream["ssrc"].get<uint32_t>(), parameters["codecs"][0].value("payloadType", 0));
      }
      push(signal::kClientConsumers, {{"streamId", streamId},
                                      {"peerId", stream["peerId"]},
                                      {"consumerId", consumerFor(stream)},
                                      {"producerId", stream["producerId"]},
                                      {"kind", stream["kind"]},
                                      {"rtpParameters", consumerParameters(stream)},
                                      {"producerPaused", false},
                                      {"appData", json::object()}});
    }
  };

  // Media streams are recorded without an announcement, because the publishing side announces
  // them. Data streams are announced here.
  if (method == signal::kSignalProduce || method == signal::kSignalDataProduce) {
    const bool media = method == signal::kSignalProduce;
    const std::string kind = media ? data.value("kind", "") : "data";
    json extra = json::object();
    if (!media) extra["label"] = data.value("label", "chat");
    // The publishing side of the model announces media streams itself.
    const std::string streamId = PublishLocked(session, kind, data.value("rtpParameters", json()),
                                               answer.value("streamId", ""), answer.value("producerId", ""), extra,
                                               !media);
    // The relay forwards what arrives with the producer's SSRC.
    const json encodings = data.value("rtpParameters", json::object()).value("encodings", json::array());
    // The relay learns the publisher only when the first encoding carries an unsigned SSRC. The
    // transport is the request's "transportId", or the session's send transport when that is
    // absent.
    if (relay_ && media && !encodings.empty() && encodings[0].value("ssrc", json()).is_number_unsigned()) {
      const uint32_t ssrc = encodings[0]["ssrc"].get<uint32_t>();
      // Stored after PublishLocked, so PublisherSsrcOf and the consume step can find it.
      published_[streamId]["publisherSsrc"] = ssrc;
      relay_->AddPublisher(data.value("transportId", session->sendTransport), ssrc, NumericPeerId(session->peerId));
    }
  } else if (method == signal::kSignalCloseProduce) {
    // Only the first stream with a matching producer id is closed. The loop breaks right after the
    // erase, which invalidates `it`.
    for (auto it = published_.begin(); it != published_.end(); ++it) {
      if (it->second["producerId"] != data.value("producerId", json())) continue;
      const json stream = it->second;
      published_.erase(it);
      // Drops the relay routes fed by that publisher SSRC before the others are told.
      if (relay_ && stream.contains("publisherSsrc")) relay_->RemoveRoutesOf(stream["publisherSsrc"].get<uint32_t>());
      BroadcastLocked(session, signal::kClientStreamUnpublish,
                      {{"streamId", stream["streamId"]}, {"peerId", stream["peerId"]}, {"kind", stream["kind"]}});
      break;
    }
  } else if (method == signal::kSignalSubscribeStreams) {
    // Entries that are not strings are ignored, and no appData reaches the consumers.
    for (const json& id : data.value("streamIds", json::array())) {
      if (id.is_string()) consume(id.get<std::string>(), json::object(), false);
    }
  } else if (method == signal::kSignalSubscribeStreamsByInfo || method == signal::kSignalSubscribeStreamsBySdp ||
             method == signal::kSignalSubscribeDataStreamsByInfo) {
    // Entries need an object with a string streamId. The entry itself is passed on for its
    // appData, and only the SDP variant asks for an offer; whether a data consumer is made depends
    // on the stream's kind.
    for (const json& entry : data.value("subInfos", json::array())) {
      if (entry.is_object() && entry.value("streamId", json()).is_string()) {
        consume(entry["streamId"].get<std::string>(), entry, method == signal::kSignalSubscribeStreamsBySdp);
      }
    }
  } else if (method == signal::kSignalCustomSignalToRoom || method == signal::kSignalCustomSignalToPeer) {
    // The sender's nickname comes from its last access request, an empty string when it sent none.
    auto parameters = accessParameters_[session->peerId];
    json relayed = {{"fromPeer", {{"peerId", session->peerId}, {"nickName", parameters["nickName"]}}},
                    {"eventName", data.value("eventName", "")},
                    {"appData", data.value("appData", json::object())}};
    if (method == signal::kSignalCustomSignalToRoom) {
      BroadcastLocked(session, signal::kClientCustomSignalToRoom, relayed);
    } else if (Session* target = NewestLocked(data.value("targetPeerId", ""))) {
      if (target->joined) SendLocked(target, ScriptedSignalServer::EventEnvelope(signal::kClientCustomSignalToPeer,
                                                                                  relayed));
    }
  }
}

}  // namespace vexo_test
