// When an unbounded rtc::Event::Wait warns about a probable deadlock.
//
// The delay is 3000 ms; tests shorten it so that they need not sleep for
// seconds to see the warning:
//
//   rtc::event_internal::SetDeadlockWarnDelayMsForTesting(50);
//   ...
//   rtc::event_internal::SetDeadlockWarnDelayMsForTesting(
//       rtc::event_internal::kDefaultDeadlockWarnDelayMs);
#ifndef RTC_BASE_INTERNAL_EVENT_WARN_DELAY_H_
#define RTC_BASE_INTERNAL_EVENT_WARN_DELAY_H_

namespace rtc {
namespace event_internal {

constexpr int kDefaultDeadlockWarnDelayMs = 3000;

void SetDeadlockWarnDelayMsForTesting(int ms);
int DeadlockWarnDelayMs();

}  // namespace event_internal
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_EVENT_WARN_DELAY_H_
