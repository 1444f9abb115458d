/*
 * Implements rtcmedia::Candidate: construction with a fresh random id, the masked text forms, the
 * ICE priority arithmetic, three comparisons of decreasing strictness and a sanitized copy. Both
 * text forms go through ToStringInternal, and they differ only in how the main address is printed.
 * operator== compares the id as well; IsEquivalent drops the id and the bookkeeping fields;
 * MatchesForRemoval keeps just component, protocol and address. ToSanitizedCopy starts from a full
 * copy, so everything it does not overwrite carries over, id and password included.
 */
#include "api/candidate.h"

#include "rtc_base/helpers.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/strings/string_builder.h"

namespace rtcmedia {
namespace {

constexpr size_t kCandidateIdLength = 8;
// What the text forms print instead of a password; its length says nothing
// about the real one.
constexpr char kMaskedPassword[] = "****";

}  // namespace

Candidate::Candidate() : id_(rtc::CreateRandomString(kCandidateIdLength)) {}

Candidate::Candidate(int component,
                     const std::string& protocol,
                     const rtc::SocketAddress& address,
                     uint32_t priority,
                     const std::string& username,
                     const std::string& password,
                     const std::string& type,
                     uint32_t generation,
                     const std::string& foundation,
                     uint16_t network_id,
                     uint16_t network_cost)
    : id_(rtc::CreateRandomString(kCandidateIdLength)),
      component_(component),
      protocol_(protocol),
      address_(address),
      priority_(priority),
      username_(username),
      password_(password),
      type_(type),
      generation_(generation),
      foundation_(foundation),
      network_id_(network_id),
      network_cost_(network_cost) {}

// Defaulted copying takes the id along, so a copy compares equal under operator==. Two separately
// constructed candidates with the same data do not, because each drew its own id.
Candidate::Candidate(const Candidate&) = default;
Candidate& Candidate::operator=(const Candidate&) = default;
Candidate::~Candidate() = default;

std::string Candidate::ToString() const {
  return ToStringInternal(/*sensitive=*/false);
}

std::string Candidate::ToSensitiveString() const {
  return ToStringInternal(/*sensitive=*/true);
}

// An empty password leaves its slot empty ("...:ufrag::3:..."). Any other password, even one
// character long, prints the fixed mask.
std::string Candidate::ToStringInternal(bool sensitive) const {
  rtc::StringBuilder ost;
  std::string address =
      sensitive ? address_.ToSensitiveString() : address_.ToString();
  ost << "Cand[" << transport_name_ << ":" << foundation_ << ":" << component_
      << ":" << protocol_ << ":" << priority_ << ":" << address << ":" << type_
      << ":" << related_address_.ToString() << ":" << username_ << ":"
      << (password_.empty() ? "" : kMaskedPassword) << ":" << network_id_
      << ":" << network_cost_ << ":" << generation_ << "]";
  return ost.Release();
}

uint32_t Candidate::GetPriority(uint32_t type_preference,
                                int network_adapter_preference,
                                int relay_preference) const {
  // The local preference takes 16 bits: the adapter preference picks the
  // network, the address precedence orders address families within it, and
  // the relay preference ranks relay protocols.
  int addr_pref = rtc::IPAddressPrecedence(address_.ipaddr());
  // Worked example for IPv4 (precedence 30), adapter preference 255 and relay 0: (255 << 8) | 30 =
  // 65310. The relay preference is added after the OR, not ORed in.
  int local_pref =
      ((network_adapter_preference << 8) | addr_pref) + relay_preference;
  // Continuing with type preference 126 and component 1: 126 << 24 = 2113929216, 65310 << 8 =
  // 16719360 and 256 - 1 = 255, which gives 2130648831. Component 2 gives one less.
  return (type_preference << 24) |
         (static_cast<uint32_t>(local_pref) << 8) |
         (256 - static_cast<uint32_t>(component_));
}

bool Candidate::operator==(const Candidate& o) const {
  return id_ == o.id_ && component_ == o.component_ &&
         protocol_ == o.protocol_ && relay_protocol_ == o.relay_protocol_ &&
         address_ == o.address_ && priority_ == o.priority_ &&
         username_ == o.username_ && password_ == o.password_ &&
         type_ == o.type_ && network_name_ == o.network_name_ &&
         network_type_ == o.network_type_ && generation_ == o.generation_ &&
         foundation_ == o.foundation_ &&
         related_address_ == o.related_address_ && tcptype_ == o.tcptype_ &&
         transport_name_ == o.transport_name_ && network_id_ == o.network_id_;
}

// Id, priority, relay protocol, network name and type, TCP type, transport name, cost and URL are
// left out. Candidates that differ only in id or priority therefore still count as the same.
bool Candidate::IsEquivalent(const Candidate& c) const {
  return component_ == c.component_ && protocol_ == c.protocol_ &&
         address_ == c.address_ && username_ == c.username_ &&
         password_ == c.password_ && type_ == c.type_ &&
         generation_ == c.generation_ && foundation_ == c.foundation_ &&
         related_address_ == c.related_address_ &&
         network_id_ == c.network_id_;
}

bool Candidate::MatchesForRemoval(const Candidate& c) const {
  return component_ == c.component_ && protocol_ == c.protocol_ &&
         address_ == c.address_;
}

Candidate Candidate::ToSanitizedCopy(bool use_hostname_address,
                                     bool filter_related_address) const {
  Candidate copy(*this);
  if (use_hostname_address) {
    // An address given as literal IP text keeps that text as its host name;
    // carrying it over would put the very IP back that is to be hidden.
    const std::string host =
        address_.literal() ? std::string() : address_.hostname();
    // The new address carries only a host name and the port, with no IP. For a literal address
    // even the host name is empty.
    copy.set_address(rtc::SocketAddress(host, address_.port()));
  }
  if (filter_related_address) {
    copy.set_related_address(
        rtc::SocketAddress(rtc::GetAnyIP(copy.address().family()), 0));
  }
  return copy;
}

}  // namespace rtcmedia
