// The connection's path features over real UDP sockets, against a peer of
// our own (no outside program speaks the switching extensions): the peer
// answers binding requests on 127.0.0.1 as the media server would,
// acknowledges switch requests with path information kind 1, and can play a
// dead first path by ignoring one source port. The UDP port opens its
// second socket, the connection checks the pair through it, moves the port
// over and asks the peer to switch; tshark decodes the extension attribute
// bytes the peer received. A second test runs two ports on two veth links
// of a test network namespace, takes one link down, and checks that the dead
// path is never proposed for a switch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/connection.h"
#include "p2p/base/stun.h"
#include "p2p/base/stun_port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/network_namespace.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

constexpr char kPathOurUfrag[] = "OuRs";
constexpr char kPathOurPassword[] = "our-ice-password-0123456";
constexpr char kPeerUfrag[] = "PeeR";
constexpr char kPeerPassword[] = "peer-ice-password-987654";

std::string Written(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

// One request the peer received.
struct Received {
  std::string bytes;
  uint16_t source_port = 0;
};

// A UDP peer that answers valid binding requests for (our ufrag, its
// password) with XOR-MAPPED-ADDRESS and, for a switch request, a switch
// acknowledgement of the same id. Requests from `dead_port` go unanswered.
class SwitchingPeer {
 public:
  // Binds `ip`:0; false when the socket cannot be made.
  bool Start(const std::string& ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    address_ = rtc::SocketAddress(ip, ntohs(addr.sin_port));
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~SwitchingPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

  const rtc::SocketAddress& address() const { return address_; }
  void set_dead_port(uint16_t port) { dead_port_ = port; }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<std::string> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t from_len = sizeof(from);
      const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n <= 0) continue;
      Answer(std::string(buffer, static_cast<size_t>(n)), from);
    }
  }

  void Answer(const std::string& bytes, const sockaddr_in& from) {
    IceMessage request;
    rtc::ByteBufferReader reader(bytes.data(), bytes.size());
    if (!request.Read(&reader) || request.type() != STUN_BINDING_REQUEST) return;
    const StunByteStringAttribute* username = request.GetByteString(STUN_ATTR_USERNAME);
    if (username == nullptr ||
        username->GetString() != std::string(kPeerUfrag) + ":" + kPathOurUfrag ||
        !StunMessage::ValidateMessageIntegrity(bytes.data(), bytes.size(), kPeerPassword)) {
      return;
    }
    const uint16_t source_port = ntohs(from.sin_port);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({bytes, source_port});
    }
    if (source_port == dead_port_.load()) return;
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
    IceMessage response;
    response.SetType(STUN_BINDING_RESPONSE);
    response.SetTransactionID(request.transaction_id());
    response.AddAttribute(std::make_unique<StunXorAddressAttribute>(
        STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress(ip, source_port)));
    if (const StunUInt64Attribute* switch_id =
            request.GetTaggedAttribute(PATH_INFO_SWITCH_REQUEST_ID)) {
      response.AddAttribute(std::make_unique<StunUInt64Attribute>(
          STUN_ATTR_PATH_INFO,
          StunUInt64Attribute::MakeTagged(PATH_INFO_SWITCH_ACK, switch_id->payload())));
    }
    response.AddMessageIntegrity(kPeerPassword);
    response.AddFingerprint();
    const std::string out = Written(response);
    sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&from),
           sizeof(from));
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(out);
  }

  int fd_ = -1;
  rtc::SocketAddress address_;
  std::atomic<bool> stop_{false};
  std::atomic<uint16_t> dead_port_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<std::string> answers_;
};

// The channel's side: hands out ids, counts acknowledged switches. Called
// on the network thread, read by the test thread.
class ChannelStandIn : public ConnectionObserver {
 public:
  void OnConnectionSwitchSuccess(Connection*) override { ++switch_successes; }
  void NextRequestIds(Connection*, uint32_t* connection_id,
                      uint32_t* switch_request_id) override {
    *connection_id = 4242;
    *switch_request_id = 17;
  }
  void UpdateNetworksOnce(Connection*) override {}
  std::atomic<int> switch_successes{0};
};

// The attributes of each STUN frame as tshark shows them: per frame, every
// attribute's bytes (type, length, value) in hex, in order.
std::vector<std::vector<std::string>> TsharkAttributes(const std::string& tshark,
                                                       const std::vector<std::string>& datagrams,
                                                       const test::TempDir& dir) {
  const std::string pcap = dir.WriteFile("path.pcap", test::MakeUdpPcap(datagrams, 40000, 3478));
  const test::CommandResult r =
      test::RunCommand(test::ShellQuoted(tshark) + " -r " + test::ShellQuoted(pcap) +
                       " -d udp.port==3478,stun -T pdml 2>/dev/null");
  std::vector<std::vector<std::string>> frames;
  const std::string field = "<field name=\"stun.attribute\" ";
  const std::string value = " value=\"";
  std::string::size_type at = 0;
  while ((at = r.output.find("<packet>", at)) != std::string::npos) {
    const std::string::size_type end = r.output.find("</packet>", at);
    const std::string packet = r.output.substr(at, end - at);
    std::vector<std::string> attributes;
    for (std::string::size_type f = packet.find(field); f != std::string::npos;
         f = packet.find(field, f + 1)) {
      const std::string::size_type close = packet.find('>', f);
      const std::string::size_type v = packet.find(value, f);
      if (v == std::string::npos || v > close) continue;
      const std::string::size_type begin = v + value.size();
      attributes.push_back(packet.substr(begin, packet.find('"', begin) - begin));
    }
    frames.push_back(attributes);
    at = end;
  }
  return frames;
}

// The hex bytes of one path-information attribute.
std::string PathInfoHex(uint32_t kind, uint32_t value) {
  char text[40];
  snprintf(text, sizeof(text), "80220008%08x%08x", kind, value);
  return text;
}

class ConnectionPathInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->Start();
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
  }
  void TearDown() override {
    thread_->Invoke<void>(RTC_FROM_HERE, [this] {
      for (UDPPort* port : ports_) delete port;
      ports_.clear();
    });
    thread_->Stop();
  }

  // A UDP port on `network` with one connection to the peer.
  Connection* Connect(rtc::Network* network, const rtc::SocketAddress& peer,
                      uint32_t connection_id, UDPPort** out_port) {
    Connection* connection = nullptr;
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      auto* port = new UDPPort(thread_.get(), factory_.get(), network, 0, 0, kPathOurUfrag,
                               kPathOurPassword, "", false);
      ASSERT_TRUE(port->SetUpSocket());
      ports_.push_back(port);
      port->KeepAliveUntilPruned();
      port->SetIceRole(ICEROLE_CONTROLLING);
      port->SetIceTiebreaker(99);
      port->PrepareAddress();
      ASSERT_EQ(port->Candidates().size(), 1u);
      Candidate remote(1, "udp", peer, 1000 + connection_id, kPeerUfrag, kPeerPassword,
                       LOCAL_PORT_TYPE, 0, "1");
      connection = port->MakeConnection(remote, connection_id, ORIGIN_MESSAGE);
      *out_port = port;
    });
    return connection;
  }

  // Pings until `done` holds (evaluated on the network thread).
  bool PingUntil(Connection* connection, const std::function<bool()>& done) {
    return test::WaitUntil(
        [&] {
          bool ok = false;
          thread_->Invoke<void>(RTC_FROM_HERE, [&] {
            ok = done();
            if (!ok) connection->Ping(connection->port()->clock()->NowMillis(), PtpPingParam());
          });
          if (!ok) rtc::Thread::SleepMs(20);
          return ok;
        },
        test::kLongWaitMs);
  }

  test::TempDir dir_{"connection_path_interop"};
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::vector<UDPPort*> ports_;
};

TEST_F(ConnectionPathInteropTest, SecondSocketTakesOverADeadFirstPathAndSwitchIsAcknowledged) {
  SwitchingPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1"));
  rtc::Network network("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                       rtc::IPAddress(0x7F000001), rtc::ADAPTER_TYPE_LOOPBACK);
  network.AddIP(rtc::IPAddress(0x7F000001));
  ChannelStandIn channel;
  UDPPort* port = nullptr;
  Connection* connection = Connect(&network, peer.address(), 5, &port);
  ASSERT_NE(connection, nullptr);
  uint16_t first_port = 0;
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    connection->set_connection_observer(&channel);
    first_port = port->Candidates()[0].address().port();
  });
  ASSERT_TRUE(PingUntil(connection, [&] { return connection->writable(); }));
  thread_->Invoke<void>(RTC_FROM_HERE, [&] { connection->set_selected(true); });

  // The first path dies; the port opens its second socket (as the
  // connection's write time-out asks it to) and the connection checks the
  // pair through it with the new ids.
  peer.set_dead_port(first_port);
  bool opened = false;
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    opened = port->OpenSecondSocket();
    EXPECT_TRUE(connection->second_socket_active());
    EXPECT_EQ(connection->second_connection_id(), 4242u);
  });
  ASSERT_TRUE(opened);
  // The peer answers the second socket only: the rtt is loopback's, so the
  // port moves over and the selected connection starts switch requests
  // with the second switch request id.
  ASSERT_TRUE(PingUntil(connection, [&] {
    return !connection->second_socket_active() && connection->switch_mode();
  }));
  uint16_t second_port = 0;
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    EXPECT_EQ(connection->switch_request_id(), 17u);
    second_port = port->socket()->GetLocalAddress().port();
  });
  EXPECT_NE(second_port, first_port);
  // Pings now leave from the second socket as switch requests until the
  // peer's acknowledgement ends switch mode.
  ASSERT_TRUE(PingUntil(connection, [&] { return !connection->switch_mode(); }));
  EXPECT_EQ(channel.switch_successes.load(), 1);

  // What arrived at the peer: second-socket requests with kind 2 = 4242,
  // switch requests with kind 0 = 17 from the second socket's port.
  std::vector<std::string> second_requests;
  std::vector<std::string> switch_requests;
  for (const Received& r : peer.received()) {
    IceMessage m;
    rtc::ByteBufferReader reader(r.bytes.data(), r.bytes.size());
    ASSERT_TRUE(m.Read(&reader));
    const StunUInt64Attribute* id = m.GetTaggedAttribute(PATH_INFO_CONNECTION_ID);
    ASSERT_NE(id, nullptr);
    if (id->payload() == 4242u) {
      EXPECT_EQ(r.source_port, second_port);
      second_requests.push_back(r.bytes);
    } else {
      EXPECT_EQ(id->payload(), 5u);
    }
    if (m.GetTaggedAttribute(PATH_INFO_SWITCH_REQUEST_ID) != nullptr) {
      EXPECT_EQ(r.source_port, second_port);
      switch_requests.push_back(r.bytes);
    }
  }
  ASSERT_FALSE(second_requests.empty());
  ASSERT_FALSE(switch_requests.empty());

  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  const auto frames =
      TsharkAttributes(tshark, {second_requests[0], switch_requests[0], peer.answers().back()},
                       dir_);
  ASSERT_EQ(frames.size(), 3u);
  // The second-socket request: kind 2 with the second id, third attribute
  // (after USERNAME and nothing else).
  ASSERT_GE(frames[0].size(), 2u);
  EXPECT_EQ(frames[0][0].substr(0, 4), "0006");
  EXPECT_EQ(frames[0][1], PathInfoHex(2, 4242));
  // The switch request: kind 2 with the connection id, then kind 0 with the
  // switch id right after PRIORITY, before MESSAGE-INTEGRITY.
  const std::vector<std::string>& sw = frames[1];
  ASSERT_GE(sw.size(), 4u);
  EXPECT_EQ(sw[1], PathInfoHex(2, 5));
  const size_t n = sw.size();
  EXPECT_EQ(sw[n - 4].substr(0, 4), "0024");  // PRIORITY
  EXPECT_EQ(sw[n - 3], PathInfoHex(0, 17));
  EXPECT_EQ(sw[n - 2].substr(0, 4), "0008");  // MESSAGE-INTEGRITY
  EXPECT_EQ(sw[n - 1].substr(0, 4), "8028");  // FINGERPRINT
  // The peer's acknowledgement as it went out.
  bool ack_seen = false;
  for (const std::string& a : frames[2]) ack_seen = ack_seen || a == PathInfoHex(1, 17);
  EXPECT_TRUE(ack_seen);
}

// Two ports of one device on two veth links to the peer's namespace, one
// link typed Wi-Fi, the other cellular, on a manual clock (the sockets are
// real). While both paths answer, the Wi-Fi path is proposed (code 4).
// Once the Wi-Fi link is down, a minute of unanswered pings drives its
// measured loss to the top: it is never proposed again, and the live
// cellular path is proposed against it as the interrupted one's
// replacement (code 2).
TEST(ConnectionPathNamespaceTest, DeadPathIsNeverProposed) {
  std::string why_not;
  auto device = test::ScopedNetworkNamespace::Create(&why_not);
  if (device == nullptr) GTEST_SKIP() << why_not;
  auto server = test::ScopedNetworkNamespace::Create(&why_not);
  if (server == nullptr) GTEST_SKIP() << why_not;
  std::string output;
  ASSERT_TRUE(device->Exec("ip link add wlan0 type veth peer name srvw netns " + server->name() +
                               " && ip addr add 192.168.71.17/24 dev wlan0 && ip link set wlan0 up"
                               " && ip link add rmnet0 type veth peer name srvc netns " +
                               server->name() +
                               " && ip addr add 192.168.72.17/24 dev rmnet0"
                               " && ip link set rmnet0 up",
                           &output))
      << output;
  ASSERT_TRUE(server->Exec("ip addr add 192.168.71.1/24 dev srvw && ip link set srvw up"
                           " && ip addr add 192.168.72.1/24 dev srvc && ip link set srvc up",
                           &output))
      << output;
  // The peers' sockets belong to the server namespace from their creation.
  SwitchingPeer wifi_peer;
  SwitchingPeer cell_peer;
  bool started = false;
  server->RunInside(
      [&] { started = wifi_peer.Start("192.168.71.1") && cell_peer.Start("192.168.72.1"); });
  ASSERT_TRUE(started);

  device->RunInside([&] {
    std::unique_ptr<rtc::Thread> thread = rtc::Thread::CreateWithSocketServer();
    ASSERT_TRUE(thread->Start());
    rtc::BasicPacketSocketFactory factory(thread.get());
    rtc::ManualMonotonicClock clock(1000000);
    rtc::Network wifi("wlan0", "wlan0", rtc::IPAddress(0xC0A84700), 24,
                      rtc::IPAddress(0xC0A84711), rtc::ADAPTER_TYPE_WIFI);
    wifi.AddIP(rtc::IPAddress(0xC0A84711));  // 192.168.71.17
    rtc::Network cell("rmnet0", "rmnet0", rtc::IPAddress(0xC0A84800), 24,
                      rtc::IPAddress(0xC0A84811), rtc::ADAPTER_TYPE_CELLULAR);
    cell.AddIP(rtc::IPAddress(0xC0A84811));  // 192.168.72.17
    std::vector<UDPPort*> ports;
    auto connect = [&](rtc::Network* network, const rtc::SocketAddress& peer, uint32_t id) {
      Connection* connection = nullptr;
      thread->Invoke<void>(RTC_FROM_HERE, [&] {
        auto* port = new UDPPort(thread.get(), &factory, network, 0, 0, kPathOurUfrag,
                                 kPathOurPassword, "", false);
        ASSERT_TRUE(port->SetUpSocket());
        port->SetClockForTesting(&clock);
        ports.push_back(port);
        port->KeepAliveUntilPruned();
        port->SetIceRole(ICEROLE_CONTROLLING);
        port->SetIceTiebreaker(99);
        port->PrepareAddress();
        Candidate remote(1, "udp", peer, 1000, kPeerUfrag, kPeerPassword, LOCAL_PORT_TYPE, 0,
                         "1");
        connection = port->MakeConnection(remote, id, ORIGIN_MESSAGE);
      });
      return connection;
    };
    Connection* over_wifi = connect(&wifi, wifi_peer.address(), 1);
    Connection* over_cell = connect(&cell, cell_peer.address(), 2);
    ASSERT_NE(over_wifi, nullptr);
    ASSERT_NE(over_cell, nullptr);

    // One round: both ping, 20 ms of the manual clock pass, the live paths
    // answer (real time), then the rest of a 500 ms interval.
    auto round = [&](bool wifi_alive) {
      thread->Invoke<void>(RTC_FROM_HERE, [&] {
        over_wifi->Ping(clock.NowMillis(), PtpPingParam());
        over_cell->Ping(clock.NowMillis(), PtpPingParam());
        clock.AdvanceMs(20);
      });
      const bool answered = test::WaitUntil(
          [&] {
            return thread->Invoke<bool>(RTC_FROM_HERE, [&] {
              return over_cell->pings_since_last_response().empty() &&
                     (!wifi_alive || over_wifi->pings_since_last_response().empty());
            });
          },
          test::kLongWaitMs);
      thread->Invoke<void>(RTC_FROM_HERE, [&] { clock.AdvanceMs(480); });
      return answered;
    };
    auto compare = [&](Connection* candidate, Connection* current) {
      return thread->Invoke<int32_t>(RTC_FROM_HERE,
                                     [&] { return candidate->CompareForSwitch(current, false); });
    };

    for (int i = 0; i < 110; ++i) ASSERT_TRUE(round(true)) << i;
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      EXPECT_TRUE(over_wifi->loss_stats_started());
      EXPECT_EQ(over_wifi->loss_percent(), 0);
      EXPECT_EQ(over_wifi->rtt(), 20);
    });
    EXPECT_EQ(compare(over_wifi, over_cell), kSwitchToWifi);

    ASSERT_TRUE(device->Exec("ip link set wlan0 down", &output)) << output;
    // The channel's time-outs would prune the silent path sooner; without
    // them the decision itself must refuse it.
    for (int i = 0; i < 130; ++i) ASSERT_TRUE(round(false)) << i;
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      EXPECT_GE(over_wifi->loss_percent(), 99);
      EXPECT_EQ(over_cell->loss_percent(), 0);
      EXPECT_GT(PathScore(true, over_wifi->EffectiveRtt(), over_wifi->loss_percent()),
                PathScore(true, over_cell->EffectiveRtt(), over_cell->loss_percent()));
    });
    EXPECT_EQ(compare(over_wifi, over_cell), kSwitchNone);
    EXPECT_EQ(compare(over_cell, over_wifi), kSwitchInterrupted);

    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      for (UDPPort* port : ports) delete port;
    });
    thread->Stop();
  });
}

}  // namespace
}  // namespace rtcmedia
