// An ICE candidate: one transport address at which a peer may be reached,
// with what ICE needs to rank it and pair it.
//
//   rtcmedia::Candidate c(1, "udp", rtc::SocketAddress("192.0.2.7", 50000),
//                         0, ufrag, pwd, "host", 0, "1");
//   c.set_priority(c.GetPriority(126, 127, 0));  // host over Wi-Fi, say
//   RTC_LOG(LS_INFO) << "gathered " << c.ToSensitiveString();
//
// The text forms (ToString, ToSensitiveString) are meant for log lines, so
// they never show the ICE password: a password is printed as "****".
#ifndef API_CANDIDATE_H_
#define API_CANDIDATE_H_

#include <stdint.h>

#include <string>

#include "rtc_base/socket_address.h"

namespace rtcmedia {

class Candidate {
 public:
  // A fresh random 8-character id, component 0, everything else empty or 0.
  Candidate();
  // Draws a fresh id; relay protocol, network name, TCP type, transport name
  // and URL stay empty, the network type 0 and the related address cleared.
  Candidate(int component,
            const std::string& protocol,
            const rtc::SocketAddress& address,
            uint32_t priority,
            const std::string& username,
            const std::string& password,
            const std::string& type,
            uint32_t generation,
            const std::string& foundation,
            uint16_t network_id = 0,
            uint16_t network_cost = 0);
  Candidate(const Candidate&);
  Candidate& operator=(const Candidate&);
  ~Candidate();

  const std::string& id() const { return id_; }
  void set_id(const std::string& id) { id_ = id; }

  // 1 = RTP, 2 = RTCP.
  int component() const { return component_; }
  void set_component(int component) { component_ = component; }

  // "udp", "tcp", "ssltcp", ...
  const std::string& protocol() const { return protocol_; }
  void set_protocol(const std::string& protocol) { protocol_ = protocol; }

  // The protocol between this side and the relay server, for relay
  // candidates.
  const std::string& relay_protocol() const { return relay_protocol_; }
  void set_relay_protocol(const std::string& protocol) {
    relay_protocol_ = protocol;
  }

  const rtc::SocketAddress& address() const { return address_; }
  void set_address(const rtc::SocketAddress& address) { address_ = address; }

  uint32_t priority() const { return priority_; }
  void set_priority(uint32_t priority) { priority_ = priority; }

  // The ICE user fragment.
  const std::string& username() const { return username_; }
  void set_username(const std::string& username) { username_ = username; }

  // The ICE password.
  const std::string& password() const { return password_; }
  void set_password(const std::string& password) { password_ = password; }

  // The candidate type word ("local"/"host", "stun"/"srflx", "prflx",
  // "relay").
  const std::string& type() const { return type_; }
  void set_type(const std::string& type) { type_ = type; }

  const std::string& network_name() const { return network_name_; }
  void set_network_name(const std::string& name) { network_name_ = name; }

  // An rtc::AdapterType value (one bit per adapter kind); 0 is unknown.
  int32_t network_type() const { return network_type_; }
  void set_network_type(int32_t network_type) { network_type_ = network_type; }

  // Bumped on every ICE restart.
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }

  const std::string& foundation() const { return foundation_; }
  void set_foundation(const std::string& foundation) {
    foundation_ = foundation;
  }

  // The base address of a reflexive or relay candidate.
  const rtc::SocketAddress& related_address() const {
    return related_address_;
  }
  void set_related_address(const rtc::SocketAddress& address) {
    related_address_ = address;
  }

  // "active", "passive" or "so" for TCP candidates.
  const std::string& tcptype() const { return tcptype_; }
  void set_tcptype(const std::string& tcptype) { tcptype_ = tcptype; }

  // The name of the transport (media section) the candidate belongs to.
  const std::string& transport_name() const { return transport_name_; }
  void set_transport_name(const std::string& name) { transport_name_ = name; }

  uint16_t network_id() const { return network_id_; }
  void set_network_id(uint16_t network_id) { network_id_ = network_id; }

  uint16_t network_cost() const { return network_cost_; }
  void set_network_cost(uint16_t network_cost) { network_cost_ = network_cost; }

  // The URL of the STUN or TURN server the candidate was gathered from.
  const std::string& url() const { return url_; }
  void set_url(const std::string& url) { url_ = url; }

  // "Cand[transport:foundation:component:protocol:priority:address:type:
  // related address:username:password:network id:network cost:generation]",
  // the password masked. The address in plain form.
  std::string ToString() const;
  // As ToString, with the address in its sensitive form (IP partly hidden).
  // The related address stays in plain form.
  std::string ToSensitiveString() const;

  // The ICE priority (RFC 8445 section 5.1.2.1): type preference in the top
  // byte, then a local preference built from the network-adapter preference,
  // the address family's precedence and the relay preference, then
  // 256 - component.
  uint32_t GetPriority(uint32_t type_preference,
                       int network_adapter_preference,
                       int relay_preference) const;

  // Every field except the network cost and the URL.
  bool operator==(const Candidate& o) const;
  bool operator!=(const Candidate& o) const { return !(*this == o); }

  // The same candidate as far as ICE is concerned: component, protocol,
  // address, credentials, type, generation, foundation, related address and
  // network id.
  bool IsEquivalent(const Candidate& c) const;

  // The candidate a removal names: same component, protocol and address.
  bool MatchesForRemoval(const Candidate& c) const;

  // A copy that can be shown to a peer or a log without the local IPs: a
  // hidden address keeps only its host name (e.g. an mDNS name) and port, a
  // hidden related address becomes the "any" address of the (new) address's
  // family with port 0.
  Candidate ToSanitizedCopy(bool use_hostname_address,
                            bool filter_related_address) const;

 private:
  std::string ToStringInternal(bool sensitive) const;

  std::string id_;
  int component_ = 0;
  std::string protocol_;
  std::string relay_protocol_;
  rtc::SocketAddress address_;
  uint32_t priority_ = 0;
  std::string username_;
  std::string password_;
  std::string type_;
  std::string network_name_;
  int32_t network_type_ = 0;
  uint32_t generation_ = 0;
  std::string foundation_;
  rtc::SocketAddress related_address_;
  std::string tcptype_;
  std::string transport_name_;
  uint16_t network_id_ = 0;
  uint16_t network_cost_ = 0;
  std::string url_;
};

}  // namespace rtcmedia

#endif  // API_CANDIDATE_H_
