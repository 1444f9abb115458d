// Suspends the calling thread.
//
//   vrtc::SleepForMs(10);
#ifndef SYSTEM_WRAPPERS_INCLUDE_SLEEP_H_
#define SYSTEM_WRAPPERS_INCLUDE_SLEEP_H_

namespace vrtc {

// One nanosleep of `msecs` milliseconds. A signal cuts it short: the rest is
// not slept.
void SleepForMs(int msecs);

}  // namespace vrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_SLEEP_H_
