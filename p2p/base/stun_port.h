// rtcmedia::UDPPort gathers the host candidate and the server-reflexive
// candidates of one network over UDP and carries every packet of the
// connections made on it; rtcmedia::StunPort is a UDP port that only gathers
// server-reflexive candidates (no host candidate).
//
//   rtcmedia::UDPPort* port = rtcmedia::UDPPort::Create(
//       network_thread, &socket_factory, network, /*min_port=*/0, /*max_port=*/0,
//       ufrag, password, /*origin=*/"", /*emit_local_for_any_address=*/false);
//   port->set_server_addresses({rtc::SocketAddress("stun.example.net", 3478)});
//   port->SignalCandidateReady.connect(this, &Session::OnCandidateReady);
//   port->SignalPortComplete.connect(this, &Session::OnPortComplete);  // or
//   port->SignalPortError.connect(this, &Session::OnPortError);        // all failed
//   port->PrepareAddress();
//
// Binding requests go to every STUN server; a server counts as done when it
// answered or failed, and the port is ready once every server is done. The
// binding then continues as a keep-alive (for ever on networks of cost below
// 900, for 120 s on costlier ones). Send failures of the listed errnos move
// the port to a second socket ("reset_socket_on_error_nos").
//
// Everything runs on the network thread that owns the port. A port deletes
// itself once unused (see rtcmedia::Port); the creator does not own it.
#ifndef P2P_BASE_STUN_PORT_H_
#define P2P_BASE_STUN_PORT_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "absl/types/optional.h"
#include "p2p/base/port.h"
#include "p2p/base/stun_request.h"
#include "rtc_base/async_resolver_interface.h"

namespace rtcmedia {

// Keep-alive interval of the binding requests unless one is given.
constexpr int kStunKeepaliveIntervalMs = 10000;
// Lifetime of the keep-alive on networks of cost 900 and above.
constexpr int kHighCostStunKeepaliveLifetimeMs = 120000;
// Networks of this cost and above (cellular, wildcard) limit the keep-alive.
constexpr uint16_t kHighCostNetwork = 900;
// A binding chain whose error responses go on this long is given up.
constexpr int64_t kStunBindingRetryLimitMs = 50000;
constexpr int kHostTypePreference = 126;
constexpr int kServerReflexiveTypePreference = 100;

class UDPPort;

using ServerAddresses = std::set<rtc::SocketAddress>;

// One binding request of a keep-alive chain towards one STUN server.
class StunBindingRequest : public StunRequest {
 public:
  StunBindingRequest(UDPPort* port, const rtc::SocketAddress& server, int64_t start_time_ms);

  const rtc::SocketAddress& server_address() const { return server_address_; }
  int64_t start_time_ms() const { return start_time_ms_; }

  void BuildMessage(StunMessage* message) override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnRequestTimeout() override;

 private:
  // Whether the chain's lifetime is over at `now_ms`.
  bool LifetimeExpired(int64_t now_ms) const;

  UDPPort* const port_;
  const rtc::SocketAddress server_address_;
  const int64_t start_time_ms_;
};

class UDPPort : public Port {
 public:
  // Resolves STUN server host names, one lookup per name at a time.
  class AddressResolver : public sigslot::has_slots<> {
   public:
    explicit AddressResolver(rtc::PacketSocketFactory* factory);
    ~AddressResolver() override;

    void Resolve(const rtc::SocketAddress& address);
    bool GetResolvedAddress(const rtc::SocketAddress& input, int family,
                            rtc::SocketAddress* output) const;

    // (input address, error code; 0 on success).
    sigslot::signal<const rtc::SocketAddress&, int> SignalDone;

   private:
    void HandleResolverDone(rtc::AsyncResolverInterface* resolver);

    rtc::PacketSocketFactory* const factory_;
    std::map<rtc::SocketAddress, rtc::AsyncResolverInterface*> resolvers_;
  };

  // On a socket shared with other ports of the network; null when the
  // socket's signals cannot be set up.
  static UDPPort* Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                         rtc::Network* network, rtc::AsyncPacketSocket* socket,
                         const std::string& username, const std::string& password,
                         const std::string& origin, bool emit_local_for_any_address);
  // On a socket of its own in [min_port, max_port]; null when no socket
  // could be made.
  static UDPPort* Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                         rtc::Network* network, uint16_t min_port, uint16_t max_port,
                         const std::string& username, const std::string& password,
                         const std::string& origin, bool emit_local_for_any_address);

  UDPPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
          rtc::AsyncPacketSocket* socket, const std::string& username,
          const std::string& password, const std::string& origin,
          bool emit_local_for_any_address);
  UDPPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
          uint16_t min_port, uint16_t max_port, const std::string& username,
          const std::string& password, const std::string& origin,
          bool emit_local_for_any_address);
  ~UDPPort() override;

  // The comma-separated errno list of "reset_socket_on_error_nos". Pieces
  // that are not decimal integers are skipped with a warning.
  static std::set<int> ParseResetErrnos(const std::string& text);

  // Must succeed before the port is used.
  bool SetUpSocket();

  const ServerAddresses& server_addresses() const { return server_addresses_; }
  void set_server_addresses(const ServerAddresses& addresses) { server_addresses_ = addresses; }
  const ServerAddresses& bind_succeeded_servers() const { return bind_succeeded_servers_; }
  const ServerAddresses& bind_failed_servers() const { return bind_failed_servers_; }
  int stun_keepalive_delay() const { return stun_keepalive_delay_; }
  void set_stun_keepalive_delay(const absl::optional<int>& delay_ms) {
    stun_keepalive_delay_ = delay_ms.value_or(kStunKeepaliveIntervalMs);
  }
  int stun_keepalive_lifetime() const { return stun_keepalive_lifetime_; }
  bool ready() const { return ready_; }
  const std::set<int>& reset_errnos() const { return reset_errnos_; }
  bool IsSocketBusy(const rtc::AsyncPacketSocket* socket) const {
    return busy_sockets_.count(socket) != 0;
  }
  size_t busy_socket_count() const { return busy_sockets_.size(); }
  rtc::AsyncPacketSocket* socket() const { return socket_; }
  rtc::AsyncPacketSocket* second_socket() const { return second_socket_.get(); }
  StunRequestTracker* requests() { return &requests_; }
  void SetClockForTesting(const rtc::MonotonicClock* clock);

  // The UDP port's operations behind the port interface.
  bool AcceptsProtocol(const std::string& protocol) const;
  virtual void GatherAddresses();
  int SetSocketOption(rtc::Socket::Option option, int value);
  int GetSocketOption(rtc::Socket::Option option, int* value);
  int LastSocketError() const { return last_socket_error_; }
  bool StartSecondSocket();
  int SendToSecondSocket(const void* data, size_t size, const rtc::SocketAddress& remote,
                         const rtc::PacketOptions& options);
  bool SwitchToSecondSocket();
  void CollectStunStats(absl::optional<StunStats>* stats);
  int StunPacketDscp() const { return stun_dscp_; }

  // PortInterface / Port.
  bool SupportsProtocol(const std::string& protocol) const override;
  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
  Connection* MakeConnection(const Candidate& remote, uint32_t connection_tag,
                             CandidateOrigin origin) override;
  int SetOption(rtc::Socket::Option option, int value) override;
  int GetOption(rtc::Socket::Option option, int* value) override;
  int GetError() override;
  ProtocolType GetProtocol() const override;
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
             const rtc::PacketOptions& options, bool payload) override;
  bool OpenSecondSocket() override;
  int SendToBySecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                           const rtc::PacketOptions& options, bool payload) override;
  void ClearSecondSocket() override;
  bool ChangeToSecondSocket() override;
  void GetStunStats(absl::optional<StunStats>* stats) override;
  bool HandleIncomingPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                            const rtc::SocketAddress& remote_addr,
                            int64_t packet_time_us) override;
  void OnSentPacket(rtc::AsyncPacketSocket* socket, const rtc::SentPacket& sent_packet) override;
  void UpdateNetworkCost() override;
  void PostAddAddress(bool is_final) override;
  int DefaultDscpValue() const override;

 protected:
  // For StunPort: a port of `type` on a socket of its own.
  UDPPort(rtc::Thread* thread, const std::string& type, rtc::PacketSocketFactory* factory,
          rtc::Network* network, uint16_t min_port, uint16_t max_port,
          const std::string& username, const std::string& password, const std::string& origin,
          bool emit_local_for_any_address);

  void SendBindingRequestsToAll();

 private:
  friend class StunBindingRequest;

  void ReadGlobalConfig();
  void UpdateKeepaliveLifetime();
  rtc::AsyncPacketSocket* CreateUdpSocket();
  void ConnectSocketSignals(rtc::AsyncPacketSocket* socket);
  void HandleLocalAddressReady(rtc::AsyncPacketSocket* socket, const rtc::SocketAddress& address);
  bool ApplyDefaultLocalAddress(rtc::SocketAddress* address) const;
  void SendBindingRequest(const rtc::SocketAddress& server);
  void ResolveServerAddress(const rtc::SocketAddress& address);
  void HandleResolveResult(const rtc::SocketAddress& input, int error);
  void HandleReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                        const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us);
  void HandleReadyToSend(rtc::AsyncPacketSocket* socket);
  void SendStunRequestPacket(const void* data, size_t size, StunRequest* request);
  void ReportCandidateError(const rtc::SocketAddress& server, int code, const std::string& text);
  void CheckGatheringDone();
  // A binding response of `request` with the reflected address.
  void OnStunBindingSuccess(StunBindingRequest* request, const rtc::SocketAddress& reflected);
  // Forgets a socket that is about to be destroyed.
  void ForgetSocket(rtc::AsyncPacketSocket* socket);
  // Whether the throttled line at `line` may be written now (once a second).
  bool ThrottleAllows(int line);

  ServerAddresses server_addresses_;
  ServerAddresses bind_succeeded_servers_;
  ServerAddresses bind_failed_servers_;
  StunRequestTracker requests_;
  rtc::AsyncPacketSocket* socket_ = nullptr;
  std::unique_ptr<rtc::AsyncPacketSocket> second_socket_;
  int last_socket_error_ = 0;
  int32_t logged_send_failures_ = 0;
  bool buffer_sizes_reported_ = false;
  int32_t reset_failure_count_ = 0;
  int64_t first_reset_failure_ms_ = 0;
  bool reset_on_failure_ = true;
  int32_t reset_failure_limit_ = 10;
  int64_t reset_failure_duration_ms_ = 1000;
  std::set<int> reset_errnos_;
  int32_t send_buffer_ceiling_ = 0;
  std::unique_ptr<AddressResolver> resolver_;
  bool ready_ = false;
  int stun_keepalive_delay_ = kStunKeepaliveIntervalMs;
  int stun_keepalive_lifetime_ = -1;
  int stun_dscp_ = -1;
  std::set<const rtc::AsyncPacketSocket*> busy_sockets_;
  StunStats stun_stats_;
  std::map<int, int64_t> throttled_lines_;
  const bool emit_local_for_any_address_;
};

class StunPort : public UDPPort {
 public:
  // Null when the socket cannot be made.
  static StunPort* Build(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                         rtc::Network* network, uint16_t min_port, uint16_t max_port,
                         const std::string& username, const std::string& password,
                         const ServerAddresses& servers, const std::string& origin,
                         absl::optional<int> stun_keepalive_interval);

  // Binding requests to every server at once; no host candidate.
  void GatherAddresses() override;

 private:
  StunPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
           uint16_t min_port, uint16_t max_port, const std::string& username,
           const std::string& password, const ServerAddresses& servers,
           const std::string& origin);
};

}  // namespace rtcmedia

#endif  // P2P_BASE_STUN_PORT_H_
