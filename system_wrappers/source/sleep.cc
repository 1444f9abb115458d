/*
 * Blocks the calling thread for `msecs` milliseconds, split into whole seconds and nanoseconds for
 * nanosleep.
 */
#include "system_wrappers/include/sleep.h"

#include <time.h>

namespace vrtc {

void SleepForMs(int msecs) {
  timespec duration;
  duration.tv_sec = msecs / 1000;
  duration.tv_nsec = (msecs % 1000) * 1000000L;
  nanosleep(&duration, nullptr);
}

}  // namespace vrtc
