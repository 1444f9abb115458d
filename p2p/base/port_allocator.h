// rtcmedia::PortAllocator: gathers a peer connection's ICE candidates on the
// local networks and through STUN and TURN servers. A peer connection owns
// one, handed over in vrtc::PeerConnectionDependencies.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionDependencies dependencies(&observer);
//   dependencies.allocator = std::move(port_allocator);
#ifndef P2P_BASE_PORT_ALLOCATOR_H_
#define P2P_BASE_PORT_ALLOCATOR_H_

namespace rtcmedia {

// Owned through this base, so deleting a derived allocator here is safe.
class PortAllocator {
 public:
  virtual ~PortAllocator() = default;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_PORT_ALLOCATOR_H_
