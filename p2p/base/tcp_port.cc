/*
 * Implements a TCP ICE port and its connections. A port may listen on a server socket; if it does
 * not, it advertises an active candidate. Each socket the listener accepts sits, unclaimed, in
 * `incoming_`, keyed by remote address. While unclaimed, its reads go to the port and `SendTo` can
 * reach it. `MakeConnection` later claims that socket for a `TCPConnection`, or the connection
 * opens its own client socket. Closed unclaimed sockets wait in `closed_` until a posted message
 * deletes them. Connections that lose an established socket stay writable during a grace period
 * and reconnect on demand.
 */
#include "p2p/base/tcp_port.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "p2p/base/packet_socket_factory.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_event_monitor.h"

namespace rtcmedia {

namespace {

// Whether `ip` is one of the network's addresses; otherwise logs why the
// socket is still allowed, or returns false when it must be dropped.
bool LocalAddressAcceptable(const rtc::IPAddress& ip, rtc::Network* network,
                            const std::string& drop_text) {
  // Each `InterfaceAddress` is viewed as its `IPAddress` base, so only the IP part is compared.
  const std::vector<rtc::InterfaceAddress>& ips = network->GetIPs();
  if (std::any_of(ips.begin(), ips.end(), [&](const rtc::InterfaceAddress& own) {
        return static_cast<const rtc::IPAddress&>(own) == ip;
      })) {
    return true;
  }
  const std::string tail = ", rather than an address associated with network:" + network->ToString();
  // Loopback binds are kept even though the network does not list them.
  if (rtc::IPIsLoopback(ip)) {
    RTC_LOG(LS_WARNING) << "Socket is bound to the address:" << ip.ToSensitiveString() << tail
                        << ". Still allowing it since it's localhost.";
    return true;
  }
  // A concrete best IP means the socket ended up on some other interface, so the connection is
  // dropped; an 'any' best IP cannot be matched and is let through.
  if (!rtc::IPIsAny(network->GetBestIP())) {
    RTC_LOG(LS_WARNING) << drop_text << ip.ToSensitiveString() << tail;
    return false;
  }
  RTC_LOG(LS_WARNING) << "Socket is bound to the address:" << ip.ToSensitiveString() << tail
                      << ". Still allowing it since it's the 'any' address, possibly caused by "
                         "multiple_routes being disabled.";
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TCPPort

TCPPort* TCPPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                         rtc::Network* network, uint16_t min_port, uint16_t max_port,
                         const std::string& username, const std::string& password,
                         bool allow_listen) {
  // A null factory is not rejected here; it only leaves the port without a listener and its
  // connections without client sockets.
  if (thread == nullptr || network == nullptr) return nullptr;
  return new TCPPort(thread, factory, network, min_port, max_port, username, password,
                     allow_listen);
}

TCPPort::TCPPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
                 uint16_t min_port, uint16_t max_port, const std::string& username,
                 const std::string& password, bool allow_listen)
    : Port(thread, LOCAL_PORT_TYPE, factory, network, min_port, max_port, username, password),
      allow_listen_(allow_listen) {
  // Without a listener, `PrepareAddress` falls back to an active candidate.
  if (allow_listen_) TryCreateServerSocket();
}

// Releasing these deletes the listener, any unclaimed accepted sockets and any closed sockets
// whose posted deletion has not run yet.
TCPPort::~TCPPort() {
  listen_socket_.reset();
  incoming_.clear();
  closed_.clear();
}

void TCPPort::TryCreateServerSocket() {
  if (socket_factory() != nullptr) {
    // Binds to the network's best IP with port 0 and hands the factory the port's
    // `min_port`..`max_port` range.
    listen_socket_.reset(socket_factory()->CreateServerTcpSocket(
        rtc::SocketAddress(Network()->GetBestIP(), 0), min_port(), max_port(), 0));
  }
  // Reached both when there is no factory and when creation fails; the port keeps working with
  // active candidates only.
  if (listen_socket_ == nullptr) {
    RTC_LOG(LS_WARNING) << ToString() << ": TCP server socket creation failed; continuing anyway.";
    return;
  }
  // Accepted sockets arrive through `HandleNewConnection`; a bound address that becomes known
  // later arrives through `HandleAddressReady`.
  listen_socket_->SignalNewConnection.connect(this, &TCPPort::HandleNewConnection);
  listen_socket_->SignalAddressReady.connect(this, &TCPPort::HandleAddressReady);
}

bool TCPPort::SupportsProtocol(const std::string& protocol) const {
  return protocol == TCP_PROTOCOL_NAME || protocol == SSLTCP_PROTOCOL_NAME;
}

void TCPPort::PrepareAddress() {
  if (listen_socket_ != nullptr) {
    const rtc::AsyncPacketSocket::State state = listen_socket_->GetState();
    RTC_LOG(LS_VERBOSE) << "Preparing TCP address, current state: " << static_cast<int>(state);
    // In any other state the passive candidate is not added here; `HandleAddressReady` adds it
    // once the address is ready.
    if (state == rtc::AsyncPacketSocket::STATE_BOUND ||
        state == rtc::AsyncPacketSocket::STATE_CLOSED) {
      const rtc::SocketAddress local = listen_socket_->GetLocalAddress();
      AddCandidate(local, local, /*passive=*/true);
    }
    return;
  }
  RTC_LOG(LS_INFO) << ToString() << ": Not listening due to firewall restrictions.";
  // The active candidate uses `kTcpActiveCandidatePort` as its address port and port 0 as its
  // base.
  const rtc::IPAddress ip = Network()->GetBestIP();
  AddCandidate(rtc::SocketAddress(ip, kTcpActiveCandidatePort), rtc::SocketAddress(ip, 0),
               /*passive=*/false);
}

void TCPPort::AddCandidate(const rtc::SocketAddress& address, const rtc::SocketAddress& base,
                           bool passive) {
  // Every candidate is TCP, with tcptype "passive" or "active" taken from `passive`.
  AddAddress(address, base, rtc::SocketAddress(), TCP_PROTOCOL_NAME, "",
             passive ? "passive" : "active", LOCAL_PORT_TYPE, kTcpTypePreference, 0, "", true);
}

void TCPPort::HandleAddressReady(rtc::AsyncPacketSocket* /*socket*/,
                                 const rtc::SocketAddress& address) {
  // The reported address serves as both the candidate address and its base.
  AddCandidate(address, address, /*passive=*/true);
}

void TCPPort::HandleNewConnection(rtc::AsyncPacketSocket* /*listener*/,
                                  rtc::AsyncPacketSocket* socket) {
  const rtc::SocketAddress remote = socket->GetRemoteAddress();
  // Peers that connect and never check would pile up sockets for ever.
  if (incoming_.size() >= kTcpMaxUnclaimedSockets) {
    RTC_LOG(LS_WARNING) << ToString() << ": Dropping the oldest unclaimed TCP connection from "
                        << incoming_.front().address.ToSensitiveString();
    incoming_.pop_front();
  }
  // Until a connection claims the socket, its reads go through the port's packet handling, and
  // `SendTo` reaches it via `FindIncoming`.
  socket->SignalReadPacket.connect(this, &TCPPort::HandleIncomingRead);
  socket->SignalReadyToSend.connect(this, &TCPPort::HandleReadyToSend);
  socket->SignalSentPacket.connect(this, &TCPPort::OnSentPacket);
  socket->SignalClose.connect(this, &TCPPort::HandleIncomingClose);
  incoming_.push_back(Incoming{remote, std::unique_ptr<rtc::AsyncPacketSocket>(socket)});
  RTC_LOG(LS_VERBOSE) << ToString() << ": Accepted connection from "
                      << remote.ToSensitiveString();
}

void TCPPort::HandleIncomingRead(rtc::AsyncPacketSocket* /*socket*/, const char* data,
                                 size_t size, const rtc::SocketAddress& remote_addr,
                                 const int64_t& /*packet_time_us*/) {
  Port::OnReadPacket(data, size, remote_addr, PROTO_TCP);
}

void TCPPort::HandleIncomingClose(rtc::AsyncPacketSocket* socket, int error) {
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    // Sockets are matched by pointer; a claimed socket has had this signal disconnected in
    // `MakeConnection`, so it never lands here.
    if (it->socket.get() != socket) continue;
    RTC_LOG(LS_INFO) << ToString() << ": Unclaimed TCP connection from "
                     << it->address.ToSensitiveString() << " closed with error " << error;
    // Deleted once this signal has returned.
    socket->SignalReadPacket.disconnect(this);
    socket->SignalReadyToSend.disconnect(this);
    socket->SignalSentPacket.disconnect(this);
    // The socket is moved out before erasing the entry so that it stays alive until the posted
    // deletion runs.
    closed_.push_back(std::move(it->socket));
    incoming_.erase(it);
    thread()->Post(RTC_FROM_HERE, this, MSG_DELETE_CLOSED_SOCKETS);
    return;
  }
}

void TCPPort::OnMessage(rtc::Message* pmsg) {
  if (pmsg->message_id == MSG_DELETE_CLOSED_SOCKETS) {
    // A single clear handles every socket queued so far, so extra posts find an empty list and do
    // nothing.
    closed_.clear();
    return;
  }
  Port::OnMessage(pmsg);
}

void TCPPort::HandleReadyToSend(rtc::AsyncPacketSocket* /*socket*/) { OnReadyToSend(); }

void TCPPort::OnSentPacket(rtc::AsyncPacketSocket* /*socket*/,
                           const rtc::SentPacket& sent_packet) {
  PortInterface::SignalSentPacket(sent_packet);
}

void TCPPort::ConnectOutgoingSocket(rtc::AsyncPacketSocket* socket) {
  // Outgoing sockets report ready-to-send and sent packets to the port as well as to their
  // connection.
  socket->SignalReadyToSend.connect(this, &TCPPort::HandleReadyToSend);
  socket->SignalSentPacket.connect(this, &TCPPort::OnSentPacket);
}

std::unique_ptr<rtc::AsyncPacketSocket> TCPPort::ClaimIncoming(const rtc::SocketAddress& address) {
  // The first entry whose remote address matches is taken; returning null makes the new connection
  // dial out instead.
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (it->address != address) continue;
    std::unique_ptr<rtc::AsyncPacketSocket> socket = std::move(it->socket);
    incoming_.erase(it);
    return socket;
  }
  return nullptr;
}

rtc::AsyncPacketSocket* TCPPort::FindIncoming(const rtc::SocketAddress& address) const {
  for (const Incoming& entry : incoming_) {
    if (entry.address == address) return entry.socket.get();
  }
  return nullptr;
}

Connection* TCPPort::CreateConnection(const Candidate& remote, CandidateOrigin origin) {
  // Plain creation always uses connection tag 0.
  return MakeConnection(remote, 0, origin);
}

Connection* TCPPort::MakeConnection(const Candidate& remote, uint32_t connection_tag,
                                    CandidateOrigin origin) {
  if (!SupportsProtocol(remote.protocol())) return nullptr;
  // A remote that only dials out, or a candidate with no tcptype and port 0, cannot be connected
  // to from here.
  if (remote.tcptype() == "active" ||
      (remote.tcptype().empty() && remote.address().port() == 0)) {
    return nullptr;
  }
  // Incoming connections are only taken on the port that accepted them.
  if (origin == ORIGIN_OTHER_PORT) return nullptr;
  // The port cannot act as a pseudo-TLS server.
  if (remote.protocol() == SSLTCP_PROTOCOL_NAME && origin == ORIGIN_THIS_PORT) return nullptr;
  if (!IsCompatibleAddress(remote.address())) return nullptr;

  TCPConnection* connection;
  // If the peer already connected to this port from that address, the connection reuses the
  // accepted socket.
  std::unique_ptr<rtc::AsyncPacketSocket> socket = ClaimIncoming(remote.address());
  if (socket != nullptr) {
    // The port's read and close handlers are removed so the connection alone handles them; the
    // ready-to-send and sent-packet handlers stay on the port.
    socket->SignalReadPacket.disconnect(this);
    socket->SignalClose.disconnect(this);
    // Ownership passes from the `unique_ptr` to the connection.
    connection = new TCPConnection(this, remote, connection_tag, socket.release());
  } else {
    connection = new TCPConnection(this, remote, connection_tag, nullptr);
  }
  AddOrReplaceConnection(connection);
  return connection;
}

int TCPPort::SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                    const rtc::PacketOptions& options, bool /*payload*/) {
  rtc::AsyncPacketSocket* socket = nullptr;
  // Sending prefers the connection's socket and falls back to an unclaimed accepted socket for the
  // same address.
  Connection* connection = GetConnection(addr);
  if (connection != nullptr) {
    auto* tcp = static_cast<TCPConnection*>(connection);
    if (!tcp->connected()) {
      // The send still fails; the reconnect only helps later sends.
      tcp->ReconnectIfNeeded();
      return -1;
    }
    socket = tcp->socket();
  } else {
    socket = FindIncoming(addr);
  }
  if (socket == nullptr) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": Attempted to send to an unknown destination: "
                        << addr.ToSensitiveString();
    return -1;
  }
  // The caller's options are copied so that port information can be added without changing them.
  rtc::PacketOptions modified = options;
  CopyPortInformationToPacketInfo(&modified.info_signaled_after_sent);
  const int sent = socket->Send(data, size, modified);
  if (sent < 0) {
    error_ = socket->GetError();
    // Buffer sizes are reported at most once per port; a failed `GetOption` is reported as -1.
    if (!buffer_sizes_reported_) {
      buffer_sizes_reported_ = true;
      int send_size = -1;
      int receive_size = -1;
      if (socket->GetOption(rtc::Socket::OPT_SNDBUF, &send_size) < 0) send_size = -1;
      if (socket->GetOption(rtc::Socket::OPT_RCVBUF, &receive_size) < 0) receive_size = -1;
      VexoGlobalEventMonitor::GetInstance()->ReportPortEvent(
          error_, ToString() + " sBuffer:" + std::to_string(send_size) +
                      " rBuffer:" + std::to_string(receive_size) + " OnTCPSocket");
    }
    RTC_LOG(LS_ERROR) << ToString() << ": TCP send of " << size << " bytes failed with error "
                      << error_;
  }
  return sent;
}

int TCPPort::SetOption(rtc::Socket::Option option, int value) {
  // Options apply only to the listener; without one, -1 is returned.
  return listen_socket_ != nullptr ? listen_socket_->SetOption(option, value) : -1;
}

int TCPPort::GetOption(rtc::Socket::Option option, int* value) {
  return listen_socket_ != nullptr ? listen_socket_->GetOption(option, value) : -1;
}

// TCP ports have no second socket: each of these methods logs and returns false or 0 where it
// returns anything.
bool TCPPort::OpenSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << ": TCPPort TCP socket should not start second port";
  return false;
}

int TCPPort::SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                                  const rtc::PacketOptions&, bool) {
  RTC_LOG(LS_WARNING) << ToString() << ": TCPPort TCP socket should not call this function";
  return 0;
}

void TCPPort::ClearSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << ": TCPPort TCP socket should not call this function";
}

bool TCPPort::ChangeToSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << ": TCPPort TCP socket should not call this function";
  return false;
}

// ---------------------------------------------------------------------------
// TCPConnection

TCPConnection::TCPConnection(TCPPort* port, const Candidate& remote, uint32_t connection_tag,
                             rtc::AsyncPacketSocket* socket)
    : Connection(port, 0, connection_tag, remote), socket_(socket) {
  // A given socket is an accepted incoming one; a null socket means this side dials out.
  if (socket_ != nullptr) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": socket ipaddr: "
                        << socket_->GetLocalAddress().ToSensitiveString()
                        << ", port() Network:" << port->Network()->ToString();
    ConnectSocketSignals(socket_.get());
  } else {
    // This must be set before `OpenOutgoingSocket`, because `ConnectSocketSignals` hooks
    // `SignalConnect` only for outgoing connections.
    outgoing_ = true;
    OpenOutgoingSocket();
  }
}

TCPConnection::~TCPConnection() = default;

void TCPConnection::OpenOutgoingSocket() {
  rtc::TcpSocketOptions options;
  // An SSLTCP remote candidate makes the client socket use `TCP_OPT_SSLTCP`.
  options.opts = remote_candidate().protocol() == SSLTCP_PROTOCOL_NAME ? rtc::TCP_OPT_SSLTCP : 0;
  rtc::AsyncPacketSocket* created = nullptr;
  if (port()->socket_factory() != nullptr) {
    created = port()->socket_factory()->CreateClientTcpSocket(
        rtc::SocketAddress(port()->Network()->GetBestIP(), 0), remote_candidate().address(),
        port()->proxy(), port()->user_agent(), options);
  }
  // On reconnect this deletes the previous socket, which may be null when there is no factory or
  // creation failed.
  socket_.reset(created);
  if (socket_ == nullptr) {
    RTC_LOG(LS_WARNING) << ToString() << ": Failed to create connection to "
                        << remote_candidate().address().ToSensitiveString();
    return;
  }
  RTC_LOG(LS_VERBOSE) << ToString() << ": Connecting from "
                      << socket_->GetLocalAddress().ToSensitiveString() << " to "
                      << remote_candidate().address().ToSensitiveString();
  // `connection_pending_` stays true until connect or close, so `ReconnectIfNeeded` does not start
  // a second attempt meanwhile.
  set_connected(false);
  connection_pending_ = true;
  ConnectSocketSignals(socket_.get());
  tcp_port()->ConnectOutgoingSocket(socket_.get());
}

void TCPConnection::ConnectSocketSignals(rtc::AsyncPacketSocket* socket) {
  if (outgoing_) socket->SignalConnect.connect(this, &TCPConnection::HandleConnect);
  socket->SignalReadPacket.connect(this, &TCPConnection::HandleRead);
  socket->SignalReadyToSend.connect(this, &TCPConnection::HandleReadyToSend);
  socket->SignalClose.connect(this, &TCPConnection::HandleClose);
}

void TCPConnection::HandleConnect(rtc::AsyncPacketSocket* socket) {
  const rtc::IPAddress local = socket->GetLocalAddress().ipaddr();
  // A socket bound to the wrong local address is handled as a close with error 0.
  if (!LocalAddressAcceptable(local, port()->Network(),
                              "Dropping connection as TCP socket bound to IP ")) {
    HandleClose(socket, 0);
    return;
  }
  RTC_LOG(LS_VERBOSE) << ToString() << ": Connection established to "
                      << socket->GetRemoteAddress().ToSensitiveString();
  set_connected(true);
  connection_pending_ = false;
}

void TCPConnection::HandleClose(rtc::AsyncPacketSocket* /*socket*/, int error) {
  RTC_LOG(LS_INFO) << ToString() << ": Connection closed with error " << error;
  // Losing an established socket starts a grace period: the connection still counts as writable
  // until the delayed message, `reconnection_timeout_ms_` later, destroys it, unless a STUN
  // response clears `grace_writable_` first.
  if (connected()) {
    set_connected(false);
    grace_writable_ = true;
    port()->thread()->PostDelayed(RTC_FROM_HERE, reconnection_timeout_ms_, this,
                                  MSG_TCP_CONNECTION_DELAYED_ONCLOSE);
  } else if (!grace_writable_) {
    // The first connect failed: nothing would ever ping or end this
    // connection. Destroy posts the deletion, so the socket is not deleted
    // inside its own close signal.
    connection_pending_ = false;
    Destroy();
  } else {
    // A reconnect failed while pretending; the delayed close decides.
    connection_pending_ = false;
  }
}

void TCPConnection::HandleRead(rtc::AsyncPacketSocket* /*socket*/, const char* data,
                               size_t size, const rtc::SocketAddress& /*remote_addr*/,
                               const int64_t& packet_time_us) {
  OnReadPacket(data, size, packet_time_us);
}

void TCPConnection::HandleReadyToSend(rtc::AsyncPacketSocket* /*socket*/) { NotifyReadyToSend(); }

void TCPConnection::OnMessage(rtc::Message* pmsg) {
  if (pmsg->message_id == MSG_TCP_CONNECTION_DELAYED_ONCLOSE) {
    // A reconnect that was confirmed by a STUN response has cleared the flag, so the connection
    // survives.
    if (grace_writable_) Destroy();
    return;
  }
  Connection::OnMessage(pmsg);
}

void TCPConnection::ReconnectIfNeeded() {
  // Only outgoing connections redial, and never while connected or while an attempt is pending.
  if (!outgoing_ || connected() || connection_pending_) return;
  RTC_LOG(LS_INFO) << ToString() << ": TCP Connection with remote is closed, trying to reconnect";
  OpenOutgoingSocket();
  // Set after opening, so it overwrites any error `OpenOutgoingSocket` leaves in place.
  error_ = kTcpErrorBrokenPipe;
}

int TCPConnection::Send(const void* data, size_t size, const rtc::PacketOptions& options) {
  // Checks run in order: no socket, not connected (which triggers a reconnect), then grace or not
  // writable; each check fails the send with -1.
  if (socket_ == nullptr) {
    error_ = kTcpErrorNotConnected;
    return -1;
  }
  if (!connected()) {
    ReconnectIfNeeded();
    return -1;
  }
  if (grace_writable_ || !writable()) {
    error_ = kTcpErrorNotConnected;
    return -1;
  }
  // Counted before the send, so failed sends are counted too.
  ++stats_.sent_total_packets;
  rtc::PacketOptions modified = options;
  port()->CopyPortInformationToPacketInfo(&modified.info_signaled_after_sent);
  const int sent = socket_->Send(data, size, modified);
  const int64_t now = NowMs();
  if (sent < 0) {
    error_ = socket_->GetError();
    OnDataSendFailed(now);
  } else {
    OnDataSent(sent, now);
  }
  return sent;
}

void TCPConnection::OnConnectionRequestResponse(ConnectionRequest* request,
                                                StunMessage* response) {
  Connection::OnConnectionRequestResponse(request, response);
  // A response during the grace period confirms the reconnected socket, so the grace ends and
  // writers are told they can send again.
  if (grace_writable_) {
    // The writer may have stopped on a would-block while pretending.
    NotifyReadyToSend();
    grace_writable_ = false;
  }
}

}  // namespace rtcmedia
