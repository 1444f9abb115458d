// Per RTCP packet: the connection's handler (share the buffer into a
// fire-and-forget task that delivers it on the worker thread) beside a bare
// AsyncInvoker post of the same buffer, in one run. Each iteration posts a
// batch and waits until the worker has run it, so the figure covers posting,
// the hop and the delivery. The goal (a guess) is within 1.2x of the bare post.
#include <stdint.h>

#include <atomic>
#include <memory>

#include "benchmark/benchmark.h"
#include "pc/rtcp_packet_forwarder.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace {

constexpr int kForwardedPacketBatch = 256;

void WaitFor(rtc::Thread* worker) {
  rtc::Event done;
  worker->PostTask(RTC_FROM_HERE, [&done] { done.Set(); });
  done.Wait(rtc::Event::kForever);
}

void BM_RtcpPacketForwarder(benchmark::State& state) {
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->Start();
  std::atomic<int64_t> bytes{0};
  vrtc::RtcpPacketForwarder forwarder(
      worker.get(), [&bytes](rtc::CopyOnWriteBuffer packet, int64_t) { bytes += static_cast<int64_t>(packet.size()); });
  const rtc::CopyOnWriteBuffer packet(size_t{80});
  for (auto _ : state) {
    for (int i = 0; i < kForwardedPacketBatch; ++i) forwarder.OnRtcpPacket(packet, i);
    WaitFor(worker.get());
  }
  state.SetItemsProcessed(state.iterations() * kForwardedPacketBatch);
  benchmark::DoNotOptimize(bytes.load());
}
BENCHMARK(BM_RtcpPacketForwarder)->UseRealTime();

void BM_BareAsyncInvokerPost(benchmark::State& state) {
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->Start();
  std::atomic<int64_t> bytes{0};
  rtc::AsyncInvoker invoker;
  const rtc::CopyOnWriteBuffer packet(size_t{80});
  for (auto _ : state) {
    for (int i = 0; i < kForwardedPacketBatch; ++i) {
      invoker.AsyncInvoke<void>(RTC_FROM_HERE, worker.get(),
                                [&bytes, packet] { bytes += static_cast<int64_t>(packet.size()); });
    }
    WaitFor(worker.get());
  }
  state.SetItemsProcessed(state.iterations() * kForwardedPacketBatch);
  benchmark::DoNotOptimize(bytes.load());
}
BENCHMARK(BM_BareAsyncInvokerPost)->UseRealTime();

}  // namespace
