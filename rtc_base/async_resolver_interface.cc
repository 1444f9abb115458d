/*
 * Defines the interface's defaulted constructor and destructor, and address(), which returns the
 * first IPv4 result or a nil address.
 */
#include "rtc_base/async_resolver_interface.h"

#include <sys/socket.h>

namespace rtc {

AsyncResolverInterface::AsyncResolverInterface() = default;
AsyncResolverInterface::~AsyncResolverInterface() = default;

SocketAddress AsyncResolverInterface::address() const {
  SocketAddress resolved;
  GetResolvedAddress(AF_INET, &resolved);
  return resolved;
}

}  // namespace rtc
