// Detects unsynchronised use of an object from two threads at once in debug
// checks: the first thread to acquire is recorded; others see false.
//
//   rtc::RaceChecker checker;
//   RTC_DCHECK(checker.Acquire());
//   ...
//   checker.Release();
#ifndef RTC_BASE_NUMERICS_RACE_CHECKER_H_
#define RTC_BASE_NUMERICS_RACE_CHECKER_H_

#include <atomic>

#include "rtc_base/platform_thread_types.h"

namespace rtc {

class RaceChecker {
 public:
  // True when the calling thread is the one that holds the checker.
  bool Acquire() const {
    if (access_count_++ == 0)
      accessing_thread_ = CurrentThreadRef();
    return IsThreadRefEqual(accessing_thread_, CurrentThreadRef());
  }
  void Release() const { --access_count_; }

 private:
  mutable std::atomic<int> access_count_{0};
  mutable PlatformThreadRef accessing_thread_{};
};

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_RACE_CHECKER_H_
