// The ICE-TCP port over real loopback sockets: plain TCP peers made by the
// test connect to the port's listener or accept its outgoing connections.
#include "p2p/base/tcp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

constexpr int kWaitMs = 10000;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A listening TCP socket on 127.0.0.1 run by the test.
class TcpListener {
 public:
  TcpListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof(addr);
    // port() stays 0 when any step fails; the tests check it.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~TcpListener() {
    for (int fd : accepted_) close(fd);
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  // The next accepted connection's descriptor, or -1.
  int Accept(int timeout_ms = kWaitMs) {
    pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return -1;
    const int fd = accept(fd_, nullptr, nullptr);
    if (fd >= 0) accepted_.push_back(fd);
    return fd;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// Reads from `fd` until `text` has arrived somewhere in the stream.
bool StreamContains(int fd, const std::string& text, int timeout_ms = kWaitMs) {
  std::string seen;
  return test::WaitUntil(
      [&] {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0) {
          char buffer[4096];
          const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
          if (n > 0) seen.append(buffer, static_cast<size_t>(n));
        }
        return seen.find(text) != std::string::npos;
      },
      timeout_ms);
}

// A client socket connected to 127.0.0.1:`port`; its own address in `local`.
int ConnectClient(uint16_t port, rtc::SocketAddress* local) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in mine = {};
  socklen_t len = sizeof(mine);
  getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len);
  *local = rtc::SocketAddress("127.0.0.1", ntohs(mine.sin_port));
  return fd;
}

// Runs what the network thread has queued so far (posted connection
// deletions among it) before the port goes.
void DrainQueuedTcpTasks(rtc::Thread* thread) {
  std::atomic<bool> ran{false};
  thread->PostTask(RTC_FROM_HERE, [&ran] { ran = true; });
  test::WaitUntil([&] { return ran.load(); }, 10000);
}

class Destroyed : public sigslot::has_slots<> {
 public:
  void OnDestroyed(Connection*) { ++count; }
  std::atomic<int> count{0};
};

class TCPPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->Start();
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
  }
  void TearDown() override {
    DrainQueuedTcpTasks(thread_.get());
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      delete port_;
      port_ = nullptr;
    });
    thread_->Stop();
  }
  template <typename F>
  auto OnNetwork(F&& f) {
    return thread_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }
  void CreatePort(bool listen) {
    OnNetwork([&] {
      port_ = TCPPort::Create(thread_.get(), factory_.get(), network_.get(), 0, 0, "ufrag",
                              "password", listen);
      port_->KeepAliveUntilPruned();
      port_->PrepareAddress();
    });
  }
  TCPConnection* Connect(const Candidate& remote, CandidateOrigin origin = ORIGIN_MESSAGE) {
    return OnNetwork([&] {
      auto* c = static_cast<TCPConnection*>(port_->CreateConnection(remote, origin));
      if (c != nullptr) c->SignalDestroyed.connect(&destroyed_, &Destroyed::OnDestroyed);
      return c;
    });
  }
  static Candidate Remote(const rtc::SocketAddress& address, const std::string& tcptype,
                          const std::string& protocol = "tcp") {
    Candidate c(1, protocol, address, 1, "ru", "rp", LOCAL_PORT_TYPE, 0, "1");
    c.set_tcptype(tcptype);
    return c;
  }

  Destroyed destroyed_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<rtc::Network> network_;
  TCPPort* port_ = nullptr;
};

TEST_F(TCPPortTest, PassiveAndActiveCandidates) {
  CreatePort(true);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->Candidates().size() == 1; }); }, kWaitMs));
  OnNetwork([&] {
    const Candidate& c = port_->Candidates()[0];
    EXPECT_EQ(c.tcptype(), "passive");
    EXPECT_EQ(c.protocol(), "tcp");
    EXPECT_EQ(c.address(), port_->listen_socket()->GetLocalAddress());
    EXPECT_NE(c.address().port(), 0);
    // Second-socket operations always refuse.
    EXPECT_FALSE(port_->OpenSecondSocket());
    EXPECT_EQ(port_->SendToBySecondSocket("x", 1, c.address(), rtc::PacketOptions(), true), 0);
    EXPECT_FALSE(port_->ChangeToSecondSocket());
    delete port_;
    port_ = nullptr;
  });
  CreatePort(false);
  OnNetwork([&] {
    ASSERT_EQ(port_->Candidates().size(), 1u);
    const Candidate& c = port_->Candidates()[0];
    EXPECT_EQ(c.tcptype(), "active");
    EXPECT_EQ(c.address(), rtc::SocketAddress("127.0.0.1", kTcpActiveCandidatePort));
    EXPECT_EQ(port_->GetOption(rtc::Socket::OPT_NODELAY, nullptr), -1);
  });
}

// Which remote candidates get a connection, and from which origin.
TEST_F(TCPPortTest, ConnectionRefusals) {
  CreatePort(false);
  TcpListener listener;
  ASSERT_NE(listener.port(), 0);
  const rtc::SocketAddress peer("127.0.0.1", listener.port());
  struct Case {
    Candidate remote;
    CandidateOrigin origin;
    bool accepted;
    const char* what;
  };
  const Case cases[] = {
      {Remote(peer, "active"), ORIGIN_MESSAGE, false, "active peer"},
      {Remote(rtc::SocketAddress("127.0.0.1", 0), ""), ORIGIN_MESSAGE, false, "no type, port 0"},
      {Remote(peer, "passive"), ORIGIN_OTHER_PORT, false, "other port"},
      {Remote(peer, "passive", "ssltcp"), ORIGIN_THIS_PORT, false, "ssltcp from this port"},
      {Remote(peer, "passive", "udp"), ORIGIN_MESSAGE, false, "udp"},
      {Remote(rtc::SocketAddress("::1", listener.port()), "passive"), ORIGIN_MESSAGE, false,
       "other family"},
      {Remote(peer, "passive"), ORIGIN_MESSAGE, true, "passive"},
      {Remote(peer, ""), ORIGIN_THIS_PORT, true, "no type, non-zero port"},
      {Remote(peer, "passive", "ssltcp"), ORIGIN_MESSAGE, true, "ssltcp from a message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read on the network thread in the same step that makes the connection:
    // a later case with the same address replaces it there, and its deletion
    // may run at any time after.
    bool made = false, outgoing = false, packet_based = true;
    OnNetwork([&] {
      TCPConnection* connection = Connect(c.remote, c.origin);
      made = connection != nullptr;
      if (made) {
        outgoing = connection->outgoing();
        packet_based = connection->IsPacketBased();
      }
      return made;
    });
    EXPECT_EQ(made, c.accepted);
    if (made) {
      EXPECT_TRUE(outgoing);
      EXPECT_FALSE(packet_based);
      EXPECT_GE(listener.Accept(), 0);  // it really dials
    }
  }
}

// Outgoing: connect, send, lose the stream, one reconnect on demand, and the
// pretend-writable window ending the connection without a check response.
TEST_F(TCPPortTest, OutgoingReconnectsOnceAndGraceWindowEnds) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  CreatePort(false);
  TcpListener listener;
  ASSERT_NE(listener.port(), 0);
  const rtc::SocketAddress peer("127.0.0.1", listener.port());
  TCPConnection* connection = Connect(Remote(peer, "passive"));
  ASSERT_NE(connection, nullptr);
  const int server_side = listener.Accept();
  ASSERT_GE(server_side, 0);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return connection->connected(); }); }, kWaitMs));
  OnNetwork([&] {
    connection->set_write_state(Connection::STATE_WRITABLE);
    connection->set_reconnection_timeout_for_testing(1500);
  });
  EXPECT_EQ(OnNetwork([&] { return connection->Send("media-1", 7, rtc::PacketOptions()); }), 7);
  EXPECT_TRUE(StreamContains(server_side, "media-1"));
  // Through the port's SendTo too.
  EXPECT_GT(OnNetwork([&] {
              return port_->SendTo("media-2", 7, peer, rtc::PacketOptions(), true);
            }),
            0);
  EXPECT_TRUE(StreamContains(server_side, "media-2"));

  shutdown(server_side, SHUT_RDWR);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return connection->pretending_to_be_writable(); }); },
      kWaitMs));
  OnNetwork([&] {
    EXPECT_FALSE(connection->connected());
    EXPECT_TRUE(connection->writable());
    EXPECT_EQ(connection->Send("x", 1, rtc::PacketOptions()), -1);
    EXPECT_EQ(connection->GetError(), kTcpErrorBrokenPipe);
    EXPECT_EQ(connection->Send("x", 1, rtc::PacketOptions()), -1);  // pending: no second dial
  });
  EXPECT_EQ(log.Count("trying to reconnect"), 1u);
  EXPECT_GE(listener.Accept(), 0);
  // No check response within the window: the connection goes.
  ASSERT_TRUE(test::WaitUntil([&] { return destroyed_.count.load() == 1; }, kWaitMs));
}

// A first connect that fails destroys the connection (posted, not inside
// the socket's close signal).
TEST_F(TCPPortTest, FailedFirstConnectDestroysConnection) {
  CreatePort(false);
  uint16_t closed_port;
  {
    TcpListener gone;
    closed_port = gone.port();
  }
  ASSERT_NE(closed_port, 0);
  ASSERT_NE(Connect(Remote(rtc::SocketAddress("127.0.0.1", closed_port), "passive")), nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return destroyed_.count.load() == 1; }, kWaitMs));
  EXPECT_TRUE(OnNetwork([&] { return port_->connections().empty(); }));
}

// Incoming: an accepted socket waits until a connection claims it; ones that
// close before are forgotten; at most kTcpMaxUnclaimedSockets are kept.
TEST_F(TCPPortTest, AcceptedSocketsAreClaimedForgottenAndBounded) {
  CreatePort(true);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->Candidates().size() == 1; }); }, kWaitMs));
  const uint16_t port = OnNetwork([&] { return port_->Candidates()[0].address().port(); });

  rtc::SocketAddress client_address;
  const int client = ConnectClient(port, &client_address);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->unclaimed_socket_count() == 1; }); }, kWaitMs));
  // Sends to an unclaimed socket's address use it.
  EXPECT_GT(OnNetwork([&] {
              return port_->SendTo("early", 5, client_address, rtc::PacketOptions(), false);
            }),
            0);
  EXPECT_TRUE(StreamContains(client, "early"));
  TCPConnection* connection = Connect(Remote(client_address, "active"), ORIGIN_MESSAGE);
  EXPECT_EQ(connection, nullptr);  // an active peer connects to us; never dialled
  connection = Connect(Remote(client_address, ""), ORIGIN_MESSAGE);
  ASSERT_NE(connection, nullptr);
  OnNetwork([&] {
    EXPECT_FALSE(connection->outgoing());
    EXPECT_EQ(port_->unclaimed_socket_count(), 0u);
    connection->set_write_state(Connection::STATE_WRITABLE);
  });
  EXPECT_EQ(OnNetwork([&] { return connection->Send("claimed", 7, rtc::PacketOptions()); }), 7);
  EXPECT_TRUE(StreamContains(client, "claimed"));
  close(client);

  // Closed before being claimed: forgotten.
  rtc::SocketAddress ignored;
  const int short_lived = ConnectClient(port, &ignored);
  ASSERT_GE(short_lived, 0);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->unclaimed_socket_count() == 1; }); }, kWaitMs));
  close(short_lived);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return OnNetwork([&] { return port_->unclaimed_socket_count() == 0; }); }, kWaitMs));

  // Bounded: the oldest unclaimed ones go.
  std::vector<int> clients;
  for (size_t i = 0; i < kTcpMaxUnclaimedSockets + 4; ++i) {
    clients.push_back(ConnectClient(port, &ignored));
  }
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return OnNetwork([&] { return port_->unclaimed_socket_count() == kTcpMaxUnclaimedSockets; });
      },
      kWaitMs));
  for (int fd : clients) close(fd);
}

}  // namespace
}  // namespace rtcmedia
