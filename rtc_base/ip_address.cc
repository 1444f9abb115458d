/*
 * Implements IPAddress as a family tag over a union of in_addr and in6_addr, plus free functions
 * that parse, classify, truncate and rank addresses. IPv4 tests shift the host-order integer and
 * compare its top bits. IPv6 tests compare the 16 raw bytes through HasPrefix, and truncation and
 * mask counting work on the four host-order 32-bit words read by Ipv6Word. The IPv4 constructors
 * zero the whole union first, so the byte-level tests see an IPv4 address as its 4 bytes followed
 * by zeros. IPAddressPrecedence chains the predicates, and their order there decides overlapping
 * cases.
 */
#include "rtc_base/ip_address.h"

#include <arpa/inet.h>
#include <stdio.h>

namespace rtc {
namespace {

// Prefixes of the IPv6 tests; only the first `bits` bits of each matter.
struct IPv6Prefix {
  uint8_t bytes[16];
  int bits;
};

constexpr IPv6Prefix kV4MappedPrefix = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}, 96};
constexpr IPv6Prefix k6To4Prefix = {{0x20, 0x02}, 16};
constexpr IPv6Prefix kTeredoPrefix = {{0x20, 0x01, 0x00, 0x00}, 32};
constexpr IPv6Prefix k6BonePrefix = {{0x3F, 0xFE}, 16};
constexpr IPv6Prefix kV4CompatibilityPrefix = {{0}, 96};
constexpr IPv6Prefix kPrivateNetworkPrefix = {{0xFD}, 8};
constexpr IPv6Prefix kUniqueLocalPrefix = {{0xFC}, 7};
constexpr IPv6Prefix kSiteLocalPrefix = {{0xFE, 0xC0}, 10};
constexpr IPv6Prefix kLinkLocalPrefix = {{0xFE, 0x80}, 10};

// Compares the first prefix.bits bits of the 16 address bytes, whatever the
// family (an IPv4 address is its 4 bytes followed by 12 zeros).
bool HasPrefix(const IPAddress& ip, const IPv6Prefix& prefix) {
  const in6_addr addr = ip.ipv6_address();
  const int whole_bytes = prefix.bits / 8;
  for (int i = 0; i < whole_bytes; ++i) {
    if (addr.s6_addr[i] != prefix.bytes[i]) return false;
  }
  const int rest = prefix.bits % 8;
  if (rest == 0) return true;
  // Worked for fe80::/10: whole_bytes is 1, rest is 2 and the mask is 0xC0, so byte 1 must share
  // its top two bits with 0x80, which holds for fe80 through febf.
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (addr.s6_addr[whole_bytes] & mask) == (prefix.bytes[whole_bytes] & mask);
}

// The 32-bit words of an IPv6 address in host order, most significant first.
uint32_t Ipv6Word(const in6_addr& addr, int index) {
  uint32_t word;
  // memcpy reads the word without assuming the byte array is aligned for uint32_t; index runs from
  // 0 to 3.
  memcpy(&word, &addr.s6_addr[index * 4], sizeof(word));
  return ntohl(word);
}

void SetIpv6Word(in6_addr* addr, int index, uint32_t host_order_word) {
  const uint32_t word = htonl(host_order_word);
  memcpy(&addr->s6_addr[index * 4], &word, sizeof(word));
}

bool IPIsLinkLocalV4(const IPAddress& ip) {
  // Keeps the top 16 bits and compares them with the octets 169 and 254 packed the same way.
  return (ip.v4AddressAsHostOrderInteger() >> 16) == ((169 << 8) | 254);
}

bool IPIsPrivateNetworkV4(const IPAddress& ip) {
  const uint32_t v4 = ip.v4AddressAsHostOrderInteger();
  // The 172.16/12 test keeps 12 bits: 172 shifted left by 4, plus 1 for the top nibble of 16, so
  // 172.16 through 172.31 match and 172.32 does not.
  return (v4 >> 24) == 10 || (v4 >> 20) == ((172 << 4) | 1) ||
         (v4 >> 16) == ((192 << 8) | 168);
}

bool IPIsSharedNetworkV4(const IPAddress& ip) {
  // 100.64.0.0/10
  return (ip.v4AddressAsHostOrderInteger() >> 22) == ((100u << 2) | 1);
}

}  // namespace

IPAddress::IPAddress(uint32_t ip_in_host_byte_order) : family_(AF_INET) {
  // Zeroing the union first keeps the 12 bytes past the IPv4 address at zero when they are read
  // through ipv6_address().
  memset(&u_, 0, sizeof(u_));
  u_.ip4.s_addr = htonl(ip_in_host_byte_order);
}

bool IPAddress::operator==(const IPAddress& other) const {
  if (family_ != other.family_) return false;
  switch (family_) {
    case AF_UNSPEC:
      return true;
    case AF_INET:
      return memcmp(&u_.ip4, &other.u_.ip4, sizeof(u_.ip4)) == 0;
    case AF_INET6:
      return memcmp(&u_.ip6, &other.u_.ip6, sizeof(u_.ip6)) == 0;
    default:
      return false;
  }
}

bool IPAddress::operator<(const IPAddress& other) const {
  if (family_ != other.family_) {
    if (family_ == AF_UNSPEC) return true;
    if (family_ == AF_INET && other.family_ == AF_INET6) return true;
    return false;
  }
  switch (family_) {
    case AF_INET:
      return v4AddressAsHostOrderInteger() < other.v4AddressAsHostOrderInteger();
    case AF_INET6:
      return memcmp(&u_.ip6.s6_addr, &other.u_.ip6.s6_addr, 16) < 0;
    default:
      return false;
  }
}

size_t IPAddress::Size() const {
  switch (family_) {
    case AF_INET:
      return sizeof(in_addr);
    case AF_INET6:
      return sizeof(in6_addr);
    default:
      return 0;
  }
}

std::string IPAddress::ToString() const {
  if (family_ != AF_INET && family_ != AF_INET6) return std::string();
  // INET6_ADDRSTRLEN is large enough for either text form, and inet_ntop failing yields an empty
  // string.
  char buf[INET6_ADDRSTRLEN] = {0};
  const void* src = (family_ == AF_INET) ? static_cast<const void*>(&u_.ip4)
                                         : static_cast<const void*>(&u_.ip6);
  if (!inet_ntop(family_, src, buf, sizeof(buf))) return std::string();
  return std::string(buf);
}

std::string IPAddress::ToSensitiveString() const {
  switch (family_) {
    case AF_INET: {
      std::string address = ToString();
      const size_t find_pos = address.rfind('.');
      if (find_pos == std::string::npos) return std::string();
      address.resize(find_pos);
      address += ".x";
      return address;
    }
    case AF_INET6: {
      char buf[64];
      // Each group joins two bytes big-endian and prints them in hex without leading zeros, so
      // 2001:db8::1 gives "2001:db8:0:x:x:x:x:x".
      snprintf(buf, sizeof(buf), "%x:%x:%x:x:x:x:x:x",
               (u_.ip6.s6_addr[0] << 8) | u_.ip6.s6_addr[1],
               (u_.ip6.s6_addr[2] << 8) | u_.ip6.s6_addr[3],
               (u_.ip6.s6_addr[4] << 8) | u_.ip6.s6_addr[5]);
      return std::string(buf);
    }
    default:
      return std::string();
  }
}

uint32_t IPAddress::v4AddressAsHostOrderInteger() const {
  if (family_ != AF_INET) return 0;
  return ntohl(u_.ip4.s_addr);
}

bool InterfaceAddress::operator==(const InterfaceAddress& other) const {
  // Casting both sides to IPAddress& calls the base comparison instead of this operator again.
  return ipv6_flags_ == other.ipv6_flags_ &&
         static_cast<const IPAddress&>(*this) == static_cast<const IPAddress&>(other);
}

bool IPFromString(const std::string& str, IPAddress* out) {
  if (!out) return false;
  in_addr addr4;
  // IPv4 is tried first; for AF_INET inet_pton accepts only a full dotted quad, so "1.2.3" falls
  // through to the IPv6 parse and fails there as well.
  if (inet_pton(AF_INET, str.c_str(), &addr4) == 1) {
    *out = IPAddress(addr4);
    return true;
  }
  in6_addr addr6;
  if (inet_pton(AF_INET6, str.c_str(), &addr6) == 1) {
    *out = IPAddress(addr6);
    return true;
  }
  *out = IPAddress();
  return false;
}

bool IPFromAddrInfo(const struct addrinfo* info, IPAddress* out) {
  if (!info || !info->ai_addr || !out) return false;
  // The family is read from the socket address itself, not from ai_family.
  if (info->ai_addr->sa_family == AF_INET) {
    const sockaddr_in* addr = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
    *out = IPAddress(addr->sin_addr);
    return true;
  }
  if (info->ai_addr->sa_family == AF_INET6) {
    const sockaddr_in6* addr = reinterpret_cast<const sockaddr_in6*>(info->ai_addr);
    *out = IPAddress(addr->sin6_addr);
    return true;
  }
  return false;
}

IPAddress GetAnyIP(int family) {
  if (family == AF_INET) return IPAddress(INADDR_ANY);
  if (family == AF_INET6) return IPAddress(in6addr_any);
  return IPAddress();
}

bool IPIsAny(const IPAddress& ip) {
  switch (ip.family()) {
    case AF_INET:
      return ip == IPAddress(INADDR_ANY);
    case AF_INET6:
      return ip == IPAddress(in6addr_any) ||
             ip == IPAddress(in6_addr{{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}}});
    default:
      return false;
  }
}

bool IPIsLoopback(const IPAddress& ip) {
  switch (ip.family()) {
    case AF_INET:
      return (ip.v4AddressAsHostOrderInteger() >> 24) == 127;
    case AF_INET6:
      return ip == IPAddress(in6addr_loopback);
    default:
      return false;
  }
}

bool IPIsLinkLocal(const IPAddress& ip) {
  switch (ip.family()) {
    case AF_INET:
      return IPIsLinkLocalV4(ip);
    case AF_INET6:
      return HasPrefix(ip, kLinkLocalPrefix);
    default:
      return false;
  }
}

bool IPIsPrivateNetwork(const IPAddress& ip) {
  switch (ip.family()) {
    case AF_INET:
      return IPIsPrivateNetworkV4(ip);
    case AF_INET6:
      return HasPrefix(ip, kPrivateNetworkPrefix);
    default:
      return false;
  }
}

bool IPIsSharedNetwork(const IPAddress& ip) {
  return ip.family() == AF_INET && IPIsSharedNetworkV4(ip);
}

bool IPIsPrivate(const IPAddress& ip) {
  return IPIsLinkLocal(ip) || IPIsLoopback(ip) || IPIsPrivateNetwork(ip) ||
         IPIsSharedNetwork(ip);
}

bool IPIsULA(const IPAddress& ip) { return HasPrefix(ip, kUniqueLocalPrefix); }

bool IPIsSiteLocal(const IPAddress& ip) { return HasPrefix(ip, kSiteLocalPrefix); }

bool IPIsV4Mapped(const IPAddress& ip) { return HasPrefix(ip, kV4MappedPrefix); }

bool IPIs6To4(const IPAddress& ip) { return HasPrefix(ip, k6To4Prefix); }

bool IPIsTeredo(const IPAddress& ip) { return HasPrefix(ip, kTeredoPrefix); }

bool IPIs6Bone(const IPAddress& ip) { return HasPrefix(ip, k6BonePrefix); }

bool IPIsV4Compatibility(const IPAddress& ip) {
  return HasPrefix(ip, kV4CompatibilityPrefix);
}

IPAddress TruncateIP(const IPAddress& ip, int length) {
  if (length < 0) return IPAddress();
  if (ip.family() == AF_INET) {
    if (length >= 32) return ip;
    if (length == 0) return IPAddress(INADDR_ANY);
    const uint32_t mask = 0xFFFFFFFFu << (32 - length);
    return IPAddress(ip.v4AddressAsHostOrderInteger() & mask);
  }
  if (ip.family() == AF_INET6) {
    if (length >= 128) return ip;
    if (length == 0) return IPAddress(in6addr_any);
    in6_addr addr = ip.ipv6_address();
    // For 40 bits cut_word is 1 and kept_bits 8, so word 1 of 2001:db8:1234:5678::1 keeps only its
    // top byte 0x12 and later words are zeroed, giving 2001:db8:1200::; a length below 128 keeps
    // cut_word within 0..3.
    const int cut_word = length / 32;
    const int kept_bits = length % 32;
    // A length that is a multiple of 32 clears the cut word entirely: 64 keeps words 0 and 1 only.
    const uint32_t mask = kept_bits == 0 ? 0 : (0xFFFFFFFFu << (32 - kept_bits));
    SetIpv6Word(&addr, cut_word, Ipv6Word(addr, cut_word) & mask);
    for (int i = cut_word + 1; i < 4; ++i) SetIpv6Word(&addr, i, 0);
    return IPAddress(addr);
  }
  return IPAddress();
}

int CountIPMaskBits(const IPAddress& mask) {
  uint32_t word_to_count = 0;
  int bits = 0;
  switch (mask.family()) {
    case AF_INET:
      word_to_count = mask.v4AddressAsHostOrderInteger();
      break;
    case AF_INET6: {
      const in6_addr addr = mask.ipv6_address();
      int i = 0;
      // Each whole word of ones adds 32; the first word that is not all ones decides the rest, and
      // words after it are never read.
      while (i < 4 && Ipv6Word(addr, i) == 0xFFFFFFFFu) {
        bits += 32;
        ++i;
      }
      // Stopping at 128 here avoids reading a fifth word.
      if (i == 4) return 128;
      word_to_count = Ipv6Word(addr, i);
      break;
    }
    default:
      return 0;
  }
  if (word_to_count == 0) return bits;
  // The mask is taken to be contiguous: everything above its lowest set bit
  // counts.
  return bits + 32 - __builtin_ctz(word_to_count);
}

int IPAddressPrecedence(const IPAddress& ip) {
  if (ip.family() == AF_INET) return 30;
  if (ip.family() != AF_INET6) return 0;
  // Loopback is tested before the ::/96 case because ::1 also carries that prefix and would
  // otherwise rank 1 instead of 60; :: itself ranks 1.
  if (IPIsLoopback(ip)) return 60;
  if (IPIsULA(ip)) return 50;
  if (IPIsV4Mapped(ip)) return 30;
  if (IPIs6To4(ip)) return 20;
  if (IPIsTeredo(ip)) return 10;
  if (IPIsV4Compatibility(ip) || IPIsSiteLocal(ip) || IPIs6Bone(ip)) return 1;
  // Any other IPv6 address, global unicast such as 2001:db8::1 included, ranks 40.
  return 40;
}

}  // namespace rtc
