// The route a transport's packets currently take: whether it is usable, the
// networks at both ends, and the per-packet overhead, handed to congestion
// control when the selected ICE connection changes.
//
//   rtc::NetworkRoute route;
//   route.connected = true;
//   route.local_network_id = local_candidate.network_id();
//   route.packet_overhead = 20 + 8;   // IPv4 + UDP
//   SignalNetworkRouteChanged(absl::optional<rtc::NetworkRoute>(route));
#ifndef RTC_BASE_NETWORK_ROUTE_H_
#define RTC_BASE_NETWORK_ROUTE_H_

#include <stdint.h>

namespace rtc {

struct NetworkRoute {
  bool connected = false;
  uint16_t local_network_id = 0;
  uint16_t remote_network_id = 0;
  // The id of the last packet sent on the previous route; -1 for none.
  int last_sent_packet_id = -1;
  // IP plus transport header bytes per packet.
  int packet_overhead = 0;

  bool operator==(const NetworkRoute& other) const {
    return connected == other.connected && local_network_id == other.local_network_id &&
           remote_network_id == other.remote_network_id &&
           last_sent_packet_id == other.last_sent_packet_id &&
           packet_overhead == other.packet_overhead;
  }
  bool operator!=(const NetworkRoute& other) const { return !(*this == other); }
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_ROUTE_H_
