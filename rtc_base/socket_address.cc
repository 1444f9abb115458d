/*
 * Implements SocketAddress, an endpoint made of a host name, an IP (either or both), a port and an
 * IPv6 scope. SetIP from text decides whether the name is an IP literal. A non-literal name leaves
 * the IP unset until SetResolvedIP supplies one, and the name is kept. Text forms prefer a
 * non-literal name over the IP, while equality and ordering look at the name only when the IP is a
 * wildcard or unset. ToSockAddrStorage and SocketAddressFromSockAddrStorage convert to and from
 * the socket API's sockaddr layouts, and the interface name survives Clear and assignment.
 */
#include "rtc_base/socket_address.h"

#include <arpa/inet.h>
#include <string.h>

#include "rtc_base/checks.h"
#include "rtc_base/strings/string_builder.h"

namespace rtc {
namespace {

// Size of the builder the text forms are composed in.
constexpr size_t kTextBufferSize = 1024;

}  // namespace

// Clear gives port_, scope_id_ and literal_ their values, since the members have no initialisers;
// if_name_ starts empty.
SocketAddress::SocketAddress() { Clear(); }

SocketAddress::SocketAddress(const std::string& hostname, int port) {
  SetIP(hostname);
  SetPort(port);
}

SocketAddress::SocketAddress(const IPAddress& ip, int port, const std::string& if_name) {
  SetIP(ip);
  SetPort(port);
  if (!if_name.empty()) if_name_ = if_name;
}

SocketAddress::SocketAddress(const SocketAddress& addr) {
  // operator= skips if_name_, so a copy starts with an empty interface name.
  Clear();
  this->operator=(addr);
}

SocketAddress& SocketAddress::operator=(const SocketAddress& addr) {
  // The interface name belongs to the address a socket binds with and is
  // deliberately not copied.
  hostname_ = addr.hostname_;
  ip_ = addr.ip_;
  port_ = addr.port_;
  literal_ = addr.literal_;
  scope_id_ = addr.scope_id_;
  return *this;
}

void SocketAddress::Clear() {
  hostname_.clear();
  literal_ = false;
  ip_ = IPAddress();
  port_ = 0;
  scope_id_ = 0;
}

bool SocketAddress::IsNil() const { return hostname_.empty() && ip_.IsNil() && port_ == 0; }

bool SocketAddress::IsUnresolvedIP() const {
  return ip_.IsNil() && !literal_ && !hostname_.empty();
}

void SocketAddress::SetIP(const std::string& hostname) {
  hostname_ = hostname;
  // ip_ is reset on failure so that no earlier IP stays paired with the new name.
  literal_ = IPFromString(hostname, &ip_);
  if (!literal_) ip_ = IPAddress();
  // A scope belongs to the previous IP, so every SetIP variant drops it.
  scope_id_ = 0;
}

void SocketAddress::SetIP(const IPAddress& ip) {
  hostname_.clear();
  literal_ = false;
  ip_ = ip;
  scope_id_ = 0;
}

void SocketAddress::SetResolvedIP(const IPAddress& ip) {
  // hostname_ and literal_ are kept, so text forms still show the name, e.g. "host:80" rather than
  // the resolved IP.
  ip_ = ip;
  scope_id_ = 0;
}

void SocketAddress::SetPort(int port) {
  // Ports must lie in 0..65535, which the 16-bit cast then stores unchanged.
  RTC_DCHECK(port >= 0 && port <= 0xFFFF) << "port " << port;
  port_ = static_cast<uint16_t>(port);
}

bool SocketAddress::IsLoopbackIP() const {
  return IPIsLoopback(ip_) || (IPIsAny(ip_) && hostname_ == "localhost");
}

bool SocketAddress::IsAnyIP() const { return IPIsAny(ip_); }

std::string SocketAddress::HostAsURIString() const {
  // A literal's own text is skipped, so the IP's text and brackets are used, e.g. "::1" becomes
  // "[::1]".
  if (!hostname_.empty() && !literal_) return hostname_;
  if (ip_.family() == AF_INET6) return "[" + ip_.ToString() + "]";
  return ip_.ToString();
}

std::string SocketAddress::HostAsSensitiveURIString() const {
  if (!hostname_.empty() && !literal_) return hostname_;
  if (ip_.family() == AF_INET6) return "[" + ip_.ToSensitiveString() + "]";
  return ip_.ToSensitiveString();
}

std::string SocketAddress::PortAsString() const { return std::to_string(port_); }

std::string SocketAddress::ToString() const {
  char buf[kTextBufferSize];
  FixedStringBuilder sb(buf);
  sb << HostAsURIString() << ":" << static_cast<int>(port_);
  // The text is copied out of the stack buffer by its length.
  return std::string(sb.str(), sb.size());
}

std::string SocketAddress::ToSensitiveString() const {
  char buf[kTextBufferSize];
  FixedStringBuilder sb(buf);
  sb << HostAsSensitiveURIString() << ":" << static_cast<int>(port_);
  return std::string(sb.str(), sb.size());
}

bool SocketAddress::EqualIPs(const SocketAddress& addr) const {
  // Wildcard and unset IPs say nothing about the host: the names decide.
  return ip_ == addr.ip_ &&
         ((!IPIsAny(ip_) && !ip_.IsNil()) || hostname_ == addr.hostname_);
}

bool SocketAddress::operator==(const SocketAddress& addr) const {
  return EqualIPs(addr) && EqualPorts(addr);
}

bool SocketAddress::operator<(const SocketAddress& addr) const {
  if (ip_ != addr.ip_) return ip_ < addr.ip_;
  // Mirrors EqualIPs: names break ties only for wildcard or nil IPs, so operator== and operator<
  // agree on which addresses are equivalent.
  if ((IPIsAny(ip_) || ip_.IsNil()) && hostname_ != addr.hostname_) {
    return hostname_ < addr.hostname_;
  }
  return port_ < addr.port_;
}

size_t SocketAddress::ToSockAddrStorage(sockaddr_storage* saddr) const {
  // Zeroing leaves the padding and flow info at zero, and for a nil IP it leaves everything except
  // the family at zero.
  memset(saddr, 0, sizeof(*saddr));
  saddr->ss_family = static_cast<sa_family_t>(ip_.family());
  if (ip_.family() == AF_INET) {
    sockaddr_in* saddr4 = reinterpret_cast<sockaddr_in*>(saddr);
    // htons puts the port in network byte order, which is what the kernel expects.
    saddr4->sin_port = htons(port_);
    saddr4->sin_addr = ip_.ipv4_address();
    return sizeof(sockaddr_in);
  }
  if (ip_.family() == AF_INET6) {
    sockaddr_in6* saddr6 = reinterpret_cast<sockaddr_in6*>(saddr);
    saddr6->sin6_port = htons(port_);
    saddr6->sin6_addr = ip_.ipv6_address();
    saddr6->sin6_scope_id = static_cast<uint32_t>(scope_id_);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr, SocketAddress* out) {
  // `out` is written only on success.
  if (!out) return false;
  if (saddr.ss_family == AF_INET) {
    const sockaddr_in* saddr4 = reinterpret_cast<const sockaddr_in*>(&saddr);
    *out = SocketAddress(IPAddress(saddr4->sin_addr), ntohs(saddr4->sin_port));
    return true;
  }
  if (saddr.ss_family == AF_INET6) {
    const sockaddr_in6* saddr6 = reinterpret_cast<const sockaddr_in6*>(&saddr);
    *out = SocketAddress(IPAddress(saddr6->sin6_addr), ntohs(saddr6->sin6_port));
    // The constructor's SetIP resets the scope to 0, so it is applied afterwards.
    out->SetScopeID(static_cast<int>(saddr6->sin6_scope_id));
    return true;
  }
  return false;
}

SocketAddress EmptySocketAddressWithFamily(int family) {
  if (family == AF_INET) return SocketAddress(IPAddress(INADDR_ANY), 0);
  if (family == AF_INET6) return SocketAddress(IPAddress(in6addr_any), 0);
  return SocketAddress();
}

}  // namespace rtc
