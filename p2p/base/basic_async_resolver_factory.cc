/*
 * Creates a new rtc::AsyncResolver on each call, for code that knows only the AsyncResolverFactory
 * interface.
 */
#include "p2p/base/basic_async_resolver_factory.h"

#include "rtc_base/async_resolver.h"

namespace vrtc {

BasicAsyncResolverFactory::~BasicAsyncResolverFactory() = default;

rtc::AsyncResolverInterface* BasicAsyncResolverFactory::Create() {
  return new rtc::AsyncResolver();
}

}  // namespace vrtc
