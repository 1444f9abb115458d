/*
 * Fills a sent packet's record from the socket: the size as given and the IP-header overhead from
 * the local address family; also defines the interface's defaulted constructor and destructor.
 */
#include "rtc_base/async_packet_socket.h"

#include <netinet/in.h>

namespace rtc {

AsyncPacketSocket::AsyncPacketSocket() = default;
AsyncPacketSocket::~AsyncPacketSocket() = default;

void CopySocketInformationToPacketInfo(size_t packet_size_bytes,
                                       const AsyncPacketSocket& socket_from,
                                       PacketInfo* info) {
  info->packet_size_bytes = packet_size_bytes;
  const int family = socket_from.GetLocalAddress().family();
  // With AF_UNSPEC, ip_overhead_bytes keeps the caller's value; an unknown family gets 0.
  if (family != AF_UNSPEC) {
    constexpr size_t kIPv4HeaderSize = 20;
    constexpr size_t kIPv6HeaderSize = 40;
    info->ip_overhead_bytes =
        family == AF_INET ? kIPv4HeaderSize : family == AF_INET6 ? kIPv6HeaderSize : 0;
  }
}

}  // namespace rtc
