// Test helper shared by the thread tests: capture of events raised through
// the event hook, restored on scope exit. Log lines are captured with
// test/scoped_log_capture.h.
#ifndef RTC_BASE_THREADS_TEST_SUPPORT_H_
#define RTC_BASE_THREADS_TEST_SUPPORT_H_

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/process_hooks.h"

namespace rtc {
namespace testing {

struct CapturedEvent {
  std::string type;
  int32_t code;
  std::vector<std::string> fields;
};

// Installs an event hook that records every event; removes it on exit. Every
// thread that might raise events must be quiet before the capture ends.
class ScopedEventCapture {
 public:
  ScopedEventCapture() {
    SetRtcEventHook([this](const std::string& type, int32_t code,
                           std::vector<std::string>& fields) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({type, code, fields});
    });
  }
  ~ScopedEventCapture() { SetRtcEventHook(nullptr); }

  std::vector<CapturedEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace testing
}  // namespace rtc

#endif  // RTC_BASE_THREADS_TEST_SUPPORT_H_
