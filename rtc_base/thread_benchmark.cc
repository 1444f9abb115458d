// Costs of the message loop: cross-thread post-to-dispatch latency and
// throughput, the Send round trip, and a delayed heap of 10,000 messages.
#include <stdint.h>

#include <atomic>
#include <memory>

#include "benchmark/benchmark.h"
#include "rtc_base/event.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// One post from this thread to a worker, waited for: the latency of posting,
// waking the worker and dispatching. The one-way part (post until the handler
// starts) is reported as dispatch_delay_us.
void BM_CrossThreadPostToDispatchLatency(benchmark::State& state) {
  auto worker = Thread::Create();
  worker->Start();
  Event dispatched;
  int64_t total_delay_ns = 0;
  for (auto _ : state) {
    const int64_t posted_ns = MonotonicNanos();
    worker->PostTask(RTC_FROM_HERE, [&dispatched, &total_delay_ns, posted_ns] {
      total_delay_ns += MonotonicNanos() - posted_ns;
      dispatched.Set();
    });
    dispatched.Wait(Event::kForever);
  }
  worker->Stop();
  state.counters["dispatch_delay_us"] =
      benchmark::Counter(static_cast<double>(total_delay_ns) / 1000.0 / state.iterations());
}
BENCHMARK(BM_CrossThreadPostToDispatchLatency)->UseRealTime();

// Posts a burst of messages to a worker and waits for the last: messages per
// second through one queue.
void BM_CrossThreadPostThroughput(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  auto worker = Thread::Create();
  worker->Start();
  std::atomic<int> handled{0};
  Event drained;
  for (auto _ : state) {
    handled.store(0);
    for (int i = 0; i < burst; ++i) {
      worker->PostTask(RTC_FROM_HERE, [&handled, &drained, burst] {
        if (handled.fetch_add(1) + 1 == burst) drained.Set();
      });
    }
    drained.Wait(Event::kForever);
  }
  worker->Stop();
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_CrossThreadPostThroughput)->Arg(1000)->UseRealTime();

// A blocking call to another thread and back.
void BM_SendRoundTrip(benchmark::State& state) {
  Thread::Current();  // the benchmark thread waits in its own socket server
  auto worker = Thread::Create();
  worker->Start();
  int value = 0;
  for (auto _ : state) {
    value = worker->Invoke<int>(RTC_FROM_HERE, [&value] { return value + 1; });
  }
  benchmark::DoNotOptimize(value);
  worker->Stop();
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

class NullHandler : public MessageHandler {
 public:
  void OnMessage(Message*) override {}
};

// 10,000 delayed posts with scattered due times, then all taken in due order.
void BM_DelayedHeap10000(benchmark::State& state) {
  constexpr int kMessages = 10000;
  ManualMonotonicClock clock(1000);
  MessageQueue queue(std::make_unique<NullSocketServer>(), /*init_queue=*/false);
  queue.SetClockForTesting(&clock);
  NullHandler handler;
  for (auto _ : state) {
    clock.SetMs(1000);
    uint32_t scatter = 12345;
    for (int i = 0; i < kMessages; ++i) {
      scatter = scatter * 1103515245u + 12345u;
      queue.PostDelayed(RTC_FROM_HERE, static_cast<int>(scatter % 60000), &handler,
                        static_cast<uint32_t>(i));
    }
    clock.AdvanceMs(60000);
    Message msg;
    int taken = 0;
    while (queue.Get(&msg, 0)) ++taken;
    if (taken != kMessages) state.SkipWithError("messages lost");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_DelayedHeap10000);

}  // namespace
}  // namespace rtc
