/*
 * Carries ICE traffic through relay servers that speak a STUN-based allocate and send protocol.
 * RelayPort owns a list of RelayEntry objects. The list starts with one entry that has no peer;
 * the first payload destination claims it, and each later destination gets its own entry. Each
 * entry owns a RelayConnection to its current server, whose request manager sends and retransmits
 * allocate requests. An entry tries the port's servers in order and moves on after a socket close,
 * a request time-out or a soft connect time-out. A successful allocate reports the mapped address
 * to the port, which publishes its candidates once and signals completion. Outgoing data is
 * wrapped in send requests until the server locks the entry to its peer, after which raw bytes
 * pass. Incoming data indications, and raw packets once the entry is locked, are delivered to the
 * port's connections.
 */
#include "p2p/base/relay_port.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "p2p/base/connection.h"
#include "p2p/base/packet_socket_factory.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace rtcmedia {

// Sent as an attribute in every send request and compared at kRelayCookieOffset in incoming
// packets to recognise relay messages.
const char kRelayMagicCookie[4] = {'\x72', '\xC6', '\x4B', '\xC6'};

namespace {

constexpr int kRelaySendRequest = 0x0004;
constexpr int kRelaySendResponse = 0x0104;
constexpr int kRelayDataIndication = 0x0115;
// A packet must hold at least this offset plus four cookie bytes, 28 in all, before it is parsed
// as a relay message.
constexpr size_t kRelayCookieOffset = 24;

// ProtoToString with a name for values outside the list.
std::string ProtocolName(ProtocolType proto) {
  const char* name = ProtoToString(proto);
  // A null name becomes "unknown", so log lines and candidate protocol strings always get text.
  return name != nullptr ? name : "unknown";
}

}  // namespace

// ---------------------------------------------------------------------------
// RelayConnection

RelayConnection::RelayConnection(const ProtocolAddress& server, rtc::AsyncPacketSocket* socket,
                                 rtc::Thread* thread)
    : server_(server), socket_(socket), requests_(thread) {
  // Allocate requests' packets go to the server over this connection's socket.
  requests_.SignalOutgoingPacket.connect(this, &RelayConnection::SendPacket);
}

// Pending allocate requests are deleted together with the connection.
RelayConnection::~RelayConnection() { requests_.DeleteAll(); }

int RelayConnection::SetSocketOption(rtc::Socket::Option option, int value) {
  // DSCP is remembered because SendPacket builds its own PacketOptions for request traffic.
  if (option == rtc::Socket::OPT_DSCP) dscp_ = value;
  return socket_->SetOption(option, value);
}

int RelayConnection::Send(const void* data, size_t size, const rtc::PacketOptions& options) {
  return socket_->SendTo(data, size, server_.address, options);
}

void RelayConnection::SendPacket(const void* data, size_t size, StunRequest* /*request*/) {
  rtc::PacketOptions options;
  options.dscp = dscp_;
  // A failed request packet is only logged here.
  if (socket_->SendTo(data, size, server_.address, options) <= 0) {
    RTC_LOG(LS_VERBOSE) << "OnSendPacket: failed sending to "
                        << server_.address.ToSensitiveString() << strerror(socket_->GetError());
  }
}

// ---------------------------------------------------------------------------
// RelayAllocateRequest

RelayAllocateRequest::RelayAllocateRequest(RelayEntry* entry, RelayConnection* connection,
                                           RelayPort* port)
    : StunRequest(new RelayMessage()),
      entry_(entry),
      connection_(connection),
      port_(port),
      start_time_ms_(port->clock()->NowMillis()) {}

void RelayAllocateRequest::BuildMessage(StunMessage* message) {
  message->SetType(TURN_ALLOCATE_REQUEST);
  // The port's username fragment identifies the allocation to the server.
  message->AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, port_->username_fragment()));
}

void RelayAllocateRequest::OnTransmitted() {
  ++send_count_;
  // After kRelayAllocateMaxSends transmissions the request is marked as timed out.
  if (send_count_ >= kRelayAllocateMaxSends) set_timed_out();
}

int RelayAllocateRequest::RetransmitDelayMs() {
  if (send_count_ == 0) return 0;
  // Example: the first send waits 0 ms; after one send the wait is 100 * max(1, 2) = 200 ms, after
  // two 200 ms, after three 400 ms and after four 800 ms.
  return 100 * std::max(1 << (send_count_ - 1), 2);
}

void RelayAllocateRequest::OnResponse(StunMessage* response) {
  const StunAddressAttribute* mapped = response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
  if (mapped == nullptr) {
    RTC_LOG(LS_INFO) << "Allocate response missing mapped address.";
  } else if (mapped->family() != STUN_ADDRESS_IPV4) {
    RTC_LOG(LS_INFO) << "Mapped address has bad family";
  } else {
    const rtc::SocketAddress address(mapped->ipaddr(), mapped->port());
    RTC_LOG(LS_INFO) << "Relay allocate succeeded: udp @ " << address.ToSensitiveString();
    entry_->OnAllocateSuccess(address);
  }
  // A new allocate is queued after every response, successful or not, so the allocation is
  // refreshed every kRelayKeepAliveDelayMs.
  entry_->SendAllocateRequest(kRelayKeepAliveDelayMs);
}

void RelayAllocateRequest::OnErrorResponse(StunMessage* response) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  if (error != nullptr) {
    RTC_LOG(LS_INFO) << "Allocate error response: code=" << error->code()
                     << " reason=" << error->reason();
  } else {
    RTC_LOG(LS_ERROR) << "Missing allocate response error code.";
  }
  // The limit is measured from this request's creation; past it, an error response queues no
  // further allocate.
  if (port_->clock()->NowMillis() - start_time_ms_ <= kRelayAllocateRetryLimitMs) {
    entry_->SendAllocateRequest(kRelayKeepAliveDelayMs);
  }
}

void RelayAllocateRequest::OnRequestTimeout() {
  RTC_LOG(LS_INFO) << "Allocate request timed out";
  // HandleConnectError acts only if this request's socket is still the entry's current one, and
  // then moves to the next server.
  entry_->HandleConnectError(connection_->socket());
}

// ---------------------------------------------------------------------------
// RelayEntry

RelayEntry::RelayEntry(RelayPort* port, const rtc::SocketAddress& peer)
    : port_(port), peer_(peer) {}

// Withdraws this entry's pending messages, such as a connect time-out, so none reach a destroyed
// entry.
RelayEntry::~RelayEntry() { port_->thread()->Clear(this); }

void RelayEntry::Connect() {
  // A connected entry keeps its server; an index outside the server list means every server has
  // been tried.
  if (connected_) return;
  const std::deque<ProtocolAddress>& servers = port_->server_addresses();
  if (server_index_ < 0 || static_cast<size_t>(server_index_) >= servers.size()) {
    RTC_LOG(LS_WARNING) << "No more relay addresses left to try";
    return;
  }
  // Deletion is left to the thread because this call can run inside a signal from that same
  // connection's socket or request.
  if (connection_ != nullptr) port_->thread()->Dispose(connection_.release());
  // A time-out of the connection just given up is no longer this entry's.
  port_->thread()->Clear(this, MSG_CONNECT_TIMEOUT);

  const ProtocolAddress& server = servers[server_index_];
  RTC_LOG(LS_INFO) << "Connecting to relay via " << ProtocolName(server.proto) << " @ "
                   << server.address.ToSensitiveString();
  rtc::AsyncPacketSocket* socket = nullptr;
  rtc::PacketSocketFactory* factory = port_->socket_factory();
  // Binds to the network's best IP on any port.
  const rtc::SocketAddress local(port_->Network()->GetBestIP(), 0);
  if (factory != nullptr) {
    if (server.proto == PROTO_UDP) {
      socket = factory->CreateUdpSocket(local, port_->min_port(), port_->max_port());
    } else if (server.proto == PROTO_TCP || server.proto == PROTO_SSLTCP) {
      rtc::TcpSocketOptions options;
      options.opts = server.proto == PROTO_SSLTCP ? rtc::TCP_OPT_SSLTCP : 0;
      socket = factory->CreateClientTcpSocket(local, server.address, port_->proxy(),
                                              port_->user_agent(), options);
    } else {
      RTC_LOG(LS_WARNING) << "Unknown protocol: " << server.proto;
    }
  }
  if (socket == nullptr) {
    RTC_LOG(LS_WARNING) << "Socket creation failed";
    // With connection_ already released, the posted time-out reaches OnMessage, which calls
    // HandleConnectError(nullptr) and so tries the next server from the message loop.
    port_->thread()->Post(RTC_FROM_HERE, this, MSG_CONNECT_TIMEOUT);
    return;
  }
  socket->SignalReadPacket.connect(this, &RelayEntry::HandleRead);
  socket->SignalSentPacket.connect(port_, &RelayPort::OnSentPacket);
  socket->SignalReadyToSend.connect(this, &RelayEntry::HandleReadyToSend);
  connection_ = std::make_unique<RelayConnection>(server, socket, port_->thread());
  // The request manager times retransmissions with the port's clock.
  connection_->requests()->SetClockForTesting(port_->clock());
  // Options set earlier on the port are replayed on each new socket in the order they were set.
  for (const auto& option : port_->options()) {
    connection_->SetSocketOption(option.first, option.second);
  }
  // UDP has no handshake, so the allocate goes out at once; TCP waits for SignalConnect, and the
  // soft time-out moves on if allocation has not succeeded in time.
  if (server.proto == PROTO_UDP) {
    SendAllocateRequest(0);
  } else {
    socket->SignalConnect.connect(this, &RelayEntry::HandleSocketConnect);
    socket->SignalClose.connect(this, &RelayEntry::HandleSocketClose);
    port_->thread()->PostDelayed(RTC_FROM_HERE, kRelaySoftConnectTimeoutMs, this,
                                 MSG_CONNECT_TIMEOUT);
  }
}

void RelayEntry::SendAllocateRequest(int delay_ms) {
  // The request manager takes ownership of each new request.
  if (connection_ == nullptr) return;
  connection_->requests()->SendDelayed(
      new RelayAllocateRequest(this, connection_.get(), port_), delay_ms);
}

void RelayEntry::OnAllocateSuccess(const rtc::SocketAddress& mapped) {
  connected_ = true;
  // The connection and its allocation stand: a pending soft time-out must
  // not fail it over any more.
  port_->thread()->Clear(this, MSG_CONNECT_TIMEOUT);
  port_->OnAllocated(mapped);
}

void RelayEntry::HandleSocketConnect(rtc::AsyncPacketSocket* socket) {
  RTC_LOG(LS_INFO) << "relay tcp connected to " << socket->GetRemoteAddress().ToSensitiveString();
  SendAllocateRequest(0);
}

void RelayEntry::HandleSocketClose(rtc::AsyncPacketSocket* socket, int /*error*/) {
  RTC_LOG(LS_ERROR) << "Relay connection failed: socket closed";
  HandleConnectError(socket);
}

void RelayEntry::HandleConnectError(rtc::AsyncPacketSocket* socket) {
  // Errors from a socket other than the current connection's are ignored; a null socket with no
  // connection still advances.
  if (connection_ != nullptr && socket != connection_->socket()) return;
  // The server being given up is reported before the index moves past it.
  if (connection_ != nullptr) port_->SignalConnectFailure(&connection_->server());
  ++server_index_;
  Connect();
}

void RelayEntry::HandleReadyToSend(rtc::AsyncPacketSocket* /*socket*/) {
  // Writability is passed on only after an allocation succeeded.
  if (connected_) port_->OnReadyToSend();
}

void RelayEntry::OnMessage(rtc::Message* pmsg) {
  if (pmsg->message_id != MSG_CONNECT_TIMEOUT) return;
  // Withdrawn on success; an entry that got connected anyway stays.
  if (connected_) return;
  if (connection_ != nullptr) {
    RTC_LOG(LS_WARNING) << "Relay " << ProtocolName(connection_->server().proto)
                        << " connection to "
                        << connection_->server().address.ToSensitiveString() << " timed out";
    port_->SignalSoftTimeout(&connection_->server());
    HandleConnectError(connection_->socket());
  } else {
    HandleConnectError(nullptr);
  }
}

int RelayEntry::SendTo(const void* data, size_t size, const rtc::SocketAddress& address,
                       const rtc::PacketOptions& options) {
  // Returns -1 while the entry has no connection.
  if (connection_ == nullptr) return -1;
  // Once locked, data for the peer goes unwrapped, and the server forwards it as is.
  if (locked_ && address == peer_) return connection_->Send(data, size, options);
  RelayMessage request;
  request.SetType(kRelaySendRequest);
  request.SetTransactionID(rtc::CreateRandomString(kStunTransactionIdLength));
  request.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_RELAY_MAGIC_COOKIE,
                                                                 kRelayMagicCookie, 4));
  request.AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, port_->username_fragment()));
  request.AddAttribute(
      std::make_unique<StunAddressAttribute>(STUN_ATTR_RELAY_DESTINATION_ADDRESS, address));
  if (address == peer_) {
    // Only the entry's own peer gets this flag; a send response with bit 1 set in the same
    // attribute locks the entry.
    request.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_RELAY_OPTIONS, 1));
  }
  request.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, data, size));
  rtc::ByteBufferWriter buffer;
  // Returns -1 if the request cannot be serialised.
  if (!request.Write(&buffer)) return -1;
  return connection_->Send(buffer.Data(), buffer.Length(), options);
}

void RelayEntry::HandleRead(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                            const rtc::SocketAddress& /*remote_addr*/,
                            const int64_t& packet_time_us) {
  // Packets from a socket that is not the current connection's are dropped.
  if (connection_ == nullptr || socket != connection_->socket()) {
    RTC_LOG(LS_WARNING) << "Dropping packet: unknown address";
    return;
  }
  // Example: a 30-byte packet whose bytes 24 to 27 match the cookie is parsed as a relay message;
  // a 20-byte packet goes to the raw path below.
  if (size >= kRelayCookieOffset + 4 &&
      memcmp(data + kRelayCookieOffset, kRelayMagicCookie, 4) == 0) {
    RelayMessage message;
    rtc::ByteBufferReader reader(data, size);
    if (!message.Read(&reader)) {
      RTC_LOG(LS_INFO) << "Incoming packet was not STUN";
      return;
    }
    // Responses to pending allocate requests are handled by the request manager and end here.
    if (connection_->requests()->MatchResponse(&message)) return;
    if (message.type() == kRelayDataIndication) {
      const StunAddressAttribute* source = message.GetAddress(STUN_ATTR_RELAY_SOURCE_ADDRESS);
      if (source == nullptr) {
        RTC_LOG(LS_INFO) << "Data indication has no source address";
        return;
      }
      if (source->family() != STUN_ADDRESS_IPV4) {
        RTC_LOG(LS_INFO) << "Source address has bad family";
        return;
      }
      const StunByteStringAttribute* bytes = message.GetByteString(STUN_ATTR_DATA);
      if (bytes == nullptr) {
        RTC_LOG(LS_INFO) << "Data indication has no data";
        return;
      }
      // The payload is delivered as if it came from the source address in the indication.
      port_->DeliverPacket(bytes->bytes(), bytes->length(),
                           rtc::SocketAddress(source->ipaddr(), source->port()), packet_time_us);
      return;
    }
    if (message.type() == kRelaySendResponse) {
      const StunUInt32Attribute* options = message.GetUInt32(STUN_ATTR_RELAY_OPTIONS);
      if (options != nullptr && (options->value() & 1) != 0) locked_ = true;
      return;
    }
    RTC_LOG(LS_INFO) << "Received BAD stun type from server: " << message.type();
    return;
  }
  // Other packets count as raw data from the peer only once the entry is locked.
  if (locked_) {
    port_->DeliverPacket(data, size, peer_, packet_time_us);
  } else {
    RTC_LOG(LS_WARNING) << "Dropping packet: entry not locked";
  }
}

// ---------------------------------------------------------------------------
// RelayPort

RelayPort* RelayPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                             rtc::Network* network, uint16_t min_port, uint16_t max_port,
                             const std::string& username, const std::string& password) {
  return new RelayPort(thread, factory, network, min_port, max_port, username, password);
}

RelayPort::RelayPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                     rtc::Network* network, uint16_t min_port, uint16_t max_port,
                     const std::string& username, const std::string& password)
    : Port(thread, RELAY_PORT_TYPE, factory, network, min_port, max_port, username, password) {
  // The initial entry has no peer; PrepareAddress connects it, and each new entry starts from its
  // server index.
  entries_.push_back(std::make_unique<RelayEntry>(this, rtc::SocketAddress()));
}

RelayPort::~RelayPort() {
  // Entries are destroyed before the port's own queued messages are withdrawn.
  entries_.clear();
  thread()->Clear(this);
}

void RelayPort::AppendServerAddress(const ProtocolAddress& address) {
  const int proxy_type = static_cast<int>(proxy().type);
  // Such proxies usually pass only port 443: try the SSLTCP server first.
  if (address.proto == PROTO_SSLTCP && (proxy_type == 1 || proxy_type == 3)) {
    server_addresses_.push_front(address);
  } else {
    server_addresses_.push_back(address);
  }
}

void RelayPort::AppendExternalAddress(const ProtocolAddress& address) {
  // A duplicate is logged and dropped, so each address yields at most one candidate.
  for (const ProtocolAddress& known : external_addresses_) {
    if (known == address) {
      RTC_LOG(LS_INFO) << "Redundant relay address: " << ProtocolName(address.proto) << " @ "
                       << address.address.ToSensitiveString();
      return;
    }
  }
  external_addresses_.push_back(address);
}

void RelayPort::OnAllocated(const rtc::SocketAddress& mapped) {
  AppendExternalAddress(ProtocolAddress(mapped, PROTO_UDP));
  // Candidates are published only once; later allocations only extend external_addresses_.
  if (ready_) return;
  for (const ProtocolAddress& address : external_addresses_) {
    const std::string protocol = ProtocolName(address.proto);
    AddAddress(address.address, address.address, rtc::SocketAddress(), protocol, protocol, "",
               RELAY_PORT_TYPE, 2, 0, "", false);
  }
  ready_ = true;
  SignalPortComplete(this);
}

void RelayPort::DeliverPacket(const char* data, size_t size, const rtc::SocketAddress& from,
                              int64_t packet_time_us) {
  // A known remote goes to its Connection; any other goes to Port::OnReadPacket as coming from an
  // unknown address.
  Connection* connection = GetConnection(from);
  if (connection != nullptr) {
    connection->OnReadPacket(data, size, packet_time_us);
  } else {
    Port::OnReadPacket(data, size, from, PROTO_UDP);
  }
}

bool RelayPort::SupportsProtocol(const std::string& /*protocol*/) const { return true; }

void RelayPort::PrepareAddress() {
  entries_.front()->Connect();
  // Cleared so that the next successful allocation publishes candidates and signals completion
  // again.
  ready_ = false;
}

Connection* RelayPort::CreateConnection(const Candidate& remote, CandidateOrigin origin) {
  return MakeConnection(remote, 0, origin);
}

Connection* RelayPort::MakeConnection(const Candidate& remote, uint32_t connection_tag,
                                      CandidateOrigin origin) {
  // A non-UDP remote is accepted only when its origin is this port.
  if (remote.protocol() != UDP_PROTOCOL_NAME && origin != ORIGIN_THIS_PORT) return nullptr;
  if (remote.type() == Type()) return nullptr;
  if (!IsCompatibleAddress(remote.address())) return nullptr;
  // Picks the first local candidate with the remote's protocol, falling back to index 0.
  size_t index = 0;
  for (size_t i = 0; i < Candidates().size(); ++i) {
    if (Candidates()[i].protocol() == remote.protocol()) {
      index = i;
      break;
    }
  }
  auto* connection = new ProxyConnection(this, index, connection_tag, remote);
  AddOrReplaceConnection(connection);
  return connection;
}

int RelayPort::SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                      const rtc::PacketOptions& options, bool payload) {
  RelayEntry* entry = nullptr;
  for (const auto& candidate : entries_) {
    // Only payload may claim the peerless entry; other traffic matches only an entry already bound
    // to addr.
    if (candidate->peer().IsNil() && payload) {
      candidate->set_peer(addr);
      entry = candidate.get();
      break;
    }
    if (candidate->peer() == addr) {
      entry = candidate.get();
      break;
    }
  }
  // Payload for a new destination gets its own entry, which starts at the front entry's server
  // index and begins connecting at once.
  if (entry == nullptr && payload) {
    auto created = std::make_unique<RelayEntry>(this, addr);
    created->set_server_index(entries_.front()->server_index());
    created->Connect();
    entries_.push_back(std::move(created));
    entry = entries_.back().get();
  }
  // Until the chosen entry is connected, traffic goes through the front entry; if that is not
  // connected either, the send fails.
  if (entry == nullptr || !entry->connected()) {
    entry = entries_.front().get();
    if (!entry->connected()) {
      error_ = 107;
      return -1;
    }
  }
  rtc::PacketOptions modified = options;
  CopyPortInformationToPacketInfo(&modified.info_signaled_after_sent);
  const int sent = entry->SendTo(data, size, addr, modified);
  if (sent <= 0) {
    // Takes the socket's error when there is a connection, otherwise 0.
    error_ = entry->connection() != nullptr ? entry->connection()->socket()->GetError() : 0;
    return -1;
  }
  // Reports the caller's size, not the length of the wrapped request.
  return static_cast<int>(size);
}

int RelayPort::SetOption(rtc::Socket::Option option, int value) {
  int result = 0;
  for (const auto& entry : entries_) {
    if (entry->connection() == nullptr) continue;
    if (entry->connection()->SetSocketOption(option, value) < 0) {
      result = -1;
      error_ = entry->connection()->socket()->GetError();
    }
  }
  // Each call is stored for replay on later connections, even when no connection exists yet.
  options_.emplace_back(option, value);
  return result;
}

int RelayPort::GetOption(rtc::Socket::Option option, int* value) {
  // Answers from the stored list rather than a socket, and returns -1 for an option never set.
  for (const auto& stored : options_) {
    if (stored.first == option) {
      *value = stored.second;
      return 0;
    }
  }
  return -1;
}

// A relay port has no second socket, so this and the next three methods only log and report
// failure or zero.
bool RelayPort::OpenSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << ": RelayPort UDP socket should not start second port";
  return false;
}

int RelayPort::SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                                    const rtc::PacketOptions&, bool) {
  RTC_LOG(LS_WARNING) << ToString() << ": RelayPort UDP socket should not call this function";
  return 0;
}

void RelayPort::ClearSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << ": RelayPort UDP socket should not call this function";
}

bool RelayPort::ChangeToSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << ": RelayPort UDP socket should not call this function";
  return false;
}

// Entry sockets' sent notifications are connected here and ignored.
void RelayPort::OnSentPacket(rtc::AsyncPacketSocket* /*socket*/,
                             const rtc::SentPacket& /*sent_packet*/) {}

}  // namespace rtcmedia
