// vrtc::AsyncResolverFactory: makes the asynchronous name resolvers that
// TURN and STUN ports use to find their servers.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionDependencies dependencies(&observer);
//   dependencies.async_resolver_factory = std::move(resolver_factory);
#ifndef API_ASYNC_RESOLVER_FACTORY_H_
#define API_ASYNC_RESOLVER_FACTORY_H_

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class AsyncResolverFactory {
 public:
  virtual ~AsyncResolverFactory() = default;
};

}  // namespace vrtc

#endif  // API_ASYNC_RESOLVER_FACTORY_H_
