#include "rtc_base/weak_pointer.h"

#include "rtc_base/synchronization/global_spin_lock.h"

namespace rtc {
namespace {
// Used by nothing else; zero (free) before any constructor runs.
GlobalSpinLock g_registered_threads_lock;
}  // namespace

void PrintStackTracesOfRegisteredThreads() {
  GlobalSpinLockScope scope(&g_registered_threads_lock);
}

namespace internal {
int RegisteredThreadsLockWordForTesting() {
  return __atomic_load_n(&g_registered_threads_lock.word_, __ATOMIC_ACQUIRE);
}
}  // namespace internal

}  // namespace rtc
