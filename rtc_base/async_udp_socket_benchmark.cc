// Packets per second through rtc::AsyncUDPSocket on loopback, and the heap
// allocations made per received packet (expected: none).
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

#include "benchmark/benchmark.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/time_utils.h"

namespace {

// Relaxed ordering suffices because the counter is only read as a total on the benchmark thread
// and orders nothing else.
std::atomic<size_t> g_allocations{0};

// Requesting at least one byte gives a usable pointer for zero-size requests, and throwing
// bad_alloc keeps the contract the replaced operator new must follow.
void* CountedAllocate(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// Kept out of line so the compiler does not pair the free() with a
// particular new-expression.
__attribute__((noinline)) void Release(void* p) noexcept {
  free(p);
}

}  // namespace

// Every allocation of the process is counted.
void* operator new(size_t size) { return CountedAllocate(size); }
// Replacing the array form and every delete form routes all of them through malloc and free, so
// memory from the counting allocator is never released by the default deallocator.
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace rtc {
namespace {

// Counts received packets and bytes without storing them, so the slot itself allocates nothing
// while allocations are being measured.
class PacketCounter : public sigslot::has_slots<> {
 public:
  void OnReadPacket(AsyncPacketSocket*, const char*, size_t size, const SocketAddress&,
                    const int64_t&) {
    ++packets;
    bytes += size;
  }
  size_t packets = 0;
  size_t bytes = 0;
};

void BM_AsyncUdpSocketReceive(benchmark::State& state) {
  // The payload size comes from the Arg values registered below, 200 and 1200 bytes.
  const size_t payload_size = static_cast<size_t>(state.range(0));
  constexpr size_t kBatch = 64;

  PhysicalSocketServer server;
  std::unique_ptr<AsyncUDPSocket> receiver(
      AsyncUDPSocket::Create(&server, SocketAddress("127.0.0.1", 0)));
  if (!receiver) {
    state.SkipWithError("cannot bind the receiving socket");
    return;
  }
  // A 4 MiB kernel receive buffer lets a burst of 64 datagrams, sent before any of them is read,
  // wait without being dropped.
  receiver->SetOption(Socket::OPT_RCVBUF, 4 << 20);
  PacketCounter counter;
  receiver->SignalReadPacket.connect(&counter, &PacketCounter::OnReadPacket);

  // A raw POSIX socket sends, so the sending side goes through no AsyncUDPSocket code and makes no
  // counted allocations of its own.
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_storage target;
  const size_t target_size = receiver->GetLocalAddress().ToSockAddrStorage(&target);
  // Connecting the sender lets plain send() be used in the loop, with no address to pass per
  // datagram.
  connect(sender, reinterpret_cast<sockaddr*>(&target), static_cast<socklen_t>(target_size));
  std::unique_ptr<char[]> payload(new char[payload_size]());

  // One pass first: the server sizes its event buffer on first use.
  send(sender, payload.get(), payload_size, 0);
  while (counter.packets < 1) server.Wait(0, true);

  size_t allocations = 0;
  size_t received = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) send(sender, payload.get(), payload_size, 0);
    // The target is relative to the running count, because the warm-up packet has already been
    // counted.
    const size_t target_count = counter.packets + kBatch;
    // The count is sampled after the sends, so only the allocations made while receiving and
    // dispatching the batch are attributed to packets.
    const size_t allocations_before = g_allocations.load(std::memory_order_relaxed);
    const int64_t deadline = MonotonicMillis() + 2000;
    while (counter.packets < target_count) {
      // A zero timeout polls and dispatches ready events without blocking, and the deadline check
      // below bounds the spin.
      server.Wait(0, true);
      if (MonotonicMillis() > deadline) {
        state.SkipWithError("loopback datagrams were lost");
        close(sender);
        return;
      }
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - allocations_before;
    received += kBatch;
  }
  close(sender);
  state.SetItemsProcessed(static_cast<int64_t>(received));
  state.SetBytesProcessed(static_cast<int64_t>(received * payload_size));
  // kIsRate divides the received total by the elapsed time, giving datagrams per second.
  state.counters["packets_per_second"] =
      benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
  state.counters["allocations_per_packet"] =
      received == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(received);
}
BENCHMARK(BM_AsyncUdpSocketReceive)->Arg(200)->Arg(1200);

}  // namespace
}  // namespace rtc
