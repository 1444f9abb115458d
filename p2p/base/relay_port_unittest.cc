// The legacy relay port against fake relay servers the test runs on real
// loopback sockets (the dialect has no public server): the allocate send
// schedule and fail-over, locking to a peer, per-peer entries, and the TCP
// connect time-out withdrawn once the allocation stands.
#include "p2p/base/relay_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/connection.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "test/scripted_udp_server.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

// Every wait in these tests is bounded at 10 s, far above the few seconds the schedules need, so
// slow machines time out only on real hangs.
constexpr int kRelayWaitMs = 10000;

std::string Serialize(const StunMessage& message) {
  rtc::ByteBufferWriter buffer;
  message.Write(&buffer);
  return std::string(buffer.Data(), buffer.Length());
}

// Returns nullptr when the bytes don't read as a whole RelayMessage, so tests can treat a
// timed-out empty receive or a garbled frame as a failed ASSERT_NE.
std::unique_ptr<RelayMessage> Parse(const std::string& bytes) {
  auto message = std::make_unique<RelayMessage>();
  rtc::ByteBufferReader reader(bytes.data(), bytes.size());
  if (!message->Read(&reader)) return nullptr;
  return message;
}

// A fake relay server on one UDP socket of 127.0.0.1, driven by the test.
class FakeRelayServer {
 public:
  bool ok() const { return socket_.ok(); }
  rtc::SocketAddress address() const { return rtc::SocketAddress("127.0.0.1", socket_.port()); }
  uint16_t last_client_port() const { return socket_.last_sender_port(); }

  std::string Receive(int timeout_ms = kRelayWaitMs) { return socket_.Receive(timeout_ms); }
  void SendTo(uint16_t client_port, const std::string& bytes) {
    socket_.SendTo(client_port, bytes);
  }
  // The response copies the request's transaction ID so the port's request tracker can match it.
  // It puts the magic cookie first, lets fill add the rest, and goes to the last client port,
  // which is the socket that sent most recently.
  void Reply(const StunMessage& request, int type,
             const std::function<void(RelayMessage*)>& fill) {
    RelayMessage response;
    response.SetType(type);
    response.SetTransactionID(request.transaction_id());
    response.AddAttribute(std::make_unique<StunByteStringAttribute>(
        STUN_ATTR_RELAY_MAGIC_COOKIE, kRelayMagicCookie, 4));
    fill(&response);
    SendTo(last_client_port(), Serialize(response));
  }
  void ReplyAllocated(const StunMessage& request, const rtc::SocketAddress& mapped) {
    Reply(request, TURN_ALLOCATE_RESPONSE, [&](RelayMessage* m) {
      m->AddAttribute(std::make_unique<StunAddressAttribute>(STUN_ATTR_MAPPED_ADDRESS, mapped));
    });
  }

 private:
  test::ScriptedUdpServer socket_;
};

// Signals fire on the network thread while the test thread reads the results. So the counters are
// atomics and the vectors are only touched under mutex, with Packets() and Failures() handing back
// copies.
class RelayEvents : public sigslot::has_slots<> {
 public:
  void OnComplete(Port*) { ++complete; }
  void OnConnectFailure(const ProtocolAddress* address) {
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(address->address);
  }
  void OnSoftTimeout(const ProtocolAddress*) { ++soft_timeouts; }
  void OnPacket(Connection*, const char* data, size_t size, int64_t) {
    std::lock_guard<std::mutex> lock(mutex);
    packets.emplace_back(data, size);
  }
  std::vector<std::string> Packets() {
    std::lock_guard<std::mutex> lock(mutex);
    return packets;
  }
  std::vector<rtc::SocketAddress> Failures() {
    std::lock_guard<std::mutex> lock(mutex);
    return failures;
  }
  std::mutex mutex;
  std::atomic<int> complete{0};
  std::atomic<int> soft_timeouts{0};
  std::vector<rtc::SocketAddress> failures;
  std::vector<std::string> packets;
};

// Runs what the network thread has queued so far (posted connection
// deletions among it) before the port goes.
void DrainQueuedRelayTasks(rtc::Thread* thread) {
  // Posted tasks run in order, so once this marker has run, every task queued before it has run
  // too.
  std::atomic<bool> ran{false};
  thread->PostTask(RTC_FROM_HERE, [&ran] { ran = true; });
  test::WaitUntil([&] { return ran.load(); }, 10000);
}

class RelayPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port's sockets need a thread with a socket server; all port calls below go through
    // Invoke onto it.
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->Start();
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
    // The port is created and wired on the network thread it belongs to; signals are connected
    // before any test calls PrepareAddress, so no completion or failure is missed.
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      port_ = RelayPort::Create(thread_.get(), factory_.get(), network_.get(), 0, 0, "ufrag",
                                "password");
      port_->KeepAliveUntilPruned();
      port_->SignalPortComplete.connect(&events_, &RelayEvents::OnComplete);
      port_->SignalConnectFailure.connect(&events_, &RelayEvents::OnConnectFailure);
      port_->SignalSoftTimeout.connect(&events_, &RelayEvents::OnSoftTimeout);
    });
  }
  void TearDown() override {
    // Draining first lets the connection deletions the port posted run while the port still
    // exists; only then is it deleted on its own thread.
    DrainQueuedRelayTasks(thread_.get());
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      delete port_;
      port_ = nullptr;
    });
    thread_->Stop();
  }
  // Invoke blocks the test thread until f has run on the network thread and returns f's result,
  // with the type deduced from f().
  template <typename F>
  auto OnNetwork(F&& f) {
    return thread_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }
  void Start(const std::vector<ProtocolAddress>& servers) {
    OnNetwork([&] {
      for (const ProtocolAddress& s : servers) port_->AppendServerAddress(s);
      port_->PrepareAddress();
    });
  }
  // The result is whatever RelayPort::SendTo returns; the tests expect the payload length even
  // when the bytes go out wrapped.
  int Send(const std::string& text, const rtc::SocketAddress& to, bool payload = true) {
    return OnNetwork([&] {
      return port_->SendTo(text.data(), text.size(), to, rtc::PacketOptions(), payload);
    });
  }

  RelayEvents events_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<rtc::Network> network_;
  RelayPort* port_ = nullptr;
};

// An unanswered allocate goes out 5 times and times out 3200 ms after the
// first send; the entry then tries the next server.
TEST_F(RelayPortTest, AllocateScheduleAndFailOver) {
  FakeRelayServer silent;
  FakeRelayServer answering;
  ASSERT_TRUE(silent.ok() && answering.ok());
  const auto start = std::chrono::steady_clock::now();
  Start({ProtocolAddress(silent.address(), PROTO_UDP),
         ProtocolAddress(answering.address(), PROTO_UDP)});
  // All five sends reach the silent server, each a legacy allocate carrying the ICE user name
  // fragment.
  for (int i = 0; i < kRelayAllocateMaxSends; ++i) {
    std::unique_ptr<RelayMessage> request = Parse(silent.Receive());
    ASSERT_NE(request, nullptr) << "send " << i;
    EXPECT_EQ(request->type(), TURN_ALLOCATE_REQUEST);
    EXPECT_EQ(request->GetByteString(STUN_ATTR_USERNAME)->GetString(), "ufrag");
  }
  // The allocate arriving at the second server shows fail-over happened after the fifth send went
  // unanswered.
  std::unique_ptr<RelayMessage> next = Parse(answering.Receive());
  ASSERT_NE(next, nullptr);
  // Lower bound only: the schedule's last step ends at 3200 ms.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start)
                .count(),
            3000);
  // Within 100 ms after fail-over the silent server sees nothing more; Receive gives an empty
  // string when nothing arrives.
  EXPECT_EQ(silent.Receive(100), "");  // no sixth send
  // Exactly one connect-failure signal, naming the silent server.
  EXPECT_EQ(events_.Failures(), std::vector<rtc::SocketAddress>{silent.address()});
  answering.ReplyAllocated(*next, rtc::SocketAddress("127.0.0.1", 40000));
  ASSERT_TRUE(test::WaitUntil([&] { return events_.complete.load() == 1; }, kRelayWaitMs));
  OnNetwork([&] {
    ASSERT_EQ(port_->Candidates().size(), 1u);
    EXPECT_EQ(port_->Candidates()[0].address(), rtc::SocketAddress("127.0.0.1", 40000));
    EXPECT_EQ(port_->Candidates()[0].type(), RELAY_PORT_TYPE);
    // Index 1 is the answering server, the second in the list given to Start.
    EXPECT_EQ(port_->entries()[0]->server_index(), 1);
  });
}

// The first payload claims the first entry; its Send request asks for the
// lock; once locked, data goes bare both ways; a second peer gets an entry
// and connection of its own; short packets on an unlocked entry are dropped.
TEST_F(RelayPortTest, LockingAndPerPeerEntries) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeRelayServer server;
  ASSERT_TRUE(server.ok());
  Start({ProtocolAddress(server.address(), PROTO_UDP)});
  std::unique_ptr<RelayMessage> allocate = Parse(server.Receive());
  ASSERT_NE(allocate, nullptr);
  // Kept now because last_client_port() changes once a second entry opens its own socket to the
  // same server.
  const uint16_t first_client = server.last_client_port();
  server.ReplyAllocated(*allocate, rtc::SocketAddress("127.0.0.1", 40000));
  ASSERT_TRUE(test::WaitUntil([&] { return events_.complete.load() == 1; }, kRelayWaitMs));

  const rtc::SocketAddress peer("127.0.0.1", 41000);
  OnNetwork([&] {
    Candidate remote(1, "udp", peer, 1, "ru", "rp", LOCAL_PORT_TYPE, 0, "1");
    Connection* c = port_->CreateConnection(remote, ORIGIN_MESSAGE);
    ASSERT_NE(c, nullptr);
    c->SignalPacketReceived.connect(&events_, &RelayEvents::OnPacket);
    // A relay candidate is never paired with this port.
    Candidate relay(1, "udp", peer, 1, "ru", "rp", RELAY_PORT_TYPE, 0, "1");
    EXPECT_EQ(port_->CreateConnection(relay, ORIGIN_MESSAGE), nullptr);
  });

  // The first payload to peer goes through entry 0, which then adopts peer as its own.
  EXPECT_EQ(Send("hello", peer), 5);
  std::string raw = server.Receive();
  std::unique_ptr<RelayMessage> send = Parse(raw);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->type(), 0x0004);
  // Offset 24 is just past a 20-byte message header and the 4-byte header of the first attribute,
  // so the cookie must be the first attribute's value.
  EXPECT_EQ(raw.substr(24, 4), std::string(kRelayMagicCookie, 4));
  EXPECT_EQ(send->GetAddress(STUN_ATTR_RELAY_DESTINATION_ADDRESS)->GetAddress(), peer);
  ASSERT_NE(send->GetUInt32(STUN_ATTR_RELAY_OPTIONS), nullptr);
  // Value 1 here is the lock request the test comment describes; the reply below echoes it.
  EXPECT_EQ(send->GetUInt32(STUN_ATTR_RELAY_OPTIONS)->value(), 1u);
  EXPECT_EQ(send->GetByteString(STUN_ATTR_DATA)->GetString(), "hello");
  OnNetwork([&] { EXPECT_EQ(port_->entries()[0]->peer(), peer); });

  // Unlocked: a bare short packet is dropped.
  server.SendTo(first_client, "early");
  EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("Dropping packet: entry not locked"); },
                              kRelayWaitMs));
  server.Reply(*send, 0x0104, [](RelayMessage* m) {
    m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_RELAY_OPTIONS, 1));
  });
  // locked_ is polled through OnNetwork, so each read happens on the network thread that writes
  // it.
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->entries()[0]->locked(); }); }, kRelayWaitMs));
  EXPECT_EQ(Send("bare", peer), 4);
  // Once locked, the payload reaches the server byte for byte with no wrapping.
  EXPECT_EQ(server.Receive(), "bare");
  server.SendTo(first_client, "back");
  ASSERT_TRUE(test::WaitUntil([&] { return !events_.Packets().empty(); }, kRelayWaitMs));
  EXPECT_EQ(events_.Packets()[0], "back");

  // A Data indication from the server reaches the peer's connection.
  RelayMessage data;
  data.SetType(0x0115);
  data.SetTransactionID("0123456789ab");
  data.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_RELAY_MAGIC_COOKIE,
                                                              kRelayMagicCookie, 4));
  // The source address names peer, so the unwrapped data lands on peer's connection, the second
  // packet after "back".
  data.AddAttribute(std::make_unique<StunAddressAttribute>(STUN_ATTR_RELAY_SOURCE_ADDRESS, peer));
  data.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, "wrapped"));
  server.SendTo(first_client, Serialize(data));
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Packets().size() == 2; }, kRelayWaitMs));
  EXPECT_EQ(events_.Packets()[1], "wrapped");

  // A second peer: a new entry with its own connection; until it is
  // allocated, data goes through the first entry, wrapped.
  const rtc::SocketAddress second("127.0.0.1", 42000);
  // A payload to an address no entry owns starts a new entry. Both entries begin at server index
  // 0, so its allocate and the wrapped send reach the same fake server in either order, hence the
  // sorting by type below.
  EXPECT_EQ(Send("two", second), 3);
  std::unique_ptr<RelayMessage> m1 = Parse(server.Receive());
  std::unique_ptr<RelayMessage> m2 = Parse(server.Receive());
  ASSERT_NE(m1, nullptr);
  ASSERT_NE(m2, nullptr);
  const RelayMessage* second_allocate = m1->type() == TURN_ALLOCATE_REQUEST ? m1.get() : m2.get();
  const RelayMessage* wrapped = m1->type() == TURN_ALLOCATE_REQUEST ? m2.get() : m1.get();
  EXPECT_EQ(second_allocate->type(), TURN_ALLOCATE_REQUEST);
  EXPECT_EQ(wrapped->type(), 0x0004);
  // Entry 0 belongs to peer, not second, so this wrapped send asks for no lock.
  EXPECT_EQ(wrapped->GetAttribute(STUN_ATTR_RELAY_OPTIONS), nullptr);
  OnNetwork([&] {
    ASSERT_EQ(port_->entries().size(), 2u);
    EXPECT_EQ(port_->entries()[1]->peer(), second);
    // Each entry keeps its own RelayConnection, and so its own socket, to the server.
    EXPECT_NE(port_->entries()[1]->connection(), port_->entries()[0]->connection());
  });
}

TEST_F(RelayPortTest, SslTcpFirstBehindHttpsProxyAndRedundantExternals) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  OnNetwork([&] {
    rtc::ProxyInfo proxy;
    proxy.type = rtc::PROXY_HTTPS;
    // The HTTPS proxy must be set before the servers are appended. With it, the SSLTCP server goes
    // to the front while the others keep their order, as the three checks below show.
    port_->set_proxy("agent", proxy);
    port_->AppendServerAddress(ProtocolAddress(rtc::SocketAddress("127.0.0.1", 3478), PROTO_UDP));
    port_->AppendServerAddress(ProtocolAddress(rtc::SocketAddress("127.0.0.1", 443), PROTO_SSLTCP));
    port_->AppendServerAddress(ProtocolAddress(rtc::SocketAddress("127.0.0.1", 3479), PROTO_TCP));
    EXPECT_EQ(port_->server_addresses()[0].proto, PROTO_SSLTCP);
    EXPECT_EQ(port_->server_addresses()[1].proto, PROTO_UDP);
    EXPECT_EQ(port_->server_addresses()[2].proto, PROTO_TCP);
    // The second identical external address is not stored; it is logged as redundant instead.
    port_->AppendExternalAddress(ProtocolAddress(rtc::SocketAddress("127.0.0.1", 1), PROTO_UDP));
    port_->AppendExternalAddress(ProtocolAddress(rtc::SocketAddress("127.0.0.1", 1), PROTO_UDP));
    EXPECT_EQ(port_->external_addresses().size(), 1u);
    // The relay port offers no second socket.
    EXPECT_FALSE(port_->OpenSecondSocket());
  });
  // None of these servers is contacted, since PrepareAddress is never called; the test only checks
  // ordering, dedup and logging.
  EXPECT_TRUE(log.Contains("Redundant relay address: udp @ "));
}

// Over TCP the 3000 ms soft time-out is withdrawn once the connection and
// its allocation stand: no failure signals, no fail-over.
TEST_F(RelayPortTest, TcpConnectTimeoutWithdrawnAfterAllocation) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zero port in the zeroed address lets bind pick a free one; getsockname then reads it back.
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const rtc::SocketAddress server("127.0.0.1", ntohs(addr.sin_port));
  // The UDP server on port 9 is a fallback that a fail-over would reach; the checks below expect
  // it never to be used.
  Start({ProtocolAddress(server, PROTO_TCP),
         ProtocolAddress(rtc::SocketAddress("127.0.0.1", 9), PROTO_UDP)});
  // Waits for the port's TCP connect before accept, so accept can't block forever.
  pollfd pfd = {listener, POLLIN, 0};
  ASSERT_GT(poll(&pfd, 1, kRelayWaitMs), 0);
  const int conn = accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  // Frames carry a 2-byte length in front.
  std::string stream;
  std::unique_ptr<RelayMessage> allocate;
  // TCP may split or merge the bytes, so they pile up in stream until a whole frame is there. For
  // example, a length prefix of 0x00 0x44 needs 2 + 68 bytes before the body is parsed.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        pollfd p = {conn, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          char buffer[2048];
          const ssize_t n = recv(conn, buffer, sizeof(buffer), 0);
          if (n > 0) stream.append(buffer, static_cast<size_t>(n));
        }
        if (stream.size() < 2) return false;
        const size_t length = (static_cast<uint8_t>(stream[0]) << 8) | static_cast<uint8_t>(stream[1]);
        if (stream.size() < 2 + length) return false;
        allocate = Parse(stream.substr(2, length));
        return true;
      },
      kRelayWaitMs));
  ASSERT_NE(allocate, nullptr);
  RelayMessage response;
  response.SetType(TURN_ALLOCATE_RESPONSE);
  response.SetTransactionID(allocate->transaction_id());
  response.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_RELAY_MAGIC_COOKIE,
                                                                  kRelayMagicCookie, 4));
  response.AddAttribute(std::make_unique<StunAddressAttribute>(
      STUN_ATTR_MAPPED_ADDRESS, rtc::SocketAddress("127.0.0.1", 40000)));
  const std::string body = Serialize(response);
  std::string frame;
  // The frame gets the same big-endian 2-byte length prefix: a 68-byte body is sent as 0x00, 0x44,
  // then the body.
  frame.push_back(static_cast<char>(body.size() >> 8));
  frame.push_back(static_cast<char>(body.size() & 0xFF));
  frame += body;
  ASSERT_EQ(send(conn, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  ASSERT_TRUE(test::WaitUntil([&] { return events_.complete.load() == 1; }, kRelayWaitMs));
  // Past the 3000 ms soft time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(kRelaySoftConnectTimeoutMs + 500));
  EXPECT_EQ(events_.soft_timeouts.load(), 0);
  EXPECT_TRUE(events_.Failures().empty());
  // Entry 0 still uses server 0, so no fail-over took place.
  OnNetwork([&] { EXPECT_EQ(port_->entries()[0]->server_index(), 0); });
  close(conn);
  close(listener);
}

}  // namespace
}  // namespace rtcmedia
