// How physical sockets obtain a resolver for a connect by host name.
//
// The sockets sit below the message-loop threads (every thread waits in their
// socket server), while the resolver runs its lookup on a thread of its own;
// so the sockets cannot name the resolver class directly. The resolver library
// (rtc_base/async_resolver.cc) installs its creator here when it is linked in,
// as it always is in the SDK library.
#ifndef RTC_BASE_INTERNAL_SOCKET_RESOLVER_HOOK_H_
#define RTC_BASE_INTERNAL_SOCKET_RESOLVER_HOOK_H_

#include "rtc_base/async_resolver_interface.h"

namespace rtc {
namespace internal {

using SocketResolverCreator = AsyncResolverInterface* (*)();

// Installs (or, with null, removes) the creator. Any thread.
void SetSocketResolverCreator(SocketResolverCreator creator);

// A new resolver owned by the caller (end it with Destroy), or null when no
// resolver library is linked in.
AsyncResolverInterface* CreateSocketResolver();

}  // namespace internal
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_SOCKET_RESOLVER_HOOK_H_
