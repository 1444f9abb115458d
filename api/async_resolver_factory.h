// vrtc::AsyncResolverFactory: makes the asynchronous name resolvers that
// TURN and STUN ports use to find their servers.
//
//   vrtc::PeerConnectionDependencies dependencies(&observer);
//   dependencies.async_resolver_factory =
//       std::make_unique<vrtc::BasicAsyncResolverFactory>();
#ifndef API_ASYNC_RESOLVER_FACTORY_H_
#define API_ASYNC_RESOLVER_FACTORY_H_

namespace rtc {
class AsyncResolverInterface;
}  // namespace rtc

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class AsyncResolverFactory {
 public:
  virtual ~AsyncResolverFactory() = default;
  // A new resolver; the caller ends it with Destroy.
  virtual rtc::AsyncResolverInterface* Create() = 0;
};

}  // namespace vrtc

#endif  // API_ASYNC_RESOLVER_FACTORY_H_
