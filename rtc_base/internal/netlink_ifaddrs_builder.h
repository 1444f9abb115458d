// The parsing half of rtc::getifaddrs, apart from the socket so that
// hand-made netlink replies can be fed to it.
#ifndef RTC_BASE_INTERNAL_NETLINK_IFADDRS_BUILDER_H_
#define RTC_BASE_INTERNAL_NETLINK_IFADDRS_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/netlink_ifaddrs.h"

namespace rtc {
namespace netlink_internal {

// Builds the address list from the messages of an RTM_GETADDR dump.
class IfAddrsBuilder {
 public:
  enum class Result {
    kNeedMore,  // the end marker has not come yet
    kDone,      // NLMSG_DONE seen: the list is complete
    kError,     // NLMSG_ERROR, or a name or flags lookup failed
  };

  // Only messages carrying `sequence` are part of the dump; others (stale
  // replies to an earlier request on the same port) are skipped.
  explicit IfAddrsBuilder(uint32_t sequence);
  ~IfAddrsBuilder();
  IfAddrsBuilder(const IfAddrsBuilder&) = delete;
  IfAddrsBuilder& operator=(const IfAddrsBuilder&) = delete;

  // Walks the messages of one received datagram. A message whose length runs
  // past the end of the data ends the walk; the rest of it is not awaited.
  Result AddDatagram(const uint8_t* data, size_t size);

  // Hands over the list built so far (entries in arrival order).
  ifaddrs* Release();

 private:
  bool AddAddressMessage(const uint8_t* message, size_t length);
  bool Append(int family, const uint8_t* address, size_t address_size, int prefix_length,
              int interface_index);

  const uint32_t sequence_;
  ifaddrs* head_ = nullptr;
  ifaddrs* tail_ = nullptr;
  // IPv4 datagram socket for SIOCGIFFLAGS, opened on first need.
  int flags_socket_ = -1;
};

}  // namespace netlink_internal
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_NETLINK_IFADDRS_BUILDER_H_
