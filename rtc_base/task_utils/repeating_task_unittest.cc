/*
 * Tests repeating tasks against a recording queue and a fake microsecond clock, covering the
 * catch-up arithmetic, millisecond rounding and the three ways a series ends. Each run's re-post
 * is captured, checked, released and cleared. Releasing matters because the task posts itself,
 * while the test keeps ownership through its own pointer. Two further tests drive the handle on a
 * real libevent queue, using promises and atomics across threads. Each of their waits is bounded
 * at ten seconds.
 */
#include "rtc_base/task_utils/repeating_task.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "api/task_queue/task_queue_factory.h"
#include "api/task_queue/to_queued_task.h"
#include "gtest/gtest.h"
#include "rtc_base/task_queue_libevent.h"

namespace vrtc {
namespace {

// A queue that only records what is posted to it, and runs a task as if on
// itself, so the catch-up arithmetic can be checked against a fake clock.
class RecordingQueue : public TaskQueueBase {
 public:
  ~RecordingQueue() override = default;
  // Does nothing; the queue lives on the test's stack and ends with its scope.
  void Delete() override {}
  void PostTask(std::unique_ptr<QueuedTask> task) override {
    // -1 marks an immediate post, so it can be told apart from a delayed post of 0 ms.
    posted_.push_back({std::move(task), -1});
  }
  void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) override {
    posted_.push_back({std::move(task), static_cast<int64_t>(milliseconds)});
  }

  // Runs `task` as the current queue; returns its result.
  bool RunOnQueue(QueuedTask* task) {
    // Makes the queue current for this call only, so the DCHECKs in Run and Stop pass.
    CurrentTaskQueueSetter current(this);
    return task->Run();
  }
  template <typename Closure>
  void RunClosureOnQueue(Closure&& closure) {
    CurrentTaskQueueSetter current(this);
    closure();
  }

  struct Posted {
    std::unique_ptr<QueuedTask> task;
    int64_t delay_ms;  // -1: immediate
  };
  std::vector<Posted> posted_;
};

// A global lets a plain function serve as MicrosClock. Each test resets it to 0 before building
// its task, because the constructor reads the clock to set the first due time.
int64_t g_fake_now_us = 0;
int64_t FakeClock() { return g_fake_now_us; }

using vrtc_repeating_task_impl::RepeatingTaskImpl;

TEST(RepeatingTaskTest, LateRunsShortenTheNextDelay) {
  RecordingQueue queue;
  g_fake_now_us = 0;
  int runs = 0;
  auto closure = [&runs] {
    ++runs;
    return TimeDelta::Millis(100);
  };
  // First run due at 100 ms.
  auto* task = new RepeatingTaskImpl<decltype(closure)&>(&queue, TimeDelta::Millis(100),
                                                         closure, &FakeClock);
  // Last step traced: due at 500, run at 490, lost_time is -10, the next due time is 600, and the
  // posted delay is 100 + 10 = 110.
  const struct {
    int64_t now_ms;      // when the run happens
    int64_t next_delay;  // expected re-post delay
  } steps[] = {
      {130, 70},  // due 100, 30 ms late: next due 200
      {350, 0},   // due 200, 150 ms late: next due 300, already past
      {380, 20},  // due 300, 80 ms late: next due 400
      {400, 100}, // on time
      {490, 110}, // 10 ms early: next due 600
  };
  for (const auto& step : steps) {
    g_fake_now_us = step.now_ms * 1000;
    // false means the task re-posted itself instead of asking to be deleted.
    EXPECT_FALSE(queue.RunOnQueue(task));  // re-posted itself
    ASSERT_EQ(queue.posted_.size(), 1u);
    EXPECT_EQ(queue.posted_[0].delay_ms, step.next_delay) << "at " << step.now_ms;
    EXPECT_EQ(queue.posted_[0].task.get(), task);
    // release() hands ownership back to the raw pointer, so clear() does not delete the task; it
    // is deleted once, at the end.
    queue.posted_[0].task.release();
    queue.posted_.clear();
  }
  EXPECT_EQ(runs, 5);
  delete task;
}

TEST(RepeatingTaskTest, DelayIsRoundedToTheNearestMillisecond) {
  RecordingQueue queue;
  g_fake_now_us = 0;
  auto closure = [] { return TimeDelta::Micros(10499); };
  // Zero first delay at time 0 makes the first run exactly on time, so only rounding shapes the
  // posted delay.
  auto* task = new RepeatingTaskImpl<decltype(closure)&>(&queue, TimeDelta::Zero(), closure,
                                                         &FakeClock);
  EXPECT_FALSE(queue.RunOnQueue(task));
  // (10499 + 500) / 1000 = 10.
  EXPECT_EQ(queue.posted_[0].delay_ms, 10);
  queue.posted_[0].task.release();
  queue.posted_.clear();
  g_fake_now_us = 10499 - 2;  // 2 us early: 10501 us
  EXPECT_FALSE(queue.RunOnQueue(task));
  // (10501 + 500) / 1000 = 11.
  EXPECT_EQ(queue.posted_[0].delay_ms, 11);
  queue.posted_[0].task.release();
  delete task;
}

TEST(RepeatingTaskTest, StoppedTasksAreDeletedAtTheirNextRun) {
  RecordingQueue queue;
  g_fake_now_us = 0;
  int runs = 0;
  // Stopped by its own closure: deleted right after this run.
  vrtc_repeating_task_impl::RepeatingTaskBase* self = nullptr;
  // The closure captures self by reference, so it can be filled in after the task is built.
  auto stopping = [&] {
    ++runs;
    self->Stop();
    return TimeDelta::Millis(10);
  };
  auto task = std::make_unique<RepeatingTaskImpl<decltype(stopping)&>>(
      &queue, TimeDelta::Zero(), stopping, &FakeClock);
  self = task.get();
  // true asks the caller to delete the task; here the unique_ptr still owns it, so nothing is
  // freed twice.
  EXPECT_TRUE(queue.RunOnQueue(task.get()));
  EXPECT_TRUE(queue.posted_.empty());
  EXPECT_EQ(runs, 1);

  // Stopped between runs: the closure does not run again.
  auto counting = [&] {
    ++runs;
    return TimeDelta::Millis(10);
  };
  auto other = std::make_unique<RepeatingTaskImpl<decltype(counting)&>>(
      &queue, TimeDelta::Zero(), counting, &FakeClock);
  // Stop checks that it runs on the queue, so it is called inside RunClosureOnQueue.
  queue.RunClosureOnQueue([&] { other->Stop(); });
  // Run returns before calling the closure, so runs stays at 1.
  EXPECT_TRUE(queue.RunOnQueue(other.get()));
  EXPECT_EQ(runs, 1);

  // "Never again" from the closure ends the series as well.
  auto forever = [&] {
    ++runs;
    return TimeDelta::PlusInfinity();
  };
  auto last = std::make_unique<RepeatingTaskImpl<decltype(forever)&>>(
      &queue, TimeDelta::Zero(), forever, &FakeClock);
  // Run returns true right after the closure and posts nothing, instead of adding infinity to the
  // due time.
  EXPECT_TRUE(queue.RunOnQueue(last.get()));
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(queue.posted_.empty());
}

TEST(RepeatingTaskTest, HandleStartsAndStopsOnARealQueue) {
  auto queue = CreateTaskQueueLibeventFactory()->CreateTaskQueue(
      "repeating", TaskQueueFactory::Priority::NORMAL);
  TaskQueueBase* const queue_ptr = queue.get();
  std::atomic<int> runs{0};
  std::promise<void> three_runs;
  RepeatingTaskHandle handle;
  // Starting and stopping from posted tasks keeps every read and write of handle on the queue's
  // thread.
  queue->PostTask(ToQueuedTask([&] {
    handle = RepeatingTaskHandle::Start(queue_ptr, [&] {
      if (++runs == 3) three_runs.set_value();
      return TimeDelta::Millis(5);
    });
    EXPECT_TRUE(handle.Running());
  }));
  // Three runs 5 ms apart; the ten-second bound only turns a hang into a failure.
  ASSERT_EQ(three_runs.get_future().wait_for(std::chrono::seconds(10)),
            std::future_status::ready);

  std::promise<int> runs_at_stop;
  queue->PostTask(ToQueuedTask([&] {
    handle.Stop();
    EXPECT_FALSE(handle.Running());
    // The count is read on the queue thread right after Stop, so no run can slip in between.
    runs_at_stop.set_value(runs.load());
  }));
  const int stopped_at = runs_at_stop.get_future().get();
  // Several periods pass; any run after the stop would raise the counter.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(runs.load(), stopped_at);
}

TEST(RepeatingTaskTest, DelayedStartWaitsForTheFirstDelay) {
  auto queue = CreateTaskQueueLibeventFactory()->CreateTaskQueue(
      "repeating", TaskQueueFactory::Priority::NORMAL);
  TaskQueueBase* const queue_ptr = queue.get();
  std::promise<void> first_run;
  std::atomic<int> runs{0};
  const auto start = std::chrono::steady_clock::now();
  RepeatingTaskHandle handle;
  queue->PostTask(ToQueuedTask([&] {
    // The 10 s period keeps a second run from coming before the stop.
    handle = RepeatingTaskHandle::DelayedStart(queue_ptr, TimeDelta::Millis(40), [&] {
      if (++runs == 1) first_run.set_value();
      return TimeDelta::Seconds(10);
    });
  }));
  ASSERT_EQ(first_run.get_future().wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  // 39 rather than 40 leaves a millisecond of slack between the queue's timer and this clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(39));
  std::promise<void> stopped;
  queue->PostTask(ToQueuedTask([&] {
    handle.Stop();
    stopped.set_value();
  }));
  // The closures capture test locals by reference, so the test waits for the stop before they go
  // out of scope.
  stopped.get_future().wait();
}

}  // namespace
}  // namespace vrtc
