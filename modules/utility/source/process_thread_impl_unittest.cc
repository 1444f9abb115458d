/*
 * Tests for ProcessThreadImpl that register RecordingModule objects and watch what the process
 * thread does with them: when Process() runs, how often the interval is asked for, and which
 * attach calls arrive. Most tests first let a pass compute a far-ahead due time, so the thread is
 * asleep, then trigger a wake-up and wait up to test::kDefaultWaitMs for it. A short sleep
 * afterwards shows that no extra run followed. Each test stops the thread before deregistering or
 * destroying its modules, except where a test checks that deregistering while running detaches at
 * once.
 */
#include "modules/utility/source/process_thread_impl.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "api/task_queue/to_queued_task.h"
#include "gtest/gtest.h"
#include "modules/include/module.h"
#include "rtc_base/location.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// A std::chrono form of the test wait, for the std::future::wait_for calls below.
constexpr auto kLongWait = std::chrono::milliseconds(test::kDefaultWaitMs);

// A module whose interval comes from a function and which records when its
// Process() ran and which thread it was attached to.
class RecordingModule : public Module {
 public:
  // `interval` receives the number of Process() calls so far, so a test can change the answer
  // after a given number of runs.
  explicit RecordingModule(std::function<int64_t(int processed)> interval)
      : interval_(std::move(interval)) {}

  // Called on the process thread. Tests wait for this count to know that a pass has computed the
  // module's due time and that the thread has gone back to sleep.
  int64_t TimeUntilNextProcess() override {
    ++interval_calls_;
    return interval_(processed_.load());
  }
  void Process() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before `processed_` is bumped, so a reader that sees processed() reach N finds at
      // least N times.
      process_times_.push_back(rtc::MonotonicMillis());
    }
    const int count = ++processed_;
    // Runs on the process thread inside ProcessThreadImpl::Process(), while the thread's recursive
    // lock is held.
    if (on_process_) on_process_(count);
  }
  void ProcessThreadAttached(ProcessThread* process_thread) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each attach or detach call is appended; nullptr marks a detach.
    attached_.push_back(process_thread);
  }

  int processed() const { return processed_.load(); }
  int interval_calls() const { return interval_calls_.load(); }
  // Returns copies taken under the mutex, because the process thread may be appending at the same
  // time.
  std::vector<int64_t> process_times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return process_times_;
  }
  std::vector<ProcessThread*> attached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attached_;
  }
  // Runs on the process thread after each Process().
  std::function<void(int count)> on_process_;

 private:
  std::function<int64_t(int)> interval_;
  std::atomic<int> processed_{0};
  std::atomic<int> interval_calls_{0};
  std::mutex mutex_;
  std::vector<int64_t> process_times_;
  std::vector<ProcessThread*> attached_;
};

// A module that is "far ahead" asks to be processed only after this long; the
// thread's own sleep with no module is as long. Every wait below ends well
// before it, so a module processed within a wait was woken, not timed out.
constexpr int64_t kFarAheadMs = 60 * 1000;
// Keeps every WaitUntil shorter than half a far-ahead interval, so a run seen inside a wait cannot
// be the scheduled one.
static_assert(test::kDefaultWaitMs < kFarAheadMs / 2,
              "waits must end long before a far-ahead module would run anyway");

TEST(ProcessThreadTest, ModulesRunAtTheirIntervalAndLearnTheirThread) {
  ProcessThreadImpl thread("ModuleProcessThread");
  RecordingModule module([](int) { return 50; });
  thread.RegisterModule(&module, RTC_FROM_HERE);
  // RegisterModule tells the module only when a thread is running.
  EXPECT_TRUE(module.attached().empty());  // not running yet
  thread.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return module.processed() >= 4; }));
  thread.Stop();

  const std::vector<int64_t> times = module.process_times();
  for (size_t i = 1; i < times.size(); ++i) {
    // Each due time is measured after Process() returns and each time is taken at its start, so
    // consecutive starts are at least the 50 ms interval apart; 49 leaves a millisecond of slack.
    EXPECT_GE(times[i] - times[i - 1], 49) << i;  // never early
  }
  const std::vector<ProcessThread*> attached = module.attached();
  // Exactly two calls: Start attaches and Stop detaches. The DeRegisterModule call below comes
  // after this copy is taken.
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached[0], &thread);
  EXPECT_EQ(attached[1], nullptr);
  thread.DeRegisterModule(&module);
}

TEST(ProcessThreadTest, ModuleRegisteredWhileRunningIsProcessedOnTheNextPass) {
  ProcessThreadImpl thread("ModuleProcessThread");
  thread.Start();
  // With no modules registered, the thread is now in its longest wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // asleep for 60 s now
  RecordingModule module([](int) { return 0; });
  thread.RegisterModule(&module, RTC_FROM_HERE);
  // A running thread tells the module before the record is added.
  ASSERT_EQ(module.attached().size(), 1u);  // told before registration
  EXPECT_EQ(module.attached()[0], &thread);
  // Processed within the wait, long before the idle sleep would have ended.
  ASSERT_TRUE(test::WaitUntil([&] { return module.processed() >= 1; }))
      << "registering did not wake the sleeping thread";
  thread.DeRegisterModule(&module);
  // Deregistering always sends a detach, whatever the thread's state.
  EXPECT_EQ(module.attached().back(), nullptr);
  thread.Stop();
}

TEST(ProcessThreadTest, WakeUpRunsAModuleThatIsFarAhead) {
  ProcessThreadImpl thread("ModuleProcessThread");
  RecordingModule module([](int) { return kFarAheadMs; });
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.Start();
  // The first pass has asked for the interval and set a due time 60 s away.
  ASSERT_TRUE(test::WaitUntil([&] { return module.interval_calls() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(module.processed(), 0);

  // WakeUp marks the record to run at once and signals the event.
  thread.WakeUp(&module);
  ASSERT_TRUE(test::WaitUntil([&] { return module.processed() == 1; }))
      << "WakeUp did not run the module before its interval";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // After the run, the module's due time is recomputed from its 60 s answer.
  EXPECT_EQ(module.processed(), 1);  // back to its 60 s interval
  thread.Stop();
  thread.DeRegisterModule(&module);
}

// An idle module may answer the largest interval: it waits for a wake-up
// (under UBSan, the due time must not overflow).
TEST(ProcessThreadTest, LargestIntervalWaitsForWakeUp) {
  ProcessThreadImpl thread("ModuleProcessThread");
  // GetNextCallbackTime caps the sum at the int64 maximum instead of adding, and the pass still
  // sleeps at most kMaxWaitMs.
  RecordingModule module([](int) { return std::numeric_limits<int64_t>::max(); });
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return module.interval_calls() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(module.processed(), 0);
  thread.WakeUp(&module);
  ASSERT_TRUE(test::WaitUntil([&] { return module.processed() == 1; }));
  thread.Stop();
  thread.DeRegisterModule(&module);
}

TEST(ProcessThreadTest, NegativeIntervalRunsOnEveryPass) {
  ProcessThreadImpl thread("ModuleProcessThread");
  // Overdue (-5) until it has run five times, then far ahead.
  RecordingModule module([](int processed) { return processed < 5 ? -5 : kFarAheadMs; });
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return module.processed() >= 5; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(module.processed(), 5);
  thread.Stop();
  thread.DeRegisterModule(&module);
}

TEST(ProcessThreadTest, PostedTaskWakesALongSleepAndRunsAfterTheModules) {
  ProcessThreadImpl thread("PacerThread");
  RecordingModule module([](int) { return kFarAheadMs; });
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return module.interval_calls() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::mutex mutex;
  std::vector<int> order;
  // Set before the wake-up, while the module is far ahead, so only the woken run records into
  // `order`.
  module.on_process_ = [&](int) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(1);
  };
  std::promise<void> ran;
  // WakeUp comes before PostTask, and a pass holds the lock from its module walk to its queue
  // drain, so any pass that finds the task has already run the module.
  thread.WakeUp(&module);
  thread.PostTask(ToQueuedTask([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(2);
    }
    ran.set_value();
  }));
  // Ran within the wait, long before the module's 60 s interval.
  ASSERT_EQ(ran.get_future().wait_for(kLongWait), std::future_status::ready)
      << "the posted task did not wake the sleeping thread";
  thread.Stop();
  thread.DeRegisterModule(&module);
  // Checked after Stop, when nothing writes `order` any more.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ProcessThreadTest, StopWaitsForTheCurrentPass) {
  ProcessThreadImpl thread("ModuleProcessThread");
  std::promise<void> in_process;
  std::atomic<bool> finished{false};
  RecordingModule module([](int) { return 0; });
  module.on_process_ = [&](int count) {
    if (count != 1) return;
    in_process.set_value();
    // The process thread holds its lock during this sleep, so Stop waits for the lock and then for
    // the thread to exit before it returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  };
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.Start();
  ASSERT_EQ(in_process.get_future().wait_for(kLongWait), std::future_status::ready);
  thread.Stop();
  EXPECT_TRUE(finished);
  EXPECT_EQ(module.attached().back(), nullptr);
  thread.DeRegisterModule(&module);
}

TEST(ProcessThreadTest, RestartsAfterStopAndDeletesTasksThatNeverRan) {
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  {
    ProcessThreadImpl thread("ModuleProcessThread");
    thread.Start();
    // A stopped thread can be started again.
    thread.Stop();
    std::promise<void> done;
    thread.Start();
    thread.PostTask(ToQueuedTask([&] {
      ++ran;
      done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(kLongWait), std::future_status::ready);
    thread.Stop();
    // Posted while stopped: never runs, deleted with the thread.
    thread.PostTask(ToQueuedTask([&] { ++ran; }, [&] { ++destroyed; }));
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ProcessThreadTest, ModuleRegisteredTwiceRunsTwicePerPass) {
  ProcessThreadImpl thread("ModuleProcessThread");
  RecordingModule module([](int) { return kFarAheadMs; });
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.Start();
  // Both records have computed their far-ahead due times.
  ASSERT_TRUE(test::WaitUntil([&] { return module.interval_calls() >= 2; }));
  // Both records for the module are marked, so the next pass runs it twice.
  thread.WakeUp(&module);
  ASSERT_TRUE(test::WaitUntil([&] { return module.processed() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(module.processed(), 2);
  // Called outside a pass, so both records are removed at once.
  thread.DeRegisterModule(&module);
  // No record matches, but the event is still set and the thread makes an extra pass.
  thread.WakeUp(&module);  // no record left: nothing happens
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(module.processed(), 2);
  thread.Stop();
}

TEST(ProcessThreadTest, ModuleMayCallBackIntoItsThreadFromProcess) {
  ProcessThreadImpl thread("ModuleProcessThread");
  std::promise<void> task_ran;
  RecordingModule other([](int) { return kFarAheadMs; });
  RecordingModule module([](int) { return 0; });
  module.on_process_ = [&](int count) {
    if (count != 1) return;
    // All on the process thread, under its (recursive) lock.
    thread.RegisterModule(&other, RTC_FROM_HERE);
    thread.WakeUp(&other);
    thread.PostTask(ToQueuedTask([&] { task_ran.set_value(); }));
    // Deregistering during the walk only nulls the record; the pass skips it and removes it after
    // the walk.
    thread.DeRegisterModule(&module);
  };
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.Start();
  ASSERT_EQ(task_ran.get_future().wait_for(kLongWait), std::future_status::ready);
  ASSERT_TRUE(test::WaitUntil([&] { return other.processed() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A second run would have been due at once with an interval of 0.
  EXPECT_EQ(module.processed(), 1);  // deregistered itself
  thread.Stop();
  thread.DeRegisterModule(&other);
}

}  // namespace
}  // namespace vrtc
