/*
 * Starts and owns POSIX threads for the engine and maps its thread priorities onto SCHED_FIFO
 * levels. SpawnThread hands a heap StartClosure to the new thread. That thread names itself, sets
 * its priority, runs the function and frees the closure when the function returns. A
 * PlatformThread holds the handle and, if the thread is joinable, joins it in Finalize. Both the
 * destructor and move assignment call Finalize.
 */
#include "rtc_base/platform_thread.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/platform_thread_types.h"

namespace rtc {
namespace ovelo {
namespace {

constexpr size_t kStackSizeBytes = 1024 * 1024;

// Any non-empty value other than "0" turns priority changes off. An unset or empty variable, or
// "0", leaves them on.
bool ThreadPrioritiesDisabled() {
  const char* value = getenv("NORVANE_NO_THREAD_PRIORITIES");
  return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

struct StartClosure {
  absl::AnyInvocable<void() &&> function;
  std::string name;
  ThreadAttributes attributes;
};

void* RunPlatformThread(void* param) {
  // Takes ownership of the closure created in SpawnThread and deletes it once the function has
  // run.
  std::unique_ptr<StartClosure> closure(static_cast<StartClosure*>(param));
  SetCurrentThreadName(closure->name.c_str());
  SetThreadPriority(closure->attributes.priority);
  std::move(closure->function)();
  return nullptr;
}

}  // namespace

absl::optional<int> SchedFifoLevel(ThreadPriority priority, int min_level, int max_level) {
  if (min_level == -1 || max_level == -1 || max_level - min_level <= 2) return absl::nullopt;
  switch (priority) {
    case ThreadPriority::kLow:
      return min_level + 1;
    case ThreadPriority::kNormal:
      return (min_level + max_level - 1) / 2;
    case ThreadPriority::kHigh:
      return std::max(max_level - 3, min_level + 1);
    case ThreadPriority::kRealtime:
      return max_level - 1;
  }
  return absl::nullopt;
}

void SetThreadPriority(ThreadPriority priority) {
  if (ThreadPrioritiesDisabled()) return;
  const absl::optional<int> level =
      SchedFifoLevel(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
  if (!level) return;
  struct sched_param param;
  param.sched_priority = *level;
  // The result is not checked, so a thread that is refused keeps its current scheduling.
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

PlatformThread::PlatformThread(PlatformThread&& other)
    : handle_(other.handle_), joinable_(other.joinable_) {
  // The moved-from object is left with no handle, so its destructor neither joins nor touches the
  // thread.
  other.handle_.reset();
}

PlatformThread& PlatformThread::operator=(PlatformThread&& other) {
  // Joins any thread this object already holds before taking over the other object's handle.
  Finalize();
  handle_ = other.handle_;
  joinable_ = other.joinable_;
  other.handle_.reset();
  return *this;
}

PlatformThread::~PlatformThread() { Finalize(); }

PlatformThread PlatformThread::SpawnThread(absl::AnyInvocable<void() &&> function,
                                           const std::string& name, ThreadAttributes attributes,
                                           bool joinable) {
  auto* start_thread_function_ptr = new StartClosure{std::move(function), name, attributes};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Every spawned thread gets a 1 MiB stack.
  pthread_attr_setstacksize(&attr, kStackSizeBytes);
  pthread_attr_setdetachstate(&attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  // A failed pthread_create aborts through the check.
  RTC_CHECK_EQ(0, pthread_create(&handle, &attr, &RunPlatformThread, start_thread_function_ptr));
  pthread_attr_destroy(&attr);
  return PlatformThread(handle, joinable);
}

// A detached thread is only forgotten. A joinable one blocks until the thread ends, and a failed
// join aborts.
void PlatformThread::Finalize() {
  if (!handle_.has_value()) return;
  if (joinable_) {
    RTC_CHECK_EQ(0, pthread_join(*handle_, nullptr));
  }
  handle_.reset();
}

}  // namespace ovelo
}  // namespace rtc
