// Costs of the engine's runtime on hot paths: a silent log call, post-to-run
// latency of both task queues (the SDK's libevent queue has the same
// benchmark in rtc_base/task_queue_benchmark.cc, run separately since the
// two libraries' code never share a binary), and the round trip of a
// blocking call into a message thread beside a plain condition-variable
// ping-pong.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "api/task_queue/default_task_queue_factory.h"
#include "benchmark/benchmark.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/latch.h"

namespace {

using vrtc::ovelo::TaskQueueFactory;

// The test every log call site makes before building anything.
void BM_IsLogNoop(benchmark::State& state) {
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
  int32_t severity = rtc::ovelo::LS_WARNING;
  for (auto _ : state) {
    benchmark::DoNotOptimize(severity);
    benchmark::DoNotOptimize(rtc::ovelo::IsLogNoop(severity));
  }
}
BENCHMARK(BM_IsLogNoop);

// A whole silent RTC_LOG statement with three values.
void BM_SilentLogStatement(benchmark::State& state) {
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
  int value = 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    RTC_LOG(LS_INFO) << "value " << value << " done";
  }
}
BENCHMARK(BM_SilentLogStatement);

std::unique_ptr<TaskQueueFactory> MakeFactory(int64_t kind) {
  return kind == 0 ? vrtc::ovelo::CreateTaskQueueLibeventFactory()
                   : vrtc::ovelo::CreateTaskQueueStdlibFactory();
}

// Time from PostTask on this thread to the task starting on the queue's
// thread, with the queue asleep before each post. Arg 0 libevent, 1 stdlib.
void BM_PostToRunLatency(benchmark::State& state) {
  auto queue = MakeFactory(state.range(0))
                   ->CreateTaskQueue("bench", TaskQueueFactory::Priority::NORMAL);
  test::Latch ran;
  int64_t total_ns = 0;
  for (auto _ : state) {
    int64_t run_ns = 0;
    const int64_t posted_ns = rtc::ovelo::MonotonicNanos();
    queue->PostTask([&] {
      run_ns = rtc::ovelo::MonotonicNanos();
      ran.Open();
    });
    ran.Wait();
    total_ns += run_ns - posted_ns;
  }
  state.counters["post_to_run_us"] = benchmark::Counter(static_cast<double>(total_ns) / 1000.0,
                                                        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PostToRunLatency)->Arg(0)->Arg(1)->UseRealTime();

// Tasks per second in bursts of 1000. Arg 0 libevent, 1 stdlib.
void BM_PostThroughput(benchmark::State& state) {
  auto queue = MakeFactory(state.range(0))
                   ->CreateTaskQueue("bench", TaskQueueFactory::Priority::NORMAL);
  test::Latch done;
  constexpr int kBurst = 1000;
  for (auto _ : state) {
    int count = 0;
    for (int i = 0; i < kBurst; ++i) queue->PostTask([&count] { ++count; });
    queue->PostTask([&] { done.Open(); });
    done.Wait();
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_PostThroughput)->Arg(0)->Arg(1)->UseRealTime();

void BM_BlockingCallRoundTrip(benchmark::State& state) {
  auto thread = rtc::ovelo::Thread::Create();
  thread->Start();
  int value = 0;
  for (auto _ : state) {
    value = thread->BlockingCall([&value] { return value + 1; });
  }
  benchmark::DoNotOptimize(value);
  thread->Stop();
}
BENCHMARK(BM_BlockingCallRoundTrip)->UseRealTime();

// The floor a blocking call is measured against: hand a value to a waiting
// thread and wait for its answer, with one mutex and two condition
// variables.
void BM_ConditionVariablePingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable request_cv, answer_cv;
  bool has_request = false, has_answer = false, stop = false;
  int value = 0;
  std::thread server([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      request_cv.wait(lock, [&] { return has_request || stop; });
      if (stop) return;
      has_request = false;
      ++value;
      has_answer = true;
      answer_cv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    has_request = true;
    request_cv.notify_one();
    answer_cv.wait(lock, [&] { return has_answer; });
    has_answer = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  request_cv.notify_one();
  server.join();
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

}  // namespace
