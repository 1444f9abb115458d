// A spin lock for static objects that need no constructor.
//
// Each user keeps its own instance for one short section (the logger's sink
// list, the capture of another thread's stack, the SRTP library's start-up
// count). Waiting yields with a zero-length sleep instead of blocking in the
// kernel. Not reentrant: a second Lock() by the holder spins for ever.
//
//   static rtc::GlobalSpinLock g_lock;
//   {
//     rtc::GlobalSpinLockScope scope(&g_lock);
//     ...
//   }
#ifndef RTC_BASE_SYNCHRONIZATION_GLOBAL_SPIN_LOCK_H_
#define RTC_BASE_SYNCHRONIZATION_GLOBAL_SPIN_LOCK_H_

#include <stdint.h>
#include <time.h>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {

class GlobalSpinLock {
 public:
  // Zero-initialised (free) as a static object; no constructor runs.
  void Lock() {
    int32_t expected = 0;
    while (!__atomic_compare_exchange_n(&word_, &expected, 1, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
      expected = 0;
      struct timespec zero = {0, 0};
      nanosleep(&zero, nullptr);
    }
  }
  void Unlock() {
    int32_t expected = 1;
    __atomic_compare_exchange_n(&word_, &expected, 0, false, __ATOMIC_RELEASE,
                                __ATOMIC_RELAXED);
  }

  int32_t word_;  // 0 free, 1 held. Public so the object stays an aggregate.
};

class GlobalSpinLockScope {
 public:
  explicit GlobalSpinLockScope(GlobalSpinLock* lock) : lock_(lock) { lock_->Lock(); }
  ~GlobalSpinLockScope() { lock_->Unlock(); }
  GlobalSpinLockScope(const GlobalSpinLockScope&) = delete;
  GlobalSpinLockScope& operator=(const GlobalSpinLockScope&) = delete;

 private:
  GlobalSpinLock* const lock_;
};

}  // namespace rtc

#endif  // RTC_BASE_SYNCHRONIZATION_GLOBAL_SPIN_LOCK_H_
