#include "rtc_base/internal/socket_resolver_hook.h"

#include <atomic>

namespace rtc {
namespace internal {
namespace {

// Constant-initialised, so installing it from another file's static
// initialiser is safe whatever the initialisation order.
std::atomic<SocketResolverCreator> g_creator{nullptr};

}  // namespace

void SetSocketResolverCreator(SocketResolverCreator creator) {
  g_creator.store(creator, std::memory_order_release);
}

AsyncResolverInterface* CreateSocketResolver() {
  SocketResolverCreator creator = g_creator.load(std::memory_order_acquire);
  return creator != nullptr ? creator() : nullptr;
}

}  // namespace internal
}  // namespace rtc
