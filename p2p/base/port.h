// rtcmedia::Port: the common base of every local port (UDP, STUN, TCP, TURN,
// relay). A port belongs to one network, gathers local candidates that carry
// its ICE credentials, keeps the connections that use it keyed by remote
// address, answers binding requests from unknown addresses (validation,
// role conflicts, error responses), probes the network's gateway and one
// remote address with ICMP echoes, and deletes itself once nothing uses it.
//
//   class UdpPort : public rtcmedia::Port {
//     ...  // SupportsProtocol, PrepareAddress, CreateConnection, SendTo, ...
//   };
//   port->SignalCandidateReady.connect(this, &Session::OnCandidateReady);
//   port->SignalUnknownAddress.connect(this, &Channel::OnUnknownAddress);
//   port->PrepareAddress();            // subclass calls AddAddress(...)
//
// All port work runs on the port's thread (the network thread); timed work
// is messages the port posts to itself there.
#ifndef P2P_BASE_PORT_H_
#define P2P_BASE_PORT_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "p2p/base/connection.h"
#include "p2p/base/port_interface.h"
#include "p2p/base/stun.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/proxy_info.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket_address.h"

namespace rtc {
class Network;
class PacketSocketFactory;
class Thread;
}  // namespace rtc

namespace rtcmedia {

extern const char LOCAL_PORT_TYPE[];  // "local"
extern const char STUN_PORT_TYPE[];   // "stun"
extern const char PRFLX_PORT_TYPE[];  // "prflx"
extern const char RELAY_PORT_TYPE[];  // "relay"

extern const char UDP_PROTOCOL_NAME[];     // "udp"
extern const char TCP_PROTOCOL_NAME[];     // "tcp"
extern const char SSLTCP_PROTOCOL_NAME[];  // "ssltcp"
extern const char TLS_PROTOCOL_NAME[];     // "tls"

// Lower-case name of a protocol index; null outside the table.
const char* ProtoToString(ProtocolType proto);
// Case-insensitive match against the four names.
bool StringToProto(const char* value, ProtocolType* proto);

// The candidate foundation: decimal CRC-32 of type + base IP + protocol +
// relay protocol.
std::string ComputeFoundation(const std::string& type,
                              const std::string& protocol,
                              const std::string& relay_protocol,
                              const rtc::SocketAddress& base_address);

// A port with no connections is checked this long after construction and
// after its last connection went away.
constexpr int kPortTimeoutDelayMs = 44750;
// Gateway probing stops when no reply came within this time.
constexpr int kGatewayPingTimeoutMs = 10000;
// An ICMP echo request as the probes send it.
constexpr size_t kIcmpEchoSize = 16;
// The reply windows span at most this many sequence numbers beyond the oldest.
constexpr uint16_t kIcmpWindowSpan = 100;
// Replies claiming more than this round-trip time (ms) are dropped.
constexpr float kIcmpMaxRttMs = 60000.0f;

// The sequence numbers of accepted echo replies, newest first out of the
// wrap-around order: a is newer than b when a != b and (a - b) mod 65536 is
// below 32768 (exactly 32768 counts as newer when a > b). It keeps at most
// kIcmpWindowSpan + 1 numbers.
class IcmpReplyWindow {
 public:
  static bool IsNewer(uint16_t a, uint16_t b);

  // Adds `sequence` and drops the oldest numbers while the span exceeds
  // kIcmpWindowSpan.
  void Insert(uint16_t sequence);
  bool empty() const { return sequence_numbers_.empty(); }
  size_t size() const { return sequence_numbers_.size(); }
  uint16_t oldest() const;
  uint16_t newest() const;
  // (newest - oldest + 1) mod 65536.
  uint16_t expected() const;
  // 100 - min(100, received * 100 / expected), in percent.
  float LossPercent() const;
  bool Contains(uint16_t sequence) const;

 private:
  // Unwrapped around the newest number, so the order stays consistent
  // whatever numbers a peer sends.
  std::set<int64_t> sequence_numbers_;
};

class Port : public PortInterface, public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  enum State { INIT = 0, KEEP_ALIVE_UNTIL_PRUNED = 1, PRUNED = 2 };
  enum MdnsNameRegistrationStatus { kNotStarted = 0, kInProgress = 1, kCompleted = 2 };
  enum {
    MSG_DESTROY_IF_DEAD = 0,
    MSG_FIRST_AVAILABLE = 1,
    MSG_PING_GATEWAY = 2,
    MSG_PING_GATEWAY_TIMEOUT = 3,
    MSG_DETECT_REMOTE = 4,
  };

  // On a socket the port does not own (shared socket).
  Port(rtc::Thread* thread,
       const std::string& type,
       rtc::PacketSocketFactory* factory,
       rtc::Network* network,
       const std::string& username_fragment,
       const std::string& password);
  // A port that makes its own socket inside [min_port, max_port].
  Port(rtc::Thread* thread,
       const std::string& type,
       rtc::PacketSocketFactory* factory,
       rtc::Network* network,
       uint16_t min_port,
       uint16_t max_port,
       const std::string& username_fragment,
       const std::string& password);
  ~Port() override;

  // PortInterface.
  const std::string& Type() const override;
  rtc::Network* Network() const override;
  void SetIceRole(IceRole role) override;
  IceRole GetIceRole() const override;
  void SetIceTiebreaker(uint64_t tiebreaker) override;
  uint64_t IceTiebreaker() const override;
  bool SharedSocket() const override;
  void PingGateWay() override;
  Connection* GetConnection(const rtc::SocketAddress& remote_addr) override;
  const std::vector<Candidate>& Candidates() const override;
  void SendBindingResponse(StunMessage* request, const rtc::SocketAddress& addr) override;
  void SendBindingErrorResponse(StunMessage* request, const rtc::SocketAddress& addr,
                                int error_code, const std::string& reason) override;
  void EnablePortPackets() override;
  std::string ToString() const override;
  void GetStunStats(absl::optional<StunStats>* stats) override;

  sigslot::signal<Port*, const Candidate&> SignalCandidateReady;
  // Emitted only by the subclasses: (port, error event).
  sigslot::signal<Port*, const IceCandidateErrorEvent&> SignalCandidateError;
  sigslot::signal<Port*> SignalPortComplete;
  sigslot::signal<Port*> SignalSecondSocketReady;
  sigslot::signal<Port*> SignalPortError;
  sigslot::signal<Port*, Connection*> SignalConnectionCreated;

  // Further operations for the subclasses.
  virtual bool HandleIncomingPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                                    const rtc::SocketAddress& remote_addr, int64_t packet_time_us);
  virtual bool CanHandleIncomingPacketsFrom(const rtc::SocketAddress& remote_addr) const;
  void OnMessage(rtc::Message* pmsg) override;
  virtual void OnSentPacket(rtc::AsyncPacketSocket* socket, const rtc::SentPacket& sent_packet) = 0;
  virtual void UpdateNetworkCost();
  virtual void PostAddAddress(bool is_final);
  virtual int DefaultDscpValue() const;
  virtual void HandleConnectionDestroyed(Connection* connection);

  rtc::Thread* thread() { return thread_; }
  rtc::PacketSocketFactory* socket_factory() const { return factory_; }
  const std::string& content_name() const { return content_name_; }
  void set_content_name(const std::string& content_name) { content_name_ = content_name; }
  int component() const { return component_; }
  void set_component(int component) { component_ = component; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }
  const std::string& username_fragment() const { return ice_username_fragment_; }
  const std::string& password() const { return password_; }
  uint16_t min_port() const { return min_port_; }
  uint16_t max_port() const { return max_port_; }
  uint16_t network_cost() const { return network_cost_; }
  State state() const { return state_; }
  int timeout_delay() const { return timeout_delay_; }
  void set_timeout_delay(int delay) { timeout_delay_ = delay; }
  bool send_retransmit_count_attribute() const { return send_retransmit_count_attribute_; }
  void set_send_retransmit_count_attribute(bool enable) {
    send_retransmit_count_attribute_ = enable;
  }
  const std::string& user_agent() const { return user_agent_; }
  const rtc::ProxyInfo& proxy() const { return proxy_; }
  void set_proxy(const std::string& user_agent, const rtc::ProxyInfo& proxy) {
    user_agent_ = user_agent;
    proxy_ = proxy;
  }
  MdnsNameRegistrationStatus mdns_name_registration_status() const {
    return mdns_name_registration_status_;
  }
  const std::map<rtc::SocketAddress, Connection*>& connections() const { return connections_; }

  // Stores the three and rewrites every gathered candidate with them.
  void SetIceParameters(int component, const std::string& username_fragment,
                        const std::string& password);

  // The owner keeps the port until it prunes it.
  void KeepAliveUntilPruned();
  // PRUNED, and the dead-port check at once.
  void Prune();

  void AddAddress(const rtc::SocketAddress& address,
                  const rtc::SocketAddress& base_address,
                  const rtc::SocketAddress& related_address,
                  const std::string& protocol,
                  const std::string& relay_protocol,
                  const std::string& tcptype,
                  const std::string& type,
                  uint32_t type_preference,
                  uint32_t relay_preference,
                  const std::string& url,
                  bool is_final);
  void FinishAddingAddress(const Candidate& c, bool is_final);
  // Appends it; returns its index.
  size_t AddPrflxCandidate(const Candidate& local);

  // remote ufrag + ":" + own ufrag.
  std::string CreateStunUsername(const std::string& remote_username) const;
  bool IsCompatibleAddress(const rtc::SocketAddress& addr);
  void CopyPortInformationToPacketInfo(rtc::PacketInfo* info) const;
  void AddOrReplaceConnection(Connection* conn);
  void OnReadyToSend();

  // Packet from an address without a connection.
  void OnReadPacket(const char* data, size_t size, const rtc::SocketAddress& addr,
                    ProtocolType proto);
  // Whether `data` is STUN: with the fingerprint checked, a binding request
  // validated (answering 400 or 401 when it fails, with `*out_msg` left
  // empty) and `*out_username` set to the remote ufrag of a valid request.
  // Reads never go past `size`.
  bool GetStunMessage(const char* data, size_t size, const rtc::SocketAddress& addr,
                      std::unique_ptr<IceMessage>* out_msg, std::string* out_username);
  // False when the request was answered 487 and must be dropped.
  bool MaybeIceRoleConflict(const rtc::SocketAddress& addr, IceMessage* stun_msg,
                            const std::string& remote_ufrag);

  // ICMP probing of one remote address while the path is weak.
  void StartDetectRemoteOnWeak(const rtc::IPAddress& remote_ip);
  void StopDetectRemoteOnWeak();
  void SendICMPToRemote(uint16_t sequence, const rtc::IPAddress& ip);
  void OnICMPReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                        const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us);

  // Probe state, for tests and the channel's judgement.
  const rtc::IPAddress& gateway_address() const { return gateway_address_; }
  const rtc::IPAddress& remote_detect_address() const { return remote_detect_address_; }
  bool gateway_reply_pending() const { return gateway_reply_pending_; }
  bool gateway_ping_active() const { return gateway_ping_active_; }
  const IcmpReplyWindow& gateway_window() const { return gateway_window_; }
  const IcmpReplyWindow& remote_window() const { return remote_window_; }
  int64_t gateway_ping_interval_ms() const { return gateway_ping_interval_ms_; }
  int64_t remote_detect_interval_ms() const { return remote_detect_interval_ms_; }
  uint16_t icmp_identifier() const { return icmp_identifier_; }

  // Time source of the port's own time stamps (dead-port check, ICMP send
  // times and round-trip times); the thread's queue has its own.
  void SetClockForTesting(const rtc::MonotonicClock* clock);
  // The port's time source; its connections and requests read it too.
  const rtc::MonotonicClock* clock() const { return clock_; }

 protected:
  void OnConnectionDestroyed(Connection* connection);
  void OnReplacedConnectionDestroyed(Connection* connection);
  // False when no obfuscation takes over.
  bool MaybeObfuscateAddress(Candidate* c, const std::string& type, bool is_final);
  int64_t NowMs() const { return clock_->NowMillis(); }
  int64_t NowUs() const { return clock_->NowMicros(); }

  std::vector<Candidate> candidates_;

 private:
  void Construct();
  void PostDestroyIfDead(bool delayed);
  void DestroyIfDead();
  bool IsDead() const;
  void OnNetworkTypeChanged(const rtc::Network* network);
  bool EnsureIcmpSocket();
  void OnGatewayPingTick();
  void OnGatewayPingTimeout();
  void OnDetectRemoteTick();
  void SendStunResponse(StunMessage* response, const rtc::SocketAddress& addr,
                        rtc::PacketOptions* options, bool is_error, const std::string& id);

  rtc::Thread* const thread_;
  rtc::PacketSocketFactory* const factory_;
  std::string type_;
  rtc::Network* const network_;
  uint16_t min_port_;
  uint16_t max_port_;
  std::string content_name_;
  int component_ = 1;
  uint32_t generation_ = 0;
  std::string ice_username_fragment_;
  std::string password_;
  std::map<rtc::SocketAddress, Connection*> connections_;
  // Connections replaced by AddOrReplaceConnection whose posted deletion has
  // not run yet; the port deletes them with itself, since their deletion
  // message would otherwise reach a connection whose port is gone.
  std::set<Connection*> replaced_connections_;
  int timeout_delay_ = kPortTimeoutDelayMs;
  bool enable_port_packets_ = false;
  bool send_retransmit_count_attribute_ = false;
  IceRole ice_role_ = ICEROLE_UNKNOWN;
  uint64_t tiebreaker_ = 0;
  bool shared_socket_;
  std::string user_agent_;
  rtc::ProxyInfo proxy_;
  uint16_t network_cost_ = 0;
  State state_ = INIT;
  int64_t last_time_all_connections_removed_ = 0;
  MdnsNameRegistrationStatus mdns_name_registration_status_ = kNotStarted;
  // Shared with pending mDNS callbacks, which must not touch a deleted port.
  std::shared_ptr<Port*> weak_self_;

  bool gateway_reply_pending_ = false;
  rtc::IPAddress gateway_address_;
  rtc::IPAddress remote_detect_address_;
  std::unique_ptr<rtc::AsyncPacketSocket> icmp_socket_;
  bool gateway_ping_active_ = false;
  bool gateway_ping_started_ = false;
  int64_t gateway_ping_interval_ms_ = 1000;
  int64_t remote_detect_interval_ms_ = 1000;
  IcmpReplyWindow gateway_window_;
  IcmpReplyWindow remote_window_;
  uint16_t gateway_sequence_ = 0;
  uint16_t remote_sequence_ = 0;
  uint16_t icmp_identifier_ = 0;

  const rtc::MonotonicClock* clock_ = rtc::MonotonicClock::System();
};

}  // namespace rtcmedia

#endif  // P2P_BASE_PORT_H_
