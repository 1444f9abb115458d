// rtcmedia::TurnPort gathers the relay candidate of one network: it connects
// to one TURN server over UDP, TCP or TLS, obtains an allocation with
// long-term credentials, keeps it alive with refreshes and relays the
// connections of the ICE layer through it. Every remote candidate paired
// with the relay candidate becomes a rtcmedia::TurnEntry: a permission on the
// server and, once payload flows, a channel binding so that data travels as
// 4-byte ChannelData frames instead of Send/Data indications.
//
//   rtcmedia::TurnPort* port = rtcmedia::TurnPort::Create(
//       network_thread, &socket_factory, network, /*min_port=*/0, /*max_port=*/0,
//       ufrag, password,
//       rtcmedia::ProtocolAddress(rtc::SocketAddress("turn.example.net", 3478),
//                                 rtcmedia::PROTO_UDP),
//       rtcmedia::RelayCredentials("user", "secret"), /*server_priority=*/0,
//       /*origin=*/"", {}, {}, /*customizer=*/nullptr, /*verifier=*/nullptr);
//   port->SignalCandidateReady.connect(this, &Session::OnCandidateReady);
//   port->SignalPortError.connect(this, &Session::OnPortError);
//   port->PrepareAddress();
//
// A port that fails before its allocation is ready raises one candidate
// error and then the port error. Everything runs on the network thread that
// owns the port; a port deletes itself once unused (see rtcmedia::Port).
#ifndef P2P_BASE_TURN_PORT_H_
#define P2P_BASE_TURN_PORT_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "p2p/base/port.h"
#include "p2p/base/port_allocator.h"
#include "p2p/base/stun_request.h"
#include "p2p/base/turn_customizer.h"
#include "rtc_base/async_resolver_interface.h"

namespace rtc {
class SSLCertificateVerifier;
}  // namespace rtc

namespace rtcmedia {

constexpr int kTurnDefaultServerPort = 3478;
// Channel numbers of RFC 8656: 0x4000 to 0x7FFF.
constexpr int kTurnFirstChannelNumber = 0x4000;
constexpr int kTurnLastChannelNumber = 0x7FFF;
constexpr int kTurnPermissionRefreshDelayMs = 240000;
constexpr int kTurnChannelBindRefreshDelayMs = 240000;
// An entry outlives its last connection by this long.
constexpr int kTurnEntryRemovalDelayMs = 300000;
constexpr int kTurnMaxAllocationMismatchRetries = 2;
// Stale-nonce answers retried in a row per request chain.
constexpr int kTurnMaxStaleNonceRetries = 3;
// Attribute types of the system's own TURN extensions.
constexpr int kTurnAttrRemoteUfrag = 0xFF04;
constexpr int kTurnAttrLoggingId = 0xFF05;
// ChannelData header: channel number and length, 16 bits each.
constexpr size_t kTurnChannelDataHeaderSize = 4;
// 107 (ENOTCONN): a send while the allocation is not ready.
constexpr int kTurnErrorNotConnected = 107;

class TurnPort;

enum TurnPortState {
  TURNPORT_STATE_CONNECTING = 0,
  TURNPORT_STATE_CONNECTED = 1,
  TURNPORT_STATE_READY = 2,
  TURNPORT_STATE_RECEIVEONLY = 3,
  TURNPORT_STATE_DISCONNECTED = 4,
};

enum TurnEntryState {
  TURNENTRY_STATE_UNBOUND = 0,
  TURNENTRY_STATE_BINDING = 1,
  TURNENTRY_STATE_BOUND = 2,
};

// ChannelData framing. Wraps `size` bytes behind the 4-byte header (no
// padding); false when `size` does not fit the 16-bit length.
bool WrapChannelData(int channel_number, const void* data, size_t size, std::string* frame);
// The channel number and payload of a frame; false when it is no ChannelData
// or announces more bytes than it holds. Trailing bytes are ignored.
bool UnwrapChannelData(const char* frame, size_t size, int* channel_number, const char** payload,
                       size_t* payload_size);

// One peer of the allocation.
class TurnEntry : public sigslot::has_slots<> {
 public:
  TurnEntry(TurnPort* port, int channel_number, const rtc::SocketAddress& peer,
            const std::string& remote_ufrag);

  // Raised just before the entry is deleted; its requests forget it.
  sigslot::signal<TurnEntry*> SignalEntryDestroyed;

  TurnPort* port() const { return port_; }
  // 0 when the port ran out of channel numbers: such a peer never binds.
  int channel_number() const { return channel_number_; }
  const rtc::SocketAddress& peer() const { return peer_; }
  TurnEntryState state() const { return state_; }
  void set_state(TurnEntryState state) { state_ = state; }
  const absl::optional<int64_t>& removal_time() const { return removal_time_; }
  void set_removal_time(const absl::optional<int64_t>& time) { removal_time_ = time; }
  const std::string& remote_ufrag() const { return remote_ufrag_; }
  void set_remote_ufrag(const std::string& ufrag) { remote_ufrag_ = ufrag; }

  // Hand a new request to the port's tracker after `delay_ms` (0 = now).
  // `stale_nonce_retries` counts the 438 answers its chain has had in a row.
  void RequestPermission(int delay_ms, int stale_nonce_retries = 0);
  void RequestChannelBind(int delay_ms, int stale_nonce_retries = 0);
  int SendToPeer(const void* data, size_t size, bool payload, rtc::PacketOptions* options);

 private:
  TurnPort* const port_;
  const int channel_number_;
  const rtc::SocketAddress peer_;
  TurnEntryState state_ = TURNENTRY_STATE_UNBOUND;
  absl::optional<int64_t> removal_time_;
  std::string remote_ufrag_;
};

class TurnAllocateRequest : public StunRequest {
 public:
  // `stale_nonce_retries` counts the 438 answers already retried in a row.
  explicit TurnAllocateRequest(TurnPort* port, int stale_nonce_retries = 0);
  void BuildMessage(StunMessage* message) override;
  void OnTransmitted() override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnRequestTimeout() override;

 private:
  void OnAuthChallenge(StunMessage* response);
  void OnTryAlternate(StunMessage* response);
  TurnPort* const port_;
  const int stale_nonce_retries_;
};

class TurnRefreshRequest : public StunRequest {
 public:
  // `lifetime` in seconds; -1 sends none.
  TurnRefreshRequest(TurnPort* port, int lifetime, int stale_nonce_retries = 0);
  void BuildMessage(StunMessage* message) override;
  void OnTransmitted() override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnRequestTimeout() override;

 private:
  TurnPort* const port_;
  const int lifetime_;
  const int stale_nonce_retries_;
};

// What the permission and channel-bind requests share: the entry they serve,
// which may be destroyed while they are in flight, its peer, and the retry of
// a stale nonce.
class TurnEntryRequest : public StunRequest, public sigslot::has_slots<> {
 public:
  ~TurnEntryRequest() override;

 protected:
  TurnEntryRequest(TurnPort* port, TurnEntry* entry, int stale_nonce_retries);
  // True for a 438 (stale nonce) answer while retries remain: the request is
  // then handled, sent again through SendAgain when the new nonce was taken.
  bool HandleStaleNonce(StunMessage* response, int code);
  // Asks the entry for the same request again, at once.
  virtual void SendAgain(int stale_nonce_retries) = 0;

  TurnPort* const port_;
  // Null once the entry is destroyed; the answer then changes nothing.
  TurnEntry* entry_;
  const rtc::SocketAddress peer_;

 private:
  void OnEntryDestroyed(TurnEntry* entry);
  const int stale_nonce_retries_;
};

class TurnCreatePermissionRequest : public TurnEntryRequest {
 public:
  TurnCreatePermissionRequest(TurnPort* port, TurnEntry* entry, int stale_nonce_retries);
  void BuildMessage(StunMessage* message) override;
  void OnTransmitted() override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnRequestTimeout() override;

 private:
  void SendAgain(int stale_nonce_retries) override;
  const std::string remote_ufrag_;
};

class TurnChannelBindRequest : public TurnEntryRequest {
 public:
  TurnChannelBindRequest(TurnPort* port, TurnEntry* entry, int stale_nonce_retries);
  void BuildMessage(StunMessage* message) override;
  void OnTransmitted() override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnRequestTimeout() override;

 private:
  void SendAgain(int stale_nonce_retries) override;
  const int channel_number_;
};

class TurnPort : public Port {
 public:
  // Port messages, posted to the port itself so that socket replacement and
  // closing never run inside the socket's own event.
  enum {
    MSG_ALLOCATE_ERROR = 101,
    MSG_ALLOCATE_MISMATCH = 102,
    MSG_TRY_ALTERNATE_SERVER = 103,
    MSG_REFRESH_ERROR = 104,
    MSG_CLOSE = 105,
    MSG_REMOVE_ENTRY = 106,
  };

  // On the allocator's shared UDP socket (not owned).
  static TurnPort* Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                          rtc::Network* network, rtc::AsyncPacketSocket* socket,
                          const std::string& username, const std::string& password,
                          const ProtocolAddress& server, const RelayCredentials& credentials,
                          int server_priority, const std::string& origin,
                          vrtc::TurnCustomizer* customizer);
  // With a socket of its own.
  static TurnPort* Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                          rtc::Network* network, uint16_t min_port, uint16_t max_port,
                          const std::string& username, const std::string& password,
                          const ProtocolAddress& server, const RelayCredentials& credentials,
                          int server_priority, const std::string& origin,
                          const std::vector<std::string>& tls_alpn_protocols,
                          const std::vector<std::string>& tls_elliptic_curves,
                          vrtc::TurnCustomizer* customizer,
                          rtc::SSLCertificateVerifier* tls_cert_verifier);
  // Releases a held allocation (one refresh with LIFETIME 0) first.
  ~TurnPort() override;

  // (port, configured server address, resolved address).
  sigslot::signal<TurnPort*, const rtc::SocketAddress&, const rtc::SocketAddress&>
      SignalServerAddressResolved;
  sigslot::signal<TurnPort*> SignalRelayClosed;
  // 0 after a successful refresh, else the error code.
  sigslot::signal<TurnPort*, int> SignalRefreshResult;
  // (port, peer, 0 or the error code).
  sigslot::signal<TurnPort*, const rtc::SocketAddress&, int> SignalPermissionResult;

  const ProtocolAddress& server_address() const { return server_; }
  const RelayCredentials& credentials() const { return credentials_; }
  TurnPortState state() const { return state_; }
  bool ready() const { return state_ == TURNPORT_STATE_READY; }
  bool connected() const {
    return state_ == TURNPORT_STATE_READY || state_ == TURNPORT_STATE_CONNECTED;
  }
  const std::string& realm() const { return realm_; }
  const std::string& nonce() const { return nonce_; }
  const std::string& hash() const { return hash_; }
  int server_priority() const { return server_priority_; }
  const std::set<rtc::SocketAddress>& attempted_servers() const { return attempted_servers_; }
  rtc::AsyncPacketSocket* socket() const { return socket_; }
  StunRequestTracker* requests() { return &requests_; }
  int next_channel_number() const { return next_channel_number_; }
  const std::list<std::unique_ptr<TurnEntry>>& entries() const { return entries_; }
  vrtc::TurnCustomizer* customizer() const { return customizer_; }
  const std::string& logging_id() const { return logging_id_; }
  void set_logging_id(const std::string& id) { logging_id_ = id; }
  TlsCertPolicy tls_cert_policy() const { return tls_cert_policy_; }
  void ApplyTlsCertPolicy(TlsCertPolicy policy) { tls_cert_policy_ = policy; }
  std::vector<std::string> tls_alpn_protocols() const { return tls_alpn_protocols_; }
  std::vector<std::string> tls_elliptic_curves() const { return tls_elliptic_curves_; }
  void SetClockForTesting(const rtc::MonotonicClock* clock);
  void set_next_channel_number_for_testing(int number) { next_channel_number_ = number; }
  void set_entry_removal_delay_for_testing(int delay_ms) { entry_removal_delay_ms_ = delay_ms; }

  // Allocation.
  void GatherAddresses();
  // Part of the Port interface and of the UDP/TCP dispatch.
  bool DispatchSharedPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                            const rtc::SocketAddress& remote_addr, int64_t packet_time_us);
  // "turn:host:port?transport=udp" (turns for TLS and SSLTCP).
  std::string MakeServerUrl(bool use_hostname) const;

  // Used by the requests and entries.
  void SendRequest(StunRequest* request, int delay_ms);
  void AppendAuthAttributes(StunMessage* message);
  // False when a 438 answer lacks realm or nonce.
  bool ApplyStaleNonce(StunMessage* response);
  void ModifyOutgoing(StunMessage* message);
  void OnAllocateError(int code, const std::string& reason);
  void OnRefreshError();
  void PlanRefresh(int lifetime_seconds);
  void CloseRelay();
  void OnAllocateSuccess(const rtc::SocketAddress& mapped, const rtc::SocketAddress& relayed,
                         int lifetime);
  bool SwitchToAlternateServer(const rtc::SocketAddress& address);
  void SetRealm(const std::string& realm);
  void set_nonce(const std::string& nonce) { nonce_ = nonce; }
  bool PruneConnectionTo(const rtc::SocketAddress& address);
  int SendFrame(const void* data, size_t size, rtc::PacketOptions* options);

  TurnEntry* FindEntryByAddress(const rtc::SocketAddress& address) const;
  TurnEntry* FindEntryByChannel(int channel_number) const;
  void RemoveEntry(TurnEntry* entry);
  void RemoveEntryIfStillPending(TurnEntry* entry, int64_t time);

  // PortInterface / Port.
  bool SharedSocket() const override { return shared_socket_; }
  bool SupportsProtocol(const std::string& protocol) const override;
  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
  Connection* MakeConnection(const Candidate& remote, uint32_t connection_tag,
                             CandidateOrigin origin) override;
  int SetOption(rtc::Socket::Option option, int value) override;
  int GetOption(rtc::Socket::Option option, int* value) override;
  int GetError() override { return error_; }
  ProtocolType GetProtocol() const override { return server_.proto; }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
             const rtc::PacketOptions& options, bool payload) override;
  bool OpenSecondSocket() override { return false; }
  int SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                           const rtc::PacketOptions&, bool) override {
    return -1;
  }
  void ClearSecondSocket() override {}
  bool ChangeToSecondSocket() override { return false; }
  bool HandleIncomingPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                            const rtc::SocketAddress& remote_addr,
                            int64_t packet_time_us) override;
  bool CanHandleIncomingPacketsFrom(const rtc::SocketAddress& remote_addr) const override;
  void OnSentPacket(rtc::AsyncPacketSocket* socket, const rtc::SentPacket& sent_packet) override;
  void OnMessage(rtc::Message* pmsg) override;
  int DefaultDscpValue() const override { return stun_dscp_; }
  void HandleConnectionDestroyed(Connection* connection) override;

 private:
  TurnPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
           rtc::AsyncPacketSocket* socket, const std::string& username,
           const std::string& password, const ProtocolAddress& server,
           const RelayCredentials& credentials, int server_priority, const std::string& origin,
           vrtc::TurnCustomizer* customizer);
  TurnPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
           uint16_t min_port, uint16_t max_port, const std::string& username,
           const std::string& password, const ProtocolAddress& server,
           const RelayCredentials& credentials, int server_priority, const std::string& origin,
           const std::vector<std::string>& tls_alpn_protocols,
           const std::vector<std::string>& tls_elliptic_curves, vrtc::TurnCustomizer* customizer,
           rtc::SSLCertificateVerifier* tls_cert_verifier);

  bool CreateRelaySocket();
  void DestroySocket();
  void HandleResolveDone(rtc::AsyncResolverInterface* resolver);
  void HandleSocketConnect(rtc::AsyncPacketSocket* socket);
  void HandleSocketClose(rtc::AsyncPacketSocket* socket, int error);
  void HandleSocketRead(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                        const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us);
  void HandleSocketReadyToSend(rtc::AsyncPacketSocket* socket);
  void SendStunRequestPacket(const void* data, size_t size, StunRequest* request);
  void DeliverPeerPacket(const char* data, size_t size, const rtc::SocketAddress& peer,
                         int64_t packet_time_us);
  void HandleDataIndication(const char* data, size_t size, int64_t packet_time_us);
  void OnAllocateMismatch();
  void OnTryAlternateServer();
  void ReleaseAllocation();

  ProtocolAddress server_;
  TlsCertPolicy tls_cert_policy_ = TLS_CERT_POLICY_SECURE;
  std::vector<std::string> tls_alpn_protocols_;
  std::vector<std::string> tls_elliptic_curves_;
  rtc::SSLCertificateVerifier* tls_cert_verifier_ = nullptr;
  RelayCredentials credentials_;
  std::set<rtc::SocketAddress> attempted_servers_;
  rtc::AsyncPacketSocket* socket_ = nullptr;
  std::map<rtc::Socket::Option, int> socket_options_;
  rtc::AsyncResolverInterface* resolver_ = nullptr;
  int error_ = 0;
  int stun_dscp_ = -1;
  StunRequestTracker requests_;
  std::string realm_;
  std::string nonce_;
  std::string hash_;
  int next_channel_number_ = kTurnFirstChannelNumber;
  int entry_removal_delay_ms_ = kTurnEntryRemovalDelayMs;
  std::list<std::unique_ptr<TurnEntry>> entries_;
  TurnPortState state_ = TURNPORT_STATE_CONNECTING;
  int server_priority_ = 0;
  unsigned mismatch_retries_ = 0;
  vrtc::TurnCustomizer* customizer_ = nullptr;
  // Cleared when an allocation mismatch moves the port to a socket of its
  // own.
  bool shared_socket_;
  std::string logging_id_;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_TURN_PORT_H_
