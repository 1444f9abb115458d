/*
 * Converts one interface list entry into an address and a netmask. IPv4 entries are copied
 * directly. IPv6 entries first ask the virtual GetIPv6Attributes for flag bits, which this base
 * class always reports as 0 without failing.
 */
#include "rtc_base/ifaddrs_converter.h"

#include <netinet/in.h>

namespace rtc {

IfAddrsConverter::IfAddrsConverter() = default;
IfAddrsConverter::~IfAddrsConverter() = default;

bool IfAddrsConverter::ToInterfaceAddress(const ifaddrs* entry, InterfaceAddress* address,
                                          IPAddress* mask) {
  switch (entry->ifa_addr->sa_family) {
    case AF_INET:
      *address = InterfaceAddress(
          IPAddress(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
      *mask = IPAddress(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr);
      return true;
    case AF_INET6: {
      int attributes = 0;
      // A subclass may reject the entry here, and then address and mask are left as they were.
      if (!GetIPv6Attributes(entry, &attributes)) {
        return false;
      }
      *address = InterfaceAddress(
          IPAddress(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr),
          attributes);
      *mask = IPAddress(reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask)->sin6_addr);
      return true;
    }
    default:
      return false;
  }
}

bool IfAddrsConverter::GetIPv6Attributes(const ifaddrs* /*entry*/, int* attributes) {
  *attributes = 0;
  return true;
}

std::unique_ptr<IfAddrsConverter> CreateIfAddrsConverter() {
  return std::make_unique<IfAddrsConverter>();
}

}  // namespace rtc
