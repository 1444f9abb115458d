// Watches the message dispatch of selected threads and reports a handler that
// has been running too long (more than 10 s): once per thread, with an error
// log line and an "rtcError" event (31001002), and, when the crash switch is
// on, by stopping the process with a fatal check.
//
// A thread takes part once rtc::Thread::AddDeadLockMonitor has been called for
// it; its loop then brackets every dispatch with BeginTask and EndTask. The
// monitor checks from its own thread, "DeadLockMonitorThread", every second.
//
//   rtc::DeadLockMonitor::GetInstance()->SetEnabled(true);  // configuration
//   network_thread->AddDeadLockMonitor();
//
// While the monitor is disabled every operation returns at once, and a thread
// registered meanwhile is never watched.
#ifndef RTC_BASE_DEAD_LOCK_MONITOR_H_
#define RTC_BASE_DEAD_LOCK_MONITOR_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/synchronization/rw_lock_wrapper.h"

namespace rtc {

class Thread;

// One dispatch as the monitor sees it; lives on the dispatching thread's stack
// between BeginTask and EndTask.
struct DeadLockTaskRecord {
  // Texts are cut so that a terminating NUL remains.
  DeadLockTaskRecord(const std::string& location,
                     const std::string& thread_name,
                     int64_t start_time_ms,
                     int32_t thread_id);

  char location[1024];
  char thread_name[256];
  int64_t start_time_ms;
  int32_t thread_id;
};

class DeadLockMonitor : public MessageHandler {
 public:
  struct Settings {
    // How often the monitor thread checks.
    int64_t check_interval_ms = 1000;
    // A dispatch older than this (strictly) is reported.
    int64_t threshold_ms = 10000;
    // Time of checks and of the records' start; null is the system clock.
    const MonotonicClock* clock = nullptr;
  };

  // The process monitor: made on first use, never destroyed.
  static DeadLockMonitor* GetInstance();

  // Starts "DeadLockMonitorThread" and its periodic check. Disabled until
  // SetEnabled(true).
  DeadLockMonitor();
  explicit DeadLockMonitor(const Settings& settings);
  // Stops the monitor thread (only monitors other than the process one die).
  ~DeadLockMonitor() override;

  void SetEnabled(bool enabled) { enabled_.store(enabled); }
  bool enabled() const { return enabled_.load(); }
  // Whether a report also stops the process (from "enable_crash_on_dead_lock").
  void SetCrashOnDeadLock(bool crash) { crash_on_dead_lock_.store(crash); }

  // Watches the calling thread from now on (resets its entry).
  void AddThread();
  // Stops watching the calling thread.
  void RemoveThread();
  // The dispatch of `record` began / ended on its thread. Nothing happens for a
  // thread that is not watched.
  void BeginTask(const DeadLockTaskRecord* record);
  void EndTask(const DeadLockTaskRecord* record);
  // EndTask on the process monitor.
  static void EndTaskOnInstance(const DeadLockTaskRecord* record);

  // The monitor's clock, in ms.
  int64_t NowMs() const { return clock_->NowMillis(); }

  // Runs one check on the monitor thread now and waits for it.
  void CheckNowForTesting();

  // The periodic check.
  void OnMessage(Message* msg) override;

 private:
  // A watched thread. The record pointer is set and cleared under the entry's
  // own mutex, and the check reads the record under it too, so a dispatch
  // cannot end (and its record leave the stack) while the check reads it.
  struct Entry {
    std::mutex mutex;
    const DeadLockTaskRecord* record = nullptr;
  };

  void Check();
  Entry* FindEntryLocked(int32_t thread_id);

  const Settings settings_;
  const MonotonicClock* const clock_;
  std::unique_ptr<Thread> thread_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> crash_on_dead_lock_{false};
  std::unique_ptr<vrtc::RWLockWrapper> lock_;
  std::map<int32_t, std::unique_ptr<Entry>> threads_;
  // Touched only by the check, which runs on the monitor thread.
  std::set<int32_t> reported_;
};

}  // namespace rtc

#endif  // RTC_BASE_DEAD_LOCK_MONITOR_H_
