// vrtc::BasicAsyncResolverFactory: makes rtc::AsyncResolver name resolvers
// for the TURN and STUN ports.
//
//   vrtc::BasicAsyncResolverFactory factory;
//   rtc::AsyncResolverInterface* resolver = factory.Create();
//   resolver->SignalDone.connect(this, &TurnPort::OnResolveResult);
//   resolver->Start(server_address);
//   ...
//   resolver->Destroy(false);   // frees it
#ifndef P2P_BASE_BASIC_ASYNC_RESOLVER_FACTORY_H_
#define P2P_BASE_BASIC_ASYNC_RESOLVER_FACTORY_H_

#include "api/async_resolver_factory.h"

namespace vrtc {

class BasicAsyncResolverFactory : public AsyncResolverFactory {
 public:
  ~BasicAsyncResolverFactory() override;
  rtc::AsyncResolverInterface* Create() override;
};

}  // namespace vrtc

#endif  // P2P_BASE_BASIC_ASYNC_RESOLVER_FACTORY_H_
