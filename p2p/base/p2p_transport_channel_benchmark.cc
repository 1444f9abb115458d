// SendPacket on a writable channel (one packet through the selected
// connection to a recording port that keeps only the last one), and sorting 50 connections with the
// channel's rule.
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "p2p/base/fake_ports_for_testing.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/port.h"
#include "p2p/base/stun.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

// The remote candidates below carry these same credentials, and AnswerLastPing signs its answer
// with this password, so they must stay in step with SetRemoteIceParameters.
constexpr char kRemoteUfrag[] = "rbch";
constexpr char kRemotePassword[] = "bench-remote-password-012";

// A controlled channel over one port with `remotes` remote candidates.
struct Bench {
  explicit Bench(int remotes)
      : thread(rtc::Thread::CreateWithSocketServer()),
        network("eth0", "e", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                rtc::ADAPTER_TYPE_ETHERNET),
        allocator({{&network, rtc::SocketAddress("192.168.1.7", 1000)}}, nullptr) {
    // Must run before the channel is built: the channel takes the thread current at construction
    // as its network thread.
    thread->WrapCurrent();
    network.AddIP(rtc::IPAddress(0xC0A80107));
    P2PTransportChannelSettings settings;
    // Keeps the channel out of main-and-back-path mode, where each connection is pinged on its own
    // timer.
    settings.enable_main_back_path = false;
    channel = std::make_unique<P2PTransportChannel>("bench", 1, &allocator, nullptr, nullptr, 0,
                                                    settings);
    channel->SetIceRole(ICEROLE_CONTROLLED);
    channel->SetIceParameters(IceParameters("lbch", "bench-local-password-0123", false));
    channel->SetRemoteIceParameters(IceParameters(kRemoteUfrag, kRemotePassword, false));
    channel->MaybeStartGathering();
    // MaybeStartGathering has just created the first session; the cast holds only because
    // RecordingAllocator makes RecordingSession objects.
    auto* session = static_cast<RecordingSession*>(channel->allocator_sessions()[0].get());
    // Keeps the port from storing every packet of the SendPacket loop.
    session->ports()[0]->set_keep_last_only(true);
    for (int i = 0; i < remotes; ++i) {
      // Each remote gets its own port (5000 + i) and a priority one lower than the last, so no two
      // are duplicates.
      Candidate remote(1, "udp", rtc::SocketAddress("192.0.2.9", static_cast<uint16_t>(5000 + i)),
                       1694498815u - static_cast<uint32_t>(i), kRemoteUfrag, kRemotePassword,
                       LOCAL_PORT_TYPE, 0, "9");
      channel->AddRemoteCandidate(remote);
    }
    // Dispatches the work posted during setup, so each benchmark starts from a settled channel.
    RunDue();
  }
  ~Bench() {
    // The channel goes first, so its invoker drops its posted work; Clear then discards any
    // leftover messages before the thread is unwrapped.
    channel.reset();
    thread->Clear(nullptr);
    thread->UnwrapCurrent();
  }
  void RunDue() {
    // A zero wait makes Get return false once the queue is empty, ending the loop.
    rtc::Message msg;
    while (thread->Get(&msg, 0)) thread->Dispatch(&msg);
  }
  // Answers one ping of `connection` so that it becomes writable.
  void MakeWritable(Connection* connection) {
    connection->Ping(rtc::MonotonicClock::System()->NowMillis(), PtpPingParam());
    AnswerLastPing(connection, kRemotePassword);
  }

  std::unique_ptr<rtc::Thread> thread;
  rtc::Network network;
  RecordingAllocator allocator;
  std::unique_ptr<P2PTransportChannel> channel;
};

void BM_SendPacket(benchmark::State& state) {
  Bench bench(1);
  // One port and one remote candidate give exactly one connection.
  bench.MakeWritable(bench.channel->connections()[0]);
  // Runs the posted sort and state update that turn the channel writable.
  bench.RunDue();
  if (!bench.channel->writable()) {
    state.SkipWithError("channel not writable");
    return;
  }
  std::string packet(1200, 'x');
  rtc::PacketOptions options;
  options.packet_type = rtc::kPacketTypeVideoRtp;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.channel->SendPacket(packet.data(), packet.size(), options, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendPacket);

void BM_Sort50Connections(benchmark::State& state) {
  Bench bench(50);
  const std::vector<Connection*>& connections = bench.channel->connections();
  // Every other connection is made writable, so the sort compares mixed states.
  for (size_t i = 0; i < connections.size(); i += 2) bench.MakeWritable(connections[i]);
  std::vector<Connection*> reversed(connections.rbegin(), connections.rend());
  if (reversed.size() != 50) {
    state.SkipWithError("expected 50 connections");
    return;
  }
  for (auto _ : state) {
    // A fresh copy each iteration gives every sort the same reversed input.
    std::vector<Connection*> order(reversed);
    bench.channel->SortConnections(&order);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_Sort50Connections);

}  // namespace
}  // namespace rtcmedia
