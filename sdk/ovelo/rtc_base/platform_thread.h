// A raw joinable (or detached) worker thread of the audio engine library,
// with a name and a scheduling priority.
//
//   rtc::ovelo::PlatformThread thread = rtc::ovelo::PlatformThread::SpawnThread(
//       [this] { Loop(); }, "AudioDeviceBufferTimer",
//       rtc::ovelo::ThreadAttributes().SetPriority(rtc::ovelo::ThreadPriority::kRealtime),
//       /*joinable=*/true);
//   ...
//   thread.Finalize();   // joins; never from the thread itself
//
// The thread gets a 1 MiB stack, names itself (the platform keeps 15 bytes)
// and, where SCHED_FIFO offers more than three levels, switches itself to
// the level matching its priority. NORVANE_NO_THREAD_PRIORITIES=1 leaves
// every new thread at its inherited scheduling (real-time levels can starve
// a small machine running the tests).
#ifndef SDK_OVELO_RTC_BASE_PLATFORM_THREAD_H_
#define SDK_OVELO_RTC_BASE_PLATFORM_THREAD_H_

#include <pthread.h>

#include <string>

#include "absl/functional/any_invocable.h"
#include "absl/types/optional.h"

namespace rtc {
namespace ovelo {

enum class ThreadPriority : int {
  kLow = 1,
  kNormal = 2,
  kHigh = 3,
  kRealtime = 4,
};

struct ThreadAttributes {
  ThreadAttributes& SetPriority(ThreadPriority priority_in) {
    priority = priority_in;
    return *this;
  }
  ThreadPriority priority = ThreadPriority::kNormal;
};

// The SCHED_FIFO level for `priority` in the policy's range [min, max]; none
// when either end is unknown (-1) or the range spans no more than 2.
absl::optional<int> SchedFifoLevel(ThreadPriority priority, int min_level, int max_level);

// Moves the calling thread to SCHED_FIFO at the level for `priority`; a
// refusal (an unprivileged process) is ignored.
void SetThreadPriority(ThreadPriority priority);

class PlatformThread {
 public:
  PlatformThread() = default;
  PlatformThread(PlatformThread&& other);
  PlatformThread& operator=(PlatformThread&& other);
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;
  virtual ~PlatformThread();

  // Starts `function` on a new thread named `name`. Creation failure is
  // fatal.
  static PlatformThread SpawnThread(absl::AnyInvocable<void() &&> function,
                                    const std::string& name, ThreadAttributes attributes,
                                    bool joinable);

  // Joins a joinable thread (a join failure is fatal) and forgets it.
  void Finalize();

  bool empty() const { return !handle_.has_value(); }

 private:
  PlatformThread(pthread_t handle, bool joinable) : handle_(handle), joinable_(joinable) {}

  absl::optional<pthread_t> handle_;
  bool joinable_ = true;
};

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_PLATFORM_THREAD_H_
