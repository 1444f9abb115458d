// SendPacket on a writable channel (one packet through the selected
// connection to a port that drops it), and sorting 50 connections with the
// channel's rule.
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/port.h"
#include "p2p/base/stun.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

constexpr char kRemoteUfrag[] = "rbch";
constexpr char kRemotePassword[] = "bench-remote-password-012";

class DroppingPort : public Port {
 public:
  DroppingPort(rtc::Thread* thread, rtc::Network* network)
      : Port(thread, LOCAL_PORT_TYPE, nullptr, network, 0, 0, "lbch", "bench-local-password-0123") {}
  bool SupportsProtocol(const std::string& protocol) const override { return protocol == "udp"; }
  void PrepareAddress() override {}
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin) override {
    auto* connection = new ProxyConnection(this, 0, 0, remote);
    AddOrReplaceConnection(connection);
    return connection;
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return 0; }
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress&, const rtc::PacketOptions&,
             bool) override {
    last.assign(static_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  bool OpenSecondSocket() override { return false; }
  int SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                           const rtc::PacketOptions&, bool) override {
    return -1;
  }
  void ClearSecondSocket() override {}
  bool ChangeToSecondSocket() override { return false; }
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket&) override {}
  std::string last;
};

class OnePortSession : public PortAllocatorSession {
 public:
  OnePortSession(const std::string& ufrag, const std::string& pwd, rtc::Network* network)
      : PortAllocatorSession("bench", 1, ufrag, pwd, 0), network_(network) {}
  ~OnePortSession() override { delete port; }
  void SetCandidateFilter(uint32_t) override {}
  void StartGettingPorts() override {
    port = new DroppingPort(rtc::Thread::Current(), network_);
    port->AddAddress(rtc::SocketAddress("192.168.1.7", 1000), rtc::SocketAddress("192.168.1.7", 1000),
                     rtc::SocketAddress(), "udp", "", "", LOCAL_PORT_TYPE, 126, 0, "", true);
    SignalPortReady(this, port);
  }
  void StopGettingPorts() override {}
  bool IsGettingPorts() override { return false; }
  void UpdateNetworksOnce() override {}
  void ClearGettingPorts() override {}
  std::vector<PortInterface*> ReadyPorts() const override { return {port}; }
  std::vector<Candidate> ReadyCandidates() const override { return {}; }
  bool CandidatesAllocationDone() const override { return true; }
  DroppingPort* port = nullptr;

 private:
  rtc::Network* network_;
};

class OnePortAllocator : public PortAllocator {
 public:
  explicit OnePortAllocator(rtc::Network* network) : network_(network) {}
  void SetNetworkIgnoreMask(int) override {}
  rtc::NetworkManager* network_manager() const override { return nullptr; }

 protected:
  PortAllocatorSession* CreateSessionInternal(const std::string&, int, const std::string& ufrag,
                                              const std::string& pwd) override {
    return new OnePortSession(ufrag, pwd, network_);
  }

 private:
  rtc::Network* network_;
};

// A controlled channel over one port with `remotes` remote candidates.
struct Bench {
  explicit Bench(int remotes)
      : thread(rtc::Thread::CreateWithSocketServer()),
        network("eth0", "e", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                rtc::ADAPTER_TYPE_ETHERNET),
        allocator(&network) {
    thread->WrapCurrent();
    network.AddIP(rtc::IPAddress(0xC0A80107));
    P2PTransportChannelSettings settings;
    settings.enable_main_back_path = false;
    channel = std::make_unique<P2PTransportChannel>("bench", 1, &allocator, nullptr, nullptr, 0,
                                                    settings);
    channel->SetIceRole(ICEROLE_CONTROLLED);
    channel->SetIceParameters(IceParameters("lbch", "bench-local-password-0123", false));
    channel->SetRemoteIceParameters(IceParameters(kRemoteUfrag, kRemotePassword, false));
    channel->MaybeStartGathering();
    for (int i = 0; i < remotes; ++i) {
      Candidate remote(1, "udp", rtc::SocketAddress("192.0.2.9", static_cast<uint16_t>(5000 + i)),
                       1694498815u - static_cast<uint32_t>(i), kRemoteUfrag, kRemotePassword,
                       LOCAL_PORT_TYPE, 0, "9");
      channel->AddRemoteCandidate(remote);
    }
    RunDue();
  }
  ~Bench() {
    channel.reset();
    thread->Clear(nullptr);
    thread->UnwrapCurrent();
  }
  void RunDue() {
    rtc::Message msg;
    while (thread->Get(&msg, 0)) thread->Dispatch(&msg);
  }
  // Answers one ping of `connection` so that it becomes writable.
  void MakeWritable(Connection* connection) {
    connection->Ping(rtc::MonotonicClock::System()->NowMillis(), PtpPingParam());
    DroppingPort* port = static_cast<DroppingPort*>(connection->port());
    IceMessage ping;
    rtc::ByteBufferReader reader(port->last.data(), port->last.size());
    ping.Read(&reader);
    IceMessage response;
    response.SetTransactionID(ping.transaction_id());
    response.SetType(STUN_BINDING_RESPONSE);
    response.AddAttribute(std::make_unique<StunXorAddressAttribute>(
        STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("192.168.1.7", 1000)));
    response.AddMessageIntegrity(kRemotePassword);
    response.AddFingerprint();
    rtc::ByteBufferWriter out;
    response.Write(&out);
    connection->OnReadPacket(out.Data(), out.Length(), 0);
  }

  std::unique_ptr<rtc::Thread> thread;
  rtc::Network network;
  OnePortAllocator allocator;
  std::unique_ptr<P2PTransportChannel> channel;
};

void BM_SendPacket(benchmark::State& state) {
  Bench bench(1);
  bench.MakeWritable(bench.channel->connections()[0]);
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
  for (size_t i = 0; i < connections.size(); i += 2) bench.MakeWritable(connections[i]);
  std::vector<Connection*> reversed(connections.rbegin(), connections.rend());
  if (reversed.size() != 50) {
    state.SkipWithError("expected 50 connections");
    return;
  }
  for (auto _ : state) {
    std::vector<Connection*> order(reversed);
    bench.channel->SortConnections(&order);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_Sort50Connections);

}  // namespace
}  // namespace rtcmedia
