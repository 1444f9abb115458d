/*
 * Tests the libevent task queue through its factory: tasks run one at a time in post order on a
 * thread of their own, tasks returning false stay with their owner, delayed posts from other
 * threads hop onto the queue thread and have the hop's time taken off their delay, deletion waits
 * for the running task and destroys the rest unrun, and a flood of posts loses nothing. Results
 * come back from the queue thread through promises, atomics or the mutex-guarded Recorder, each
 * wait bounded by kLongWait so a hang fails instead of blocking.
 */
#include "rtc_base/task_queue_libevent.h"

#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/queued_task.h"
#include "api/task_queue/task_queue_base.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/task_queue/to_queued_task.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_env.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using Priority = TaskQueueFactory::Priority;
using QueuePtr = std::unique_ptr<TaskQueueBase, TaskQueueDeleter>;

constexpr auto kLongWait = std::chrono::milliseconds(test::kDefaultWaitMs);

// The factory is a temporary gone once the queue is made; the queue keeps no pointer to it.
QueuePtr CreateQueue(absl::string_view name, Priority priority = Priority::NORMAL) {
  return CreateTaskQueueLibeventFactory()->CreateTaskQueue(name, priority);
}

// Appends to a list from the queue thread, read by the test after a wait.
class Recorder {
 public:
  // Add runs on the queue thread and values() on the test thread, hence the mutex.
  void Add(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
  }
  std::vector<int> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> values_;
};

TEST(TaskQueueLibeventTest, TasksRunInPostOrderOnTheQueueThreadOneAtATime) {
  QueuePtr queue = CreateQueue("EncoderQueue");
  TaskQueueBase* const queue_ptr = queue.get();
  // The test thread is no queue thread, so no queue is current here.
  EXPECT_EQ(TaskQueueBase::Current(), nullptr);
  EXPECT_FALSE(queue->IsCurrent());

  constexpr int kTasks = 1000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> not_current{false};
  Recorder order;
  std::promise<std::string> thread_name;
  for (int i = 0; i < kTasks; ++i) {
    queue->PostTask(ToQueuedTask([&, i] {
      // inside rises above 0 only if two tasks ran at once, which sets overlap.
      if (inside.fetch_add(1) != 0) overlap = true;
      if (!queue_ptr->IsCurrent()) not_current = true;
      order.Add(i);
      inside.fetch_sub(1);
    }));
  }
  // Posted last, so once its promise is ready all 1000 earlier tasks have run and their order can
  // be read; the 12-character name fits the 15 characters a Linux thread name keeps.
  queue->PostTask(ToQueuedTask([&] {
    char name[32] = {};
    prctl(PR_GET_NAME, name);
    thread_name.set_value(name);
  }));
  auto name = thread_name.get_future();
  ASSERT_EQ(name.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(name.get(), "EncoderQueue");
  EXPECT_FALSE(overlap);
  EXPECT_FALSE(not_current);
  std::vector<int> values = order.values();
  ASSERT_EQ(values.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(values[i], i);
}

class SelfOwningTask : public QueuedTask {
 public:
  SelfOwningTask(std::promise<void>* ran, std::atomic<bool>* destroyed)
      : ran_(ran), destroyed_(destroyed) {}
  ~SelfOwningTask() override { *destroyed_ = true; }

 private:
  bool Run() override {
    ran_->set_value();
    // Returning false makes the queue release the task instead of deleting it, so only the test's
    // own delete below sets destroyed.
    return false;
  }
  std::promise<void>* ran_;
  std::atomic<bool>* destroyed_;
};

TEST(TaskQueueLibeventTest, TaskReturningFalseIsNotDeleted) {
  std::promise<void> ran;
  std::atomic<bool> destroyed{false};
  auto task = std::make_unique<SelfOwningTask>(&ran, &destroyed);
  SelfOwningTask* raw = task.get();
  {
    QueuePtr queue = CreateQueue("selfowning");
    queue->PostTask(std::move(task));
    ASSERT_EQ(ran.get_future().wait_for(kLongWait), std::future_status::ready);
  }
  EXPECT_FALSE(destroyed);
  delete raw;
  EXPECT_TRUE(destroyed);
}

TEST(TaskQueueLibeventTest, ZeroDelayFromAnotherThreadRunsAfterEarlierPosts) {
  QueuePtr queue = CreateQueue("zerodelay");
  Recorder order;
  std::promise<void> done;
  queue->PostTask(ToQueuedTask([&] { order.Add(1); }));
  queue->PostTask(ToQueuedTask([&] { order.Add(2); }));
  // From a thread other than the queue's, the delayed post becomes a SetTimerTask appended behind
  // tasks 1 and 2, and only when that runs does the zero-delay timer start, so 3 runs last.
  queue->PostDelayedTask(ToQueuedTask([&] {
                           order.Add(3);
                           done.set_value();
                         }),
                         0);
  ASSERT_EQ(done.get_future().wait_for(kLongWait), std::future_status::ready);
  EXPECT_THAT(order.values(), ElementsAre(1, 2, 3));
}

TEST(TaskQueueLibeventTest, DelayedTasksWaitTheirDelay) {
  QueuePtr queue = CreateQueue("delayed");
  Recorder order;
  std::promise<int64_t> ran_at;
  const int64_t start = rtc::MonotonicMillis();
  queue->PostDelayedTask(ToQueuedTask([&] {
                           order.Add(2);
                           ran_at.set_value(rtc::MonotonicMillis());
                         }),
                         60);
  // Posted after the delayed task yet expected first, because the delayed one waits 60 ms on a
  // timer once it reaches the queue thread.
  queue->PostTask(ToQueuedTask([&] { order.Add(1); }));
  auto future = ran_at.get_future();
  ASSERT_EQ(future.wait_for(kLongWait), std::future_status::ready);
  // The hop to the queue thread is measured in whole ms, so allow one ms.
  EXPECT_GE(future.get() - start, 59);
  EXPECT_THAT(order.values(), ElementsAre(1, 2));
}

TEST(TaskQueueLibeventTest, DelayedPostOnTheQueueItselfUsesATimer) {
  QueuePtr queue = CreateQueue("owntimer");
  TaskQueueBase* const queue_ptr = queue.get();
  Recorder order;
  std::promise<void> done;
  queue->PostTask(ToQueuedTask([&] {
    // Posted from the queue thread itself, each delayed task becomes a timer at once with no hop;
    // the expected order is 1, 2, 3.
    queue_ptr->PostDelayedTask(ToQueuedTask([&] {
                                 order.Add(3);
                                 done.set_value();
                               }),
                               20);
    queue_ptr->PostDelayedTask(ToQueuedTask([&] { order.Add(2); }), 0);
    queue_ptr->PostTask(ToQueuedTask([&] { order.Add(1); }));
  }));
  ASSERT_EQ(done.get_future().wait_for(kLongWait), std::future_status::ready);
  EXPECT_THAT(order.values(), ElementsAre(1, 2, 3));
}

TEST(TaskQueueLibeventTest, DelayedPostWhoseHopTookLongerThanItsDelayRunsAtOnce) {
  QueuePtr queue = CreateQueue("latehop");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue->PostTask(ToQueuedTask([released] { released.wait(); }));

  Recorder order;
  std::promise<void> done;
  queue->PostDelayedTask(ToQueuedTask([&] { order.Add(1); }), 150);
  // Sleeping 250 ms against a 150 ms delay makes the elapsed time exceed the delay when
  // SetTimerTask runs, so its remaining delay is clamped to 0 instead of wrapping around as an
  // unsigned difference.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  release.set_value();
  // Posted after the release with a shorter delay than the first task's.
  queue->PostDelayedTask(ToQueuedTask([&] {
                           order.Add(2);
                           done.set_value();
                         }),
                         100);

  ASSERT_EQ(done.get_future().wait_for(kLongWait), std::future_status::ready);
  // Scheduled from the posting time, the first task was already overdue when
  // the queue got to it, so it ran at once and before the second; given
  // another 150 ms it would have run after the second's 100 ms.
  EXPECT_THAT(order.values(), ElementsAre(1, 2));
}

TEST(TaskQueueLibeventTest, DeleteRunsNoPendingTaskAndWaitsForTheRunningOne) {
  QueuePtr queue = CreateQueue("deleting");
  std::promise<void> started;
  std::atomic<bool> running_finished{false};
  queue->PostTask(ToQueuedTask([&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    running_finished = true;
  }));
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  for (int i = 0; i < 10; ++i) {
    // Each of these counts a run in ran and a destruction in destroyed.
    queue->PostTask(ToQueuedTask([&] { ++ran; }, [&] { ++destroyed; }));
  }
  queue->PostDelayedTask(ToQueuedTask([&] { ++ran; }, [&] { ++destroyed; }), 10000);

  ASSERT_EQ(started.get_future().wait_for(kLongWait), std::future_status::ready);
  // Deleting blocks until the 100 ms task ends, so running_finished is already set afterwards.
  queue.reset();
  EXPECT_TRUE(running_finished);
  EXPECT_EQ(ran.load(), 0);
  // 11 are the 10 plain posts plus the delayed one, which, posted from this thread, still sits in
  // pending_ inside a SetTimerTask and never reaches a timer.
  EXPECT_EQ(destroyed.load(), 11);
}

TEST(TaskQueueLibeventTest, DeleteDropsTasksPostedByTheRunningTask) {
  QueuePtr queue = CreateQueue("deleting2");
  TaskQueueBase* const queue_ptr = queue.get();
  std::promise<void> started;
  std::promise<void> go_on;
  std::shared_future<void> may_go_on = go_on.get_future().share();
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  queue->PostTask(ToQueuedTask([&, may_go_on] {
    started.set_value();
    may_go_on.wait();
    queue_ptr->PostTask(ToQueuedTask([&] { ++ran; }, [&] { ++destroyed; }));
  }));
  queue->PostTask(ToQueuedTask([&] { ++ran; }, [&] { ++destroyed; }));
  ASSERT_EQ(started.get_future().wait_for(kLongWait), std::future_status::ready);
  // The 50 ms delay lets reset() set the quit flag while the running task is blocked, so its later
  // post lands in a queue that runs nothing more.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    go_on.set_value();
  });
  queue.reset();
  releaser.join();
  EXPECT_EQ(ran.load(), 0);
  // Both the task queued behind the running one, handed back to pending_, and the one it posted
  // while quitting are destroyed unrun.
  EXPECT_EQ(destroyed.load(), 2);
}

TEST(TaskQueueLibeventTest, NoTaskIsLostWhenFarMoreArePendingThanThePipeHolds) {
  QueuePtr queue = CreateQueue("flood");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocking the queue keeps all 200000 posts pending at once, so only the single outstanding
  // wake-up byte stands between them and a full pipe.
  queue->PostTask(ToQueuedTask([released] { released.wait(); }));

  // A byte per task would overflow a 64 KiB pipe several times over.
  constexpr int kThreads = 2;
  constexpr int kPerThread = 100000;
  std::vector<int> last_seen(kThreads, -1);
  std::atomic<bool> out_of_order{false};
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue->PostTask(ToQueuedTask([&, t, i] {
          // last_seen is touched only by tasks on the queue thread, so it needs no lock; a gap in
          // one thread's sequence flags lost or reordered tasks.
          if (last_seen[t] != i - 1) out_of_order = true;
          last_seen[t] = i;
          ++ran;
        }));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  release.set_value();

  std::promise<void> done;
  // Posted after every other task, so once it runs the whole flood has run.
  queue->PostTask(ToQueuedTask([&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(ran.load(), kThreads * kPerThread);
  EXPECT_FALSE(out_of_order);
}

TEST(TaskQueueLibeventTest, FactoryPriorityMapsToFifoPriority) {
  // The environment variable named by rtc::kNoThreadPrioritiesEnv is cleared for the test's
  // duration.
  test::ScopedEnv env(rtc::kNoThreadPrioritiesEnv, nullptr);
  const struct {
    Priority priority;
    int expected;
  } cases[] = {{Priority::HIGH, 98}, {Priority::NORMAL, 49}, {Priority::LOW, 2}};
  for (const auto& c : cases) {
    QueuePtr queue = CreateQueue("prio", c.priority);
    std::promise<std::pair<int, int>> seen;
    queue->PostTask(ToQueuedTask([&] {
      struct sched_param param;
      sched_getparam(0, &param);
      seen.set_value({sched_getscheduler(0), param.sched_priority});
    }));
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(kLongWait), std::future_status::ready);
    const std::pair<int, int> policy_and_priority = future.get();
    // A queue thread not running under SCHED_FIFO means the process could not set it, and the rest
    // of the test is skipped.
    if (policy_and_priority.first != SCHED_FIFO) {
      GTEST_SKIP() << "no permission for SCHED_FIFO here (uid " << getuid() << ")";
    }
    EXPECT_EQ(policy_and_priority.second, c.expected);
  }
}

}  // namespace
}  // namespace vrtc
