/*
 * Thin Linux wrappers for thread identity: the kernel thread id via gettid, pthread handle
 * comparison, and naming the calling thread.
 */
#include "rtc_base/platform_thread_types.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rtc {

PlatformThreadId CurrentThreadId() {
  return static_cast<PlatformThreadId>(syscall(SYS_gettid));
}

PlatformThreadRef CurrentThreadRef() { return pthread_self(); }

bool IsThreadRefEqual(const PlatformThreadRef& a, const PlatformThreadRef& b) {
  return pthread_equal(a, b) != 0;
}

void SetCurrentThreadName(const char* name) {
  // Names only the calling thread.
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);  // NOLINT
}

}  // namespace rtc
