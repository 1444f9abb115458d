// Wake-up latency of the module process thread: from PostTask (or WakeUp) on
// this thread to the work starting on the process thread, which sleeps in
// its event wait before each round.

#include "api/task_queue/to_queued_task.h"
#include "benchmark/benchmark.h"
#include "modules/include/module.h"
#include "modules/utility/source/process_thread_impl.h"
#include "rtc_base/location.h"
#include "rtc_base/time_utils.h"
#include "test/latch.h"

namespace {

void BM_PostTaskWakeUpLatency(benchmark::State& state) {
  vrtc::ProcessThreadImpl thread("BenchProcess");
  thread.Start();
  test::Latch ran;
  int64_t total_ns = 0;
  for (auto _ : state) {
    int64_t run_ns = 0;
    const int64_t posted_ns = rtc::MonotonicNanos();
    thread.PostTask(vrtc::ToQueuedTask([&] {
      run_ns = rtc::MonotonicNanos();
      ran.Open();
    }));
    ran.Wait();
    total_ns += run_ns - posted_ns;
  }
  thread.Stop();
  state.counters["wake_to_run_us"] = benchmark::Counter(
      static_cast<double>(total_ns) / 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PostTaskWakeUpLatency)->UseRealTime();

// A module far from due, woken through WakeUp.
class WokenModule : public vrtc::Module {
 public:
  int64_t TimeUntilNextProcess() override { return 60 * 1000; }
  void Process() override {
    processed_ns = rtc::MonotonicNanos();
    latch.Open();
  }
  int64_t processed_ns = 0;
  test::Latch latch;
};

void BM_ModuleWakeUpLatency(benchmark::State& state) {
  vrtc::ProcessThreadImpl thread("BenchProcess");
  WokenModule module;
  thread.RegisterModule(&module, RTC_FROM_HERE);
  thread.Start();
  int64_t total_ns = 0;
  for (auto _ : state) {
    const int64_t woken_ns = rtc::MonotonicNanos();
    thread.WakeUp(&module);
    module.latch.Wait();
    total_ns += module.processed_ns - woken_ns;
  }
  thread.Stop();
  thread.DeRegisterModule(&module);
  state.counters["wake_to_process_us"] = benchmark::Counter(
      static_cast<double>(total_ns) / 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ModuleWakeUpLatency)->UseRealTime();

}  // namespace
