/*
 * Backs MonotonicClock::System() with a private subclass that forwards both reads to
 * rtc::MonotonicMillis and rtc::MonotonicMicros.
 */
#include "rtc_base/monotonic_clock.h"

#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

class SystemMonotonicClock : public MonotonicClock {
 public:
  int64_t NowMillis() const override { return MonotonicMillis(); }
  int64_t NowMicros() const override { return MonotonicMicros(); }
};

}  // namespace

const MonotonicClock* MonotonicClock::System() {
  // Built once, thread-safely, and never deleted.
  static const SystemMonotonicClock* const clock = new SystemMonotonicClock();
  return clock;
}

}  // namespace rtc
