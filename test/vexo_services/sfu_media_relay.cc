/*
 * Stands in for a media server's forwarding plane in tests. RelayClientFactory wraps a real
 * peer-connection factory and passes every call through to it, keeping the connections it makes so
 * the relay can later find a client's connection by its remote ICE username. SfuMediaRelay builds
 * one server-side TestPeer per transport id and returns a JSON description of it. Connect records
 * the client's DTLS parameters, and Poll, on the pump thread, answers the server's offer on the
 * client's behalf. Once connected, per-SSRC taps on the network thread feed publisher RTP to
 * OnRtp, which rewrites it for each route's subscriber transport. RTCP sender reports flow from
 * publisher to subscriber, and receiver-report blocks flow back, with their SSRCs rewritten. The
 * maps, routes and counters are shared under mutex_, while each transport's rtp pointer and taps
 * are touched on the network thread.
 */
#include "test/vexo_services/sfu_media_relay.h"

#include <string.h>

#include <sstream>
#include <utility>

#include "api/jsep.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "p2p/base/packet_transport_internal.h"
#include "pc/peer_connection.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "pc/rtp_transport_internal.h"
#include "rtc_base/logging.h"
#include "rtc_base/sigslot.h"
#include "sdp_engine/parser.h"
#include "test/wait_until.h"

namespace vexo_test {

using nlohmann::json;

// --- The client's factory.

RelayClientFactory::RelayClientFactory(rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> real,
                                       rtc::Thread* signal_thread)
    : real_(std::move(real)), signal_(vrtc::test::FakePeerConnectionFactory::Create(signal_thread)) {}

// A null result from the real factory is not kept. The list is guarded by mutex_, which
// connections() also takes.
void RelayClientFactory::Keep(rtc::scoped_refptr<vrtc::PeerConnectionInterface> connection) {
  if (!connection) return;
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.push_back(std::move(connection));
}

// Returns a copy, so FinishConnect can invoke onto each connection's signaling thread without
// holding mutex_.
std::vector<rtc::scoped_refptr<vrtc::PeerConnectionInterface>> RelayClientFactory::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A closed connection is done with; letting it go here keeps the factory
  // from holding the client's connections past their life.
  std::vector<rtc::scoped_refptr<vrtc::PeerConnectionInterface>> open;
  for (auto& connection : connections_) {
    if (connection->signaling_state() != vrtc::PeerConnectionInterface::kClosed) open.push_back(connection);
  }
  connections_ = open;
  return open;
}

void RelayClientFactory::SetOptions(const Options& options) { real_->SetOptions(options); }

// The real factory makes the connection; Keep records it so FinishConnect can later match it to a
// server transport by ICE ufrag.
rtc::scoped_refptr<vrtc::PeerConnectionInterface> RelayClientFactory::CreatePeerConnection(
    const vrtc::PeerConnectionInterface::RTCConfiguration& configuration,
    vrtc::PeerConnectionDependencies dependencies) {
  auto made = real_->CreatePeerConnection(configuration, std::move(dependencies));
  Keep(made);
  return made;
}

// Same as the overload above, for the allocator and certificate-generator form.
rtc::scoped_refptr<vrtc::PeerConnectionInterface> RelayClientFactory::CreatePeerConnection(
    const vrtc::PeerConnectionInterface::RTCConfiguration& configuration,
    std::unique_ptr<rtcmedia::PortAllocator> allocator,
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator, vrtc::PeerConnectionObserver* observer) {
  auto made = real_->CreatePeerConnection(configuration, std::move(allocator), std::move(cert_generator), observer);
  Keep(made);
  return made;
}

// This and the remaining overrides only forward to the real factory; the two CreatePeerConnection
// overloads are the only ones that add anything.
vrtc::RtpCapabilities RelayClientFactory::GetRtpSenderCapabilities(rtcmedia::MediaType kind) const {
  return real_->GetRtpSenderCapabilities(kind);
}
vrtc::RtpCapabilities RelayClientFactory::GetRtpReceiverCapabilities(rtcmedia::MediaType kind) const {
  return real_->GetRtpReceiverCapabilities(kind);
}
rtc::scoped_refptr<vrtc::MediaStreamInterface> RelayClientFactory::CreateLocalMediaStream(
    const std::string& stream_id) {
  return real_->CreateLocalMediaStream(stream_id);
}
rtc::scoped_refptr<vrtc::AudioSourceInterface> RelayClientFactory::CreateAudioSource(
    const rtcmedia::AudioOptions& options) {
  return real_->CreateAudioSource(options);
}
rtc::scoped_refptr<vrtc::VideoTrackInterface> RelayClientFactory::CreateVideoTrack(
    const std::string& track_id, vrtc::VideoTrackSourceInterface* source) {
  return real_->CreateVideoTrack(track_id, source);
}
rtc::scoped_refptr<vrtc::AudioTrackInterface> RelayClientFactory::CreateAudioTrack(
    const std::string& track_id, vrtc::AudioSourceInterface* source) {
  return real_->CreateAudioTrack(track_id, source);
}
rtc::scoped_refptr<vrtc::AVSyncControllerInterface> RelayClientFactory::CreateAVSync() {
  return real_->CreateAVSync();
}
rtc::scoped_refptr<vrtc::MultiStreamAdaptiveSubInterface> RelayClientFactory::CreateMASManager() {
  return real_->CreateMASManager();
}
bool RelayClientFactory::StartAecDump(FILE* file, int64_t max_size_bytes) {
  return real_->StartAecDump(file, max_size_bytes);
}
void RelayClientFactory::StopAecDump() { real_->StopAecDump(); }
vrtc::AudioProcessing* RelayClientFactory::GetAudioProcessing() const { return real_->GetAudioProcessing(); }
vrtc::AudioDeviceModule* RelayClientFactory::GetAudioDeviceModule() const { return real_->GetAudioDeviceModule(); }
void RelayClientFactory::SetMASObserver(vrtc::MultiStreamAdaptiveSubObserver* observer) {
  real_->SetMASObserver(observer);
}
void RelayClientFactory::OnUserPreferredLayersChanged(uint32_t ssrc, vrtc::MultiStreamInfo info) {
  real_->OnUserPreferredLayersChanged(ssrc, std::move(info));
}
void RelayClientFactory::OnUserPauseRemoteStream(uint32_t ssrc) { real_->OnUserPauseRemoteStream(ssrc); }
void RelayClientFactory::OnUserResumeRemoteStream(uint32_t ssrc) { real_->OnUserResumeRemoteStream(ssrc); }
void RelayClientFactory::OnVideoSsrc2StreamIdNotify(uint32_t ssrc, vrtc::MultiStreamInfo info, bool is_rtl) {
  real_->OnVideoSsrc2StreamIdNotify(ssrc, std::move(info), is_rtl);
}
void RelayClientFactory::OnUpdateViewPriority(const std::string& stream_id, int view_priority) {
  real_->OnUpdateViewPriority(stream_id, view_priority);
}
void RelayClientFactory::OnNotifyPeerPriority(uint32_t peer_id, int peer_priority, int downgrade_indication) {
  real_->OnNotifyPeerPriority(peer_id, peer_priority, downgrade_indication);
}
int64_t RelayClientFactory::GetWorkerThreadDispathcTime() { return real_->GetWorkerThreadDispathcTime(); }
int64_t RelayClientFactory::GetNetworkThreadDispathcTime() { return real_->GetNetworkThreadDispathcTime(); }

// --- The relay.

namespace {

// How long, in milliseconds, CreateTransport waits for the server peer's ICE gathering before
// giving up with an empty JSON.
constexpr int kGatherWaitMs = 10000;
// What SRTP/SRTCP protection may append to a packet (tag and index).
constexpr size_t kSrtpRoom = 64;

// The value of the first "a=<attribute>:" line of `sdp` ("" if none).
std::string Attribute(const std::string& sdp, const std::string& attribute) {
  // SDP lines end in CRLF, so the trailing CR is stripped before the prefix test. rfind(prefix, 0)
  // matches only at the start of a line; for example, "a=mid:0\r" with attribute "mid" yields "0".
  const std::string prefix = "a=" + attribute + ":";
  std::istringstream lines(sdp);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return std::string();
}

// The server's answer as if the client had written it: the server's own
// offer with the client's ICE credentials, certificate fingerprint and DTLS
// role, and no candidates (the client's checks reach the server first; it
// learns the client's address from them).
std::string ClientAnswer(const std::string& offer, const std::string& ufrag, const std::string& pwd,
                         const json& dtls) {
  // Only the first fingerprint is used, written as "algorithm value", for example
  // {"algorithm":"sha-256","value":"AB:CD"} gives "sha-256 AB:CD". It stays empty when the client
  // sent no fingerprints.
  std::string fingerprint;
  if (dtls.contains("fingerprints") && dtls["fingerprints"].is_array() && !dtls["fingerprints"].empty()) {
    const json& first = dtls["fingerprints"][0];
    fingerprint = first.value("algorithm", "") + " " + first.value("value", "");
  }
  // The client's role seen from the server: a DTLS client is the active end.
  const std::string setup = dtls.value("role", "client") == "server" ? "passive" : "active";
  // A client role of "server" maps to passive; any other value, including a missing role (which
  // defaults to "client"), maps to active. Each offer line is copied with CRLF endings. Candidate
  // and end-of-candidates lines are dropped, and the four attributes are replaced wherever they
  // occur.
  std::ostringstream answer;
  std::istringstream lines(offer);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("a=candidate:", 0) == 0 || line == "a=end-of-candidates") continue;
    if (line.rfind("a=ice-ufrag:", 0) == 0) line = "a=ice-ufrag:" + ufrag;
    if (line.rfind("a=ice-pwd:", 0) == 0) line = "a=ice-pwd:" + pwd;
    if (line.rfind("a=fingerprint:", 0) == 0) line = "a=fingerprint:" + fingerprint;
    if (line.rfind("a=setup:", 0) == 0) line = "a=setup:" + setup;
    answer << line << "\r\n";
  }
  return answer.str();
}

// Reads big-endian (network order); for example, bytes 00 00 01 02 give 258.
uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Inverse of ReadU32: the most significant byte goes first.
void WriteU32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// `data` (an RTP packet of `size` bytes, at least the fixed header) as it
// leaves for a subscriber: `peer_id` is its first CSRC (in front of any the
// publisher put there; with 15 already, the first is replaced), its payload
// type and SSRC the consumer's. Room is left for SRTP.
rtc::CopyOnWriteBuffer ForwardedRtp(const uint8_t* data, size_t size, uint32_t peer_id, int payload_type,
                                    uint32_t ssrc) {
  // CC is the low four bits of the first byte; the header is 12 fixed bytes plus 4 per CSRC, so
  // CC=2 gives 20 bytes.
  const size_t csrc_count = data[0] & 0x0F;
  const size_t header = 12 + 4 * csrc_count;
  // A CSRC is inserted only while the 4-bit CC field can still grow and the packet holds its
  // declared header. Otherwise the bytes are copied as they are.
  const bool insert = csrc_count < 15 && size >= header;
  // The capacity reserved covers the packet, a possible extra CSRC and kSrtpRoom for SRTP's
  // additions.
  rtc::CopyOnWriteBuffer packet(0, size + (insert ? 4 : 0) + kSrtpRoom);
  // The new CSRC goes right after the fixed 12 bytes, and everything after it (old CSRCs,
  // extensions, payload) shifts by 4. For example, a 100-byte packet with CC=1 becomes 104 bytes
  // with CSRCs [peer_id, old].
  if (insert) {
    packet.AppendData(data, 12);
    uint8_t csrc[4];
    WriteU32(csrc, peer_id);
    packet.AppendData(csrc, 4);
    packet.AppendData(data + 12, size - 12);
  } else {
    packet.AppendData(data, size);
  }
  uint8_t* bytes = packet.MutableData();
  // Keeps the version, padding and extension bits in the upper nibble and writes CC+1.
  if (insert) bytes[0] = static_cast<uint8_t>((bytes[0] & 0xF0) | (csrc_count + 1));
  // After an insert this rewrites the same value; with CC already 15 it replaces the first CSRC,
  // as the comment above the function says.
  if (packet.size() >= 16) WriteU32(bytes + 12, peer_id);
  // Keeps the marker bit (0x80) and puts the consumer's payload type in the low seven bits; for
  // example, 96 stays 96, and 200 would become 72.
  bytes[1] = static_cast<uint8_t>((bytes[1] & 0x80) | (payload_type & 0x7F));
  // The SSRC lives at bytes 8..11 of the fixed header.
  WriteU32(bytes + 8, ssrc);
  return packet;
}

}  // namespace

// The publisher's packets of one SSRC, as the server's transport demuxes them.
class SfuMediaRelay::Tap : public vrtc::RtpPacketSinkInterface {
 public:
  Tap(SfuMediaRelay* relay, uint32_t ssrc) : relay_(relay), ssrc_(ssrc) {}
  // Passes the raw bytes on together with the SSRC this tap was registered for, not one read from
  // the packet.
  void OnRtpPacket(const vrtc::RtpPacketReceived& packet) override {
    relay_->OnRtp(ssrc_, packet.data(), packet.size());
  }
  uint32_t ssrc() const { return ssrc_; }

 private:
  SfuMediaRelay* const relay_;
  const uint32_t ssrc_;
};

// The server end of one transport id: CreateTransport builds it, FinishConnect answers it and
// binds rtp, and CloseTransport tears it down. transports_ owns it through a unique_ptr.
struct SfuMediaRelay::ServerTransport : public sigslot::has_slots<> {
  std::string id;
  std::unique_ptr<vrtc::test::TestPeer> peer;
  std::string offer;  // with the gathered candidates
  std::string ufrag;
  // The offer's first a=mid value, which FinishConnect uses to look up the RtpTransport.
  std::string mid;
  // The dtlsParameters from Connect; ClientAnswer reads its fingerprint and role.
  json client_dtls;
  // Set by Connect; Poll clears it once FinishConnect returns true.
  bool connect_pending = false;
  // Once true, Connect ignores further calls and SendData may use the transport.
  bool answered = false;
  SfuMediaRelay* relay = nullptr;
  std::vector<uint32_t> publisher_ssrcs;  // under the relay's mutex
  // The server's ends of data streams by SCTP stream id; under the relay's
  // mutex.
  std::map<int, rtc::scoped_refptr<vrtc::DataChannelInterface>> data_channels;
  // Network thread.
  vrtc::RtpTransportInternal* rtp = nullptr;
  // Network thread only; one tap per SSRC, since TapOnNetwork skips duplicates.
  std::vector<std::unique_ptr<Tap>> taps;

  // Runs on the network thread for every RTCP packet this transport receives. A transport holding
  // any publisher SSRC is treated as a publisher, so all of its RTCP takes the publisher path.
  void OnRtcp(rtc::CopyOnWriteBuffer* packet, int64_t) {
    if (!relay->IsPublisherTransport(id)) {
      relay->OnRtcpFromSubscriber(id, packet);
    } else {
      relay->OnRtcpFromPublisher(id, packet);
    }
  }
};

// The server peers use a TestFactory without a media engine. The signal thread started here is
// handed to each wrapped client factory's fake signalling factory.
SfuMediaRelay::SfuMediaRelay()
    : factory_(std::make_unique<vrtc::test::TestFactory>(/*with_media_engine=*/false)),
      signal_thread_(rtc::Thread::Create()) {
  signal_thread_->SetName("relay_signal", nullptr);
  signal_thread_->Start();
}

// The ids are copied under the lock, and each is closed after it is released, because
// CloseTransport takes mutex_ itself and invokes onto the network thread.
SfuMediaRelay::~SfuMediaRelay() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : transports_) ids.push_back(entry.first);
  }
  for (const std::string& id : ids) CloseTransport(id);
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.clear();
}

// The wrapper is registered in clients_, so IsClientFactory recognises it and FinishConnect
// searches its connections.
rtc::scoped_refptr<RelayClientFactory> SfuMediaRelay::WrapClientFactory(
    rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> real) {
  rtc::scoped_refptr<RelayClientFactory> wrapped(
      new rtc::RefCountedObject<RelayClientFactory>(std::move(real), signal_thread_.get()));
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.push_back(wrapped);
  return wrapped;
}

// Matches by pointer identity only. `signal` may be null when the caller only needs the yes/no
// answer.
bool SfuMediaRelay::IsClientFactory(const vrtc::PeerConnectionFactoryInterface* factory,
                                    rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory>* signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& client : clients_) {
    if (client.get() != factory) continue;
    if (signal) *signal = client->signal_factory();
    return true;
  }
  return false;
}

// Every failure returns an empty JSON, and the transport is stored only at the end, so a failed id
// never appears in transports_.
json SfuMediaRelay::CreateTransport(const std::string& id) {
  auto transport = std::make_unique<ServerTransport>();
  transport->id = id;
  transport->relay = this;
  transport->peer = std::make_unique<vrtc::test::TestPeer>(factory_.get());
  vrtc::test::TestPeer* peer = transport->peer.get();
  if (!peer->pc()) return json();
  // The server's end carries no media of its own: one data section gives
  // the connection its ICE, DTLS and SRTP transport (and SCTP). Its channel
  // is agreed out of band on a stream no data consumer uses: one opened in
  // band would take a stream id the client counts on for its consumers.
  vrtc::DataChannelInit init;
  init.negotiated = true;
  init.id = kPlaceholderStreamId;
  if (!peer->pc()->CreateDataChannel("relay", &init)) return json();
  // Setting the local offer starts ICE gathering. The wait lets the offer text read below already
  // carry the gathered candidates.
  auto offer = peer->CreateOffer();
  if (!offer.ok() || !peer->SetLocal("offer", offer.value()).ok()) return json();
  if (!::test::WaitUntil([peer] { return peer->observer.gathering_complete(); }, kGatherWaitMs)) return json();
  // Descriptions are read on the factory's signaling thread.
  transport->offer = factory_->signaling()->Invoke<std::string>(RTC_FROM_HERE, [peer] {
    std::string text;
    if (peer->pc()->local_description()) peer->pc()->local_description()->ToString(&text);
    return text;
  });
  // Only the first media section is read, which is the single data section created above.
  const json parsed = sdpengine::parse(transport->offer);
  if (!parsed.contains("media") || parsed["media"].empty()) return json();
  const json& media = parsed["media"][0];
  // Media-level ICE and fingerprint values take precedence, with session-level ones as the
  // fallback.
  transport->ufrag = media.value("iceUfrag", parsed.value("iceUfrag", ""));
  transport->mid = Attribute(transport->offer, "mid");
  const json fingerprint = media.contains("fingerprint") ? media["fingerprint"] : parsed.value("fingerprint", json());
  json candidates = json::array();
  for (const json& candidate : media.value("candidates", json::array())) {
    // Only component-1 candidates are listed; any others are skipped.
    if (candidate.value("component", 1) != 1) continue;
    // A string foundation is kept as is, and a numeric one is dumped to its text, so 1 becomes
    // "1". The protocol comes from the parser's "transport" field, defaulting to udp.
    candidates.push_back({{"foundation", candidate.value("foundation", json("0")).is_string()
                                             ? candidate.value("foundation", "0")
                                             : candidate["foundation"].dump()},
                          {"ip", candidate.value("ip", "")},
                          {"port", candidate.value("port", 0)},
                          {"priority", candidate.value("priority", 0)},
                          {"protocol", candidate.value("transport", "udp")},
                          {"type", candidate.value("type", "host")}});
  }
  // A description without a ufrag, at least one candidate and a fingerprint object is useless to
  // the client, so none is returned.
  if (transport->ufrag.empty() || candidates.empty() || !fingerprint.is_object()) return json();
  // SCTP is offered on port 5000 with 1024 outgoing and incoming streams and a 262144-byte message
  // limit; the DTLS role is left to the client.
  json description = {
      {"id", id},
      {"iceParameters",
       {{"usernameFragment", transport->ufrag}, {"password", media.value("icePwd", parsed.value("icePwd", ""))}}},
      {"iceCandidates", candidates},
      {"dtlsParameters",
       {{"role", "auto"},
        {"fingerprints", json::array({{{"algorithm", fingerprint.value("type", "")},
                                       {"value", fingerprint.value("hash", "")}}})}}},
      {"sctpParameters", {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}}}};
  std::lock_guard<std::mutex> lock(mutex_);
  transports_[id] = std::move(transport);
  return description;
}

// Only records the parameters; the answer is set later by Poll. Unknown or already-answered ids
// are ignored, and a repeat call before the answer replaces the stored DTLS parameters.
void SfuMediaRelay::Connect(const std::string& id, const json& dtls) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = transports_.find(id);
  if (it == transports_.end() || it->second->answered) return;
  it->second->client_dtls = dtls;
  it->second->connect_pending = true;
}

// FinishConnect invokes onto other threads and takes mutex_, so it runs outside the lock. A
// transport whose client connection is not found yet stays pending and is tried again on the next
// Poll.
void SfuMediaRelay::Poll() {
  std::vector<ServerTransport*> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : transports_) {
      if (entry.second->connect_pending) pending.push_back(entry.second.get());
    }
  }
  // Only the pump thread finishes and closes transports, so the pointers
  // stay valid outside the lock.
  for (ServerTransport* transport : pending) {
    if (FinishConnect(transport)) {
      std::lock_guard<std::mutex> lock(mutex_);
      transport->connect_pending = false;
      transport->answered = true;
    }
  }
}

// If several connections match, the last one wins. Returns false only when no match has a local
// description yet, so that Poll retries.
bool SfuMediaRelay::FinishConnect(ServerTransport* transport) {
  // The client's connection is the one whose remote description names this
  // transport's ICE username.
  std::string ufrag, pwd;
  std::vector<rtc::scoped_refptr<RelayClientFactory>> clients;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clients = clients_;
  }
  for (const auto& client : clients) {
    for (const auto& connection : client->connections()) {
      // Descriptions belong to the connection's signaling thread, so they are read there.
      auto texts = connection->signaling_thread()->Invoke<std::pair<std::string, std::string>>(
          RTC_FROM_HERE, [&connection] {
            std::pair<std::string, std::string> both;
            if (connection->remote_description()) connection->remote_description()->ToString(&both.first);
            if (connection->local_description()) connection->local_description()->ToString(&both.second);
            return both;
          });
      // The client's remote description carries the server's ufrag; the client's own ufrag and
      // password come from its local description.
      if (Attribute(texts.first, "ice-ufrag") != transport->ufrag || texts.second.empty()) continue;
      ufrag = Attribute(texts.second, "ice-ufrag");
      pwd = Attribute(texts.second, "ice-pwd");
    }
  }
  // The client has not yet set both descriptions.
  if (ufrag.empty() || pwd.empty()) return false;
  const std::string answer = ClientAnswer(transport->offer, ufrag, pwd, transport->client_dtls);
  const vrtc::RTCError set = transport->peer->SetRemote("answer", answer);
  if (!set.ok()) {
    RTC_LOG(LS_ERROR) << "relay: transport " << transport->id << " refused the client's answer: " << set.message();
    return true;  // not retried: the same answer would be refused again
  }
  // The internal PeerConnection is fetched on the signaling thread; its transport controller is
  // then queried on the network thread.
  vrtc::PeerConnection* internal = factory_->signaling()->Invoke<vrtc::PeerConnection*>(
      RTC_FROM_HERE, [transport] { return transport->peer->internal(); });
  factory_->network()->Invoke<void>(RTC_FROM_HERE, [this, transport, internal] {
    transport->rtp = internal->transport_controller()->RtpTransportForMid(transport->mid);
    // When no RtpTransport exists for the mid, the transport still counts as answered but never
    // taps or relays anything.
    if (transport->rtp == nullptr) return;
    transport->rtp->SignalRtcpReceived.connect(transport, &ServerTransport::OnRtcp);
    std::vector<uint32_t> ssrcs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // SSRCs added before the connection existed were skipped by TapOnNetwork (rtp was null), so
      // they are tapped here.
      ssrcs = transport->publisher_ssrcs;
    }
    for (uint32_t ssrc : ssrcs) TapOnNetwork(transport, ssrc);
  });
  return true;
}

// Network thread only, since both rtp and taps belong to it. Each tap is a demuxer sink whose
// criteria name just that SSRC.
void SfuMediaRelay::TapOnNetwork(ServerTransport* transport, uint32_t ssrc) {
  if (transport->rtp == nullptr) return;  // tapped once connected
  for (const auto& tap : transport->taps) {
    if (tap->ssrc() == ssrc) return;
  }
  transport->taps.push_back(std::make_unique<Tap>(this, ssrc));
  vrtc::DemuxCriteria criteria;
  criteria.ssrc_set = {ssrc};
  transport->rtp->RegisterRtpDemuxerSink(criteria, transport->taps.back().get());
}

// Under the lock, the transport's publisher SSRCs leave publishers_, publisher_peers_ and routes_,
// and routes to this transport are removed from every list. The forwarded_ counter is left in
// place.
void SfuMediaRelay::CloseTransport(const std::string& id) {
  std::unique_ptr<ServerTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = transports_.find(id);
    if (it == transports_.end()) return;
    transport = std::move(it->second);
    transports_.erase(it);
    for (uint32_t ssrc : transport->publisher_ssrcs) {
      publishers_.erase(ssrc);
      publisher_peers_.erase(ssrc);
      routes_.erase(ssrc);
    }
    for (auto& entry : routes_) {
      auto& list = entry.second;
      // The loop walks backwards so that an erase does not shift an element past the index still
      // to be checked.
      for (size_t i = list.size(); i > 0; --i) {
        if (list[i - 1].to == id) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
  }
  ServerTransport* raw = transport.get();
  // Packets are read on the network thread: the taps go there, before the
  // connection (and its transport) goes.
  factory_->network()->Invoke<void>(RTC_FROM_HERE, [raw] {
    if (raw->rtp) {
      for (const auto& tap : raw->taps) raw->rtp->RemoveDemuxSink(tap.get());
      raw->rtp->SignalRtcpReceived.disconnect(raw);
    }
    raw->rtp = nullptr;
    raw->taps.clear();
  });
  // The peer is destroyed only after the network thread has dropped the taps and the RTCP slot.
  transport->peer.reset();
}

// Unknown ids are ignored. A later publisher of the same SSRC takes over the publishers_ and
// publisher_peers_ entries. Tapping is a no-op until the transport is connected.
void SfuMediaRelay::AddPublisher(const std::string& id, uint32_t ssrc, uint32_t peer_id) {
  ServerTransport* transport = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = transports_.find(id);
    if (it == transports_.end()) return;
    transport = it->second.get();
    publishers_[ssrc] = id;
    publisher_peers_[ssrc] = peer_id;
    transport->publisher_ssrcs.push_back(ssrc);
  }
  factory_->network()->Invoke<void>(RTC_FROM_HERE, [this, transport, ssrc] { TapOnNetwork(transport, ssrc); });
}

// Keeps at most one route per publisher SSRC and subscriber transport; a repeat call updates its
// SSRC and payload type. Neither transport has to exist yet, because OnRtp skips missing ones.
void SfuMediaRelay::AddRoute(uint32_t publisher_ssrc, const std::string& to, uint32_t ssrc, int payload_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& list = routes_[publisher_ssrc];
  for (Route& route : list) {
    if (route.to == to) {
      route.ssrc = ssrc;
      route.payload_type = payload_type;
      return;
    }
  }
  list.push_back({to, ssrc, payload_type});
}

// Erases every route of the publisher SSRC; publishers_ and the taps are left alone.
void SfuMediaRelay::RemoveRoutesOf(uint32_t publisher_ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.erase(publisher_ssrc);
}

// Stream ids must lie in [0, kPlaceholderStreamId), keeping clear of the relay's own channel. Each
// stream's channel is created on first use, negotiated on that id, and cached.
bool SfuMediaRelay::SendData(const std::string& to, int stream_id, const std::string& label,
                             const std::string& message) {
  rtc::scoped_refptr<vrtc::PeerConnectionInterface> pc;
  rtc::scoped_refptr<vrtc::DataChannelInterface> channel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = transports_.find(to);
    if (it == transports_.end() || !it->second->answered || stream_id < 0 || stream_id >= kPlaceholderStreamId) {
      return false;
    }
    pc = it->second->peer->pc();
    auto found = it->second->data_channels.find(stream_id);
    if (found != it->second->data_channels.end()) channel = found->second;
  }
  // The channel is created outside the lock. If the transport was closed in the meantime, the new
  // channel is not stored and the call fails.
  if (!channel) {
    vrtc::DataChannelInit init;
    init.negotiated = true;
    init.id = stream_id;
    channel = pc->CreateDataChannel(label, &init);
    if (!channel) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = transports_.find(to);
    if (it == transports_.end()) return false;
    it->second->data_channels[stream_id] = channel;
  }
  // Sends a non-binary message, and only on an open channel, so a call right after creation can
  // return false until the channel opens.
  return channel->state() == vrtc::DataChannelInterface::kOpen &&
         channel->Send(vrtc::DataBuffer(rtc::CopyOnWriteBuffer(message.data(), message.size()), false));
}

// True when any publisher SSRC is registered on the transport.
bool SfuMediaRelay::IsPublisherTransport(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = transports_.find(id);
  return it != transports_.end() && !it->second->publisher_ssrcs.empty();
}

// Runs on the network thread from a Tap. Packets shorter than a fixed RTP header are dropped, and
// received_ counts even packets with no route. Routes and rtp pointers are copied under the lock
// and used outside it; CloseTransport clears rtp only inside a network-thread invoke.
void SfuMediaRelay::OnRtp(uint32_t ssrc, const uint8_t* data, size_t size) {
  if (size < 12) return;
  std::vector<std::pair<vrtc::RtpTransportInternal*, std::string>> outs;
  std::vector<Route> routes;
  uint32_t peer_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++received_[ssrc];
    auto it = routes_.find(ssrc);
    if (it == routes_.end()) return;
    auto peer = publisher_peers_.find(ssrc);
    if (peer != publisher_peers_.end()) peer_id = peer->second;
    for (const Route& route : it->second) {
      auto transport = transports_.find(route.to);
      if (transport == transports_.end() || transport->second->rtp == nullptr) continue;
      outs.push_back({transport->second->rtp, route.to});
      routes.push_back(route);
    }
  }
  for (size_t i = 0; i < outs.size(); ++i) {
    // Each route gets its own copy, because the SSRC and payload type differ per subscriber.
    // forwarded_ counts only transmits that report success.
    rtc::CopyOnWriteBuffer packet = ForwardedRtp(data, size, peer_id, routes[i].payload_type, routes[i].ssrc);
    if (outs[i].first->TransmitRtp(&packet, rtc::PacketOptions(), rtc::PF_NORMAL)) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++forwarded_[outs[i].second];
    }
  }
}

// The publisher's sender reports go to each subscriber about the SSRC it
// knows the stream by, without report blocks (they describe the
// publisher's own receiving, which is none of the subscriber's business).
void SfuMediaRelay::OnRtcpFromPublisher(const std::string&, rtc::CopyOnWriteBuffer* packet) {
  // Walks a compound RTCP packet. Each length field counts 32-bit words minus one, so a field
  // value of 6 means 28 bytes. A truncated packet ends the walk.
  const uint8_t* data = packet->cdata();
  const size_t size = packet->size();
  for (size_t offset = 0; offset + 8 <= size;) {
    const size_t length = (static_cast<size_t>(data[offset + 2]) << 8 | data[offset + 3]) * 4 + 4;
    if (offset + length > size) break;
    // PT 200 is a sender report; 28 bytes covers the 8-byte header and the 20-byte sender info.
    // The SSRC at offset 4 is the publisher's.
    if (data[offset + 1] == 200 && length >= 28) {
      const uint32_t ssrc = ReadU32(data + offset + 4);
      std::vector<std::pair<vrtc::RtpTransportInternal*, uint32_t>> outs;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = routes_.find(ssrc);
        if (it != routes_.end()) {
          for (const Route& route : it->second) {
            auto transport = transports_.find(route.to);
            if (transport != transports_.end() && transport->second->rtp) {
              outs.push_back({transport->second->rtp, route.ssrc});
            }
          }
        }
      }
      for (const auto& out : outs) {
        // Only the header and sender info are copied. RC is cleared while the version and padding
        // bits are kept, the length is set to 6, and the sender SSRC is replaced by the one the
        // subscriber knows.
        rtc::CopyOnWriteBuffer report(data + offset, 28, 28 + kSrtpRoom);
        uint8_t* bytes = report.MutableData();
        bytes[0] = static_cast<uint8_t>(bytes[0] & 0xE0);  // no report blocks
        bytes[2] = 0;
        bytes[3] = 6;
        WriteU32(bytes + 4, out.second);
        out.first->TransmitRtcp(&report, rtc::PacketOptions(), rtc::PF_NORMAL);
      }
    }
    offset += length;
  }
}

// A subscriber's receiver reports go back to the publisher about the
// publisher's SSRC.
void SfuMediaRelay::OnRtcpFromSubscriber(const std::string& id, rtc::CopyOnWriteBuffer* packet) {
  // PT 201 is a receiver report, whose RC gives the number of 24-byte blocks after the 8-byte
  // header. Each block's first word is the source SSRC, which matches a route's SSRC toward this
  // subscriber; if several routes match, the last one wins.
  const uint8_t* data = packet->cdata();
  const size_t size = packet->size();
  for (size_t offset = 0; offset + 8 <= size;) {
    const size_t length = (static_cast<size_t>(data[offset + 2]) << 8 | data[offset + 3]) * 4 + 4;
    if (offset + length > size) break;
    const size_t count = data[offset] & 0x1F;
    if (data[offset + 1] == 201 && length >= 8 + count * 24) {
      for (size_t block = 0; block < count; ++block) {
        const uint8_t* report = data + offset + 8 + block * 24;
        const uint32_t ssrc = ReadU32(report);
        vrtc::RtpTransportInternal* to = nullptr;
        uint32_t publisher_ssrc = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const auto& entry : routes_) {
            for (const Route& route : entry.second) {
              if (route.to != id || route.ssrc != ssrc) continue;
              auto publisher = publishers_.find(entry.first);
              if (publisher == publishers_.end()) continue;
              auto transport = transports_.find(publisher->second);
              if (transport != transports_.end()) to = transport->second->rtp;
              publisher_ssrc = entry.first;
            }
          }
        }
        if (to == nullptr) continue;
        // Each matched block becomes its own 32-byte report: the original header and reporter
        // SSRC, RC 1, a length of 7, and the block with its source SSRC swapped for the
        // publisher's. An RR with two blocks therefore sends two reports.
        uint8_t bytes[32];
        memcpy(bytes, data + offset, 8);
        bytes[0] = static_cast<uint8_t>((bytes[0] & 0xE0) | 1);
        bytes[2] = 0;
        bytes[3] = 7;
        memcpy(bytes + 8, report, 24);
        WriteU32(bytes + 8, publisher_ssrc);
        rtc::CopyOnWriteBuffer out(bytes, sizeof(bytes), sizeof(bytes) + kSrtpRoom);
        to->TransmitRtcp(&out, rtc::PacketOptions(), rtc::PF_NORMAL);
      }
    }
    offset += length;
  }
}

// Ids in the map's sorted order, including transports that are not yet answered.
std::vector<std::string> SfuMediaRelay::TransportIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& entry : transports_) ids.push_back(entry.first);
  return ids;
}

// Requires both the relay's answer and ICE connectivity as the server peer's observer reports it.
bool SfuMediaRelay::Connected(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = transports_.find(id);
  return it != transports_.end() && it->second->answered && it->second->peer->observer.ice_connected();
}

// Zero for an id that never forwarded anything, and also for an unknown id.
uint64_t SfuMediaRelay::ForwardedTo(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = forwarded_.find(id);
  return it == forwarded_.end() ? 0 : it->second;
}

// Zero for an SSRC whose packets never reached OnRtp.
uint64_t SfuMediaRelay::ReceivedFrom(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = received_.find(ssrc);
  return it == received_.end() ? 0 : it->second;
}

}  // namespace vexo_test
