// rtcmedia::RelayPort is the port for relay servers of the older relay
// protocol (the legacy STUN dialect of rtcmedia::RelayMessage): an allocate
// request on a connection to the relay server yields a mapped address that
// becomes the relay candidate; data to a peer travels in Send requests, or
// bare once the server has locked the connection to that peer, and data from
// peers arrives in Data indications. Each peer gets its own
// rtcmedia::RelayEntry with its own server connection and allocation.
//
//   rtcmedia::RelayPort* port = rtcmedia::RelayPort::Create(
//       network_thread, &socket_factory, network, 0, 0, ufrag, password);
//   port->AppendServerAddress(rtcmedia::ProtocolAddress(server, rtcmedia::PROTO_UDP));
//   port->AppendExternalAddress(rtcmedia::ProtocolAddress(server, rtcmedia::PROTO_UDP));
//   port->SignalPortComplete.connect(this, &Session::OnPortComplete);
//   port->PrepareAddress();
//
// Servers are tried in order: a failed connection, a TCP connect that takes
// longer than 3000 ms or an allocate without answer moves on to the next.
// Everything runs on the network thread that owns the port.
#ifndef P2P_BASE_RELAY_PORT_H_
#define P2P_BASE_RELAY_PORT_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p2p/base/port.h"
#include "p2p/base/port_allocator.h"
#include "p2p/base/stun_request.h"

namespace rtcmedia {

class RelayPort;
class RelayEntry;

constexpr int kRelaySoftConnectTimeoutMs = 3000;
constexpr int kRelayKeepAliveDelayMs = 600000;
constexpr int kRelayAllocateRetryLimitMs = 50000;
constexpr int kRelayAllocateMaxSends = 5;
// The magic cookie of wrapped relay messages.
extern const char kRelayMagicCookie[4];

// One connection to one relay server.
class RelayConnection : public sigslot::has_slots<> {
 public:
  RelayConnection(const ProtocolAddress& server, rtc::AsyncPacketSocket* socket,
                  rtc::Thread* thread);
  ~RelayConnection() override;

  rtc::AsyncPacketSocket* socket() const { return socket_.get(); }
  const ProtocolAddress& server() const { return server_; }
  StunRequestTracker* requests() { return &requests_; }
  int SetSocketOption(rtc::Socket::Option option, int value);
  int Send(const void* data, size_t size, const rtc::PacketOptions& options);

 private:
  void SendPacket(const void* data, size_t size, StunRequest* request);

  const ProtocolAddress server_;
  std::unique_ptr<rtc::AsyncPacketSocket> socket_;
  StunRequestTracker requests_;
  int dscp_ = -1;
};

class RelayEntry : public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  enum { MSG_CONNECT_TIMEOUT = 1 };

  RelayEntry(RelayPort* port, const rtc::SocketAddress& peer);
  ~RelayEntry() override;

  const rtc::SocketAddress& peer() const { return peer_; }
  void set_peer(const rtc::SocketAddress& peer) { peer_ = peer; }
  int server_index() const { return server_index_; }
  void set_server_index(int index) { server_index_ = index; }
  bool connected() const { return connected_; }
  bool locked() const { return locked_; }
  RelayConnection* connection() const { return connection_.get(); }

  void Connect();
  void SendAllocateRequest(int delay_ms);
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& address,
             const rtc::PacketOptions& options);
  void OnAllocateSuccess(const rtc::SocketAddress& mapped);
  void HandleConnectError(rtc::AsyncPacketSocket* socket);
  void OnMessage(rtc::Message* pmsg) override;

 private:
  void HandleRead(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                  const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us);
  void HandleSocketConnect(rtc::AsyncPacketSocket* socket);
  void HandleSocketClose(rtc::AsyncPacketSocket* socket, int error);
  void HandleReadyToSend(rtc::AsyncPacketSocket* socket);

  RelayPort* const port_;
  rtc::SocketAddress peer_;
  int server_index_ = 0;
  bool connected_ = false;
  bool locked_ = false;
  std::unique_ptr<RelayConnection> connection_;
};

// The legacy allocate: USERNAME = the ICE user name fragment; sent at 0,
// 200, 400, 800 and 1600 ms, timing out at 3200 ms.
class RelayAllocateRequest : public StunRequest {
 public:
  RelayAllocateRequest(RelayEntry* entry, RelayConnection* connection, RelayPort* port);
  void BuildMessage(StunMessage* message) override;
  void OnTransmitted() override;
  int RetransmitDelayMs() override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnRequestTimeout() override;

 private:
  RelayEntry* const entry_;
  RelayConnection* const connection_;
  RelayPort* const port_;
  const int64_t start_time_ms_;
};

class RelayPort : public Port {
 public:
  static RelayPort* Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                           rtc::Network* network, uint16_t min_port, uint16_t max_port,
                           const std::string& username, const std::string& password);
  ~RelayPort() override;

  sigslot::signal<const ProtocolAddress*> SignalConnectFailure;
  sigslot::signal<const ProtocolAddress*> SignalSoftTimeout;

  void AppendServerAddress(const ProtocolAddress& address);
  void AppendExternalAddress(const ProtocolAddress& address);
  const std::deque<ProtocolAddress>& server_addresses() const { return server_addresses_; }
  const std::vector<ProtocolAddress>& external_addresses() const { return external_addresses_; }
  bool ready() const { return ready_; }
  const std::vector<std::unique_ptr<RelayEntry>>& entries() const { return entries_; }
  const std::vector<std::pair<rtc::Socket::Option, int>>& options() const { return options_; }

  // From the entries.
  void OnAllocated(const rtc::SocketAddress& mapped);
  void DeliverPacket(const char* data, size_t size, const rtc::SocketAddress& from,
                     int64_t packet_time_us);

  // PortInterface / Port.
  bool SupportsProtocol(const std::string& protocol) const override;
  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
  Connection* MakeConnection(const Candidate& remote, uint32_t connection_tag,
                             CandidateOrigin origin) override;
  int SetOption(rtc::Socket::Option option, int value) override;
  int GetOption(rtc::Socket::Option option, int* value) override;
  int GetError() override { return error_; }
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
             const rtc::PacketOptions& options, bool payload) override;
  bool OpenSecondSocket() override;
  int SendToBySecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                           const rtc::PacketOptions& options, bool payload) override;
  void ClearSecondSocket() override;
  bool ChangeToSecondSocket() override;
  void OnSentPacket(rtc::AsyncPacketSocket* socket, const rtc::SentPacket& sent_packet) override;

 private:
  RelayPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
            uint16_t min_port, uint16_t max_port, const std::string& username,
            const std::string& password);

  std::deque<ProtocolAddress> server_addresses_;
  std::vector<ProtocolAddress> external_addresses_;
  bool ready_ = false;
  std::vector<std::unique_ptr<RelayEntry>> entries_;
  std::vector<std::pair<rtc::Socket::Option, int>> options_;
  int error_ = 0;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_RELAY_PORT_H_
