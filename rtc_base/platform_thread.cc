/*
 * Starts a pthread with a 1 MiB stack that names itself, may switch itself to a SCHED_FIFO
 * priority mapped from ThreadPriority, and then runs the caller's function once. Start enters the
 * thread through StartThread into Run. Stop joins and zeroes the handle, which allows a later
 * Start and must happen before destruction.
 */
#include "rtc_base/platform_thread.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "rtc_base/checks.h"

namespace rtc {

namespace {

constexpr size_t kThreadStackSize = 1024 * 1024;

bool ThreadPrioritiesDisabled() {
  const char* value = getenv(kNoThreadPrioritiesEnv);
  // Unset, empty or "0" keep priorities on; any other value, such as "1" or "yes", turns them off.
  return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

}  // namespace

int SchedFifoPriorityFor(ThreadPriority priority, int min_priority, int max_priority) {
  if (min_priority == -1 || max_priority == -1) return -1;
  if (max_priority - min_priority <= 2) return -1;
  switch (priority) {
    case kLowPriority:
      return min_priority + 1;
    case kNormalPriority:
      // For 1..99 the mapping gives low 2, normal (1+99-1)/2 = 49, high 96, highest 97 and
      // realtime 98. The max() holds high and highest above the lowest level in narrow ranges.
      return (min_priority + max_priority - 1) / 2;
    case kHighPriority:
      return std::max(max_priority - 3, min_priority + 1);
    case kHighestPriority:
      return std::max(max_priority - 2, min_priority + 1);
    case kRealtimePriority:
      return max_priority - 1;
  }
  return -1;
}

PlatformThread::PlatformThread(ThreadRunFunction func, void* obj,
                               absl::string_view thread_name, ThreadPriority priority)
    : run_function_(func), priority_(priority), obj_(obj), name_(thread_name) {
  RTC_DCHECK(func);
  RTC_DCHECK(!name_.empty());
}

PlatformThread::~PlatformThread() { RTC_DCHECK(!IsRunning()); }

void PlatformThread::Start() {
  RTC_DCHECK(!IsRunning()) << "thread already started";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStackSize);
  RTC_CHECK(0 == pthread_create(&thread_, &attr, &StartThread, this));
  pthread_attr_destroy(&attr);
}

void PlatformThread::Stop() {
  if (!IsRunning()) return;
  RTC_CHECK(0 == pthread_join(thread_, nullptr));
  // IsRunning tests for a zero handle, so clearing it allows Start again and makes a second Stop
  // return early.
  thread_ = 0;
}

void* PlatformThread::StartThread(void* param) {
  static_cast<PlatformThread*>(param)->Run();
  return nullptr;
}

void PlatformThread::Run() {
  SetCurrentThreadName(name_.c_str());

  // The switch is read at every start, so a change to the environment applies to threads started
  // afterwards.
  if (!ThreadPrioritiesDisabled()) {
    const int fifo_priority = SchedFifoPriorityFor(
        priority_, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    if (fifo_priority != -1) {
      struct sched_param param;
      param.sched_priority = fifo_priority;
      // Without the right to real-time scheduling the call fails and the
      // thread simply keeps its inherited scheduling.
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
  }

  run_function_(obj_);
}

}  // namespace rtc
