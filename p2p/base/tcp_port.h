// rtcmedia::TCPPort gathers the ICE-TCP host candidate of one network: a
// passive candidate when it listens for incoming connections, an active one
// (port 9) otherwise. Each rtcmedia::TCPConnection carries checks and media
// over one TCP stream: outgoing connections open their own client socket,
// incoming ones take over a socket the port accepted. A connection whose
// socket closes stays "writable" for a few seconds while it reconnects on
// demand, so a short TCP outage does not end its candidate pair.
//
//   rtcmedia::TCPPort* port = rtcmedia::TCPPort::Create(
//       network_thread, &socket_factory, network, /*min_port=*/0, /*max_port=*/0,
//       ufrag, password, /*allow_listen=*/true);
//   port->SignalCandidateReady.connect(this, &Session::OnCandidateReady);
//   port->PrepareAddress();
//   Connection* c = port->CreateConnection(remote_passive_candidate, ORIGIN_MESSAGE);
//
// Everything runs on the network thread that owns the port; a port deletes
// itself once unused (see rtcmedia::Port).
#ifndef P2P_BASE_TCP_PORT_H_
#define P2P_BASE_TCP_PORT_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <memory>
#include <string>

#include "p2p/base/connection.h"
#include "p2p/base/port.h"

namespace rtcmedia {

// Active candidates announce the discard port (RFC 6544).
constexpr int kTcpActiveCandidatePort = 9;
constexpr int kTcpTypePreference = 90;
// How long a closed connection pretends to be writable.
constexpr int kTcpReconnectionTimeoutMs = 5000;
// Accepted sockets kept until a connection claims them; the oldest goes
// first beyond this.
constexpr size_t kTcpMaxUnclaimedSockets = 16;
// errno values the connection reports.
constexpr int kTcpErrorNotConnected = 107;  // ENOTCONN
constexpr int kTcpErrorBrokenPipe = 32;     // EPIPE

class TCPConnection;

class TCPPort : public Port {
 public:
  // Null when `thread` or `network` is missing.
  static TCPPort* Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                         rtc::Network* network, uint16_t min_port, uint16_t max_port,
                         const std::string& username, const std::string& password,
                         bool allow_listen);
  ~TCPPort() override;

  bool allow_listen() const { return allow_listen_; }
  rtc::AsyncPacketSocket* listen_socket() const { return listen_socket_.get(); }
  size_t unclaimed_socket_count() const { return incoming_.size(); }

  // Called by the port's outgoing connections for their new sockets.
  void ConnectOutgoingSocket(rtc::AsyncPacketSocket* socket);

  // PortInterface / Port.
  bool SupportsProtocol(const std::string& protocol) const override;
  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
  Connection* MakeConnection(const Candidate& remote, uint32_t connection_tag,
                             CandidateOrigin origin) override;
  int SetOption(rtc::Socket::Option option, int value) override;
  int GetOption(rtc::Socket::Option option, int* value) override;
  int GetError() override { return error_; }
  ProtocolType GetProtocol() const override { return PROTO_TCP; }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
             const rtc::PacketOptions& options, bool payload) override;
  bool OpenSecondSocket() override;
  int SendToBySecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                           const rtc::PacketOptions& options, bool payload) override;
  void ClearSecondSocket() override;
  bool ChangeToSecondSocket() override;
  void OnSentPacket(rtc::AsyncPacketSocket* socket, const rtc::SentPacket& sent_packet) override;
  void OnMessage(rtc::Message* pmsg) override;

 private:
  enum { MSG_DELETE_CLOSED_SOCKETS = 101 };

  TCPPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
          uint16_t min_port, uint16_t max_port, const std::string& username,
          const std::string& password, bool allow_listen);

  struct Incoming {
    rtc::SocketAddress address;
    std::unique_ptr<rtc::AsyncPacketSocket> socket;
  };

  void TryCreateServerSocket();
  void AddCandidate(const rtc::SocketAddress& address, const rtc::SocketAddress& base,
                    bool passive);
  void HandleAddressReady(rtc::AsyncPacketSocket* socket, const rtc::SocketAddress& address);
  void HandleNewConnection(rtc::AsyncPacketSocket* listener, rtc::AsyncPacketSocket* socket);
  void HandleIncomingRead(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                          const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us);
  void HandleIncomingClose(rtc::AsyncPacketSocket* socket, int error);
  void HandleReadyToSend(rtc::AsyncPacketSocket* socket);
  // Takes the first unclaimed socket from `address` out of the list.
  std::unique_ptr<rtc::AsyncPacketSocket> ClaimIncoming(const rtc::SocketAddress& address);
  rtc::AsyncPacketSocket* FindIncoming(const rtc::SocketAddress& address) const;

  const bool allow_listen_;
  std::unique_ptr<rtc::AsyncPacketSocket> listen_socket_;
  int error_ = 0;
  std::list<Incoming> incoming_;
  // Unclaimed sockets that closed, deleted outside their own close signal.
  std::list<std::unique_ptr<rtc::AsyncPacketSocket>> closed_;
  bool buffer_sizes_reported_ = false;
};

class TCPConnection : public Connection {
 public:
  enum { MSG_TCP_CONNECTION_DELAYED_ONCLOSE = 2 };

  // With `socket` (accepted, now owned) or, without, an outgoing connection
  // that opens its own.
  TCPConnection(TCPPort* port, const Candidate& remote, uint32_t connection_tag,
                rtc::AsyncPacketSocket* socket);
  ~TCPConnection() override;

  rtc::AsyncPacketSocket* socket() const { return socket_.get(); }
  bool outgoing() const { return outgoing_; }
  bool connection_pending() const { return connection_pending_; }
  bool pretending_to_be_writable() const { return grace_writable_; }
  void set_reconnection_timeout_for_testing(int ms) { reconnection_timeout_ms_ = ms; }

  bool IsPacketBased() const override { return false; }
  int Send(const void* data, size_t size, const rtc::PacketOptions& options) override;
  int GetError() override { return error_; }
  void OnConnectionRequestResponse(ConnectionRequest* request, StunMessage* response) override;
  void OnMessage(rtc::Message* pmsg) override;

  // Opens a new socket when an outgoing connection lost its stream.
  void ReconnectIfNeeded();

 private:
  void OpenOutgoingSocket();
  void ConnectSocketSignals(rtc::AsyncPacketSocket* socket);
  void HandleConnect(rtc::AsyncPacketSocket* socket);
  void HandleClose(rtc::AsyncPacketSocket* socket, int error);
  void HandleRead(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                  const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us);
  void HandleReadyToSend(rtc::AsyncPacketSocket* socket);
  TCPPort* tcp_port() const { return static_cast<TCPPort*>(port()); }

  std::unique_ptr<rtc::AsyncPacketSocket> socket_;
  int error_ = 0;
  bool outgoing_ = false;
  bool connection_pending_ = false;
  bool grace_writable_ = false;
  int reconnection_timeout_ms_ = kTcpReconnectionTimeoutMs;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_TCP_PORT_H_
