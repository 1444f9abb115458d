/*
 * Implements the ICE port, a local endpoint that gathers candidates, answers STUN binding requests
 * from unknown addresses, owns Connection objects keyed by remote address, and deletes itself once
 * idle. Candidates flow from AddAddress through an optional asynchronous mDNS naming step into
 * candidates_ and SignalCandidateReady. Packets without a connection enter OnReadPacket, are
 * parsed and authenticated by GetStunMessage, and may raise SignalUnknownAddress and a
 * role-conflict check. Timed work runs as thread_ messages dispatched by OnMessage: the
 * self-destroy check and ICMP echo probes to the gateway and to a remote host, whose replies feed
 * IcmpReplyWindow loss figures and SignalIcmpPing.
 */
#include "p2p/base/port.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "p2p/base/packet_socket_factory.h"
#include "rtc_base/async_icmp_socket.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/crc32.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/mdns_responder_interface.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_perf_monitor.h"

namespace rtcmedia {

const char LOCAL_PORT_TYPE[] = "local";
const char STUN_PORT_TYPE[] = "stun";
const char PRFLX_PORT_TYPE[] = "prflx";
const char RELAY_PORT_TYPE[] = "relay";

// Protocol names; StringToProto matches them case-insensitively, so "UDP" and "udp" give the same
// value.
const char UDP_PROTOCOL_NAME[] = "udp";
const char TCP_PROTOCOL_NAME[] = "tcp";
const char SSLTCP_PROTOCOL_NAME[] = "ssltcp";
const char TLS_PROTOCOL_NAME[] = "tls";

namespace {

// Indexed by ProtocolType in both directions: entry i must name enum value i, with an entry for
// every value up to PROTO_LAST.
const char* const kProtoNames[] = {UDP_PROTOCOL_NAME, TCP_PROTOCOL_NAME, SSLTCP_PROTOCOL_NAME,
                                   TLS_PROTOCOL_NAME};

// Process-wide log throttles; atomics so that ports on several threads do
// not race on them.
std::atomic<uint64_t> g_non_stun_packets{0};
std::atomic<uint64_t> g_icmp_socket_missing{0};

// The Internet checksum (RFC 1071).
uint16_t InternetChecksum(const uint8_t* data, size_t size) {
  // Sums big-endian 16-bit words in a 32-bit accumulator, pads an odd last byte with a zero low
  // byte, folds carries back in and complements. For bytes 01 02 03 the sum is 0x0102 + 0x0300 =
  // 0x0402, giving 0xFBFD.
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

const char* ProtoToString(ProtocolType proto) {
  // Out-of-range values give nullptr instead of indexing past kProtoNames.
  if (proto < PROTO_UDP || proto > PROTO_LAST) return nullptr;
  return kProtoNames[proto];
}

bool StringToProto(const char* value, ProtocolType* proto) {
  if (value == nullptr) return false;
  // On no match *proto is left untouched and false is returned.
  for (size_t i = 0; i <= PROTO_LAST; ++i) {
    if (strcasecmp(kProtoNames[i], value) == 0) {
      *proto = static_cast<ProtocolType>(i);
      return true;
    }
  }
  return false;
}

std::string ComputeFoundation(const std::string& type,
                              const std::string& protocol,
                              const std::string& relay_protocol,
                              const rtc::SocketAddress& base_address) {
  const std::string text = type + base_address.ipaddr().ToString() + protocol + relay_protocol;
  return std::to_string(rtc::ComputeCrc32(text));
}

PortInterface::PortInterface() = default;
PortInterface::~PortInterface() = default;

// ---------------------------------------------------------------------------
// IcmpReplyWindow

bool IcmpReplyWindow::IsNewer(uint16_t a, uint16_t b) {
  // Serial-number comparison on 16 bits: a is newer when it lies less than half the range ahead of
  // b. For a = 1, b = 65535 the wrapped difference is 2, so 1 is newer. Exactly half the range
  // apart is ambiguous, so the raw values decide.
  const uint16_t diff = static_cast<uint16_t>(a - b);
  if (diff == 0x8000) return a > b;
  return a != b && diff < 0x8000;
}

void IcmpReplyWindow::Insert(uint16_t sequence) {
  // Places each 16-bit sequence on a 64-bit line relative to the newest stored value, so wraps
  // keep their order. With newest 65535, sequence 2 is 3 ahead and becomes 65538; with newest
  // 70000 (low bits 4464), sequence 4460 is older and becomes 69996. The first value is stored as
  // is.
  int64_t unwrapped = sequence;
  if (!sequence_numbers_.empty()) {
    const int64_t newest = *sequence_numbers_.rbegin();
    const uint16_t newest16 = static_cast<uint16_t>(newest);
    const uint16_t forward = static_cast<uint16_t>(sequence - newest16);
    unwrapped = IsNewer(sequence, newest16) || sequence == newest16
                    ? newest + forward
                    : newest - static_cast<uint16_t>(newest16 - sequence);
  }
  sequence_numbers_.insert(unwrapped);
  // Drops the lowest values until newest minus oldest is at most kIcmpWindowSpan, so loss is
  // measured only over the recent span.
  while (!sequence_numbers_.empty() &&
         *sequence_numbers_.rbegin() - *sequence_numbers_.begin() > kIcmpWindowSpan) {
    sequence_numbers_.erase(sequence_numbers_.begin());
  }
}

uint16_t IcmpReplyWindow::oldest() const {
  // Empty windows report 0; otherwise the low 16 bits of the unwrapped value.
  return sequence_numbers_.empty() ? 0 : static_cast<uint16_t>(*sequence_numbers_.begin());
}

uint16_t IcmpReplyWindow::newest() const {
  return sequence_numbers_.empty() ? 0 : static_cast<uint16_t>(*sequence_numbers_.rbegin());
}

uint16_t IcmpReplyWindow::expected() const {
  // The uint16 wrap keeps the count right across zero: oldest 65534 and newest 65537 (low bits 1)
  // give 1 - 65534 + 1 = 4.
  return static_cast<uint16_t>(newest() - oldest() + 1);
}

float IcmpReplyWindow::LossPercent() const {
  if (sequence_numbers_.empty()) return 0.0f;
  // Received share of expected() as a percentage, clamped at 100 before subtracting; 3 of 4
  // expected replies gives 75 received and 25 returned.
  const float received = static_cast<float>(size()) * 100.0f / static_cast<float>(expected());
  return 100.0f - std::min(100.0f, received);
}

bool IcmpReplyWindow::Contains(uint16_t sequence) const {
  // Compares the low 16 bits of each stored value, so a match can come from any wrap of the
  // sequence.
  for (int64_t value : sequence_numbers_) {
    if (static_cast<uint16_t>(value) == sequence) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Port

Port::Port(rtc::Thread* thread,
           const std::string& type,
           rtc::PacketSocketFactory* factory,
           rtc::Network* network,
           const std::string& username_fragment,
           const std::string& password)
    : thread_(thread),
      factory_(factory),
      type_(type),
      network_(network),
      min_port_(0),
      max_port_(0),
      ice_username_fragment_(username_fragment),
      password_(password),
      shared_socket_(true) {
  // Shared-socket form: no port range, and shared_socket_ is true.
  Construct();
}

Port::Port(rtc::Thread* thread,
           const std::string& type,
           rtc::PacketSocketFactory* factory,
           rtc::Network* network,
           uint16_t min_port,
           uint16_t max_port,
           const std::string& username_fragment,
           const std::string& password)
    : thread_(thread),
      factory_(factory),
      type_(type),
      network_(network),
      min_port_(min_port),
      max_port_(max_port),
      ice_username_fragment_(username_fragment),
      password_(password),
      shared_socket_(false) {
  // Own-socket form: min_port_ and max_port_ keep the range, and shared_socket_ is false.
  Construct();
}

void Port::Construct() {
  // Both constructors end here, so every port has credentials, a network cost and a pending
  // self-destroy check.
  RTC_DCHECK(thread_ != nullptr);
  RTC_DCHECK(network_ != nullptr);
  // weak_self_ points at this port until the destructor nulls it; async callbacks keep a copy of
  // the shared_ptr and check it before touching the port.
  weak_self_ = std::make_shared<Port*>(this);
  // A 4-character ufrag and 24-character password are generated only when no ufrag was given; a
  // password passed with an empty ufrag is replaced too.
  if (ice_username_fragment_.empty()) {
    ice_username_fragment_ = rtc::CreateRandomString(4);
    password_ = rtc::CreateRandomString(24);
  }
  // Keeps network_cost_ and candidate costs in step with later network type changes.
  network_->SignalTypeChanged.connect(this, &Port::OnNetworkTypeChanged);
  network_cost_ = network_->GetCost();
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  // Probe intervals come from the process-wide config.
  gateway_ping_interval_ms_ = config->Icmp2GatewayIntervalMs;
  remote_detect_interval_ms_ = config->Icmp2RemoteIntervalMs;
  // Random identifier written into every echo request this port sends.
  icmp_identifier_ = static_cast<uint16_t>(rtc::CreateRandomId());
  // A port that never gets a connection is deleted once timeout_delay_ has passed and IsDead
  // holds.
  PostDestroyIfDead(/*delayed=*/true);
  RTC_LOG(LS_INFO) << ToString() << ": Port created with network cost " << network_cost_;
}

Port::~Port() {
  // Must run on thread_, or after it stopped, since it clears that thread's queue and deletes
  // connections.
  RTC_DCHECK(thread_->IsCurrent() || !thread_->IsRunning());
  *weak_self_ = nullptr;
  if (icmp_socket_ != nullptr) {
    // Disconnected before the socket is released so no ICMP read reaches a half-destroyed port.
    icmp_socket_->SignalReadPacket.disconnect(this);
    icmp_socket_.reset();
  }
  // Connections still present are deleted here; they must not call back.
  std::map<rtc::SocketAddress, Connection*> remaining;
  remaining.swap(connections_);
  for (auto& entry : remaining) {
    entry.second->SignalDestroyed.disconnect(this);
    delete entry.second;
  }
  // Replaced connections whose deletion is still queued: deleting them drops
  // their queued messages too.
  std::set<Connection*> replaced;
  replaced.swap(replaced_connections_);
  for (Connection* connection : replaced) {
    connection->SignalDestroyed.disconnect(this);
    delete connection;
  }
  // Drops every queued message for this port, including destroy checks and probe ticks, so
  // OnMessage never runs on a freed object.
  thread_->Clear(this);
}

const std::string& Port::Type() const { return type_; }
rtc::Network* Port::Network() const { return network_; }
void Port::SetIceRole(IceRole role) { ice_role_ = role; }
IceRole Port::GetIceRole() const { return ice_role_; }
void Port::SetIceTiebreaker(uint64_t tiebreaker) { tiebreaker_ = tiebreaker; }
uint64_t Port::IceTiebreaker() const { return tiebreaker_; }
bool Port::SharedSocket() const { return shared_socket_; }
const std::vector<Candidate>& Port::Candidates() const { return candidates_; }
void Port::EnablePortPackets() { enable_port_packets_ = true; }
void Port::GetStunStats(absl::optional<StunStats>* /*stats*/) {}

Connection* Port::GetConnection(const rtc::SocketAddress& remote_addr) {
  auto it = connections_.find(remote_addr);
  return it == connections_.end() ? nullptr : it->second;
}

std::string Port::ToString() const {
  char identity[32];
  // The object address makes the string unique per port; it serves as the log prefix throughout.
  snprintf(identity, sizeof(identity), "%p", static_cast<const void*>(this));
  return "Port[" + std::string(identity) + ":" + content_name_ + ":" + std::to_string(component_) +
         ":" + std::to_string(generation_) + ":" + type_ + ":" + network_->ToString() + "]";
}

void Port::SetClockForTesting(const rtc::MonotonicClock* clock) {
  // nullptr restores the system clock.
  clock_ = clock != nullptr ? clock : rtc::MonotonicClock::System();
}

bool Port::HandleIncomingPacket(rtc::AsyncPacketSocket* /*socket*/, const char* /*data*/,
                                size_t /*size*/, const rtc::SocketAddress& /*remote_addr*/,
                                int64_t /*packet_time_us*/) {
  // Returning false tells the caller the packet was not handled here.
  return false;
}

bool Port::CanHandleIncomingPacketsFrom(const rtc::SocketAddress& /*remote_addr*/) const {
  return false;
}

// -1 is copied into options.dscp of every STUN response sent by SendStunResponse unless a subclass
// returns another value.
int Port::DefaultDscpValue() const { return -1; }
void Port::HandleConnectionDestroyed(Connection* /*connection*/) {}

void Port::PostAddAddress(bool is_final) {
  // Only the final address raises SignalPortComplete; with mDNS naming this runs when the name
  // arrives, not from AddAddress.
  if (is_final) SignalPortComplete(this);
}

void Port::SetIceParameters(int component, const std::string& username_fragment,
                            const std::string& password) {
  component_ = component;
  ice_username_fragment_ = username_fragment;
  password_ = password;
  // Already gathered candidates are rewritten too, so they carry the new component and
  // credentials.
  for (Candidate& c : candidates_) {
    c.set_component(component);
    c.set_username(username_fragment);
    c.set_password(password);
  }
}

void Port::KeepAliveUntilPruned() {
  // Only from INIT, so a pruned port is not revived; IsDead never holds in
  // KEEP_ALIVE_UNTIL_PRUNED, so such a port lives until Prune.
  if (state_ == INIT) state_ = KEEP_ALIVE_UNTIL_PRUNED;
}

void Port::Prune() {
  state_ = PRUNED;
  // The immediate check still needs no connections and timeout_delay_ since the last removal.
  PostDestroyIfDead(/*delayed=*/false);
}

void Port::AddAddress(const rtc::SocketAddress& address,
                      const rtc::SocketAddress& base_address,
                      const rtc::SocketAddress& related_address,
                      const std::string& protocol,
                      const std::string& relay_protocol,
                      const std::string& tcptype,
                      const std::string& type,
                      uint32_t type_preference,
                      uint32_t relay_preference,
                      const std::string& url,
                      bool is_final) {
  const std::string foundation = ComputeFoundation(type, protocol, relay_protocol, base_address);
  Candidate c(component_, protocol, address, 0, ice_username_fragment_, password_, type,
              generation_, foundation, network_->id(), network_cost_);
  // Priority combines the type preference, the network's preference and the relay preference.
  c.set_priority(c.GetPriority(type_preference, network_->preference(),
                               static_cast<int>(relay_preference)));
  c.set_relay_protocol(relay_protocol);
  c.set_tcptype(tcptype);
  c.set_network_name(network_->name());
  c.set_network_type(network_->type());
  c.set_url(url);
  c.set_related_address(related_address);
  // When an mDNS name is requested, the candidate is added later from the callback instead of
  // here.
  if (MaybeObfuscateAddress(&c, type, is_final)) return;
  FinishAddingAddress(c, is_final);
}

bool Port::MaybeObfuscateAddress(Candidate* c, const std::string& type, bool is_final) {
  const rtc::MdnsResponderProvider* provider = network_->mdns_responder_provider();
  // Only local candidates on a network with a responder get a hostname; others are added at once
  // with their IP.
  if (provider == nullptr || provider->GetMdnsResponder() == nullptr ||
      type != LOCAL_PORT_TYPE) {
    return false;
  }
  mdns_name_registration_status_ = kInProgress;
  // The callback works on a copy, since *c is a local of AddAddress.
  const Candidate saved = *c;
  // The lambda holds this shared_ptr; once the destructor sets *weak_self_ to nullptr, the
  // callback does nothing.
  std::shared_ptr<Port*> weak = weak_self_;
  provider->GetMdnsResponder()->CreateNameForAddress(
      c->address().ipaddr(),
      [weak, saved, is_final](const rtc::IPAddress& /*ip*/, const std::string& name) {
        Port* port = *weak;
        if (port == nullptr) return;
        Candidate named = saved;
        rtc::SocketAddress hostname_address(name, saved.address().port());
        // The name stands for the IP the candidate had.
        hostname_address.SetResolvedIP(saved.address().ipaddr());
        named.set_address(hostname_address);
        // The related address is cleared as well, so no IP appears in the named candidate.
        named.set_related_address(rtc::SocketAddress());
        port->mdns_name_registration_status_ = kCompleted;
        port->FinishAddingAddress(named, is_final);
      });
  return true;
}

void Port::FinishAddingAddress(const Candidate& c, bool is_final) {
  // The candidate is in candidates_ before SignalCandidateReady listeners run, and completion is
  // signalled after them.
  candidates_.push_back(c);
  SignalCandidateReady(this, c);
  PostAddAddress(is_final);
}

size_t Port::AddPrflxCandidate(const Candidate& local) {
  // Peer-reflexive candidates are stored without signals or completion; the returned index is
  // their position in candidates_.
  candidates_.push_back(local);
  return candidates_.size() - 1;
}

std::string Port::CreateStunUsername(const std::string& remote_username) const {
  // Produces "remote:local", e.g. "abcd:wxyz" for remote "abcd" and local "wxyz"; the peer reads
  // the part before the colon as its own ufrag, as GetStunMessage does here.
  return remote_username + ":" + ice_username_fragment_;
}

bool Port::IsCompatibleAddress(const rtc::SocketAddress& addr) {
  // Compatible means the same family as the network's best IP and, for IPv6, both link-local or
  // both not.
  const rtc::IPAddress best = network_->GetBestIP();
  if (addr.family() != best.family()) return false;
  if (addr.family() == AF_INET6 &&
      rtc::IPIsLinkLocal(addr.ipaddr()) != rtc::IPIsLinkLocal(best)) {
    return false;
  }
  return true;
}

void Port::CopyPortInformationToPacketInfo(rtc::PacketInfo* info) const {
  switch (GetProtocol()) {
    case PROTO_UDP:
      info->protocol = rtc::PacketInfoProtocolType::kUdp;
      break;
    case PROTO_TCP:
      info->protocol = rtc::PacketInfoProtocolType::kTcp;
      break;
    case PROTO_SSLTCP:
      info->protocol = rtc::PacketInfoProtocolType::kSsltcp;
      break;
    case PROTO_TLS:
      info->protocol = rtc::PacketInfoProtocolType::kTls;
      break;
    default:
      // Any protocol outside the four known ones is reported as kUnknown.
      info->protocol = rtc::PacketInfoProtocolType::kUnknown;
      break;
  }
  info->network_id = network_->id();
}

void Port::AddOrReplaceConnection(Connection* conn) {
  const rtc::SocketAddress& remote = conn->remote_candidate().address();
  auto it = connections_.find(remote);
  // A different connection already on this remote address is replaced: it is unhooked from
  // OnConnectionDestroyed, parked in replaced_connections_, and told to destroy itself, while the
  // new one takes its map slot.
  if (it != connections_.end() && it->second != conn) {
    Connection* old = it->second;
    RTC_LOG(LS_WARNING) << ToString()
                        << ": A new connection was created on an existing remote address. New "
                           "remote candidate: "
                        << conn->remote_candidate().ToSensitiveString();
    old->SignalDestroyed.disconnect(this);
    it->second = conn;
    replaced_connections_.insert(old);
    // Its later SignalDestroyed only removes it from replaced_connections_; the destructor deletes
    // any still parked.
    old->SignalDestroyed.connect(this, &Port::OnReplacedConnectionDestroyed);
    old->Destroy();
  } else {
    connections_[remote] = conn;
  }
  // Every added connection is watched so its map entry goes away with it.
  conn->SignalDestroyed.connect(this, &Port::OnConnectionDestroyed);
  SignalConnectionCreated(this, conn);
}

void Port::OnConnectionDestroyed(Connection* connection) {
  auto it = connections_.find(connection->remote_candidate().address());
  // Ignores connections that no longer own their map slot, such as replaced ones.
  if (it == connections_.end() || it->second != connection) return;
  connections_.erase(it);
  HandleConnectionDestroyed(connection);
  if (connections_.empty()) {
    // The idle timer starts at the last removal; IsDead measures timeout_delay_ from here.
    last_time_all_connections_removed_ = NowMs();
    PostDestroyIfDead(/*delayed=*/true);
  }
}

void Port::OnReplacedConnectionDestroyed(Connection* connection) {
  replaced_connections_.erase(connection);
}

void Port::OnReadyToSend() {
  for (auto& entry : connections_) entry.second->NotifyReadyToSend();
}

void Port::OnNetworkTypeChanged(const rtc::Network* /*network*/) { UpdateNetworkCost(); }

void Port::UpdateNetworkCost() {
  const uint16_t new_cost = network_->GetCost();
  // Nothing is updated or signalled when the cost is unchanged.
  if (network_cost_ == new_cost) return;
  RTC_LOG(LS_INFO) << "Network cost changed from " << network_cost_ << " to " << new_cost
                   << ". Number of candidates created: " << candidates_.size()
                   << ". Number of connections created: " << connections_.size();
  network_cost_ = new_cost;
  for (Candidate& candidate : candidates_) candidate.set_network_cost(new_cost);
  // A copy: a slot may destroy its connection.
  std::vector<Connection*> connections;
  for (auto& entry : connections_) connections.push_back(entry.second);
  for (Connection* connection : connections) {
    connection->SignalStateChanged(connection, "UpdateNetworkCost");
  }
}

// ---------------------------------------------------------------------------
// STUN from unknown addresses

void Port::OnReadPacket(const char* data, size_t size, const rtc::SocketAddress& addr,
                        ProtocolType proto) {
  // In this mode every packet from an unknown address goes raw to SignalReadPacket, with no STUN
  // parsing or responses.
  if (enable_port_packets_) {
    SignalReadPacket(this, data, size, addr);
    return;
  }
  std::unique_ptr<IceMessage> msg;
  std::string remote_username;
  // False only for packets failing the fingerprint or the parse; true with a null message covers
  // rejected requests already answered and messages that were only logged.
  if (!GetStunMessage(data, size, addr, &msg, &remote_username)) {
    // fetch_add returns the previous count, so the first non-STUN packet and every 1000th after it
    // are logged.
    if (g_non_stun_packets.fetch_add(1) % 1000 == 0) {
      RTC_LOG(LS_ERROR) << ToString() << ": Received non-STUN packet from unknown address: "
                        << addr.ToSensitiveString();
    }
    return;
  }
  if (msg == nullptr) return;  // answered with an error already
  if (msg->type() == STUN_BINDING_REQUEST) {
    RTC_LOG(LS_INFO) << "Received STUN ping id=" << rtc::HexEncode(msg->transaction_id())
                     << " from unknown address " << addr.ToSensitiveString();
    // Before the role check, so that a connection exists to carry an error
    // response.
    SignalUnknownAddress(this, addr, proto, msg.get(), remote_username, false);
    // False means a role-conflict error has already been sent to the peer.
    if (!MaybeIceRoleConflict(addr, msg.get(), remote_username)) {
      RTC_LOG(LS_INFO) << "Received conflicting role from the peer.";
    }
  } else if (msg->type() == STUN_BINDING_RESPONSE) {
    // Responses without a connection are dropped.
  } else {
    // Binding error responses and indications also reach here, since GetStunMessage hands them
    // back.
    RTC_LOG(LS_ERROR) << ToString() << ": Received unexpected STUN message type: " << msg->type()
                      << " from unknown address: " << addr.ToSensitiveString();
  }
}

bool Port::GetStunMessage(const char* data, size_t size, const rtc::SocketAddress& addr,
                          std::unique_ptr<IceMessage>* out_msg, std::string* out_username) {
  // Outputs are reset first, so every return leaves them defined.
  out_msg->reset();
  out_username->clear();
  if (!StunMessage::ValidateFingerprint(data, size)) return false;

  std::unique_ptr<IceMessage> stun_msg(new IceMessage());
  rtc::ByteBufferReader buf(data, size);
  // buf.Length() counts unread bytes, so data left after the parsed message rejects the packet.
  if (!stun_msg->Read(&buf) || buf.Length() != 0) return false;

  if (stun_msg->type() == STUN_BINDING_REQUEST) {
    const StunByteStringAttribute* username_attr = stun_msg->GetByteString(STUN_ATTR_USERNAME);
    // A request lacking USERNAME or MESSAGE-INTEGRITY gets 400 and no message is returned.
    if (username_attr == nullptr ||
        stun_msg->GetByteString(STUN_ATTR_MESSAGE_INTEGRITY) == nullptr) {
      RTC_LOG(LS_ERROR) << ToString() << ": Received STUN request without username/M-I from: "
                        << addr.ToSensitiveString();
      SendBindingErrorResponse(stun_msg.get(), addr, STUN_ERROR_BAD_REQUEST,
                               STUN_ERROR_REASON_BAD_REQUEST);
      return true;
    }
    const std::string username = username_attr->GetString();
    // The username is "local:remote": with "wxyz:abcd", "wxyz" must equal our ufrag and "abcd"
    // becomes *out_username. A username with no colon is rejected with 401.
    const size_t colon = username.find(':');
    const std::string local_ufrag =
        colon == std::string::npos ? username : username.substr(0, colon);
    if (colon == std::string::npos || local_ufrag != ice_username_fragment_) {
      RTC_LOG(LS_ERROR) << ToString() << ": Received STUN request with bad local username "
                        << local_ufrag << " from " << addr.ToSensitiveString();
      SendBindingErrorResponse(stun_msg.get(), addr, STUN_ERROR_UNAUTHORIZED,
                               STUN_ERROR_REASON_UNAUTHORIZED);
      return true;
    }
    // Integrity is checked only after the ufrag matched, using this port's password.
    if (!StunMessage::ValidateMessageIntegrity(data, size, password_)) {
      RTC_LOG(LS_ERROR) << ToString() << ": Received STUN request with bad M-I from "
                        << addr.ToSensitiveString();
      SendBindingErrorResponse(stun_msg.get(), addr, STUN_ERROR_UNAUTHORIZED,
                               STUN_ERROR_REASON_UNAUTHORIZED);
      return true;
    }
    *out_username = username.substr(colon + 1);
  } else if (stun_msg->type() == STUN_BINDING_RESPONSE) {
    // Returned with an empty remote ufrag.
  } else if (stun_msg->type() == STUN_BINDING_ERROR_RESPONSE) {
    // An error response without ERROR-CODE is logged and dropped; one with it is returned to the
    // caller.
    const StunErrorCodeAttribute* error_code = stun_msg->GetErrorCode();
    if (error_code == nullptr) {
      RTC_LOG(LS_ERROR) << ToString() << ": Received STUN binding error without a error code from "
                        << addr.ToSensitiveString();
      return true;
    }
    RTC_LOG(LS_ERROR) << ToString() << ": Received STUN binding error: class="
                      << static_cast<int>(error_code->error_class())
                      << " number=" << static_cast<int>(error_code->number()) << " reason='"
                      << error_code->reason() << "' from " << addr.ToSensitiveString();
  } else if (stun_msg->type() == STUN_BINDING_INDICATION) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": Received STUN binding indication: from "
                        << addr.ToSensitiveString();
  } else {
    RTC_LOG(LS_ERROR) << ToString() << ": Received STUN packet with invalid type ("
                      << stun_msg->type() << ") from " << addr.ToSensitiveString();
    return true;
  }
  *out_msg = std::move(stun_msg);
  return true;
}

bool Port::MaybeIceRoleConflict(const rtc::SocketAddress& addr, IceMessage* stun_msg,
                                const std::string& remote_ufrag) {
  // False only when this side sent a role-conflict error; true covers no conflict, a conflict this
  // side yields on, and our own looped request.
  bool ret = true;
  IceRole remote_ice_role = ICEROLE_UNKNOWN;
  uint64_t remote_tiebreaker = 0;
  const StunUInt64Attribute* stun_attr = stun_msg->GetUInt64(STUN_ATTR_ICE_CONTROLLING);
  if (stun_attr != nullptr) {
    remote_ice_role = ICEROLE_CONTROLLING;
    remote_tiebreaker = stun_attr->value();
    // Our own request looped back to us.
    if (remote_ufrag == ice_username_fragment_ && remote_tiebreaker == tiebreaker_) return true;
  }
  // Checked second, so if both role attributes are present, CONTROLLED wins.
  stun_attr = stun_msg->GetUInt64(STUN_ATTR_ICE_CONTROLLED);
  if (stun_attr != nullptr) {
    remote_ice_role = ICEROLE_CONTROLLED;
    remote_tiebreaker = stun_attr->value();
  }

  switch (ice_role_) {
    case ICEROLE_CONTROLLING:
      // Both controlling: with ours 5 and remote 7 (or an equal 5), SignalRoleConflict asks this
      // side to change; with remote 3 the peer gets the error.
      if (remote_ice_role == ICEROLE_CONTROLLING) {
        if (remote_tiebreaker >= tiebreaker_) {
          SignalRoleConflict(this);
        } else {
          SendBindingErrorResponse(stun_msg, addr, STUN_ERROR_ROLE_CONFLICT,
                                   STUN_ERROR_REASON_ROLE_CONFLICT);
          ret = false;
        }
      }
      break;
    case ICEROLE_CONTROLLED:
      // Both controlled: with ours 5 and remote 3, this side is told to change; with remote 5 or
      // more the peer gets the error.
      if (remote_ice_role == ICEROLE_CONTROLLED) {
        if (remote_tiebreaker < tiebreaker_) {
          SignalRoleConflict(this);
        } else {
          SendBindingErrorResponse(stun_msg, addr, STUN_ERROR_ROLE_CONFLICT,
                                   STUN_ERROR_REASON_ROLE_CONFLICT);
          ret = false;
        }
      }
      break;
    // With an unknown local role nothing is checked.
    default:
      break;
  }
  return ret;
}

void Port::SendStunResponse(StunMessage* response, const rtc::SocketAddress& addr,
                            rtc::PacketOptions* options, bool is_error, const std::string& id) {
  rtc::ByteBufferWriter buf;
  response->Write(&buf);
  // Every response, error or not, takes the port's DSCP and is tagged as a STUN connectivity-check
  // response.
  options->dscp = DefaultDscpValue();
  options->info_signaled_after_sent.packet_type = rtc::PacketInfoPacketType::kIceConnectivityCheckResponse;
  options->packet_type = rtc::kPacketTypeStun;
  const int err = SendTo(buf.Data(), buf.Length(), addr, *options, false);
  // Error responses return here without logging or notifying the connection, whatever SendTo
  // returned.
  if (is_error) return;
  if (err < 0) {
    RTC_LOG(LS_ERROR) << ToString() << ": Failed to send STUN ping response, to="
                      << addr.ToSensitiveString() << ", err=" << err << ", id=" << rtc::HexEncode(id);
    return;
  }
  Connection* conn = GetConnection(addr);
  // Connections past the initial or timed-out write state log only at the sensitive level, keeping
  // steady pings out of the info log.
  const bool quiet = conn != nullptr && conn->write_state() != Connection::STATE_WRITE_INIT &&
                     conn->write_state() != Connection::STATE_WRITE_TIMEOUT;
  if (quiet) {
    RTC_LOG(LS_SENSITIVE) << ToString() << ": Sent STUN ping response, to="
                          << addr.ToSensitiveString() << ", id=" << rtc::HexEncode(id);
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": Sent STUN ping response, to="
                     << addr.ToSensitiveString() << ", id=" << rtc::HexEncode(id);
  }
  // Tells the connection which ping was answered, by reduced transaction id.
  if (conn != nullptr) conn->OnSentPingResponse(response->reduced_transaction_id());
}

void Port::SendBindingResponse(StunMessage* request, const rtc::SocketAddress& addr) {
  RTC_DCHECK(request->type() == STUN_BINDING_REQUEST);
  // Requests without USERNAME get no response at all.
  if (request->GetByteString(STUN_ATTR_USERNAME) == nullptr) return;

  IceMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  response.SetTransactionID(request->transaction_id());
  // The peer's retransmit count is echoed back; counts above 5 are also logged.
  const StunUInt32Attribute* retransmit_attr = request->GetUInt32(STUN_ATTR_RETRANSMIT_COUNT);
  if (retransmit_attr != nullptr) {
    response.AddAttribute(
        std::make_unique<StunUInt32Attribute>(STUN_ATTR_RETRANSMIT_COUNT, retransmit_attr->value()));
    if (retransmit_attr->value() > 5) {
      RTC_LOG(LS_INFO) << ToString() << ": Received a remote ping with high retransmit count: "
                       << retransmit_attr->value();
    }
  }
  // XOR-MAPPED-ADDRESS carries the address the request came from, telling the peer how it is seen.
  response.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, addr));
  // STUN requires FINGERPRINT to come last and cover MESSAGE-INTEGRITY, hence this order.
  response.AddMessageIntegrity(password_);
  response.AddFingerprint();

  rtc::PacketOptions options;
  SendStunResponse(&response, addr, &options, /*is_error=*/false, request->transaction_id());
}

void Port::SendBindingErrorResponse(StunMessage* request, const rtc::SocketAddress& addr,
                                    int error_code, const std::string& reason) {
  IceMessage response;
  response.SetType(STUN_BINDING_ERROR_RESPONSE);
  response.SetTransactionID(request->transaction_id());
  response.AddAttribute(
      std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, error_code, reason));
  // Without a known password the peer could not check it anyway.
  if (error_code != STUN_ERROR_BAD_REQUEST && error_code != STUN_ERROR_UNAUTHORIZED) {
    response.AddMessageIntegrity(password_);
  }
  response.AddFingerprint();
  rtc::PacketOptions options;
  SendStunResponse(&response, addr, &options, /*is_error=*/true, request->transaction_id());
  RTC_LOG(LS_INFO) << ToString() << ": Sending STUN binding error: reason=" << reason << " to "
                   << addr.ToSensitiveString();
}

// ---------------------------------------------------------------------------
// Lifetime

void Port::PostDestroyIfDead(bool delayed) {
  if (delayed) {
    // Delayed checks wait timeout_delay_, giving a new or idle port time to get connections; Prune
    // uses the immediate form.
    thread_->PostDelayed(RTC_FROM_HERE, timeout_delay_, this, MSG_DESTROY_IF_DEAD);
  } else {
    thread_->Post(RTC_FROM_HERE, this, MSG_DESTROY_IF_DEAD);
  }
}

bool Port::IsDead() const {
  // Dead only in INIT or PRUNED, with no connections and at least timeout_delay_ since the last
  // removal.
  return (state_ == INIT || state_ == PRUNED) && connections_.empty() &&
         NowMs() - last_time_all_connections_removed_ >= timeout_delay_;
}

void Port::DestroyIfDead() {
  if (!IsDead()) return;
  RTC_LOG(LS_INFO) << ToString() << ": Port deleted";
  // Listeners hear of it before the delete; nothing may use the port after this call.
  SignalDestroyed(this);
  delete this;
}

void Port::OnMessage(rtc::Message* pmsg) {
  // Unknown message ids are ignored.
  switch (pmsg->message_id) {
    case MSG_DESTROY_IF_DEAD:
      DestroyIfDead();
      break;
    case MSG_PING_GATEWAY:
      OnGatewayPingTick();
      break;
    case MSG_PING_GATEWAY_TIMEOUT:
      OnGatewayPingTimeout();
      break;
    case MSG_DETECT_REMOTE:
      OnDetectRemoteTick();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// ICMP probing

bool Port::EnsureIcmpSocket() {
  if (icmp_socket_ != nullptr) return true;
  // ICMP sockets come only from a PhysicalSocketServer behind the factory; with any other factory
  // or none, creation fails and probing stays off.
  rtc::SocketFactory* socket_factory = factory_ != nullptr ? factory_->socket_factory() : nullptr;
  rtc::PhysicalSocketServer* server = dynamic_cast<rtc::PhysicalSocketServer*>(socket_factory);
  rtc::AsyncPacketSocket* socket = nullptr;
  if (server != nullptr) {
    // Bound to the network's best IP with port 0.
    socket = rtc::AsyncICMPSocket::Create(rtc::SocketAddress(network_->GetBestIP(), 0), server);
  }
  if (socket == nullptr) {
    RTC_LOG(LS_WARNING) << "Port::PingGateWay() failed to create icmp socket :"
                        << network_->ToString() << " error:" << errno;
    return false;
  }
  // The port owns the socket; later calls return early while it exists.
  icmp_socket_.reset(socket);
  icmp_socket_->SignalReadPacket.connect(this, &Port::OnICMPReadPacket);
  return true;
}

void Port::PingGateWay() {
  // The gateway is chosen once, and this call sets none when the best IP is not private.
  if (gateway_address_.IsNil()) {
    const rtc::IPAddress best_ip = network_->GetBestIP();
    if (rtc::IPIsPrivateNetwork(best_ip)) {
      rtc::IPAddress choice = network_->GetGatewayGuess();
      // The guessed gateway comes first, then the network's gateway.
      if (choice.IsNil()) choice = network_->gateway();
      const rtc::IPAddress& default_gateway = network_->gateway();
      // A non-nil default gateway that differs from the guess wins.
      if (!default_gateway.IsNil() && default_gateway != choice) {
        RTC_LOG(LS_INFO) << "Port::PingGateWay() default gateway :" << default_gateway.ToString()
                         << "->" << choice.ToString() << "->" << best_ip.ToString()
                         << " Use Default Gateway";
        choice = default_gateway;
      }
      gateway_address_ = choice;
      EnsureIcmpSocket();
    }
  }
  // Only the first call starts pinging; later calls, including after a timeout, return here, so a
  // stopped gateway ping does not restart this way.
  if (gateway_ping_started_) return;
  gateway_ping_started_ = true;
  if (icmp_socket_ != nullptr && !gateway_address_.IsNil()) {
    gateway_reply_pending_ = true;
    // Queued ticks and timeouts are cleared before posting, so one tick chain and one timeout
    // exist.
    thread_->Clear(this, MSG_PING_GATEWAY);
    thread_->Clear(this, MSG_PING_GATEWAY_TIMEOUT);
    thread_->Post(RTC_FROM_HERE, this, MSG_PING_GATEWAY);
    // If no reply arrives within kGatewayPingTimeoutMs, OnGatewayPingTimeout stops the ticks.
    thread_->PostDelayed(RTC_FROM_HERE, kGatewayPingTimeoutMs, this, MSG_PING_GATEWAY_TIMEOUT);
    RTC_LOG(LS_WARNING) << "Port::PingGateWay() Start :" << gateway_ping_interval_ms_ << " ms "
                        << network_->ToString() << "->" << gateway_address_.ToString();
  } else {
    RTC_LOG(LS_WARNING) << "Port::PingGateWay() Start Failed:" << gateway_ping_interval_ms_
                        << " ms " << network_->ToString() << "->" << gateway_address_.ToString()
                        << " IcmpSocket:" << (icmp_socket_ != nullptr ? "Created" : "Null");
  }
  gateway_ping_active_ = true;
}

void Port::OnGatewayPingTick() {
  // The sequence wraps from 65535 to 0, which IcmpReplyWindow orders as newer.
  SendICMPToRemote(gateway_sequence_++, gateway_address_);
  // The next tick is posted only while active, so a timeout ends the chain after the current send.
  if (gateway_ping_active_) {
    thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(gateway_ping_interval_ms_), this,
                         MSG_PING_GATEWAY);
  }
}

void Port::OnGatewayPingTimeout() {
  RTC_LOG(LS_ERROR) << ToString() << ": Ping gateway " << gateway_address_.ToString()
                    << " timeout";
  gateway_reply_pending_ = false;
  gateway_ping_active_ = false;
  thread_->Clear(this, MSG_PING_GATEWAY);
  thread_->Clear(this, MSG_PING_GATEWAY_TIMEOUT);
}

void Port::OnDetectRemoteTick() {
  // Reposts itself every time; only the Clear in StopDetectRemoteOnWeak ends the chain.
  SendICMPToRemote(remote_sequence_++, remote_detect_address_);
  thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(remote_detect_interval_ms_), this,
                       MSG_DETECT_REMOTE);
}

void Port::StartDetectRemoteOnWeak(const rtc::IPAddress& remote_ip) {
  // A second call with another IP restarts the chain toward the new address; without an ICMP
  // socket or with a nil IP only the address is stored.
  EnsureIcmpSocket();
  remote_detect_address_ = remote_ip;
  if (icmp_socket_ != nullptr && !remote_detect_address_.IsNil()) {
    thread_->Clear(this, MSG_DETECT_REMOTE);
    thread_->Post(RTC_FROM_HERE, this, MSG_DETECT_REMOTE);
  }
  RTC_LOG(LS_WARNING) << "Port::StartDetectRemoteOnWeak() Start :" << remote_detect_interval_ms_
                      << " ms " << network_->ToString() << "->" << remote_ip.ToString();
}

void Port::StopDetectRemoteOnWeak() {
  RTC_LOG(LS_INFO) << "Port::StopDetectRemoteOnWeak() Stop :" << network_->ToString() << "->"
                   << remote_detect_address_.ToString();
  // With the address cleared, later replies from it fall to the unknown-address branch unless it
  // is the gateway.
  remote_detect_address_ = rtc::IPAddress();
  thread_->Clear(this, MSG_DETECT_REMOTE);
}

void Port::SendICMPToRemote(uint16_t sequence, const rtc::IPAddress& ip) {
  if (icmp_socket_ == nullptr) {
    // Logs the first send without a socket and every 300th after it.
    if (g_icmp_socket_missing.fetch_add(1) % 300 == 0) {
      RTC_LOG(LS_WARNING) << "Port::SendICMPToRemote() icmp_socket_ is null :" << ToString();
    }
    return;
  }
  // Layout: type, code, checksum at bytes 2-3, identifier at 4-5 and sequence at 6-7 big-endian,
  // then the send time in microseconds little-endian at 8-15, so kIcmpEchoSize must be at least
  // 16. The array starts zeroed, so the checksum is computed with its own field at zero.
  uint8_t packet[kIcmpEchoSize] = {};
  packet[0] = 8;  // echo request
  packet[1] = 0;
  packet[4] = static_cast<uint8_t>(icmp_identifier_ >> 8);
  packet[5] = static_cast<uint8_t>(icmp_identifier_);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence);
  const uint64_t send_time_us = static_cast<uint64_t>(NowUs());
  for (int i = 0; i < 8; ++i) packet[8 + i] = static_cast<uint8_t>(send_time_us >> (8 * i));
  const uint16_t checksum = InternetChecksum(packet, sizeof(packet));
  packet[2] = static_cast<uint8_t>(checksum >> 8);
  packet[3] = static_cast<uint8_t>(checksum);

  rtc::PacketOptions options;
  options.packet_type = rtc::kPacketTypeIcmp;
  const int sent = icmp_socket_->SendTo(packet, sizeof(packet), rtc::SocketAddress(ip, 0), options);
  if (sent < 0) {
    RTC_LOG(LS_WARNING) << "Port::SendICMPToRemote() failed to send icmp packet :" << ToString()
                        << "->" << ip.ToString();
    return;
  }
  // Only successful sends are counted in the rate stats.
  rtc::NetworkRateStats::GetInstance()->OnPacketSent(rtc::kPacketTypeIcmp, sent);
  RTC_LOG(LS_SENSITIVE) << "Port::SendICMPToRemote() send icmp packet :" << ToString() << "->"
                        << ip.ToString() << " Seq:" << sequence << " id:" << icmp_identifier_;
}

void Port::OnICMPReadPacket(rtc::AsyncPacketSocket* /*socket*/, const char* data, size_t size,
                            const rtc::SocketAddress& remote_addr,
                            const int64_t& /*packet_time_us*/) {
  // Every read is counted, before any validation.
  rtc::NetworkRateStats::GetInstance()->OnPacketReceived(rtc::kPacketTypeIcmp,
                                                         static_cast<int64_t>(size));
  // Shorter packets cannot hold the 16 header and timestamp bytes read below.
  if (size < kIcmpEchoSize) {
    RTC_LOG(LS_WARNING) << "Port::OnICMPReadPacket() received ping packet of size " << size
                        << " < " << kIcmpEchoSize << " From:" << remote_addr.ToSensitiveString();
    return;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  // Type 0 is an echo reply; anything else is dropped.
  if (bytes[0] != 0) {
    RTC_LOG(LS_WARNING) << "Port::OnICMPReadPacket() received ping non-echo reply "
                        << "From:" << remote_addr.ToSensitiveString();
    return;
  }
  // The identifier is read for the log only.
  const uint16_t id = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  const uint16_t sequence = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  uint64_t send_time_us = 0;
  // Read back little-endian, mirroring the writer; the value is whatever the echoed payload
  // carries.
  for (int i = 0; i < 8; ++i) send_time_us |= static_cast<uint64_t>(bytes[8 + i]) << (8 * i);
  const int64_t now_us = NowUs();
  // In double first: a forged time stamp must not overflow the subtraction.
  const double rtt_double =
      (static_cast<double>(now_us) - static_cast<double>(send_time_us)) / 1000.0;
  const float rtt = static_cast<float>(rtt_double);
  // RTT in ms: sent at 1,000,000 µs and received at 1,025,500 µs gives 25.5; negative values or
  // ones above kIcmpMaxRttMs are discarded.
  if (rtt_double < 0.0 || rtt_double > kIcmpMaxRttMs) {
    RTC_LOG(LS_WARNING) << "Port::OnICMPReadPacket() received ping packet with "
                        << "incorrect timestamp " << send_time_us << " now:" << now_us
                        << " diff:" << rtt << " From:" << remote_addr.ToSensitiveString();
    return;
  }
  IcmpReplyWindow* window = nullptr;
  const bool from_gateway = remote_addr.ipaddr() == gateway_address_ && !gateway_address_.IsNil();
  // The remote target is matched first, so an address equal to both feeds remote_window_ while
  // from_gateway still reports true.
  if (!remote_detect_address_.IsNil() && remote_addr.ipaddr() == remote_detect_address_) {
    window = &remote_window_;
  } else if (from_gateway) {
    window = &gateway_window_;
    // The first gateway reply cancels the pending timeout, so pinging continues.
    if (gateway_reply_pending_) {
      gateway_reply_pending_ = false;
      thread_->Clear(this, MSG_PING_GATEWAY_TIMEOUT);
    }
  } else {
    RTC_LOG(LS_WARNING) << "Port::OnICMPReadPacket() received ping packet from unknow address "
                        << remote_addr.ToSensitiveString()
                        << " GateWay:" << gateway_address_.ToString()
                        << " Remote:" << remote_detect_address_.ToString();
    return;
  }
  // Loss is recomputed over the window after each reply.
  window->Insert(sequence);
  const float loss = window->LossPercent();
  RTC_LOG(LS_SENSITIVE) << "Port::OnICMPReadPacket() received ping From:"
                        << remote_addr.ToSensitiveString() << " Seq:" << sequence << " id:" << id
                        << " rtt:" << rtt << " loss:" << loss << " diff:" << window->expected()
                        << " size:" << window->size();
  // Listeners get the source, whether it is the gateway, the RTT in ms and the window's loss
  // percentage.
  SignalIcmpPing(this, from_gateway, remote_addr, rtt, loss);
}

}  // namespace rtcmedia
