/*
 * A fake room service for SDK tests. Each access request made through the signal environment
 * becomes a Session tied to the client factory's latest fake connection and its first data
 * channel. The answer is handed back directly, or, with HTTPS, written to a file that a local
 * Python server returns. A pump thread reads what each session's channel sent, and Serve answers
 * with acks and broadcasts join, publish and leave notices to the other joined sessions in the
 * same room. Tests script answers through SetConnectData, SetJoinAnswer and SetAck, and inspect
 * requests and membership. Session state is guarded by mutex_. With real media, a relay creates
 * actual transports and is polled by the pump.
 */
#include "test/vexo_services/fake_room_service.h"
#include "test/vexo_services/fake_room_service_publish.h"

#include <chrono>
#include <fstream>
#include <utility>

#include "rtc_base/ssl_roots.h"
#include "rtc_base/vexo_global_config.h"
#include "test/temp_dir.h"
#include "test/vexo_services/internal/fake_room_session.h"
#include "test/wait_until.h"
#include "vexo_native/deps/libsfuclient/src/test/client_test_support.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/http/http_client.h"
#include "vexo_native/vexo/client/http/test/http_test_server.h"
#include "vexo_native/vexo/client/signal/impl/signal_client_udp_impl.h"
#include "vexo_native/vexo/client/signal/signal_client.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/test/scripted_signal_server.h"

namespace vexo_test {

using nlohmann::json;
using vexo::client::signal::ScriptedSignalServer;
namespace signal = vexo::client::signal;

namespace {

// The one route the HTTPS test server serves, always from the current answer file.
constexpr char kAccessRoute[] = "/api/v1/getVexoAccessSdp";

// Merges `extra` over `base`; a null member removes it.
void MergeOver(json* base, const json& extra) {
  if (!extra.is_object()) return;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    if (it.value().is_null()) {
      base->erase(it.key());
    } else {
      (*base)[it.key()] = it.value();
    }
  }
}

}  // namespace

// --- The recording factory.

rtc::scoped_refptr<RecordingPeerConnectionFactory> RecordingPeerConnectionFactory::Create(
    rtc::Thread* signaling_thread) {
  return rtc::scoped_refptr<RecordingPeerConnectionFactory>(
      new rtc::RefCountedObject<RecordingPeerConnectionFactory>(signaling_thread));
}

void RecordingPeerConnectionFactory::SetMASObserver(vrtc::MultiStreamAdaptiveSubObserver* observer) {
  std::lock_guard<std::mutex> lock(record_mutex_);
  // Every registration is appended in call order, duplicates included.
  observers_.push_back(observer);
}

void RecordingPeerConnectionFactory::OnNotifyPeerPriority(uint32_t peer_id, int priority, int downgrade_indication) {
  std::lock_guard<std::mutex> lock(record_mutex_);
  priorities_.push_back({peer_id, priority, downgrade_indication});
}

// Returns a copy under the lock, so callers can read while notifications keep arriving.
std::vector<RecordingPeerConnectionFactory::PeerPriority> RecordingPeerConnectionFactory::peer_priorities() const {
  std::lock_guard<std::mutex> lock(record_mutex_);
  return priorities_;
}

std::vector<vrtc::MultiStreamAdaptiveSubObserver*> RecordingPeerConnectionFactory::mas_observers() const {
  std::lock_guard<std::mutex> lock(record_mutex_);
  return observers_;
}

// --- The service.

FakeRoomService::FakeRoomService() : FakeRoomService(Options()) {}

FakeRoomService::FakeRoomService(Options options) : options_(options) {
  // relay_ exists only with real media; every later use of it checks for null first.
  if (options_.real_media) relay_ = std::make_unique<SfuMediaRelay>();
}

FakeRoomService::~FakeRoomService() {
  // The pump checks stop_ on each pass, so the join waits at most one pass plus its 2 ms sleep.
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  // Undoes the process-wide host override, resolver and root certificates that an HTTPS Start
  // installs.
  if (options_.https) {
    vexo::client::http::SetHttpApiHostOverride("");
    vexo::client::http::SetHostResolverForTesting(nullptr);
    rtc::ClearSSLRootCertificatesForTesting();
  }
}

bool FakeRoomService::Start() {
  if (options_.https) {
    // Static and never deleted, so every service in the run writes its answer files into one
    // directory.
    static test::TempDir* const dir = new test::TempDir();  // answer files for the whole run
    // Without Python or the test PKI, Start fails before any global setting changes and before the
    // pump starts.
    if (!http_test::HavePython() || !http_test::GetTestPki().ok) return false;
    // The object's address keeps the files of services alive at the same time apart.
    answerFile_ = dir->path() + "/access_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".json";
    // Starts as an empty object, so a fetch before any access gets {}.
    std::ofstream(answerFile_) << "{}";
    // Clears the roots first, so the test CA is the only one trusted.
    rtc::ClearSSLRootCertificatesForTesting();
    if (!rtc::AddSSLRootCertificateForTesting(http_test::GetTestPki().ca_pem)) return false;
    // Sends only vexo.test to loopback; the resolver returns false for any other name.
    vexo::client::http::SetHostResolverForTesting([](const std::string& node, int, std::vector<std::string>* a) {
      if (node != "vexo.test") return false;
      a->push_back("127.0.0.1");
      return true;
    });
    http_test::PythonHttpServer::Options server;
    server.cert = http_test::GetTestPki().dir + "/vexo.test.pem";
    server.key = http_test::GetTestPki().dir + "/vexo.test.key";
    // The route serves the file's contents as the body, so rewriting the file changes the next
    // answer.
    server.routes = {{kAccessRoute, {{"body_file", answerFile_}}}};
    https_ = std::make_unique<http_test::PythonHttpServer>(server);
    if (!https_->Start()) return false;
    httpsHost_ = "vexo.test:" + std::to_string(https_->port());
    vexo::client::http::SetHttpApiHostOverride(httpsHost_ + "/api");
  }
  // Started last, so a false return above leaves no thread, which the destructor's joinable check
  // allows.
  pump_ = std::thread([this] { Pump(); });
  return true;
}

// Empty when no HTTPS server was started.
std::string FakeRoomService::ServerOutput() const { return https_ ? https_->Output() : std::string(); }

signal::SignalManagerNew::Environment FakeRoomService::SignalEnvironment(
    vexo::client::config_manager::SDKConfigManager* config, const VexoGlobalConfig* global) {
  signal::SignalManagerNew::Environment environment;
  environment.config = config;
  environment.global = global;
  // Each client the SDK makes is a UDP signal client whose access requests come back to OnAccess,
  // where the session is set up.
  environment.make_client = [this, config, global](
                                signal::PeerConnectionAdpterObserver* observer,
                                rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory,
                                bool gm) -> std::unique_ptr<signal::SignalClient> {
    // With real media the client's factory makes real connections; its
    // signalling channel still runs on the double, which this service
    // answers.
    rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> fake;
    // With a relay, a factory the relay made for this client is swapped for its fake; otherwise
    // the factory passed in is taken to be fake itself.
    if (relay_ && relay_->IsClientFactory(factory.get(), &fake)) {
      factory = fake;
    } else {
      fake = static_cast<vrtc::test::FakePeerConnectionFactory*>(factory.get());
    }
    signal::SignalUdpClientImpl::Environment connection;
    connection.global = global;
    connection.config = config;
    // 600000 ms, ten minutes.
    connection.stats_period_ms = 600000;
    // Every host name resolves to loopback.
    connection.resolve_host = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    connection.access_request = [this, fake, global](const std::string& entry_point, const std::string& url,
                                                     const std::map<std::string, std::string>& parameters,
                                                     const std::string& body, signal::AccessSdpSuccess on_success,
                                                     signal::AccessSdpError on_error, bool fallback) {
      std::string answer;
      // The answer is built the same way in both modes; only its delivery differs.
      OnAccess(fake, global, parameters, &answer);
      if (!options_.https) {
        on_success(answer);
        return;
      }
      // Written before the real entry point runs, so the HTTPS server returns this very answer.
      std::ofstream(answerFile_) << answer;
      signal::CallAccessSdpEntryPoint(entry_point, url, parameters, body, on_success, on_error, fallback);
    };
    return std::make_unique<signal::SignalClientUdp>(observer, std::move(factory), gm, connection);
  };
  return environment;
}

void FakeRoomService::OnAccess(rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> factory,
                               const VexoGlobalConfig* global, const std::map<std::string, std::string>& parameters,
                               std::string* answer) {
  // A missing parameter reads as an empty string.
  auto param = [&parameters](const char* key) {
    auto it = parameters.find(key);
    return it == parameters.end() ? std::string() : it->second;
  };
  auto session = std::make_unique<Session>();
  session->peerId = param("peerId");
  session->userId = param("userId");
  session->nickName = param("nickName");
  session->roomId = param("roomId");
  // The SDK's own join names its user and room by text only (the real access
  // service reads the numbers from the token): the texts stand in for them.
  if (session->peerId.empty()) session->peerId = session->userId;
  // When roomId is missing, userRoomId stands in for it.
  if (session->roomId.empty()) session->roomId = param("userRoomId");
  session->global = global;
  // Pairs the access with the connection the client's factory made last; without a factory the
  // session has no connection or channel and receives nothing.
  session->connection = factory ? factory->last_connection() : nullptr;
  // The first data channel carries the signalling.
  if (session->connection && !session->connection->data_channels().empty()) {
    session->channel = session->connection->data_channels().front();
  }
  // Locked only here: the new session is not shared until it is pushed below.
  std::lock_guard<std::mutex> lock(mutex_);
  ++accessCount_[session->peerId];
  accessParameters_[session->peerId] = parameters;
  // nextId_ is shared by sids and transport ids; peer "p" taking the first id gets "sid-p-1".
  json data = {{"sid", "sid-" + session->peerId + "-" + std::to_string(++nextId_)},
               {"sRoomId", session->roomId},
               {"peerId", session->peerId}};
  if (param("reconn") == "1") data["isReconnected"] = true;
  // Test data goes on last, so it can override or, with null, remove sid, sRoomId, peerId or
  // isReconnected.
  MergeOver(&data, connectData_[session->peerId]);
  *answer = ScriptedSignalServer::AccessAnswer(data).dump();
  // The peer's earlier connection is replaced; a resumed one keeps its place
  // in the room.
  if (Session* previous = NewestLocked(session->peerId)) {
    // The newest earlier session always leaves the room; the new one inherits membership only if
    // the old one was joined and the answer says isReconnected is true.
    session->joined = previous->joined && data.value("isReconnected", false) == true;
    previous->joined = false;
  }
  // Sessions are never removed; the newest of a peer is always the last one pushed.
  sessions_.push_back(std::move(session));
}

void FakeRoomService::SetConnectData(const std::string& peerId, const json& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  connectData_[peerId] = data;
}

void FakeRoomService::SetJoinAnswer(const std::string& peerId, const json& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  joinAnswers_[peerId] = data;
}

// A null ack restores the built-in answer; any other value replaces the whole ack for that method,
// for every peer.
void FakeRoomService::SetAck(const std::string& method, const json& ack) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ack.is_null()) {
    acks_.erase(method);
  } else {
    acks_[method] = ack;
  }
}

void FakeRoomService::SetAutoOpen(bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  autoOpen_ = open;
}

// Searches from the back to find the peer's newest session; takes no lock, so callers must hold
// mutex_.
FakeRoomService::Session* FakeRoomService::NewestLocked(const std::string& peerId) const {
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    if ((*it)->peerId == peerId) return it->get();
  }
  return nullptr;
}

// Gathers the requests of all the peer's sessions, oldest first, so requests made before a
// reconnect stay visible.
std::vector<json> FakeRoomService::Requests(const std::string& peerId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<json> all;
  for (const auto& session : sessions_) {
    if (session->peerId != peerId) continue;
    all.insert(all.end(), session->requests.begin(), session->requests.end());
  }
  return all;
}

size_t FakeRoomService::CountRequests(const std::string& peerId, const std::string& method) const {
  size_t count = 0;
  // A request without eventName counts as "".
  for (const json& request : Requests(peerId)) count += request.value("eventName", "") == method ? 1 : 0;
  return count;
}

// index counts from 0 among requests of `method`, so 1 waits for the second; `request` may be null
// when only the wait matters.
bool FakeRoomService::WaitForRequest(const std::string& peerId, const std::string& method, json* request,
                                     size_t index, int timeout_ms) const {
  return test::WaitUntil(
      [&] {
        size_t seen = 0;
        for (const json& r : Requests(peerId)) {
          if (r.value("eventName", "") != method) continue;
          if (seen++ == index) {
            if (request) *request = r;
            return true;
          }
        }
        return false;
      },
      timeout_ms);
}

// 0 for a peer that never asked for access.
int FakeRoomService::AccessRequests(const std::string& peerId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accessCount_.find(peerId);
  return it == accessCount_.end() ? 0 : it->second;
}

std::map<std::string, std::string> FakeRoomService::LastAccessParameters(const std::string& peerId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accessParameters_.find(peerId);
  return it == accessParameters_.end() ? std::map<std::string, std::string>() : it->second;
}

// Only the peer's newest session is opened; a session without a channel is left alone.
void FakeRoomService::Open(const std::string& peerId) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session* session = NewestLocked(peerId);
  if (session && session->channel) {
    session->opened = true;
    session->channel->Open();
  }
}

void FakeRoomService::PushEvent(const std::string& peerId, const std::string& event, const json& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session* session = NewestLocked(peerId);
  // Dropped when the peer has no session; SendLocked also drops it on a closed or channel-less
  // session.
  if (session) SendLocked(session, ScriptedSignalServer::EventEnvelope(event, data));
}

// Unlike a leave, this sends the room no notice; the pump then skips the session for good.
void FakeRoomService::CloseFromServer(const std::string& peerId) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session* session = NewestLocked(peerId);
  if (session && session->channel) {
    session->closed = true;
    session->joined = false;
    session->channel->CloseFromRemote();
  }
}

// A set, so a peer with several sessions appears once.
std::set<std::string> FakeRoomService::Members(const std::string& roomId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> members;
  for (const auto& session : sessions_) {
    if (session->joined && session->roomId == roomId) members.insert(session->peerId);
  }
  return members;
}

json FakeRoomService::RouterRtpCapabilities() { return sfuclient::client_test::RouterCaps(true, true); }

json FakeRoomService::TransportDescription(const std::string& id) {
  return {{"id", id},
          {"iceParameters", sfuclient::client_test::Ice()},
          {"iceCandidates", sfuclient::client_test::Candidates()},
          {"dtlsParameters", sfuclient::client_test::Dtls()},
          {"sctpParameters", sfuclient::client_test::Sctp()}};
}

// Without a relay, returns a canned description under `canned_id`; with one, closes this
// direction's previous transport and makes a new one, e.g. "send-p-7".
json FakeRoomService::NewTransportLocked(Session* session, bool send, const std::string& canned_id) {
  if (!relay_) return TransportDescription(canned_id);
  std::string& current = send ? session->sendTransport : session->recvTransport;
  if (!current.empty()) relay_->CloseTransport(current);
  current = (send ? "send-" : "recv-") + session->peerId + "-" + std::to_string(++nextId_);
  return relay_->CreateTransport(current);
}

void FakeRoomService::CloseTransportsLocked(Session* session) {
  if (!relay_) return;
  // Both ids are cleared, so a later close does nothing twice.
  for (std::string* id : {&session->sendTransport, &session->recvTransport}) {
    if (!id->empty()) relay_->CloseTransport(*id);
    id->clear();
  }
}

void FakeRoomService::SendLocked(Session* session, const json& envelope) {
  // A closed session or one without a channel gets nothing.
  if (session->channel && !session->closed) {
    ScriptedSignalServer::SendEnvelopeOn(session->channel.get(), *session->global, envelope);
  }
}

void FakeRoomService::BroadcastLocked(const Session* from, const std::string& event, const json& data) {
  for (const auto& session : sessions_) {
    // Skips the sender, unjoined sessions and other rooms.
    if (session.get() == from || !session->joined || session->roomId != from->roomId) continue;
    // Also skips the sender's other sessions, so a peer never hears its own notices.
    if (session->peerId == from->peerId) continue;
    SendLocked(session.get(), ScriptedSignalServer::EventEnvelope(event, data));
  }
}

void FakeRoomService::Pump() {
  while (!stop_) {
    {
      // Each pass holds the lock over every session, so Serve and the Locked helpers run under
      // mutex_.
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& owned : sessions_) {
        Session* session = owned.get();
        if (!session->channel || session->closed) continue;
        // Auto-open happens once, after both descriptions are set; a session with a channel always
        // has a connection, since the channel came from it.
        if (!session->opened && autoOpen_ && session->connection->local_description() != nullptr &&
            session->connection->remote_description() != nullptr) {
          session->opened = true;
          session->channel->Open();
        }
        // A client that went away without leaving is gone for the room too.
        if (session->opened && session->joined &&
            session->channel->state() == vrtc::DataChannelInterface::kClosed) {
          // Only a session already opened and joined can count as departed, which keeps a channel
          // that has not opened yet from being taken for a leave.
          session->joined = false;
          CloseTransportsLocked(session);
          BroadcastLocked(session, signal::kClientUserLeaveRoom, {{"peerId", session->peerId}, {"userId", session->userId}});
        }
        // The whole sent lists are copied each pass; `processed` marks how far they were served,
        // so each message is served once.
        const std::vector<std::string> sent = session->channel->sent();
        const std::vector<bool> binary = session->channel->sent_binary();
        for (; session->processed < sent.size(); ++session->processed) {
          const std::string text = ScriptedSignalServer::DecodeSentText(*session->global, sent[session->processed],
                                                                        binary[session->processed]);
          // Parsed without exceptions; a message that is not an object is skipped but still
          // counted as processed.
          json message = json::parse(text, nullptr, false);
          if (!message.is_object()) continue;
          Serve(session, message, text);
        }
      }
    }
    // Polled outside the lock, once per pass.
    if (relay_) relay_->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void FakeRoomService::Serve(Session* session, const json& request, const std::string& raw) {
  const std::string method = request.value("eventName", "");
  // eventData may come as a JSON string; text that does not parse becomes a discarded value rather
  // than throwing.
  json data = request.contains("eventData") ? request["eventData"] : json();
  if (data.is_string()) data = json::parse(data.get<std::string>(), nullptr, false);
  // Recorded before answering, so Requests shows every request, whatever its ack.
  session->requests.push_back({{"eventName", method}, {"eventData", data}, {"raw", raw}});

  // By default every method is accepted with empty data.
  json ack = {{"status", 1}, {"data", json::object()}};
  if (method == signal::kSignalGetRtpCapabilities) {
    ack["data"] = {{"rtpCapabilities", RouterRtpCapabilities()}};
  } else if (method == signal::kSignalCreateVrtcTransport) {
    // A producing transport is the send one; the canned id is used only without a relay.
    ack["data"] = NewTransportLocked(session, data.value("producing", false),
                                     "transport-" + std::to_string(++nextId_));
    if (relay_ && data.contains("dtlsParameters")) {
      relay_->Connect(ack["data"].value("id", ""), data["dtlsParameters"]);
    }
  } else if (method == signal::kSignalConnectVrtcTransport && relay_) {
    relay_->Connect(data.value("transportId", ""), data.value("dtlsParameters", json::object()));
  } else if (method == signal::kSignalJoinRoom) {
    // The join answer travels as the acknowledgement's data; the signal
    // client hands it to the handler registered under the request's name.
    json peers = json::array();
    // Lists the other peers already joined, so the joiner never appears, even through an older
    // session of its own.
    for (const auto& other : sessions_) {
      if (other->joined && other->roomId == session->roomId && other->peerId != session->peerId) {
        peers.push_back({{"peerId", other->peerId}, {"userId", other->userId}});
      }
    }
    json answer = {{"peers", peers},
                   {"streamInfos", json::array()},
                   {"videoSubMode", 1},
                   {"sendTransportInfo", NewTransportLocked(session, true, "send-" + session->peerId)},
                   {"recvTransportInfo", NewTransportLocked(session, false, "recv-" + session->peerId)},
                   {"fixAudioConsumerList", json::array()},
                   {"fixAudioChannelNum", 0}};
    // The client's receive transport travels with the join: its DTLS
    // parameters come in the request, and no connect request follows.
    if (relay_ && data.contains("createRecvTransportInfo") && data["createRecvTransportInfo"].is_object()) {
      relay_->Connect(session->recvTransport,
                      data["createRecvTransportInfo"].value("dtlsParameters", json::object()));
    }
    // The test's join answer goes on last and may replace or remove any key.
    MergeOver(&answer, joinAnswers_[session->peerId]);
    ack["data"] = answer;
  }
  // A publish answer may replace the data of any method; it draws ids from the same nextId_.
  const PublishAnswer publish = AnswerPublishRequest(method, data, session->peerId, session->roomId, &nextId_);
  if (publish.handled) ack["data"] = publish.data;
  auto custom = acks_.find(method);
  // A scripted ack replaces everything built above, status included.
  if (custom != acks_.end()) ack = custom->second;
  // A "silent" ack is not sent, yet its status still decides what follows.
  if (!ack.value("silent", false)) SendLocked(session, ScriptedSignalServer::AckEnvelope(request, ack));
  // An ack without status counts as rejected.
  const bool accepted = ack.value("status", 0) == 1;
  if (accepted) ServeSubscribeLocked(session, method, data, ack);

  if (method == signal::kSignalJoinRoom && accepted) {
    // Marked joined only after the peers list was built and the ack sent.
    session->joined = true;
    BroadcastLocked(session, signal::kClientUserJoinRoom,
                    {{"peerId", session->peerId}, {"userId", session->userId}, {"nickName", session->nickName}});
  } else if (accepted && !publish.published.is_null()) {
    // The notice names the publishing user, as the room service's does.
    json notice = publish.published;
    // Published notices carry the userId of the sending session.
    notice["userId"] = session->userId;
    BroadcastLocked(session, signal::kClientStreamPublished, notice);
  } else if (method == signal::kSignalLeaveRoom && session->joined) {
    session->joined = false;
    CloseTransportsLocked(session);
    BroadcastLocked(session, signal::kClientUserLeaveRoom, {{"peerId", session->peerId}, {"userId", session->userId}});
  }
}

}  // namespace vexo_test
