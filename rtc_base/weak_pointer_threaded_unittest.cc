// Weak pointers copied and dropped on worker threads, carried back in tasks
// and checked on the queue that owns the target (run under ThreadSanitizer).
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/task_queue/default_task_queue_factory.h"
#include "rtc_base/event.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/weak_pointer.h"

namespace rtc {
namespace {

constexpr int kWorkers = 4;
constexpr int kTasksPerWorker = 200;

class Counter {
 public:
  void Hit() { ++hits_; }
  int hits() const { return hits_; }
  WeakPointer<Counter> GetWeakPointer() { return weak_factory_.GetWeakPointer(); }

 private:
  int hits_ = 0;  // owner's queue only
  WeakPointerFactory<Counter> weak_factory_{this};
};

// Runs `task` on `queue` and waits for it (bounded).
template <typename Task>
bool RunOn(TaskQueue* queue, Task task) {
  Event done;
  queue->PostTask([&task, &done] {
    task();
    done.Set();
  });
  return done.Wait(10000);
}

TEST(WeakPointerThreadedTest, TasksFromWorkersReachALiveTargetThenNoneAfterItDies) {
  std::unique_ptr<vrtc::TaskQueueFactory> factory = vrtc::CreateDefaultTaskQueueFactory();
  TaskQueue owner_queue(factory->CreateTaskQueue("owner", vrtc::TaskQueueFactory::Priority::NORMAL));

  std::unique_ptr<Counter> counter;
  WeakPointer<Counter> weak;
  ASSERT_TRUE(RunOn(&owner_queue, [&] {
    counter = std::make_unique<Counter>();
    weak = counter->GetWeakPointer();
  }));

  std::atomic<int> reached{0};
  std::atomic<int> missed{0};
  // Phase 1: workers copy the pointer (and drop copies) freely; every task
  // they post runs on the owner's queue while the target lives.
  auto post_from_workers = [&] {
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, copy = weak] {
        for (int i = 0; i < kTasksPerWorker; ++i) {
          WeakPointer<Counter> carried = copy;
          WeakPointer<Counter> dropped = carried;  // destroyed on the worker
          owner_queue.PostTask([carried, &reached, &missed] {
            if (Counter* target = carried.Get()) {
              target->Hit();
              ++reached;
            } else {
              ++missed;
            }
          });
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  };
  post_from_workers();
  int hits = -1;
  ASSERT_TRUE(RunOn(&owner_queue, [&] { hits = counter->hits(); }));
  EXPECT_EQ(hits, kWorkers * kTasksPerWorker);
  EXPECT_EQ(missed.load(), 0);

  // Phase 2: the target dies on its queue; tasks posted afterwards see null.
  ASSERT_TRUE(RunOn(&owner_queue, [&] { counter.reset(); }));
  post_from_workers();
  ASSERT_TRUE(RunOn(&owner_queue, [] {}));
  EXPECT_EQ(reached.load(), kWorkers * kTasksPerWorker);
  EXPECT_EQ(missed.load(), kWorkers * kTasksPerWorker);
  ASSERT_TRUE(RunOn(&owner_queue, [&] { weak.reset(); }));
}

}  // namespace
}  // namespace rtc
