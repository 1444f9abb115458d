/*
 * Tests for SimulatedTimeController that each build their own controller with the clock at 1000
 * ms, since only one controller may exist at a time. They check four things: the order and timing
 * of posted and delayed tasks, posts from a foreign thread while advances run, the rhythm of
 * repeating tasks, and a process thread's module and task scheduling between Start and Stop. Every
 * expectation is in simulated milliseconds, so the numbers follow from the delays and advances
 * alone.
 */
#include "test/time_controller.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/to_queued_task.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/include/module.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/task_utils/repeating_task.h"

namespace test {
namespace {

using ::testing::ElementsAre;

// The clock starts at 1000; the delays of 10 and 30 make the tasks due at 1010 and 1030, while the
// two immediate tasks are due now.
TEST(SimulatedTimeControllerTest, QueuesRunInPostOrderAndDelayedTasksAtTheirTime) {
  SimulatedTimeController time(1000);
  rtc::TaskQueue queue(time.task_queue_factory()->CreateTaskQueue(
      "q", vrtc::TaskQueueFactory::Priority::NORMAL));
  std::vector<std::string> order;
  queue.PostDelayedTask([&] { order.push_back("late@" + std::to_string(time.clock()->NowMs())); },
                        30);
  queue.PostDelayedTask([&] { order.push_back("early@" + std::to_string(time.clock()->NowMs())); },
                        10);
  queue.PostTask([&] {
    EXPECT_TRUE(queue.IsCurrent());
    order.push_back("now");
    // Posted from a task: runs after it, at the same instant.
    queue.PostTask([&] { order.push_back("then"); });
  });
  EXPECT_TRUE(order.empty()) << "nothing runs until the time is advanced";
  // Runs only the two immediate tasks; the task posted from inside the first still runs within
  // this zero advance.
  time.AdvanceTimeMs(0);
  EXPECT_THAT(order, ElementsAre("now", "then"));
  // Steps to 1010 to run the early task, then ends at 1020, before the late one is due.
  time.AdvanceTimeMs(20);
  EXPECT_THAT(order, ElementsAre("now", "then", "early@1010"));
  EXPECT_EQ(time.clock()->NowMs(), 1020);
  // Reaches 1030 for the late task and ends at 1120, exactly 100 ms after 1020.
  time.AdvanceTimeMs(100);
  EXPECT_THAT(order, ElementsAre("now", "then", "early@1010", "late@1030"));
  EXPECT_EQ(time.clock()->NowMs(), 1120);
}

// A codec may deliver from a thread of its own, posting to a simulated queue
// at any moment, also between the last pass of an advance and its look at
// what is due: such work runs, it is no error.
TEST(SimulatedTimeControllerTest, WorkPostedFromAnotherThreadDuringAnAdvanceRuns) {
  SimulatedTimeController time(1000);
  rtc::TaskQueue queue(time.task_queue_factory()->CreateTaskQueue(
      "q", vrtc::TaskQueueFactory::Priority::NORMAL));
  // Many posts make it likely that some land between a pass and the controller's check of what is
  // due.
  constexpr int kPosts = 20000;
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) queue.PostTask([&] { ++ran; });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ran.load() < kPosts && std::chrono::steady_clock::now() < deadline) time.AdvanceTimeMs(0);
  poster.join();
  // After the join no more posts can come, so one last advance runs whatever the loop left.
  time.AdvanceTimeMs(0);
  EXPECT_EQ(ran.load(), kPosts);
}

TEST(SimulatedTimeControllerTest, RepeatingTasksKeepTheirRhythmOnTheSimulatedClock) {
  SimulatedTimeController time(1000);
  rtc::TaskQueue queue(time.task_queue_factory()->CreateTaskQueue(
      "q", vrtc::TaskQueueFactory::Priority::NORMAL));
  std::vector<int64_t> runs;
  vrtc::RepeatingTaskHandle handle;
  queue.PostTask([&] {
    // Started from a task so the handle is made on the queue; each run returns 25 ms, so runs fall
    // at 1025, 1050, 1075 and 1100.
    handle = vrtc::RepeatingTaskHandle::DelayedStart(queue.Get(), vrtc::TimeDelta::Millis(25), [&] {
      runs.push_back(time.clock()->NowMs());
      return vrtc::TimeDelta::Millis(25);
    });
  });
  time.AdvanceTimeMs(100);
  // The run due at 1100 falls exactly at the end of the 100 ms advance and is still included.
  EXPECT_THAT(runs, ElementsAre(1025, 1050, 1075, 1100));
  // The stop is posted so it runs on the queue that owns the repeating task; the next 100 ms then
  // adds no run.
  queue.PostTask([&] { handle.Stop(); });
  time.AdvanceTimeMs(100);
  EXPECT_EQ(runs.size(), 4u);
}

// Module that always asks to be processed 5 ms later, records the simulated time of each Process
// call and remembers the thread it was last attached to.
class CountingModule : public vrtc::Module {
 public:
  int64_t TimeUntilNextProcess() override { return 5; }
  void Process() override { runs.push_back(clock->NowMs()); }
  void ProcessThreadAttached(vrtc::ProcessThread* thread) override { attached = thread; }

  SimulatedClock* clock = nullptr;
  std::vector<int64_t> runs;
  vrtc::ProcessThread* attached = nullptr;
};

TEST(SimulatedTimeControllerTest, ProcessThreadRunsModulesAtTheirIntervalsWhileStarted) {
  SimulatedTimeController time(1000);
  std::unique_ptr<vrtc::ProcessThread> thread = time.CreateProcessThread("p");
  CountingModule module;
  module.clock = time.clock();
  thread->RegisterModule(&module, RTC_FROM_HERE);
  // Registered but not started: nothing runs, and the clock moves to 1020.
  time.AdvanceTimeMs(20);
  EXPECT_TRUE(module.runs.empty()) << "not started";
  thread->Start();
  EXPECT_EQ(module.attached, thread.get());
  // From 1020 the module is due at 1025 and 1030; the next, 1035, lies past 1032 where this
  // advance ends.
  time.AdvanceTimeMs(12);
  EXPECT_THAT(module.runs, ElementsAre(1025, 1030));
  // Makes the module due at once, so the zero advance below processes it at 1032 together with the
  // posted task.
  thread->WakeUp(&module);
  bool task_ran = false;
  thread->PostTask(vrtc::ToQueuedTask([&] { task_ran = true; }));
  time.AdvanceTimeMs(0);
  EXPECT_THAT(module.runs, ElementsAre(1025, 1030, 1032));
  EXPECT_TRUE(task_ran);
  // Stopping detaches the module, as the next check shows, and the 50 ms after it add no run.
  thread->Stop();
  EXPECT_EQ(module.attached, nullptr);
  time.AdvanceTimeMs(50);
  EXPECT_EQ(module.runs.size(), 3u);
  // Takes the module out of the thread before the module, declared after the thread, is destroyed.
  thread->DeRegisterModule(&module);
}

}  // namespace
}  // namespace test
