// The endpoint value of the network stack: a host name or IP address, a
// port, an IPv6 scope and the name of the network interface the address was
// taken from.
//
//   rtc::SocketAddress stun_server("stun.example.org", 3478);  // unresolved
//   rtc::SocketAddress local(rtc::IPAddress(INADDR_LOOPBACK), 5000);
//   RTC_LOG(LS_INFO) << "bound " << local.ToSensitiveString();  // 127.0.0.x:5000
//
//   sockaddr_storage storage;
//   socklen_t len = local.ToSockAddrStorage(&storage);
//   bind(fd, reinterpret_cast<sockaddr*>(&storage), len);
//
// The interface name is set only by the (IP, port, name) constructor and is
// not carried by copies or assignment.
#ifndef RTC_BASE_SOCKET_ADDRESS_H_
#define RTC_BASE_SOCKET_ADDRESS_H_

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include <string>

#include "rtc_base/ip_address.h"

namespace rtc {

class SocketAddress {
 public:
  // Nil: no host, unset IP, port 0.
  SocketAddress();
  // A host name or IP literal and a port.
  SocketAddress(const std::string& hostname, int port);
  // An IP and a port, with the interface the address belongs to.
  SocketAddress(const IPAddress& ip, int port, const std::string& if_name = std::string());
  // Copies everything but the interface name.
  SocketAddress(const SocketAddress& addr);
  // Copies everything but the interface name, which stays as it was.
  SocketAddress& operator=(const SocketAddress& addr);

  // Empties host, IP, port, scope and literal flag; keeps the interface name.
  void Clear();

  // Nil: no host name, unset IP and port 0.
  bool IsNil() const;
  // A host name that is not a literal and has no IP yet.
  bool IsUnresolvedIP() const;

  // Sets the host from text: an IP literal sets the IP too; anything else
  // clears it until a resolver calls SetResolvedIP.
  void SetIP(const std::string& hostname);
  // Sets the IP and clears the host name.
  void SetIP(const IPAddress& ip);
  // Sets the IP from a resolver, keeping the host name.
  void SetResolvedIP(const IPAddress& ip);
  void SetPort(int port);
  void SetScopeID(int id) { scope_id_ = id; }

  const std::string& hostname() const { return hostname_; }
  const IPAddress& ipaddr() const { return ip_; }
  int family() const { return ip_.family(); }
  uint16_t port() const { return port_; }
  int scope_id() const { return scope_id_; }
  const std::string& if_name() const { return if_name_; }
  bool literal() const { return literal_; }

  // Loopback IP, or a wildcard IP with the host name "localhost".
  bool IsLoopbackIP() const;
  bool IsAnyIP() const;

  // The host name when it is set and not a literal, otherwise the IP text,
  // in brackets for IPv6.
  std::string HostAsURIString() const;
  // The same with the IP's masked text.
  std::string HostAsSensitiveURIString() const;
  std::string PortAsString() const;
  // "host:port", "1.2.3.4:5", "[::1]:5".
  std::string ToString() const;
  // The same with the host's masked text.
  std::string ToSensitiveString() const;

  // Equal IPs and, for a wildcard or unset IP, equal host names.
  bool EqualIPs(const SocketAddress& addr) const;
  bool EqualPorts(const SocketAddress& addr) const { return port_ == addr.port_; }
  bool operator==(const SocketAddress& addr) const;
  bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
  // By IP; for equal wildcard or unset IPs by host name; then by port.
  bool operator<(const SocketAddress& addr) const;

  // Fills `saddr` (zeroed first) and returns the length of the filled
  // structure: 16 for IPv4, 28 for IPv6, 0 for an unset IP.
  size_t ToSockAddrStorage(sockaddr_storage* saddr) const;

 private:
  std::string if_name_;
  std::string hostname_;
  IPAddress ip_;
  uint16_t port_;
  int scope_id_;
  bool literal_;  // hostname_ is the text form of ip_
};

// Reads an IPv4 or IPv6 socket address; false, with `out` untouched, for a
// null `out` or another family.
bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr, SocketAddress* out);

// The wildcard address of `family` with port 0; nil for other families.
SocketAddress EmptySocketAddressWithFamily(int family);

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_ADDRESS_H_
