/*
 * Default bodies for PacketTransportInternal: GetOption reports no supported option and
 * network_route reports no route until a subclass overrides them.
 */
#include "p2p/base/packet_transport_internal.h"

namespace rtc {

PacketTransportInternal::PacketTransportInternal() = default;
PacketTransportInternal::~PacketTransportInternal() = default;

bool PacketTransportInternal::GetOption(Socket::Option /*option*/, int* /*value*/) {
  return false;
}

absl::optional<NetworkRoute> PacketTransportInternal::network_route() const {
  return absl::optional<NetworkRoute>();
}

}  // namespace rtc
