// rtcmedia::PortAllocator: gathers a peer connection's ICE candidates on the
// local networks and through STUN and TURN servers. It holds the gathering
// configuration, makes one rtcmedia::PortAllocatorSession per ICE component
// and credentials, keeps a pool of sessions started ahead of time, and
// hides local addresses in candidates shown to others. A peer connection
// owns one, handed over in vrtc::PeerConnectionDependencies.
//
//   allocator->SetConfiguration(stun_servers, turn_servers,
//                               /*candidate_pool_size=*/2,
//                               /*prune_turn_ports=*/false, nullptr,
//                               absl::nullopt);
//   std::unique_ptr<rtcmedia::PortAllocatorSession> session =
//       allocator->TakePooledSession("audio", 1, ufrag, pwd);
//   if (!session) session = allocator->CreateSession("audio", 1, ufrag, pwd);
//   session->SignalCandidatesReady.connect(this, &Channel::OnCandidates);
//   session->StartGettingPorts();
//
// Both classes are abstract; the concrete allocator and session implement
// the gathering. Everything runs on the network thread.
#ifndef P2P_BASE_PORT_ALLOCATOR_H_
#define P2P_BASE_PORT_ALLOCATOR_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "p2p/base/connection_info.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/port_interface.h"
#include "rtc_base/proxy_info.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket_address.h"

namespace rtc {
class NetworkManager;
class SSLCertificateVerifier;
}  // namespace rtc

namespace vrtc {
class TurnCustomizer;
}  // namespace vrtc

namespace rtcmedia {

// Allocator flags.
enum : uint32_t {
  PORTALLOCATOR_OMIT_UDP = 0x01,
  PORTALLOCATOR_OMIT_STUN = 0x02,
  PORTALLOCATOR_OMIT_RELAY = 0x04,
  PORTALLOCATOR_OMIT_TCP = 0x08,
  PORTALLOCATOR_USE_IPV6 = 0x40,
  PORTALLOCATOR_ENABLE_SHARED_SOCKET = 0x100,
  PORTALLOCATOR_SEND_RETRANSMIT_COUNT = 0x200,
  PORTALLOCATOR_ANY_ADDRESS_ONLY = 0x400,
  PORTALLOCATOR_OMIT_DEFAULT_LOCAL = 0x800,
  PORTALLOCATOR_OMIT_UDP_RELAY = 0x1000,
  PORTALLOCATOR_OMIT_COSTLY_NETWORKS = 0x2000,
  PORTALLOCATOR_USE_IPV6_ON_WIFI = 0x4000,
  PORTALLOCATOR_WITH_ANY_ADDRESS_NETWORKS = 0x8000,
  PORTALLOCATOR_OMIT_LINK_LOCAL = 0x10000,
};

// Candidate filter bits.
enum : uint32_t {
  CF_NONE = 0x0,
  CF_HOST = 0x1,
  CF_REFLEXIVE = 0x2,
  CF_RELAY = 0x4,
  CF_ALL = 0x7,
};

// Why a session gathers again.
enum class IceRegatheringReason { NETWORK_CHANGE = 0, NETWORK_FAILURE = 1, OCCASIONAL_REFRESH = 2 };

enum RelayType { RELAY_GTURN = 0, RELAY_TURN = 1 };

enum TlsCertPolicy { TLS_CERT_POLICY_SECURE = 0, TLS_CERT_POLICY_INSECURE_NO_CHECK = 1 };

struct ProtocolAddress {
  ProtocolAddress(const rtc::SocketAddress& address, ProtocolType proto)
      : address(address), proto(proto) {}

  bool operator==(const ProtocolAddress& o) const {
    return address == o.address && proto == o.proto;
  }
  bool operator!=(const ProtocolAddress& o) const { return !(*this == o); }

  rtc::SocketAddress address;
  ProtocolType proto;
};

typedef std::vector<ProtocolAddress> PortList;
typedef std::set<rtc::SocketAddress> ServerAddresses;

struct RelayCredentials {
  RelayCredentials() = default;
  RelayCredentials(const std::string& username, const std::string& password)
      : username(username), password(password) {}

  bool operator==(const RelayCredentials& o) const {
    return username == o.username && password == o.password;
  }
  bool operator!=(const RelayCredentials& o) const { return !(*this == o); }

  std::string username;
  std::string password;
};

// One TURN server.
struct RelayServerConfig {
  explicit RelayServerConfig(RelayType type = RELAY_TURN);
  RelayServerConfig(const rtc::SocketAddress& address,
                    const std::string& username,
                    const std::string& password,
                    ProtocolType proto);
  RelayServerConfig(const RelayServerConfig&);
  RelayServerConfig& operator=(const RelayServerConfig&);
  ~RelayServerConfig();

  // Type, ports, credentials and priority; the TLS fields and the logging id
  // take no part.
  bool operator==(const RelayServerConfig& o) const;
  bool operator!=(const RelayServerConfig& o) const { return !(*this == o); }

  RelayType type = RELAY_TURN;
  PortList ports;
  RelayCredentials credentials;
  int priority = 0;
  TlsCertPolicy tls_cert_policy = TLS_CERT_POLICY_SECURE;
  std::vector<std::string> tls_alpn_protocols;
  std::vector<std::string> tls_elliptic_curves;
  // Not owned; may be null.
  rtc::SSLCertificateVerifier* tls_cert_verifier = nullptr;
  std::string turn_logging_id;
};

class PortAllocatorSession : public sigslot::has_slots<> {
 public:
  PortAllocatorSession(const std::string& content_name,
                       int component,
                       const std::string& ice_ufrag,
                       const std::string& ice_pwd,
                       uint32_t flags);
  ~PortAllocatorSession() override;

  sigslot::signal<PortAllocatorSession*, PortInterface*> SignalPortReady;
  sigslot::signal<PortAllocatorSession*, const std::vector<PortInterface*>&> SignalPortsPruned;
  sigslot::signal<PortAllocatorSession*, const std::vector<Candidate>&> SignalCandidatesReady;
  sigslot::signal<PortAllocatorSession*, const IceCandidateErrorEvent&> SignalCandidateError;
  sigslot::signal<PortAllocatorSession*, const std::vector<Candidate>&> SignalCandidatesRemoved;
  sigslot::signal<PortAllocatorSession*> SignalCandidatesAllocationDone;
  sigslot::signal<PortAllocatorSession*, IceRegatheringReason> SignalIceRegathering;
  // After the concrete session has handled a network change.
  sigslot::signal<PortAllocatorSession*> SignalNetworkSwitched;

  uint32_t flags() const { return flags_; }
  void set_flags(uint32_t flags) { flags_ = flags; }
  const std::string& content_name() const { return content_name_; }
  int component() const { return component_; }
  const std::string& ice_ufrag() const { return ice_ufrag_; }
  const std::string& ice_pwd() const { return ice_pwd_; }
  bool pooled() const { return pooled_; }

  // Stores the four, then UpdateIceParametersInternal.
  void SetIceParameters(const std::string& content_name,
                        int component,
                        const std::string& ice_ufrag,
                        const std::string& ice_pwd);

  virtual void SetCandidateFilter(uint32_t filter) = 0;
  virtual void StartGettingPorts() = 0;
  virtual void StopGettingPorts() = 0;
  virtual bool IsGettingPorts() = 0;
  // Asks the network manager to enumerate the networks once more.
  virtual void UpdateNetworksOnce() = 0;
  virtual void ClearGettingPorts() = 0;
  virtual bool IsCleared() const;
  virtual bool IsStopped() const;
  virtual void RegatherOnFailedNetworks();
  virtual void RegatherOnAllNetworks();
  virtual void GetCandidateStatsFromReadyPorts(std::vector<CandidateStats>* candidate_stats_list) const;
  virtual void SetStunKeepaliveIntervalForReadyPorts(
      const absl::optional<int>& stun_keepalive_interval);
  virtual std::vector<PortInterface*> ReadyPorts() const = 0;
  virtual std::vector<Candidate> ReadyCandidates() const = 0;
  virtual bool CandidatesAllocationDone() const = 0;
  virtual void PruneAllPorts();
  virtual uint32_t generation();
  virtual void set_generation(uint32_t generation);

 protected:
  // Pushes new ICE parameters into the ports.
  virtual void UpdateIceParametersInternal();

 private:
  friend class PortAllocator;
  void set_pooled(bool value) { pooled_ = value; }

  uint32_t flags_;
  uint32_t generation_ = 0;
  std::string content_name_;
  int component_;
  std::string ice_ufrag_;
  std::string ice_pwd_;
  bool pooled_ = false;
};

// Owned through this base, so deleting a derived allocator here is safe.
class PortAllocator : public sigslot::has_slots<> {
 public:
  PortAllocator();
  ~PortAllocator() override;

  // (previous filter, new filter).
  sigslot::signal<uint32_t, uint32_t> SignalCandidateFilterChanged;

  virtual void Initialize();
  virtual void set_restrict_ice_credentials_change(bool value);
  virtual void SetNetworkIgnoreMask(int network_ignore_mask) = 0;
  virtual rtc::NetworkManager* network_manager() const = 0;
  virtual void GetCandidateStatsFromPooledSessions(
      std::vector<CandidateStats>* candidate_stats_list);

 protected:
  // A new session; the caller owns it.
  virtual PortAllocatorSession* CreateSessionInternal(const std::string& content_name,
                                                      int component,
                                                      const std::string& ice_ufrag,
                                                      const std::string& ice_pwd) = 0;

 public:
  virtual bool MdnsObfuscationEnabled() const;

  // False, with an error log, for a negative size or a size change after the
  // pool was frozen (the server lists are stored all the same).
  bool SetConfiguration(const ServerAddresses& stun_servers,
                        const std::vector<RelayServerConfig>& turn_servers,
                        int candidate_pool_size,
                        bool prune_turn_ports,
                        vrtc::TurnCustomizer* turn_customizer,
                        const absl::optional<int>& stun_candidate_keepalive_interval);

  std::unique_ptr<PortAllocatorSession> CreateSession(const std::string& content_name,
                                                      int component,
                                                      const std::string& ice_ufrag,
                                                      const std::string& ice_pwd);
  // Null when the pool is empty or, with restrict ICE credentials change set,
  // when no pooled session has these credentials.
  std::unique_ptr<PortAllocatorSession> TakePooledSession(const std::string& content_name,
                                                          int component,
                                                          const std::string& ice_ufrag,
                                                          const std::string& ice_pwd);
  const PortAllocatorSession* GetPooledSession() const;
  std::vector<IceParameters> GetPooledIceCredentials();
  void DiscardCandidatePool();
  void FreezeCandidatePool() { candidate_pool_frozen_ = true; }

  void SetCandidateFilter(uint32_t filter);
  uint32_t candidate_filter() const { return candidate_filter_; }
  // A copy safe to show to a peer or a log (see the rules in the .cc).
  Candidate SanitizeCandidate(const Candidate& c) const;

  bool initialized() const { return initialized_; }
  uint32_t flags() const { return flags_; }
  void set_flags(uint32_t flags) { flags_ = flags; }
  const std::string& user_agent() const { return agent_; }
  const rtc::ProxyInfo& proxy() const { return proxy_; }
  void set_proxy(const std::string& agent, const rtc::ProxyInfo& proxy) {
    agent_ = agent;
    proxy_ = proxy;
  }
  int min_port() const { return min_port_; }
  int max_port() const { return max_port_; }
  bool SetPortRange(int min_port, int max_port);
  int max_ipv6_networks() const { return max_ipv6_networks_; }
  void set_max_ipv6_networks(int n) { max_ipv6_networks_ = n; }
  uint32_t step_delay() const { return step_delay_; }
  void set_step_delay(uint32_t delay) { step_delay_ = delay; }
  bool allow_tcp_listen() const { return allow_tcp_listen_; }
  void set_allow_tcp_listen(bool allow) { allow_tcp_listen_ = allow; }
  const std::string& origin() const { return origin_; }
  void set_origin(const std::string& origin) { origin_ = origin; }
  const ServerAddresses& stun_servers() const { return stun_servers_; }
  const std::vector<RelayServerConfig>& turn_servers() const { return turn_servers_; }
  int candidate_pool_size() const { return candidate_pool_size_; }
  size_t pooled_session_count() const { return pooled_sessions_.size(); }
  bool candidate_pool_frozen() const { return candidate_pool_frozen_; }
  bool prune_turn_ports() const { return prune_turn_ports_; }
  vrtc::TurnCustomizer* turn_customizer() { return turn_customizer_; }
  const absl::optional<int>& stun_candidate_keepalive_interval() const {
    return stun_candidate_keepalive_interval_;
  }
  bool restrict_ice_credentials_change() const { return restrict_ice_credentials_change_; }

 protected:
  const std::vector<std::unique_ptr<PortAllocatorSession>>& pooled_sessions() const {
    return pooled_sessions_;
  }

 private:
  bool initialized_ = false;
  uint32_t flags_ = 0;
  std::string agent_;
  rtc::ProxyInfo proxy_;
  int min_port_ = 0;
  int max_port_ = 0;
  int max_ipv6_networks_ = 5;
  uint32_t step_delay_ = 1000;
  bool allow_tcp_listen_ = true;
  uint32_t candidate_filter_ = CF_ALL;
  std::string origin_;
  ServerAddresses stun_servers_;
  std::vector<RelayServerConfig> turn_servers_;
  int candidate_pool_size_ = 0;
  std::vector<std::unique_ptr<PortAllocatorSession>> pooled_sessions_;
  bool candidate_pool_frozen_ = false;
  bool prune_turn_ports_ = false;
  vrtc::TurnCustomizer* turn_customizer_ = nullptr;
  absl::optional<int> stun_candidate_keepalive_interval_;
  bool restrict_ice_credentials_change_ = false;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_PORT_ALLOCATOR_H_
