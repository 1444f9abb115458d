// rtc::MdnsResponderInterface: hands out mDNS host names for local IPs so
// that host candidates can be shared without showing the address.
//
//   responder->CreateNameForAddress(ip, [](const rtc::IPAddress& ip,
//                                          const std::string& name) { ... });
#ifndef RTC_BASE_MDNS_RESPONDER_INTERFACE_H_
#define RTC_BASE_MDNS_RESPONDER_INTERFACE_H_

#include <functional>
#include <string>

#include "rtc_base/ip_address.h"

namespace rtc {

class MdnsResponderInterface {
 public:
  using NameCreatedCallback = std::function<void(const IPAddress&, const std::string&)>;
  using NameRemovedCallback = std::function<void(bool)>;

  virtual ~MdnsResponderInterface() = default;

  // Creates (or reuses) a name for `addr` and calls `callback` with it,
  // possibly later, on the caller's thread.
  virtual void CreateNameForAddress(const IPAddress& addr, NameCreatedCallback callback) = 0;
  virtual void RemoveNameForAddress(const IPAddress& addr, NameRemovedCallback callback) = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_MDNS_RESPONDER_INTERFACE_H_
