// Sequentially consistent compare-and-swap on plain variables, for
// process-wide pointers and flags that are statics without constructors.
//
//   static int32_t g_active = 0;
//   if (rtc::AtomicOps::CompareAndSwap(&g_active, 0, 1) == 0) { ... won ... }
#ifndef RTC_BASE_ATOMIC_OPS_H_
#define RTC_BASE_ATOMIC_OPS_H_

#include <stdint.h>

namespace rtc {

class AtomicOps {
 public:
  // Replaces *i with new_value when it equals old_value; returns the value
  // *i had before the call either way.
  static int32_t CompareAndSwap(volatile int32_t* i, int32_t old_value, int32_t new_value) {
    __atomic_compare_exchange_n(i, &old_value, new_value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return old_value;
  }

  template <typename T>
  static T* CompareAndSwapPtr(T* volatile* ptr, T* old_value, T* new_value) {
    __atomic_compare_exchange_n(ptr, &old_value, new_value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return old_value;
  }

  static int32_t AcquireLoad(volatile const int32_t* i) {
    return __atomic_load_n(i, __ATOMIC_ACQUIRE);
  }

  template <typename T>
  static T* AcquireLoadPtr(T* volatile const* ptr) {
    return __atomic_load_n(ptr, __ATOMIC_ACQUIRE);
  }
};

}  // namespace rtc

#endif  // RTC_BASE_ATOMIC_OPS_H_
