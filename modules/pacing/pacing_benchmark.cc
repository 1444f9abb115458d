// Per-packet cost of the pacer with ten streams: the paced sender's enqueue
// plus its process pass (lock, queue, budget, hand-off), and the packet
// queue's push and pop alone. Packets are recycled, so no allocation is
// measured. The budget: 5,000 packets/s within 1 % of a core is 2 us a
// packet.
#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/pacing/paced_sender.h"
#include "modules/pacing/round_robin_packet_queue.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/pacing/test/pacing_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

constexpr int kStreams = 10;
// Packets per 5 ms pass at 5,000 packets/s.
constexpr int kPacketsPerPass = 25;

using Packets = std::vector<std::unique_ptr<RtpPacketToSend>>;

Packets MakePool(int count) {
  Packets pool;
  for (int i = 0; i < count; ++i) {
    const RtpPacketToSend::Type type =
        i % 5 == 0 ? RtpPacketToSend::Type::kAudio : RtpPacketToSend::Type::kVideo;
    pool.push_back(pacing_test::MakePacket(static_cast<uint32_t>(1 + i % kStreams),
                                           static_cast<uint16_t>(i), type, type == RtpPacketToSend::Type::kAudio ? 120 : 1000));
  }
  return pool;
}

// Hands every packet back to the pool it came from.
class RecyclingRouter : public PacketRouter {
 public:
  explicit RecyclingRouter(Packets* pool) : pool_(pool) {}
  void SendPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo&) override {
    pool_->push_back(std::move(packet));
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t) override { return {}; }

 private:
  Packets* const pool_;
};

void BM_PacedSenderEnqueueAndProcess(benchmark::State& state) {
  rtp_test::SimulatedClock clock(1000000);
  auto global = pacing_test::GlobalConfigWith({});
  Packets pool = MakePool(kPacketsPerPass);
  RecyclingRouter router(&pool);
  PacedSender pacer(&clock, &router, nullptr, nullptr, nullptr, global.get());
  // 5,000 packets/s of up to 1000 bytes: 40 Mbit/s clears every pass.
  pacer.SetPacingRates(DataRate::KilobitsPerSec(60000), DataRate::Zero());
  for (auto _ : state) {
    Packets batch;
    batch.swap(pool);
    for (auto& packet : batch) {
      Packets one;
      one.push_back(std::move(packet));
      pacer.EnqueuePackets(std::move(one));
    }
    clock.AdvanceMs(5);
    pacer.Process();
  }
  if (pool.size() != static_cast<size_t>(kPacketsPerPass)) state.SkipWithError("packets stayed queued");
  state.SetItemsProcessed(state.iterations() * kPacketsPerPass);
}
BENCHMARK(BM_PacedSenderEnqueueAndProcess);

void BM_RoundRobinQueuePushPop(benchmark::State& state) {
  Timestamp now = Timestamp::Millis(1000000);
  RoundRobinPacketQueue queue(now, nullptr);
  Packets pool = MakePool(kPacketsPerPass);
  uint64_t order = 0;
  for (auto _ : state) {
    for (auto& packet : pool) {
      const int priority = packet->packet_type() == RtpPacketToSend::Type::kAudio ? 2 : 4;
      queue.Push(priority, now, order++, std::move(packet));
    }
    pool.clear();
    now = now + TimeDelta::Millis(5);
    queue.UpdateQueueTime(now);
    while (!queue.Empty()) {
      pool.push_back(queue.BeginPop()->ReleasePacket());
      queue.FinalizePop();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPacketsPerPass);
}
BENCHMARK(BM_RoundRobinQueuePushPop);

// The worst a backlog does to the send path: 100 streams with 5,000 packets
// waiting (a second of a congested 40 Mbit/s link); one packet in, one out.
void BM_RoundRobinQueueDeepBacklog(benchmark::State& state) {
  constexpr int kBacklogStreams = 100;
  constexpr int kBacklog = 5000;
  Timestamp now = Timestamp::Millis(1000000);
  RoundRobinPacketQueue queue(now, nullptr);
  uint64_t order = 0;
  for (int i = 0; i < kBacklog; ++i) {
    queue.Push(4, now, order++,
               pacing_test::MakePacket(static_cast<uint32_t>(1 + i % kBacklogStreams),
                                       static_cast<uint16_t>(i), RtpPacketToSend::Type::kVideo, 1000));
  }
  for (auto _ : state) {
    now = now + TimeDelta::Micros(200);
    std::unique_ptr<RtpPacketToSend> packet = queue.BeginPop()->ReleasePacket();
    queue.FinalizePop();
    queue.Push(4, now, order++, std::move(packet));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundRobinQueueDeepBacklog);

}  // namespace
}  // namespace vrtc
