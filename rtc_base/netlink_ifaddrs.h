// The local interface addresses, asked of the kernel over a routing netlink
// socket: one entry per address with the interface's name and flags, the
// address and its prefix as a netmask.
//
//   rtc::ifaddrs* list = nullptr;
//   if (rtc::getifaddrs(&list) != 0) {
//     RTC_LOG_ERRNO(LS_ERROR) << "getifaddrs failed to gather interface data: ";
//     return;
//   }
//   for (rtc::ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
//     ... entry->ifa_name, entry->ifa_flags, entry->ifa_addr, entry->ifa_netmask
//   }
//   rtc::freeifaddrs(list);
//
// The list has the shape of the C library's, but is a type of its own: free
// it with rtc::freeifaddrs only. Only IPv4 and IPv6 addresses are listed.
#ifndef RTC_BASE_NETLINK_IFADDRS_H_
#define RTC_BASE_NETLINK_IFADDRS_H_

#include <sys/socket.h>

namespace rtc {

struct ifaddrs {
  ifaddrs* ifa_next;
  // The interface name.
  char* ifa_name;
  // IFF_* flags of the interface (SIOCGIFFLAGS).
  unsigned int ifa_flags;
  // sockaddr_in, or sockaddr_in6 with the interface index as scope id.
  sockaddr* ifa_addr;
  // Same family; the prefix length as leading one bits.
  sockaddr* ifa_netmask;
};

// 0 and the list (null when there are no addresses) in `result`, or -1 with
// errno set and no list.
int getifaddrs(ifaddrs** result);

// Frees every entry of a list from rtc::getifaddrs. Null is allowed.
void freeifaddrs(ifaddrs* addrs);

}  // namespace rtc

#endif  // RTC_BASE_NETLINK_IFADDRS_H_
