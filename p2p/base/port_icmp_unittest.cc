// ICMP probing against the kernel: inside network namespaces of the test's
// own, a port on a veth link pings the gateway (the veth peer, in a second
// namespace) and a port on loopback probes 127.0.0.1; both get real echo
// replies and report them.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/port.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/network_namespace.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

// Sends no data, since SendTo fails, but gets a real socket factory, so only the ICMP probing
// under test reaches the network.
class ProbingPort : public Port {
 public:
  ProbingPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network)
      : Port(thread, LOCAL_PORT_TYPE, factory, network, "icmp", "icmp-password-0123456789") {}
  bool SupportsProtocol(const std::string&) const override { return true; }
  void PrepareAddress() override {}
  Connection* CreateConnection(const Candidate&, CandidateOrigin) override { return nullptr; }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return 0; }
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  int SendTo(const void*, size_t, const rtc::SocketAddress&, const rtc::PacketOptions&,
             bool) override {
    return -1;
  }
  bool OpenSecondSocket() override { return false; }
  int SendToBySecondSocket(const void*, size_t, const rtc::SocketAddress&,
                           const rtc::PacketOptions&, bool) override {
    return -1;
  }
  void ClearSecondSocket() override {}
  bool ChangeToSecondSocket() override { return false; }
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket&) override {}
};

struct Reply {
  bool from_gateway;
  std::string source;
  float rtt;
  float loss;
};

// Collects SignalIcmpPing arguments; the mutex is needed because the port signals on its own
// thread while the test thread polls through WaitUntil.
class ReplyRecorder : public sigslot::has_slots<> {
 public:
  void OnIcmpPing(PortInterface*, bool from_gateway, const rtc::SocketAddress& source, float rtt,
                  float loss) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back({from_gateway, source.ipaddr().ToString(), rtt, loss});
  }
  // Returns a copy taken under the lock, so callers can iterate without holding it.
  std::vector<Reply> replies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }
  // Counts replies from one kind of probe: true for the gateway ping, false for the loopback
  // detection.
  size_t Count(bool from_gateway) {
    size_t n = 0;
    for (const Reply& reply : replies()) n += reply.from_gateway == from_gateway ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<Reply> replies_;
};

TEST(PortIcmpTest, KernelAnswersTheGatewayOverVethAndLoopback) {
  std::string why_not;
  auto local = test::ScopedNetworkNamespace::Create(&why_not);
  if (local == nullptr) GTEST_SKIP() << why_not;
  auto gateway = test::ScopedNetworkNamespace::Create(&why_not);
  if (gateway == nullptr) GTEST_SKIP() << why_not;
  std::string output;
  ASSERT_TRUE(local->Exec("ip link add veth0 type veth peer name veth1 netns " + gateway->name() +
                              " && ip addr add 192.168.77.17/24 dev veth0 && ip link set veth0 up",
                          &output))
      << output;
  ASSERT_TRUE(gateway->Exec("ip addr add 192.168.77.1/24 dev veth1 && ip link set veth1 up", &output))
      << output;
  // Unprivileged ICMP sockets for every group, in this namespace only.
  if (!local->Exec("echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range", &output)) {
    GTEST_SKIP() << "cannot allow ICMP sockets: " << output;
  }

  // Everything below runs inside the test namespace, so the ports' sockets see veth0 and its peer
  // rather than the host's interfaces.
  local->RunInside([&] {
    std::unique_ptr<rtc::Thread> thread = rtc::Thread::CreateWithSocketServer();
    ASSERT_TRUE(thread->Start());
    rtc::BasicPacketSocketFactory factory(thread.get());
    // Mirrors the veth0 setup done by the shell command, so the port's network matches the kernel
    // interface.
    rtc::Network veth("veth0", "veth", rtc::IPAddress(0xC0A84D00), 24, rtc::IPAddress(0xC0A84D11),
                      rtc::ADAPTER_TYPE_ETHERNET);
    veth.AddIP(rtc::IPAddress(0xC0A84D11));  // 192.168.77.17
    rtc::Network loopback("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                          rtc::IPAddress(0x7F000001), rtc::ADAPTER_TYPE_LOOPBACK);
    loopback.AddIP(rtc::IPAddress(0x7F000001));
    ReplyRecorder recorder;
    ProbingPort* gateway_port = nullptr;
    ProbingPort* loopback_port = nullptr;
    // The ports are made, wired and started on their own thread; the signals are connected before
    // probing starts, so no early reply is missed.
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      gateway_port = new ProbingPort(thread.get(), &factory, &veth);
      loopback_port = new ProbingPort(thread.get(), &factory, &loopback);
      gateway_port->SignalIcmpPing.connect(&recorder, &ReplyRecorder::OnIcmpPing);
      loopback_port->SignalIcmpPing.connect(&recorder, &ReplyRecorder::OnIcmpPing);
      gateway_port->PingGateWay();
      loopback_port->StartDetectRemoteOnWeak(rtc::IPAddress(0x7F000001));
    });
    // The port is expected to pick the veth peer's address as its gateway.
    EXPECT_EQ(thread->Invoke<rtc::IPAddress>(RTC_FROM_HERE,
                                             [&] { return gateway_port->gateway_address(); }),
              rtc::IPAddress(0xC0A84D01));
    // Two replies of each kind show that the probes repeat rather than stopping after one echo.
    EXPECT_TRUE(test::WaitUntil(
        [&] { return recorder.Count(true) >= 2 && recorder.Count(false) >= 2; },
        test::kLongWaitMs));
    // The last gateway probe has been answered, yet probing is still on; the ports are then
    // stopped and deleted on their own thread before that thread is stopped.
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      EXPECT_FALSE(gateway_port->gateway_reply_pending());
      EXPECT_TRUE(gateway_port->gateway_ping_active());
      loopback_port->StopDetectRemoteOnWeak();
      delete gateway_port;
      delete loopback_port;
    });
    thread->Stop();
    // Replies must come from the expected peer, with a round-trip time in [0, 60000) ms and no
    // loss, as both links are local and drop nothing.
    for (const Reply& reply : recorder.replies()) {
      SCOPED_TRACE(reply.source);
      EXPECT_EQ(reply.source, reply.from_gateway ? "192.168.77.1" : "127.0.0.1");
      EXPECT_GE(reply.rtt, 0.0f);
      EXPECT_LT(reply.rtt, 60000.0f);
      EXPECT_FLOAT_EQ(reply.loss, 0.0f);
    }
  });
}

}  // namespace
}  // namespace rtcmedia
