// Post-to-run latency and throughput of the libevent task queue.
#include <memory>

#include "api/task_queue/to_queued_task.h"
#include "benchmark/benchmark.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/task_queue_libevent.h"
#include "rtc_base/time_utils.h"
#include "test/latch.h"

namespace {

// Time from PostTask on this thread to the task starting on the queue's
// thread, with the queue asleep in its loop before each post.
void BM_PostToRunLatency(benchmark::State& state) {
  auto queue = std::make_unique<rtc::TaskQueue>(
      vrtc::CreateTaskQueueLibeventFactory()->CreateTaskQueue(
          "bench", vrtc::TaskQueueFactory::Priority::NORMAL));
  test::Latch ran;
  int64_t total_ns = 0;
  for (auto _ : state) {
    int64_t run_ns = 0;
    const int64_t posted_ns = rtc::MonotonicNanos();
    queue->PostTask([&] {
      run_ns = rtc::MonotonicNanos();
      ran.Open();
    });
    ran.Wait();
    total_ns += run_ns - posted_ns;
  }
  state.counters["post_to_run_us"] =
      benchmark::Counter(static_cast<double>(total_ns) / 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PostToRunLatency)->UseRealTime();

// Tasks per second when posts come in bursts of `range(0)`.
void BM_PostThroughput(benchmark::State& state) {
  auto queue = std::make_unique<rtc::TaskQueue>(
      vrtc::CreateTaskQueueLibeventFactory()->CreateTaskQueue(
          "bench", vrtc::TaskQueueFactory::Priority::NORMAL));
  const int64_t burst = state.range(0);
  test::Latch done;
  for (auto _ : state) {
    int count = 0;
    for (int64_t i = 0; i < burst; ++i) queue->PostTask([&count] { ++count; });
    queue->PostTask([&] { done.Open(); });
    done.Wait();
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_PostThroughput)->Arg(1000)->UseRealTime();

}  // namespace
