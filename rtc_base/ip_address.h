// IPv4 and IPv6 address values, and the helpers that parse, classify,
// truncate and order them.
//
// An rtc::IPAddress is a small value (family plus 16 bytes) passed and stored
// by copy. An unset address has family AF_UNSPEC and compares less than any
// set one.
//
//   rtc::IPAddress ip;
//   if (rtc::IPFromString("192.168.1.7", &ip) && rtc::IPIsPrivate(ip)) {
//     RTC_LOG(LS_INFO) << "private " << ip.ToSensitiveString();  // 192.168.1.x
//   }
//   rtc::IPAddress prefix = rtc::TruncateIP(ip, 24);              // 192.168.1.0
//
// rtc::InterfaceAddress adds the IPv6 flags a network interface reports for
// an address (temporary, deprecated).
#ifndef RTC_BASE_IP_ADDRESS_H_
#define RTC_BASE_IP_ADDRESS_H_

#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

namespace rtc {

enum IPv6AddressFlag : int32_t {
  IPV6_ADDRESS_FLAG_NONE = 0x00,
  // A temporary (privacy) address.
  IPV6_ADDRESS_FLAG_TEMPORARY = 0x01,
  IPV6_ADDRESS_FLAG_DEPRECATED = 0x02,
};

class IPAddress {
 public:
  IPAddress() : family_(AF_UNSPEC) { memset(&u_, 0, sizeof(u_)); }
  explicit IPAddress(const in_addr& ip4) : family_(AF_INET) {
    memset(&u_, 0, sizeof(u_));
    u_.ip4 = ip4;
  }
  explicit IPAddress(const in6_addr& ip6) : family_(AF_INET6) { u_.ip6 = ip6; }
  // An IPv4 address given as a host-order number.
  explicit IPAddress(uint32_t ip_in_host_byte_order);

  IPAddress(const IPAddress& other) = default;
  IPAddress& operator=(const IPAddress& other) = default;
  virtual ~IPAddress() = default;

  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }
  // Unset < IPv4 < IPv6; IPv4 by value, IPv6 by bytes.
  bool operator<(const IPAddress& other) const;
  bool operator>(const IPAddress& other) const { return other < *this; }

  int family() const { return family_; }
  in_addr ipv4_address() const { return u_.ip4; }
  in6_addr ipv6_address() const { return u_.ip6; }

  // Bytes of the address: 4, 16, or 0 for an unset address.
  size_t Size() const;

  // The text form (dotted decimal or compressed IPv6); "" when unset.
  std::string ToString() const;

  // The text form for logs, hiding the host part: 192.168.1.x for IPv4, the
  // first three groups of an IPv6 address followed by ":x:x:x:x:x".
  std::string ToSensitiveString() const;

  // The IPv4 address as a host-order number; 0 for other families.
  uint32_t v4AddressAsHostOrderInteger() const;

  // True for an unset address.
  bool IsNil() const { return family_ == AF_UNSPEC; }

 private:
  int family_;
  union {
    in_addr ip4;
    in6_addr ip6;
  } u_;
};

class InterfaceAddress : public IPAddress {
 public:
  InterfaceAddress() : ipv6_flags_(IPV6_ADDRESS_FLAG_NONE) {}
  explicit InterfaceAddress(const IPAddress& ip)
      : IPAddress(ip), ipv6_flags_(IPV6_ADDRESS_FLAG_NONE) {}
  InterfaceAddress(const IPAddress& ip, int ipv6_flags)
      : IPAddress(ip), ipv6_flags_(ipv6_flags) {}
  InterfaceAddress(const InterfaceAddress& other) = default;
  InterfaceAddress& operator=(const InterfaceAddress& other) = default;

  bool operator==(const InterfaceAddress& other) const;
  bool operator!=(const InterfaceAddress& other) const { return !(*this == other); }

  const IPAddress& ipaddress() const { return *this; }
  int ipv6_flags() const { return ipv6_flags_; }

 private:
  int ipv6_flags_;
};

// Parses IPv4 dotted text, then IPv6 text (no scope suffix). On failure `out`
// becomes unset and the result is false.
bool IPFromString(const std::string& str, IPAddress* out);

// The address of an addrinfo record; false, with `out` untouched, for a null
// record or address or a family other than IPv4/IPv6.
bool IPFromAddrInfo(const struct addrinfo* info, IPAddress* out);

// 0.0.0.0 for AF_INET, :: for AF_INET6, unset otherwise.
IPAddress GetAnyIP(int family);

// Classification; each is false for an unset address.
bool IPIsAny(const IPAddress& ip);             // 0.0.0.0, ::, ::ffff:0.0.0.0
bool IPIsLoopback(const IPAddress& ip);        // 127.0.0.0/8, ::1
bool IPIsLinkLocal(const IPAddress& ip);       // 169.254.0.0/16, fe80::/10
bool IPIsPrivateNetwork(const IPAddress& ip);  // 10/8, 172.16/12, 192.168/16, fd00::/8
bool IPIsSharedNetwork(const IPAddress& ip);   // 100.64.0.0/10
// Link-local, loopback, private network or shared network.
bool IPIsPrivate(const IPAddress& ip);

// IPv6 prefix tests. They compare the 16 address bytes with the prefix
// without looking at the family; apply them to IPv6 addresses only.
bool IPIsULA(const IPAddress& ip);              // fc00::/7
bool IPIsSiteLocal(const IPAddress& ip);        // fec0::/10
bool IPIsV4Mapped(const IPAddress& ip);         // ::ffff:0:0/96
bool IPIs6To4(const IPAddress& ip);             // 2002::/16
bool IPIsTeredo(const IPAddress& ip);           // 2001:0000::/32
bool IPIs6Bone(const IPAddress& ip);            // 3ffe::/16
bool IPIsV4Compatibility(const IPAddress& ip);  // ::/96

// The network prefix of `length` bits; unset for a negative length or an
// unset address.
IPAddress TruncateIP(const IPAddress& ip, int length);

// The prefix length a (contiguous) netmask stands for.
int CountIPMaskBits(const IPAddress& mask);

// The sorting weight used to order networks by address kind.
int IPAddressPrecedence(const IPAddress& ip);

}  // namespace rtc

#endif  // RTC_BASE_IP_ADDRESS_H_
