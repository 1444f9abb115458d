/*
 * Gathers ICE candidates over one UDP socket. It adds a host candidate once the socket is bound,
 * then sends a STUN binding request to each server, resolving hostnames first. Each server ends in
 * a per-port success or failure set. CheckGatheringDone compares those sets with server_addresses_
 * and, once every server has ended, signals completion or error a single time. Each binding
 * request that gets an answer reschedules a copy of itself as a keep-alive chain until a lifetime
 * or retry limit runs out. The send path counts failures with configured errnos; past a count or
 * duration it opens a second socket, which callers can send on or switch to as the main socket.
 * StunPort reuses all of this but starts gathering by sending binding requests directly.
 */
#include "p2p/base/stun_port.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "p2p/base/connection.h"
#include "p2p/base/packet_socket_factory.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/string_to_number.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_event_monitor.h"
#include "rtc_base/vexo_global_config.h"

namespace rtcmedia {

namespace {

// How log lines name a socket.
std::string SocketText(const void* socket) { return rtc::PointerToString(socket); }

}  // namespace

// ---------------------------------------------------------------------------
// StunBindingRequest

StunBindingRequest::StunBindingRequest(UDPPort* port, const rtc::SocketAddress& server,
                                       int64_t start_time_ms)
    : port_(port), server_address_(server), start_time_ms_(start_time_ms) {}

// Only the type is set here; no attributes are added.
void StunBindingRequest::BuildMessage(StunMessage* message) {
  message->SetType(STUN_BINDING_REQUEST);
}

// A lifetime of -1, set for networks cheaper than kHighCostNetwork, means the chain never expires.
// With a lifetime of 2000 and a start at 0, the chain has expired at 2001 but not at 2000.
bool StunBindingRequest::LifetimeExpired(int64_t now_ms) const {
  const int lifetime = port_->stun_keepalive_lifetime();
  return lifetime >= 0 && now_ms - start_time_ms_ > lifetime;
}

// Stats and the candidate are updated only for a usable mapped address. The keep-alive below is
// scheduled even when the address was missing or bad.
void StunBindingRequest::OnResponse(StunMessage* response) {
  const StunAddressAttribute* mapped = response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
  if (mapped == nullptr) {
    RTC_LOG(LS_ERROR) << "Binding response missing mapped address.";
  } else if (mapped->family() != STUN_ADDRESS_IPV4 && mapped->family() != STUN_ADDRESS_IPV6) {
    RTC_LOG(LS_ERROR) << "Binding address has bad family";
  } else {
    const rtc::SocketAddress reflected(mapped->ipaddr(), mapped->port());
    const double rtt = ElapsedMs();
    // The RTT sum and the sum of squares are kept together, so that a mean and a variance can be
    // derived from the count.
    ++port_->stun_stats_.binding_responses_received;
    port_->stun_stats_.total_rtt_ms += rtt;
    port_->stun_stats_.total_rtt_ms_squared += rtt * rtt;
    // Only the first success per server adds a candidate; later keep-alive answers return early
    // there.
    port_->OnStunBindingSuccess(this, reflected);
  }
  // Keep-alive: the chain goes on with the same start time.
  const int64_t now = port_->clock()->NowMillis();
  if (LifetimeExpired(now)) return;
  // The copy keeps the first request's start time, so the lifetime is measured from the start of
  // the chain, not from each resend.
  port_->requests()->SendDelayed(new StunBindingRequest(port_, server_address_, start_time_ms_),
                                 port_->stun_keepalive_delay());
}

void StunBindingRequest::OnErrorResponse(StunMessage* response) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  int code;
  std::string text;
  if (error != nullptr) {
    RTC_LOG(LS_ERROR) << "Binding error response: class=" << static_cast<int>(error->error_class())
                      << " number=" << static_cast<int>(error->number())
                      << " reason=" << error->reason();
    // `code` is the attribute's number alone, not the class times 100 plus the number.
    code = error->number();
    text = error->reason();
  } else {
    RTC_LOG(LS_ERROR) << "Missing binding response error code.";
    // 600 stands in when the response carries no error-code attribute.
    code = 600;
    text = "STUN binding response with no error code attribute.";
  }
  port_->ReportCandidateError(server_address_, code, text);
  const int64_t now = port_->clock()->NowMillis();
  // Retrying stops when the lifetime has expired or kStunBindingRetryLimitMs has passed since the
  // chain began; otherwise the request is resent after the keep-alive delay.
  if (LifetimeExpired(now) || now - start_time_ms_ >= kStunBindingRetryLimitMs) return;
  port_->requests()->SendDelayed(new StunBindingRequest(port_, server_address_, start_time_ms_),
                                 port_->stun_keepalive_delay());
}

// A timeout reports a 701 error and schedules nothing, so the chain ends here.
void StunBindingRequest::OnRequestTimeout() {
  RTC_LOG(LS_ERROR) << "Binding request timed out from " << server_address_.ToSensitiveString()
                    << " (" << port_->Network()->name() << ")";
  port_->ReportCandidateError(server_address_, 701, "STUN allocate request timed out.");
}

// ---------------------------------------------------------------------------
// UDPPort::AddressResolver

UDPPort::AddressResolver::AddressResolver(rtc::PacketSocketFactory* factory)
    : factory_(factory) {}

// Each resolver is disconnected before it is destroyed, so no HandleResolverDone call arrives
// during teardown.
UDPPort::AddressResolver::~AddressResolver() {
  for (auto& entry : resolvers_) {
    entry.second->SignalDone.disconnect(this);
    entry.second->Destroy(false);
  }
}

// Entries are never removed from resolvers_. Any later Resolve of the same address, whether
// running or finished, returns here without a new lookup or a new SignalDone.
void UDPPort::AddressResolver::Resolve(const rtc::SocketAddress& address) {
  if (resolvers_.count(address) != 0) return;  // a lookup is running
  rtc::AsyncResolverInterface* resolver = factory_->CreateAsyncResolver();
  if (resolver == nullptr) {
    // With no resolver available, failure is signaled at once with -1 and nothing is stored, so
    // GetResolvedAddress later returns false for this address.
    SignalDone(address, -1);
    return;
  }
  resolvers_[address] = resolver;
  resolver->SignalDone.connect(this, &AddressResolver::HandleResolverDone);
  resolver->Start(address);
}

// Returns false for an address never passed to Resolve; otherwise asks that address's resolver for
// a result in `family`.
bool UDPPort::AddressResolver::GetResolvedAddress(const rtc::SocketAddress& input, int family,
                                                  rtc::SocketAddress* output) const {
  auto it = resolvers_.find(input);
  if (it == resolvers_.end()) return false;
  return it->second->GetResolvedAddress(family, output);
}

// Finds the input address by a linear search over the map; a resolver not in the map is ignored.
void UDPPort::AddressResolver::HandleResolverDone(rtc::AsyncResolverInterface* resolver) {
  for (auto& entry : resolvers_) {
    if (entry.second == resolver) {
      const rtc::SocketAddress input = entry.first;
      SignalDone(input, resolver->GetError());
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// UDPPort

UDPPort* UDPPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                         rtc::Network* network, rtc::AsyncPacketSocket* socket,
                         const std::string& username, const std::string& password,
                         const std::string& origin, bool emit_local_for_any_address) {
  // Variant that takes a socket from the caller. If SetUpSocket fails, the half-built port is
  // deleted and nullptr is returned.
  auto* port = new UDPPort(thread, factory, network, socket, username, password, origin,
                           emit_local_for_any_address);
  if (!port->SetUpSocket()) {
    delete port;
    return nullptr;
  }
  return port;
}

// Variant that has SetUpSocket create the port's own socket within [min_port, max_port], with the
// same cleanup on failure.
UDPPort* UDPPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                         rtc::Network* network, uint16_t min_port, uint16_t max_port,
                         const std::string& username, const std::string& password,
                         const std::string& origin, bool emit_local_for_any_address) {
  auto* port = new UDPPort(thread, factory, network, min_port, max_port, username, password,
                           origin, emit_local_for_any_address);
  if (!port->SetUpSocket()) {
    delete port;
    return nullptr;
  }
  return port;
}

UDPPort::UDPPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
                 rtc::AsyncPacketSocket* socket, const std::string& username,
                 const std::string& password, const std::string& origin,
                 bool emit_local_for_any_address)
    : Port(thread, LOCAL_PORT_TYPE, factory, network, username, password),
      requests_(thread),
      socket_(socket),
      emit_local_for_any_address_(emit_local_for_any_address) {
  requests_.SetOrigin(origin);
  ReadGlobalConfig();
}

UDPPort::UDPPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
                 uint16_t min_port, uint16_t max_port, const std::string& username,
                 const std::string& password, const std::string& origin,
                 bool emit_local_for_any_address)
    : UDPPort(thread, LOCAL_PORT_TYPE, factory, network, min_port, max_port, username, password,
              origin, emit_local_for_any_address) {}

// Lets subclasses pick the port type; StunPort passes STUN_PORT_TYPE here.
UDPPort::UDPPort(rtc::Thread* thread, const std::string& type, rtc::PacketSocketFactory* factory,
                 rtc::Network* network, uint16_t min_port, uint16_t max_port,
                 const std::string& username, const std::string& password,
                 const std::string& origin, bool emit_local_for_any_address)
    : Port(thread, type, factory, network, min_port, max_port, username, password),
      requests_(thread),
      emit_local_for_any_address_(emit_local_for_any_address) {
  requests_.SetOrigin(origin);
  ReadGlobalConfig();
}

UDPPort::~UDPPort() {
  // Outstanding binding requests go first: they point at this port.
  requests_.DeleteAll();
  // The resolver goes before the sockets, so that no lookup result calls back into a port being
  // torn down.
  resolver_.reset();
  if (second_socket_ != nullptr) {
    ForgetSocket(second_socket_.get());
    second_socket_.reset();
  }
  if (socket_ != nullptr) {
    ForgetSocket(socket_);
    // An owned socket is deleted. A shared one stays alive with its owner, so only this port's
    // signal connections are removed.
    if (!SharedSocket()) {
      delete socket_;
    } else {
      socket_->SignalSentPacket.disconnect(this);
      socket_->SignalReadyToSend.disconnect(this);
      socket_->SignalAddressReady.disconnect(this);
    }
    socket_ = nullptr;
  }
}

// The request manager uses the same clock, so that request timing and keep-alive limits agree with
// the port's clock.
void UDPPort::SetClockForTesting(const rtc::MonotonicClock* clock) {
  Port::SetClockForTesting(clock);
  requests_.SetClockForTesting(clock);
}

void UDPPort::ReadGlobalConfig() {
  requests_.SetClockForTesting(clock());
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  reset_on_failure_ = config->ResetSocketOnFailed;
  reset_failure_limit_ = static_cast<int32_t>(config->ResetSocketSendFailedCount);
  reset_failure_duration_ms_ = config->ResetSocketSendFailedDuration;
  // Clamps the configured size to [0, INT32_MAX]: -5 becomes 0 and 5000000000 becomes INT32_MAX. A
  // value of 0 turns off send-buffer growth in SendTo.
  send_buffer_ceiling_ = static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(config->SocketBufferUpSizeOnFull, 0), INT32_MAX));
  reset_errnos_ = ParseResetErrnos(config->ResetSocketOnErrorNos);
}

// Parses a comma-separated list of decimal errnos. "11,105,x," yields {11,105}, a warning for "x",
// and the log "11|105|". Empty text yields an empty set, ",," gives empty pieces that are warned
// about and skipped, and duplicates collapse in the set.
std::set<int> UDPPort::ParseResetErrnos(const std::string& text) {
  std::set<int> errnos;
  std::vector<std::string> pieces;
  size_t start = 0;
  // `<=` still runs the loop when `start` reaches the end, so that empty text or a text ending in
  // a comma ends cleanly through the npos branch.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      // A trailing "," leaves an empty last piece, which adds nothing.
      if (start < text.size()) pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  std::string logged;
  for (const std::string& piece : pieces) {
    const absl::optional<int> value = rtc::StringToNumber<int>(piece);
    if (!value.has_value()) {
      RTC_LOG(LS_WARNING) << "ResolverResetSocketErrorNos: skipping \"" << piece
                          << "\", not a decimal integer";
      continue;
    }
    errnos.insert(*value);
    logged += std::to_string(*value) + "|";
  }
  RTC_LOG(LS_INFO) << "ResolverResetSocketErrorNos:" << logged;
  return errnos;
}

void UDPPort::UpdateKeepaliveLifetime() {
  // -1 means keep-alive chains never expire. High-cost networks get
  // kHighCostStunKeepaliveLifetimeMs instead.
  stun_keepalive_lifetime_ = network_cost() < kHighCostNetwork ? -1 : kHighCostStunKeepaliveLifetimeMs;
}

rtc::AsyncPacketSocket* UDPPort::CreateUdpSocket() {
  if (socket_factory() == nullptr) return nullptr;
  // Binds to the network's best IP with port 0, letting the factory pick a port within the min/max
  // range.
  return socket_factory()->CreateUdpSocket(rtc::SocketAddress(Network()->GetBestIP(), 0),
                                           min_port(), max_port());
}

// These three signals are wired the same way for the main and second sockets; read-packet wiring
// is done separately by each caller.
void UDPPort::ConnectSocketSignals(rtc::AsyncPacketSocket* socket) {
  socket->SignalSentPacket.connect(this, &UDPPort::OnSentPacket);
  socket->SignalReadyToSend.connect(this, &UDPPort::HandleReadyToSend);
  socket->SignalAddressReady.connect(this, &UDPPort::HandleLocalAddressReady);
}

bool UDPPort::SetUpSocket() {
  // The lifetime is computed before any binding request can read it through LifetimeExpired.
  UpdateKeepaliveLifetime();
  if (!SharedSocket()) {
    socket_ = CreateUdpSocket();
    if (socket_ == nullptr) {
      RTC_LOG(LS_WARNING) << ToString() << ": UDP socket creation failed";
      return false;
    }
    // Only an owned socket is wired for reads here; a shared socket's packets come in through
    // HandleIncomingPacket.
    socket_->SignalReadPacket.connect(this, &UDPPort::HandleReadPacket);
  }
  // Catches a shared-socket port that was handed a null socket.
  if (socket_ == nullptr) return false;
  ConnectSocketSignals(socket_);
  // Every STUN request the manager emits is sent through SendStunRequestPacket.
  requests_.SignalOutgoingPacket.connect(this, &UDPPort::SendStunRequestPacket);
  return true;
}

bool UDPPort::AcceptsProtocol(const std::string& protocol) const {
  return protocol == UDP_PROTOCOL_NAME;
}
bool UDPPort::SupportsProtocol(const std::string& protocol) const {
  return AcceptsProtocol(protocol);
}

void UDPPort::PrepareAddress() { GatherAddresses(); }

void UDPPort::GatherAddresses() {
  // An unbound socket adds nothing now; HandleLocalAddressReady runs later through
  // SignalAddressReady.
  if (socket_->GetState() == rtc::AsyncPacketSocket::STATE_BOUND) {
    HandleLocalAddressReady(socket_, socket_->GetLocalAddress());
  }
}

void UDPPort::HandleLocalAddressReady(rtc::AsyncPacketSocket* socket,
                                      const rtc::SocketAddress& address) {
  // A second socket becoming bound is only logged; it never adds a candidate.
  if (second_socket_ != nullptr && socket == second_socket_.get()) {
    RTC_LOG(LS_INFO) << ToString() << " Port Bind Second Socket:" << address.ToSensitiveString();
    return;
  }
  rtc::SocketAddress local = address;
  // The result is ignored: if no default address is found, the any-address stays in the host
  // candidate.
  ApplyDefaultLocalAddress(&local);
  AddAddress(local, local, rtc::SocketAddress(), UDP_PROTOCOL_NAME, "", "", LOCAL_PORT_TYPE,
             kHostTypePreference, 0, "", false);
  // With no servers there is nothing to wait for, so gathering can complete right away.
  if (!server_addresses_.empty()) {
    SendBindingRequestsToAll();
  } else {
    CheckGatheringDone();
  }
}

// Returns true with the address unchanged when it is not an any-address, the option is off, or
// there is no provider. Returns false when the provider fails or gives a nil IP, and true after
// replacing the IP.
bool UDPPort::ApplyDefaultLocalAddress(rtc::SocketAddress* address) const {
  if (!address->IsAnyIP() || !emit_local_for_any_address_ ||
      Network()->default_local_address_provider() == nullptr) {
    return true;
  }
  rtc::IPAddress default_ip;
  if (!Network()->default_local_address_provider()->GetDefaultLocalAddress(address->family(),
                                                                           &default_ip) ||
      default_ip.IsNil()) {
    return false;
  }
  address->SetIP(default_ip);
  return true;
}

void UDPPort::SendBindingRequestsToAll() {
  // A copy: resolving may change the set.
  const ServerAddresses servers = server_addresses_;
  for (const rtc::SocketAddress& server : servers) SendBindingRequest(server);
}

void UDPPort::SendBindingRequest(const rtc::SocketAddress& server) {
  // A hostname is resolved first, and HandleResolveResult calls back here with the numeric
  // address.
  if (server.IsUnresolvedIP()) {
    ResolveServerAddress(server);
    return;
  }
  // Requests made before the socket is bound are dropped without an error; HandleLocalAddressReady
  // sends to all servers once binding is done.
  if (socket_->GetState() != rtc::AsyncPacketSocket::STATE_BOUND) return;
  if (IsCompatibleAddress(server)) {
    // The current time starts a new keep-alive chain for this server.
    requests_.SendNow(new StunBindingRequest(this, server, clock()->NowMillis()));
  } else {
    RTC_LOG(LS_WARNING) << "STUN server address is incompatible.";
    // An incompatible address family counts as a failed server for gathering.
    ReportCandidateError(server, 701, "STUN server address is incompatible.");
  }
}

void UDPPort::ResolveServerAddress(const rtc::SocketAddress& address) {
  // The resolver is created lazily, once per port, and wired to HandleResolveResult.
  if (resolver_ == nullptr) {
    resolver_ = std::make_unique<AddressResolver>(socket_factory());
    resolver_->SignalDone.connect(this, &UDPPort::HandleResolveResult);
  }
  RTC_LOG(LS_INFO) << ToString() << ": Starting STUN host lookup for "
                   << address.ToSensitiveString();
  resolver_->Resolve(address);
}

void UDPPort::HandleResolveResult(const rtc::SocketAddress& input, int error) {
  rtc::SocketAddress resolved;
  if (error == 0 && resolver_ != nullptr &&
      resolver_->GetResolvedAddress(input, Network()->GetBestIP().family(), &resolved)) {
    // On success the hostname entry is replaced by its numeric address. If two names resolve to
    // the same address, only the first sends a request and the second just drops its name.
    server_addresses_.erase(input);
    if (server_addresses_.count(resolved) == 0) {
      server_addresses_.insert(resolved);
      SendBindingRequest(resolved);
    }
    // The name is gone from the set; a gathering that waited only for it may
    // be complete now.
    CheckGatheringDone();
    return;
  }
  RTC_LOG(LS_WARNING) << ToString() << ": StunPort: stun host lookup received error " << error;
  // On failure the name stays in server_addresses_ and is marked failed, so CheckGatheringDone
  // counts it as finished.
  ReportCandidateError(input, 701, "STUN host lookup received error.");
}

void UDPPort::OnStunBindingSuccess(StunBindingRequest* request,
                                   const rtc::SocketAddress& reflected) {
  const rtc::SocketAddress& server = request->server_address();
  // The success set makes only the first answer per server add a candidate.
  if (bind_succeeded_servers_.count(server) != 0) return;  // keep-alive only
  bind_succeeded_servers_.insert(server);
  const rtc::SocketAddress local = socket_->GetLocalAddress();
  bool exists = false;
  for (const Candidate& c : Candidates()) {
    if (c.address() == reflected) exists = true;
  }
  // A reflexive address equal to an existing candidate is skipped. On a shared socket, one equal
  // to the local address is also skipped. The server still counts as succeeded either way.
  if (!exists && !(SharedSocket() && reflected == local)) {
    rtc::SocketAddress related = local;
    // Without a default local address, the related address becomes the family's any-IP with port
    // 0.
    if (!ApplyDefaultLocalAddress(&related)) {
      related = rtc::SocketAddress(rtc::GetAnyIP(local.family()), 0);
    }
    // The candidate URL uses the numeric IP of the server address.
    const std::string url =
        "stun:" + server.ipaddr().ToString() + ":" + std::to_string(server.port());
    AddAddress(reflected, local, related, UDP_PROTOCOL_NAME, "", "", STUN_PORT_TYPE,
               kServerReflexiveTypePreference, 0, url, false);
  }
  CheckGatheringDone();
}

void UDPPort::ReportCandidateError(const rtc::SocketAddress& server, int code,
                                   const std::string& text) {
  const std::string url = "stun:" + server.HostAsURIString() + ":" + std::to_string(server.port());
  // The error event is signaled on every call, but each server is added to the failed set only
  // once, and only that first time triggers a gathering check.
  SignalCandidateError(this, IceCandidateErrorEvent(socket_->GetLocalAddress().ToSensitiveString(),
                                                    url, code, text));
  if (bind_failed_servers_.count(server) == 0) {
    bind_failed_servers_.insert(server);
    CheckGatheringDone();
  }
}

void UDPPort::CheckGatheringDone() {
  // Gathering waits while mDNS name registration runs; ready_ makes the final signal fire only
  // once.
  if (mdns_name_registration_status() == kInProgress) return;
  if (ready_) return;
  // Servers counted once, whichever way they ended; a name lookup that
  // failed keeps its name in the set and counts as failed.
  size_t done = 0;
  for (const rtc::SocketAddress& server : server_addresses_) {
    if (bind_succeeded_servers_.count(server) != 0 || bind_failed_servers_.count(server) != 0) {
      ++done;
    }
  }
  // Example: servers {A, B} with A succeeded and B failed gives done 2 of 2, so gathering
  // completes because the success set is not empty.
  if (done != server_addresses_.size()) return;
  ready_ = true;
  // An error is signaled only when every server failed on a port with its own socket. No servers
  // at all, or a shared socket, still counts as complete.
  if (!bind_succeeded_servers_.empty() || server_addresses_.empty() || SharedSocket()) {
    SignalPortComplete(this);
  } else {
    SignalPortError(this);
  }
}

void UDPPort::PostAddAddress(bool /*is_final*/) { CheckGatheringDone(); }

void UDPPort::SendStunRequestPacket(const void* data, size_t size, StunRequest* request) {
  // The cast holds because StunBindingRequest is the only request type this port sends.
  auto* binding = static_cast<StunBindingRequest*>(request);
  rtc::PacketOptions options;
  options.dscp = StunPacketDscp();
  CopyPortInformationToPacketInfo(&options.info_signaled_after_sent);
  if (socket_->SendTo(data, size, binding->server_address(), options) < 0) {
    RTC_LOG(LS_ERROR) << ToString() << ": sendto error " << socket_->GetError();
  }
  // The counter rises even when sendto fails.
  ++stun_stats_.binding_requests_sent;
}

void UDPPort::HandleReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                               const rtc::SocketAddress& remote_addr,
                               const int64_t& packet_time_us) {
  // Packets from a STUN server address go only to response matching, even if a connection exists
  // for that address.
  if (server_addresses_.count(remote_addr) != 0) {
    requests_.MatchResponseBytes(data, size);
    return;
  }
  Connection* connection = GetConnection(remote_addr);
  if (connection != nullptr) {
    // Packets arriving on the second socket reach the connection through OnSecondSocketReadPacket,
    // so it can tell the sockets apart.
    if (second_socket_ != nullptr && socket == second_socket_.get()) {
      connection->OnSecondSocketReadPacket(data, size, packet_time_us);
    } else {
      connection->OnReadPacket(data, size, packet_time_us);
    }
    return;
  }
  // Packets from unknown remotes fall through to the base Port handling.
  Port::OnReadPacket(data, size, remote_addr, PROTO_UDP);
}

bool UDPPort::HandleIncomingPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                                   const rtc::SocketAddress& remote_addr,
                                   int64_t packet_time_us) {
  HandleReadPacket(socket, data, size, remote_addr, packet_time_us);
  // Always reports the packet as handled.
  return true;
}

void UDPPort::HandleReadyToSend(rtc::AsyncPacketSocket* socket) {
  OnReadyToSend();
  // A ready-to-send event clears the busy mark, so SendTo stops refusing sends on that socket.
  if (busy_sockets_.count(socket) != 0) {
    RTC_LOG(LS_ERROR) << ToString() << " SendTo Wait Not Busy Success Now socket:"
                      << SocketText(socket);
    busy_sockets_.erase(socket);
  }
}

void UDPPort::OnSentPacket(rtc::AsyncPacketSocket* /*socket*/,
                           const rtc::SentPacket& sent_packet) {
  PortInterface::SignalSentPacket(sent_packet);
}

Connection* UDPPort::CreateConnection(const Candidate& remote, CandidateOrigin origin) {
  return MakeConnection(remote, 0, origin);
}

Connection* UDPPort::MakeConnection(const Candidate& remote, uint32_t connection_tag,
                                    CandidateOrigin /*origin*/) {
  // No connection is made before the port has at least one candidate, or for a remote with another
  // protocol or an incompatible address.
  if (!AcceptsProtocol(remote.protocol()) || !IsCompatibleAddress(remote.address()) ||
      Candidates().empty()) {
    return nullptr;
  }
  auto* connection = new ProxyConnection(this, 0, connection_tag, remote);
  AddOrReplaceConnection(connection);
  return connection;
}

int UDPPort::SetSocketOption(rtc::Socket::Option option, int value) {
  // The DSCP value is remembered for STUN packets. Every option goes to the main socket only, not
  // to a second socket.
  if (option == rtc::Socket::OPT_DSCP) stun_dscp_ = value;
  return socket_->SetOption(option, value);
}
int UDPPort::SetOption(rtc::Socket::Option option, int value) {
  return SetSocketOption(option, value);
}

int UDPPort::GetSocketOption(rtc::Socket::Option option, int* value) {
  return socket_->GetOption(option, value);
}
int UDPPort::GetOption(rtc::Socket::Option option, int* value) {
  return GetSocketOption(option, value);
}

int UDPPort::GetError() { return LastSocketError(); }
ProtocolType UDPPort::GetProtocol() const { return PROTO_UDP; }
int UDPPort::DefaultDscpValue() const { return StunPacketDscp(); }

// Allows one log per source line per 1000 ms: calls at 0, 500 and 1000 ms return true, false and
// true. The timestamp moves only when a call is allowed.
bool UDPPort::ThrottleAllows(int line) {
  const int64_t now = clock()->NowMillis();
  auto it = throttled_lines_.find(line);
  if (it != throttled_lines_.end() && now - it->second < 1000) return false;
  throttled_lines_[line] = now;
  return true;
}

int UDPPort::SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                    const rtc::PacketOptions& options, bool /*payload*/) {
  rtc::PacketOptions modified = options;
  CopyPortInformationToPacketInfo(&modified.info_signaled_after_sent);
  // A socket marked busy after EAGAIN refuses sends without trying, until HandleReadyToSend clears
  // it.
  if (!busy_sockets_.empty() && busy_sockets_.count(socket_) != 0) {
    if (ThrottleAllows(__LINE__)) {
      RTC_LOG(LS_ERROR) << "UDPPort::SendTo Busy Socket:" << SocketText(socket_)
                        << " Size:" << size;
    }
    return -1;
  }
  const int sent = socket_->SendTo(data, size, addr, modified);
  // Any success ends the current failure streak and resets the log limit.
  if (sent >= 0) {
    logged_send_failures_ = 0;
    reset_failure_count_ = 0;
    first_reset_failure_ms_ = 0;
    return sent;
  }

  last_socket_error_ = socket_->GetError();
  const int error = last_socket_error_;
  // Buffer sizes are reported once per main socket; SwitchToSecondSocket re-arms the report.
  if (!buffer_sizes_reported_) {
    buffer_sizes_reported_ = true;
    int receive_size = -1;
    int send_size = -1;
    if (socket_->GetOption(rtc::Socket::OPT_RCVBUF, &receive_size) < 0) receive_size = -1;
    if (socket_->GetOption(rtc::Socket::OPT_SNDBUF, &send_size) < 0) send_size = -1;
    VexoGlobalEventMonitor::GetInstance()->ReportPortEvent(
        error, ToString() + " sBuffer:" + std::to_string(send_size) +
                   " rBuffer:" + std::to_string(receive_size) + " OnUDPSocket");
  }
  // On ENOBUFS the send buffer doubles up to the ceiling: 65536 with a ceiling of 200000 becomes
  // 131072, then 200000, and then stops growing.
  if (send_buffer_ceiling_ != 0 && error == ENOBUFS) {
    int send_size = 0;
    if (socket_->GetOption(rtc::Socket::OPT_SNDBUF, &send_size) >= 0 && send_size > 0 &&
        send_size < send_buffer_ceiling_) {
      const int grown =
          static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(send_size),
                                             send_buffer_ceiling_));
      const int result = socket_->SetOption(rtc::Socket::OPT_SNDBUF, grown);
      RTC_LOG(LS_INFO) << ToString() << " SendBuff Full Set New BufferSize:" << grown
                       << " MaxLimit:" << send_buffer_ceiling_ << " Ret:" << result;
    }
  }
  const int64_t now = clock()->NowMillis();
  // An errno outside the configured set ends any reset streak.
  if (reset_errnos_.count(error) == 0) {
    if (reset_failure_count_ != 0) {
      RTC_LOG(LS_ERROR) << ToString()
                        << " SendTo Failed With ResetSocket Count:" << reset_failure_count_
                        << " Duration:" << (now - first_reset_failure_ms_)
                        << "ms But Not Set errno Now";
    }
    reset_failure_count_ = 0;
    first_reset_failure_ms_ = 0;
  } else {
    // `before` is the count before this failure. With a limit of 3, the fourth failure in a row,
    // where before is 3, opens a second socket. A streak older than the configured duration also
    // opens one. A first-failure time of 0 marks that no streak is running.
    const int32_t before = reset_failure_count_++;
    if (first_reset_failure_ms_ == 0) first_reset_failure_ms_ = now;
    // A second socket is opened only while none exists. It does not become the main socket here;
    // sends still go through socket_.
    if (reset_on_failure_ && second_socket_ == nullptr &&
        (before >= reset_failure_limit_ ||
         first_reset_failure_ms_ + reset_failure_duration_ms_ < now)) {
      RTC_LOG(LS_ERROR) << ToString()
                        << " SendTo Failed With ResetSocket Count:" << reset_failure_count_
                        << " Duration:" << (now - first_reset_failure_ms_) << "ms";
      StartSecondSocket();
    }
  }
  // At most reset_failure_limit_ failures are logged between successes.
  if (logged_send_failures_ < reset_failure_limit_) {
    ++logged_send_failures_;
    RTC_LOG(LS_ERROR) << ToString() << ": UDP send of " << size << " bytes failed with error "
                      << error << " msg:" << strerror(error) << " Count:" << logged_send_failures_
                      << " Remote:" << addr.ToSensitiveString();
  }
  // With the busy-wait option on, EAGAIN marks the socket busy, and the negative result is still
  // returned to the caller.
  if (error == EAGAIN && VexoGlobalConfig::GetInstance()->EnableAndroidSendtoBusyWait &&
      busy_sockets_.count(socket_) == 0) {
    RTC_LOG(LS_ERROR) << ToString() << " SendTo Failed With Busy:" << error
                      << " Wait Not Busy Now Socket:" << SocketText(socket_);
    busy_sockets_.insert(socket_);
  }
  return sent;
}

bool UDPPort::StartSecondSocket() {
  if (second_socket_ != nullptr) {
    RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: UDP socket already has second socket";
    return false;
  }
  RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: UDP socket start second port";
  rtc::AsyncPacketSocket* socket = CreateUdpSocket();
  if (socket == nullptr) {
    RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: UDP socket creation failed";
    return false;
  }
  // The port owns the second socket through second_socket_; read packets are wired so that they
  // reach HandleReadPacket.
  second_socket_.reset(socket);
  socket->SignalReadPacket.connect(this, &UDPPort::HandleReadPacket);
  ConnectSocketSignals(socket);
  SignalSecondSocketReady(this);
  return true;
}
bool UDPPort::OpenSecondSocket() { return StartSecondSocket(); }

int UDPPort::SendToSecondSocket(const void* data, size_t size, const rtc::SocketAddress& remote,
                                const rtc::PacketOptions& options) {
  if (second_socket_ == nullptr) {
    RTC_LOG(LS_ERROR) << ToString() << " SecondSocket: Not has Second Socket UDP send of " << size
                      << " Failed";
    // Returns 0, not a negative value, when there is no second socket.
    return 0;
  }
  rtc::PacketOptions modified = options;
  CopyPortInformationToPacketInfo(&modified.info_signaled_after_sent);
  const int sent = second_socket_->SendTo(data, size, remote, modified);
  if (sent < 0) {
    last_socket_error_ = second_socket_->GetError();
    RTC_LOG(LS_ERROR) << ToString() << ": Second UDP send of " << size
                      << " bytes failed with error " << last_socket_error_ << " "
                      << strerror(last_socket_error_);
    // A configured errno on the second socket replaces it with a fresh socket.
    if (reset_errnos_.count(last_socket_error_) != 0) {
      ClearSecondSocket();
      RTC_LOG(LS_ERROR) << ToString() << " SendTo Failed With SecondSocket Reset Second Socket";
      StartSecondSocket();
    }
  } else {
    logged_send_failures_ = 0;
  }
  return sent;
}
int UDPPort::SendToBySecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                                  const rtc::PacketOptions& options, bool /*payload*/) {
  return SendToSecondSocket(data, size, addr, options);
}

// Drops the busy mark for a socket that is about to be destroyed or replaced.
void UDPPort::ForgetSocket(rtc::AsyncPacketSocket* socket) { busy_sockets_.erase(socket); }

void UDPPort::ClearSecondSocket() {
  if (second_socket_ == nullptr) {
    RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: UDPPort UDP second socket is null";
    return;
  }
  RTC_LOG(LS_WARNING) << ToString()
                      << " SecondSocket: UDPPort ClearSecondSocket:" << SocketText(second_socket_.get());
  ForgetSocket(second_socket_.get());
  second_socket_.reset();
}

// Promotes the second socket to main. The old main socket is deleted if owned, or only
// disconnected if shared. Ownership moves from second_socket_ to socket_, leaving no second
// socket, so a later failure streak can open another.
bool UDPPort::SwitchToSecondSocket() {
  if (second_socket_ == nullptr) {
    RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: UDPPort UDP second socket is null";
    return false;
  }
  RTC_LOG(LS_INFO) << ToString() << " SecondSocket Port Socket Change Too Second:"
                   << SocketText(socket_) << "->" << SocketText(second_socket_.get());
  ForgetSocket(socket_);
  if (!SharedSocket()) {
    delete socket_;
  } else {
    socket_->SignalSentPacket.disconnect(this);
    socket_->SignalReadyToSend.disconnect(this);
    socket_->SignalAddressReady.disconnect(this);
  }
  socket_ = second_socket_.release();
  buffer_sizes_reported_ = false;
  return true;
}
bool UDPPort::ChangeToSecondSocket() { return SwitchToSecondSocket(); }

void UDPPort::CollectStunStats(absl::optional<StunStats>* stats) { *stats = stun_stats_; }
void UDPPort::GetStunStats(absl::optional<StunStats>* stats) { CollectStunStats(stats); }

// LifetimeExpired reads the lifetime on each check, so running keep-alive chains see the new
// value.
void UDPPort::UpdateNetworkCost() {
  Port::UpdateNetworkCost();
  UpdateKeepaliveLifetime();
}

// ---------------------------------------------------------------------------
// StunPort

StunPort* StunPort::Build(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                          rtc::Network* network, uint16_t min_port, uint16_t max_port,
                          const std::string& username, const std::string& password,
                          const ServerAddresses& servers, const std::string& origin,
                          absl::optional<int> stun_keepalive_interval) {
  auto* port = new StunPort(thread, factory, network, min_port, max_port, username, password,
                            servers, origin);
  // The keep-alive delay is set before SetUpSocket, so it is in place before the first request.
  port->set_stun_keepalive_delay(stun_keepalive_interval);
  if (!port->SetUpSocket()) {
    delete port;
    return nullptr;
  }
  return port;
}

StunPort::StunPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
                   uint16_t min_port, uint16_t max_port, const std::string& username,
                   const std::string& password, const ServerAddresses& servers,
                   const std::string& origin)
    : UDPPort(thread, STUN_PORT_TYPE, factory, network, min_port, max_port, username, password,
              origin, false) {
  set_server_addresses(servers);
}

// Sends binding requests directly, instead of first checking that the socket is bound as
// UDPPort::GatherAddresses does; requests made while the socket is unbound are dropped in
// SendBindingRequest.
void StunPort::GatherAddresses() { SendBindingRequestsToAll(); }

}  // namespace rtcmedia
