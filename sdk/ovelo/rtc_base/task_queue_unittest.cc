// Both task queues of the engine against the same expectations, plus what
// only one of them promises.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/event.h"
#include "rtc_base/internal/task_queue_internal.h"
#include "rtc_base/logging.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace ovelo {
namespace {

using rtc::ovelo::Event;
using rtc::ovelo::TimeMicros;
using QueuePtr = std::unique_ptr<TaskQueueBase, TaskQueueDeleter>;

// Microseconds per millisecond, because Event::Wait and the delay arguments take microseconds.
constexpr int64_t kMs = 1000;
// Ten seconds, the limit for any wait in these tests.
constexpr int64_t kTestTimeoutUs = 10 * 1000 * kMs;

// name becomes the test-name suffix and also selects the queue-specific expectations in the
// deletion test.
struct QueueKind {
  const char* name;
  std::unique_ptr<TaskQueueFactory> (*make_factory)();
};

class OveloTaskQueueTest : public ::testing::TestWithParam<QueueKind> {
 protected:
  // A fresh factory is made for each queue, from the factory function of the current parameter.
  QueuePtr Create(const char* name) {
    return GetParam().make_factory()->CreateTaskQueue(name, TaskQueueFactory::Priority::NORMAL);
  }
};

// Counts its own destruction, to tell a task that was dropped from one that
// was never made.
struct DestructionProbe {
  explicit DestructionProbe(std::atomic<int>* destroyed) : destroyed(destroyed) {}
  // Moving clears the source, so of all the copies a lambda capture makes, only the final one
  // counts a destruction.
  DestructionProbe(DestructionProbe&& other) : destroyed(other.destroyed) {
    other.destroyed = nullptr;
  }
  ~DestructionProbe() {
    if (destroyed) ++*destroyed;
  }
  std::atomic<int>* destroyed;
};

TEST_P(OveloTaskQueueTest, RunsInPostingOrderWithItselfCurrent) {
  QueuePtr queue = Create("OrderQueue");
  TaskQueueBase* raw = queue.get();
  // order is written only on the queue thread and read only after the last task has set done, so
  // the Event hand-off orders the reads.
  std::vector<int> order;
  std::atomic<bool> current_seen{true};
  Event done;
  for (int i = 0; i < 100; ++i) {
    queue->PostTask([&, i] {
      if (TaskQueueBase::Current() != raw) current_seen = false;
      order.push_back(i);
      if (i == 99) done.Set();
    });
  }
  ASSERT_TRUE(done.Wait(kTestTimeoutUs));
  EXPECT_TRUE(current_seen);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // The posting thread never became a task queue, so it has no current queue.
  EXPECT_EQ(TaskQueueBase::Current(), nullptr);
}

TEST_P(OveloTaskQueueTest, TaskPostedByATaskRunsAfterThoseAlreadyQueued) {
  QueuePtr queue = Create("SelfPost");
  std::vector<std::string> order;
  Event done;
  Event release;
  // Holding the queue makes sure "first" and "second" are both queued before "first" runs, so its
  // self-post has to land behind "second".
  queue->PostTask([&] { release.Wait(kTestTimeoutUs); });
  queue->PostTask([&] {
    order.push_back("first");
    TaskQueueBase::Current()->PostTask([&] {
      order.push_back("posted by first");
      done.Set();
    });
  });
  queue->PostTask([&] { order.push_back("second"); });
  release.Set();
  ASSERT_TRUE(done.Wait(kTestTimeoutUs));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST_P(OveloTaskQueueTest, DeleteDestroysWaitingTasksUnrunWithQueueCurrent) {
  std::atomic<int> ran_delayed{0};
  std::atomic<int> ran_immediate{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> destroyed_while_current{0};
  // Counts a destruction only when it happens while this queue is Current(), which separates
  // dropping by the queue from destruction elsewhere.
  struct CurrentProbe {
    TaskQueueBase* queue;
    std::atomic<int>* counter;
    CurrentProbe(TaskQueueBase* q, std::atomic<int>* c) : queue(q), counter(c) {}
    // Like DestructionProbe, moving clears the source so only the final copy counts.
    CurrentProbe(CurrentProbe&& other) : queue(other.queue), counter(other.counter) {
      other.counter = nullptr;
    }
    ~CurrentProbe() {
      if (counter && TaskQueueBase::Current() == queue) ++*counter;
    }
  };
  {
    QueuePtr queue = Create("DeleteQueue");
    Event running, release;
    queue->PostTask([&] {
      running.Set();
      release.Wait(kTestTimeoutUs);
    });
    // The queue is known to be inside the blocking task before the two tasks below are queued
    // behind it.
    ASSERT_TRUE(running.Wait(kTestTimeoutUs));
    // A 20 ms delay cannot be due before the deletion below, so this task can only be destroyed
    // unrun.
    queue->PostDelayedTask([&, probe = DestructionProbe(&destroyed)] { ++ran_delayed; },
                           20 * kMs);
    queue->PostTask([&, probe = CurrentProbe(queue.get(), &destroyed_while_current)] {
      ++ran_immediate;
    });
    std::thread releaser([&] {
      // Let Delete's quit request get in ahead of the queued task.
      Event().Wait(50 * kMs);
      release.Set();
    });
    // The running task finishes; the delayed task never runs.
    queue.reset();
    releaser.join();
  }
  EXPECT_EQ(ran_delayed.load(), 0);
  // Exactly one destruction shows the delayed task was dropped, not lost or destroyed twice.
  EXPECT_EQ(destroyed.load(), 1);
  // The standard-library queue reads its quit flag before the next task; the
  // libevent queue reads its pipe in order, so a task whose wake-up byte was
  // written before the quit byte still runs there.
  if (std::string(GetParam().name) == "Stdlib") {
    EXPECT_EQ(ran_immediate.load(), 0);
    EXPECT_EQ(destroyed_while_current.load(), 1);
  }
}

TEST_P(OveloTaskQueueTest, DelayedTaskFromAnotherThreadCountsFromThePost) {
  QueuePtr queue = Create("DelayQueue");
  Event busy, release, fired;
  queue->PostTask([&] {
    busy.Set();
    release.Wait(kTestTimeoutUs);
  });
  ASSERT_TRUE(busy.Wait(kTestTimeoutUs));
  int64_t fired_us = 0;
  // Taken after the queue is known to be busy, so the measured span covers the time the queue was
  // blocked.
  const int64_t posted_us = TimeMicros();
  queue->PostDelayedTask(
      [&] {
        fired_us = TimeMicros();
        fired.Set();
      },
      500 * kMs);
  // The queue is held for 400 ms, so the forwarding of the delayed task
  // starts late; the delay must still count from the post (about 500 ms),
  // not from the forwarding (900 ms or more). The margin between the two
  // absorbs a loaded machine's scheduling delays.
  Event().Wait(400 * kMs);
  release.Set();
  ASSERT_TRUE(fired.Wait(kTestTimeoutUs));
  // The lower bound rules out firing early, and the upper bound rules out timing the delay from
  // the late forwarding.
  EXPECT_GE(fired_us - posted_us, 500 * kMs);
  EXPECT_LT(fired_us - posted_us, 850 * kMs);
}

TEST_P(OveloTaskQueueTest, SafetyFlagEmptiesQueuedTasks) {
  QueuePtr queue = Create("SafetyQueue");
  auto flag = TaskSafetyFlag::Create();
  Event release, done;
  std::atomic<int> ran{0};
  queue->PostTask([&] { release.Wait(kTestTimeoutUs); });
  // SafeTask checks the flag when the task runs, not when it is posted, so the SetNotAlive below
  // takes effect even though the task is already queued.
  queue->PostTask(SafeTask(flag, [&] { ++ran; }));
  // This task runs after the guarded one, so by the time done is set the guarded task has had its
  // turn.
  queue->PostTask([&] { done.Set(); });
  // Called while the first task still holds the queue, so the guarded task cannot have run yet.
  flag->SetNotAlive();
  release.Set();
  ASSERT_TRUE(done.Wait(kTestTimeoutUs));
  EXPECT_EQ(ran.load(), 0);
}

TEST_P(OveloTaskQueueTest, EightThreadPostStormKeepsEachPostersOrder) {
  QueuePtr queue = Create("StormQueue");
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  // last_seen is touched only by tasks, which run one at a time on the queue thread, so the check
  // needs no lock.
  std::vector<int> last_seen(kThreads, -1);
  std::atomic<bool> in_order{true};
  std::atomic<int> ran{0};
  Event done;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue->PostTask([&, t, i] {
          // Each poster's tasks must arrive with i going up by one: 0, 1, 2, and so on.
          if (last_seen[t] != i - 1) in_order = false;
          last_seen[t] = i;
          // done is set when the count reaches 16000 (8 × 2000).
          if (++ran == kThreads * kPerThread) done.Set();
        });
        // A delayed post every 500 immediate ones mixes the delayed path into the storm without
        // adding to ran.
        if (i % 500 == 0) {
          queue->PostDelayedTask([&] {}, 1);
        }
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(done.Wait(kTestTimeoutUs));
  EXPECT_TRUE(in_order);
}

INSTANTIATE_TEST_SUITE_P(
    BothQueues, OveloTaskQueueTest,
    ::testing::Values(QueueKind{"Libevent", &CreateTaskQueueLibeventFactory},
                      QueueKind{"Stdlib", &CreateTaskQueueStdlibFactory}),
    [](const ::testing::TestParamInfo<QueueKind>& info) { return std::string(info.param.name); });

TEST(OveloTaskQueueLibeventTest, OneWakeupBytePerBurst) {
  QueuePtr queue = CreateTaskQueueLibeventFactory()->CreateTaskQueue(
      "BurstQueue", TaskQueueFactory::Priority::NORMAL);
  Event busy, release, done;
  queue->PostTask([&] {
    busy.Set();
    release.Wait(kTestTimeoutUs);
  });
  ASSERT_TRUE(busy.Wait(kTestTimeoutUs));
  // The count is read while the queue is blocked, so all 50 posts below fall into one burst.
  const uint64_t before = task_queue_internal::LibeventWakeupBytesWritten();
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) queue->PostTask([&] { ++ran; });
  // Fifty posts while the queue is busy write only one wake-up byte.
  EXPECT_EQ(task_queue_internal::LibeventWakeupBytesWritten() - before, 1u);
  queue->PostTask([&] { done.Set(); });
  release.Set();
  ASSERT_TRUE(done.Wait(kTestTimeoutUs));
  EXPECT_EQ(ran.load(), 50);
}

TEST(OveloTaskQueueStdlibTest, DueDelayedAndImmediateTasksKeepPostingOrder) {
  QueuePtr queue = CreateTaskQueueStdlibFactory()->CreateTaskQueue(
      "OrderStdlib", TaskQueueFactory::Priority::LOW);
  Event busy, release, done;
  std::vector<std::string> order;
  queue->PostTask([&] {
    busy.Set();
    release.Wait(kTestTimeoutUs);
  });
  ASSERT_TRUE(busy.Wait(kTestTimeoutUs));
  // A 0 µs delayed task and an immediate task posted around it must still run in posting order.
  queue->PostDelayedTask([&] { order.push_back("delayed 0 first"); }, 0);
  queue->PostTask([&] { order.push_back("immediate"); });
  queue->PostDelayedTask([&] { order.push_back("delayed 0 after"); }, 0);
  // Two delayed tasks with one fire time run in posting order.
  const int64_t delay_us = 5 * kMs;
  queue->PostDelayedTask([&] { order.push_back("same time a"); }, delay_us);
  queue->PostDelayedTask(
      [&] {
        order.push_back("same time b");
        done.Set();
      },
      delay_us);
  release.Set();
  ASSERT_TRUE(done.Wait(kTestTimeoutUs));
  // Only the first three entries and the last one are checked. Anything between them is left
  // unpinned.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "delayed 0 first");
  EXPECT_EQ(order[1], "immediate");
  EXPECT_EQ(order[2], "delayed 0 after");
  // The two same-delay posts got fire times a few µs apart at most; they
  // still run in posting order.
  EXPECT_EQ(order.back(), "same time b");
}

class FixedTrials : public FieldTrialsView {
 public:
  explicit FixedTrials(std::string value) : value_(std::move(value)) {}
  std::string Lookup(absl::string_view key) const override {
    // Only the trial key gets the configured value; any other key gets an empty string.
    return key == "VRTC-TaskQueue-ReplaceLibeventWithStdlib" ? value_ : "";
  }

 private:
  std::string value_;
};

TEST(OveloDefaultTaskQueueFactoryTest, TrialPicksTheQueue) {
  platform::ScopedAndroidLogCapture capture;
  // Lowered to INFO so the factory's choice is logged and captured, and reset to NONE at the end.
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO);
  const struct {
    const char* trial_value;
    bool use_view;
    const char* expected;
  } kCases[] = {
      {"", false, "VRTC-TaskQueue-ReplaceLibeventWithStdlib: using TaskQueueLibeventFactory.\n"},
      {"Enabled", true, "VRTC-TaskQueue-ReplaceLibeventWithStdlib: using TaskQueueStdlibFactory.\n"},
      {"Disabled", true, "VRTC-TaskQueue-ReplaceLibeventWithStdlib: using TaskQueueLibeventFactory.\n"},
  };
  for (const auto& c : kCases) {
    capture.Clear();
    FixedTrials trials(c.trial_value);
    auto factory = CreateDefaultTaskQueueFactory(c.use_view ? &trials : nullptr);
    auto entries = capture.entries();
    // Creating the factory must log exactly one line naming the queue it chose.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].text.find(c.expected), std::string::npos) << entries[0].text;
    Event ran;
    // Each chosen factory must also produce a queue that runs a task.
    auto queue = factory->CreateTaskQueue("Picked", TaskQueueFactory::Priority::HIGH);
    queue->PostTask([&] { ran.Set(); });
    EXPECT_TRUE(ran.Wait(kTestTimeoutUs));
  }
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
