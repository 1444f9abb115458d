// Process-wide switch that makes every message queue time-stamp all of its
// posts, so that dispatch delays can be measured on every thread.
//
// The global configuration sets it from "enable_all_thread_dispatch_monitor"
// when it is built; each message queue copies it once, when the queue is
// constructed, so queues made before the configuration keep the old value.
//
//   rtc::SetAllPostsTimeStamped(true);           // global configuration
//   bool stamp_all = rtc::AllPostsTimeStamped(); // message-queue constructor
#ifndef RTC_BASE_THREAD_DISPATCH_FLAGS_H_
#define RTC_BASE_THREAD_DISPATCH_FLAGS_H_

#include <atomic>

namespace rtc {
namespace thread_dispatch_internal {
// Off until the global configuration says otherwise.
inline std::atomic<bool> g_all_posts_time_stamped{false};
}  // namespace thread_dispatch_internal

inline void SetAllPostsTimeStamped(bool on) {
  thread_dispatch_internal::g_all_posts_time_stamped.store(on);
}

inline bool AllPostsTimeStamped() {
  return thread_dispatch_internal::g_all_posts_time_stamped.load();
}

}  // namespace rtc

#endif  // RTC_BASE_THREAD_DISPATCH_FLAGS_H_
