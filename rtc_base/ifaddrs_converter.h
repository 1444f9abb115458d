// Turns an entry of the interface address list (rtc::getifaddrs) into the
// address types of the network code.
//
//   std::unique_ptr<rtc::IfAddrsConverter> converter = rtc::CreateIfAddrsConverter();
//   rtc::InterfaceAddress address;
//   rtc::IPAddress mask;
//   if (converter->ToInterfaceAddress(entry, &address, &mask)) {
//     int prefix_length = rtc::CountIPMaskBits(mask);
//   }
//
// A platform that knows IPv6 address attributes (temporary, deprecated)
// overrides GetIPv6Attributes; the netlink listing reports none.
#ifndef RTC_BASE_IFADDRS_CONVERTER_H_
#define RTC_BASE_IFADDRS_CONVERTER_H_

#include <memory>

#include "rtc_base/ip_address.h"
#include "rtc_base/netlink_ifaddrs.h"

namespace rtc {

class IfAddrsConverter {
 public:
  IfAddrsConverter();
  virtual ~IfAddrsConverter();

  // The entry's address (with its IPv6 attributes) and netmask. False for
  // families other than IPv4 and IPv6, and when the IPv6 attributes cannot
  // be had.
  virtual bool ToInterfaceAddress(const ifaddrs* entry, InterfaceAddress* address,
                                  IPAddress* mask);

  // IPV6_ADDRESS_FLAG_* bits of an IPv6 entry; none here.
  virtual bool GetIPv6Attributes(const ifaddrs* entry, int* attributes);
};

std::unique_ptr<IfAddrsConverter> CreateIfAddrsConverter();

}  // namespace rtc

#endif  // RTC_BASE_IFADDRS_CONVERTER_H_
