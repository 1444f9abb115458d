// rtc::PlatformThread: a bare OS thread that runs one function with one
// argument, under a name and a scheduling priority.
//
// Task queues, the module process thread, the event tracer and the custom
// audio device each run on one. The thread gets a 1 MiB stack, names itself
// (visible in /proc, first 15 bytes) and, where the system offers SCHED_FIFO
// with enough levels, switches itself to the real-time priority that matches
// its rtc::ThreadPriority.
//
//   void Loop(void* self) { static_cast<Worker*>(self)->Run(); }
//   rtc::PlatformThread thread(&Loop, this, "EncoderQueue", rtc::kHighPriority);
//   thread.Start();
//   ...
//   thread.Stop();   // joins; Start() may be called again afterwards
//
// Setting the environment variable NORVANE_NO_THREAD_PRIORITIES=1 leaves the
// scheduling of every new thread as inherited. Real-time priorities can starve
// everything else on a small machine (a CI runner with two cores), so
// continuous integration runs with it set.
#ifndef RTC_BASE_PLATFORM_THREAD_H_
#define RTC_BASE_PLATFORM_THREAD_H_

#include <pthread.h>
#include <stdint.h>

#include <string>

#include "absl/strings/string_view.h"
#include "rtc_base/platform_thread_types.h"

namespace rtc {

enum ThreadPriority : int32_t {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

using ThreadRunFunction = void (*)(void*);

// The environment variable that keeps new threads at their inherited
// scheduling; any value but empty or "0" switches priorities off.
inline constexpr char kNoThreadPrioritiesEnv[] = "NORVANE_NO_THREAD_PRIORITIES";

// The SCHED_FIFO priority for `priority` given the policy's range; -1 when
// the range is unknown (-1 at either end) or has no more than 3 levels, in
// which case threads keep their inherited scheduling.
int SchedFifoPriorityFor(ThreadPriority priority, int min_priority, int max_priority);

class PlatformThread {
 public:
  PlatformThread(ThreadRunFunction func, void* obj, absl::string_view thread_name,
                 ThreadPriority priority = kNormalPriority);
  virtual ~PlatformThread();

  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  const std::string& name() const { return name_; }
  ThreadPriority priority() const { return priority_; }

  // Creates the OS thread; it runs the function once. Creation failure is a
  // fatal error. Must not be called while the thread is running.
  void Start();
  bool IsRunning() const { return thread_ != 0; }
  // The pthread handle while running, 0 otherwise.
  PlatformThreadRef GetThreadRef() const { return thread_; }
  // Joins the thread when one was started; a join failure is fatal.
  void Stop();

 private:
  static void* StartThread(void* param);
  void Run();

  const ThreadRunFunction run_function_;
  const ThreadPriority priority_;
  void* const obj_;
  const std::string name_;
  pthread_t thread_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_PLATFORM_THREAD_H_
