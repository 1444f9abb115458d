// Costs of the physical socket server's wait with many registered sockets,
// and of the kernel receive time stamp taken on every read.
//
//   build/rtc_base/physical_socket_server_benchmark
//
// BM_EpollWaitIdle: one non-blocking wait with 1,000 registered UDP sockets
// and nothing ready (what a busy network thread pays per loop turn).
// BM_EpollWaitDispatch/N: N of the 1,000 sockets have a datagram; the wait
// dispatches each read event and the slot reads the datagram. Sending is not
// timed; items are dispatched reads.
// BM_UdpRecv/0 and /1: one datagram read without and with the receive time
// stamp; the difference is the per-read cost of the stamp (one ioctl).
#include <sys/resource.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket_address.h"

namespace rtc {
namespace {

constexpr int kSockets = 1000;

// 1,000 sockets need more than the common soft limit of 1,024 descriptors
// once the test's own are counted.
void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

class Reader : public sigslot::has_slots<> {
 public:
  void OnRead(AsyncSocket* socket) {
    char buffer[64];
    if (socket->Recv(buffer, sizeof(buffer), nullptr) > 0) ++reads;
  }
  int64_t reads = 0;
};

struct Fleet {
  explicit Fleet(PhysicalSocketServer* server) {
    RaiseDescriptorLimit();
    for (int i = 0; i < kSockets; ++i) {
      std::unique_ptr<AsyncSocket> socket(server->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
      if (socket == nullptr || socket->Bind(SocketAddress("127.0.0.1", 0)) != 0) {
        ok = false;
        return;
      }
      socket->SignalReadEvent.connect(&reader, &Reader::OnRead);
      addresses.push_back(socket->GetLocalAddress());
      sockets.push_back(std::move(socket));
    }
    sender.reset(server->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    ok = sender != nullptr;
    // Drain the initial write readiness of every socket.
    server->Wait(0, true);
  }
  Reader reader;
  std::vector<std::unique_ptr<AsyncSocket>> sockets;
  std::vector<SocketAddress> addresses;
  std::unique_ptr<AsyncSocket> sender;
  bool ok = true;
};

void BM_EpollWaitIdle(benchmark::State& state) {
  PhysicalSocketServer server;
  Fleet fleet(&server);
  if (!fleet.ok) {
    state.SkipWithError("could not open 1,000 sockets");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.Wait(0, true));
  }
}
BENCHMARK(BM_EpollWaitIdle);

void BM_EpollWaitDispatch(benchmark::State& state) {
  const int ready = static_cast<int>(state.range(0));
  PhysicalSocketServer server;
  Fleet fleet(&server);
  if (!fleet.ok) {
    state.SkipWithError("could not open 1,000 sockets");
    return;
  }
  const int stride = kSockets / ready;
  int64_t dispatched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < ready; ++i) fleet.sender->SendTo("x", 1, fleet.addresses[i * stride]);
    const int64_t target = fleet.reader.reads + ready;
    state.ResumeTiming();
    while (fleet.reader.reads < target) server.Wait(0, true);
    dispatched += ready;
  }
  state.SetItemsProcessed(dispatched);
}
BENCHMARK(BM_EpollWaitDispatch)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void BM_UdpRecv(benchmark::State& state) {
  const bool with_timestamp = state.range(0) != 0;
  PhysicalSocketServer server;
  std::unique_ptr<AsyncSocket> receiver(server.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> sender(server.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  receiver->Bind(SocketAddress("127.0.0.1", 0));
  const int big = 4 * 1024 * 1024;
  receiver->SetOption(Socket::OPT_RCVBUF, big);
  const SocketAddress destination = receiver->GetLocalAddress();
  constexpr int kBatch = 64;
  char buffer[64];
  int64_t stamp = 0;
  int64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) sender->SendTo("payload", 7, destination);
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(
          receiver->Recv(buffer, sizeof(buffer), with_timestamp ? &stamp : nullptr));
    }
    reads += kBatch;
  }
  benchmark::DoNotOptimize(stamp);
  state.SetItemsProcessed(reads);
  state.SetLabel(with_timestamp ? "with receive time stamp" : "without time stamp");
}
BENCHMARK(BM_UdpRecv)->Arg(0)->Arg(1);

}  // namespace
}  // namespace rtc
