// The atomic counter behind rtc::RefCountedObject. Not for direct use.
#ifndef RTC_BASE_INTERNAL_REF_COUNTER_H_
#define RTC_BASE_INTERNAL_REF_COUNTER_H_

#include <stdint.h>

#include <atomic>

#include "rtc_base/ref_count.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {
namespace ref_count_internal {

class RefCounter {
 public:
  explicit RefCounter(int32_t initial) : count_(initial) {}
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;

  // Taking a reference needs no ordering: the taker already holds one, so
  // the object cannot be deleted meanwhile.
  void Increment() { count_.fetch_add(1, std::memory_order_relaxed); }

  // Release ordering publishes this holder's writes; the holder that drops
  // the last reference acquires them all before the object is deleted.
  RefCountReleaseStatus Decrement() {
    const int32_t remaining = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    return remaining == 0 ? RefCountReleaseStatus::kDroppedLastRef
                          : RefCountReleaseStatus::kOtherRefsRemained;
  }

  // Acquire so that a sole owner that goes on to modify the object sees every
  // write made under the references that were released.
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 private:
  std::atomic<int32_t> count_;
};

}  // namespace ref_count_internal
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_REF_COUNTER_H_
