// rtc::PacketSocketFactory: makes the UDP and TCP packet sockets and the name
// resolvers that ICE ports send through; ports never open sockets themselves.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionDependencies dependencies(&observer);
//   dependencies.socket_factory = std::move(packet_socket_factory);
#ifndef P2P_BASE_PACKET_SOCKET_FACTORY_H_
#define P2P_BASE_PACKET_SOCKET_FACTORY_H_

namespace rtc {

// Owned through this base, so deleting a derived factory here is safe.
class PacketSocketFactory {
 public:
  virtual ~PacketSocketFactory() = default;
};

}  // namespace rtc

#endif  // P2P_BASE_PACKET_SOCKET_FACTORY_H_
