// The packet socket factory on real loopback sockets: port-range binding and
// its failures, the TCP options, STUN framing over TCP against a plain TCP
// peer (padding on the wire, split messages delivered once), send refusals,
// and STUN over TCP to coturn's turnserver.
#include "p2p/base/basic_packet_socket_factory.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/async_stun_tcp_socket.h"
#include "p2p/base/stun.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/thread.h"
#include "test/child_process.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtc {
namespace {

// A plain POSIX socket on 127.0.0.1, closed on destruction.
class PlainSocket {
 public:
  // fd_ is -1 when socket() fails; the destructor and every later call take that value as it is.
  explicit PlainSocket(int type) : fd_(socket(AF_INET, type, 0)) {}
  // Adopts an already open descriptor, such as one returned by accept(), and closes it on
  // destruction; the bool only selects this overload.
  explicit PlainSocket(int fd, bool /*adopt*/) : fd_(fd) {}
  ~PlainSocket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  bool Bind(uint16_t port) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  uint16_t port() const {
    sockaddr_in addr = {};
    socklen_t size = sizeof(addr);
    // On failure addr stays zeroed, so port() returns 0.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    return ntohs(addr.sin_port);
  }
  // Up to `max` bytes that arrive within `timeout_ms`.
  std::string Receive(size_t max, int timeout_ms) {
    std::string out;
    // Stops at `max` bytes, at the first poll that sees nothing for `timeout_ms`, or when the peer
    // closes or recv fails. The timeout applies to each wait, so the whole call can take longer
    // than `timeout_ms`.
    while (out.size() < max) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) break;
      char buffer[4096];
      // Never asks for more than is still missing, so the result holds at most `max` bytes even
      // when more is queued.
      const ssize_t n = recv(fd_, buffer, std::min(sizeof(buffer), max - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
};

// Three consecutive UDP ports on 127.0.0.1 that were free a moment ago.
uint16_t FreeUdpPortRun() {
  // The three probe sockets close at the end of each round, so the returned run is free only until
  // someone else binds it. A step of 7 keeps rounds from overlapping, and base + 2 stays below
  // 65536. The result is 0 when no run is found.
  for (uint16_t base = 41000; base < 60000; base += 7) {
    PlainSocket a(SOCK_DGRAM), b(SOCK_DGRAM), c(SOCK_DGRAM);
    if (a.Bind(base) && b.Bind(base + 1) && c.Bind(base + 2)) return base;
  }
  return 0;
}

// Collects what the sockets' signals report. The slots fire on the fixture's thread while the test
// body reads from the main thread, so each access takes mutex_.
class Recorder : public sigslot::has_slots<> {
 public:
  void OnRead(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress&,
              const int64_t&) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(data, size);
  }
  void OnConnect(AsyncPacketSocket*) {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
  }
  void OnNewConnection(AsyncPacketSocket*, AsyncPacketSocket* socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes ownership of the accepted socket, replacing any earlier one, and sends its packets
    // into the same list as the client's.
    accepted_.reset(socket);
    socket->SignalReadPacket.connect(this, &Recorder::OnRead);
  }
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  bool connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }
  bool accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_ != nullptr;
  }
  void Reset() { accepted_.reset(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> packets_;
  bool connected_ = false;
  std::unique_ptr<AsyncPacketSocket> accepted_;
};

// Channel-data framing: the channel number and the payload length, each as 2 big-endian bytes,
// then the payload. For example, ChannelData(0x4001, "hello") is 9 bytes: 40 01 00 05 followed by
// "hello".
std::string ChannelData(uint16_t channel, const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>(channel >> 8));
  out.push_back(static_cast<char>(channel));
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(payload.size()));
  return out + payload;
}

// attribute_bytes counts the 4-byte attribute header, so 8 gives a 4-byte SOFTWARE value and, with
// the 20-byte STUN header, the 28-byte message that StunFramingOnTheWire checks. 0 adds no
// attribute. The default id is 12 bytes, the length of a STUN transaction ID.
std::string StunBytes(int type, size_t attribute_bytes, const std::string& id = "0123456789ab") {
  rtcmedia::StunMessage message;
  message.SetType(type);
  message.SetTransactionID(id);
  if (attribute_bytes > 0) {
    message.AddAttribute(std::make_unique<rtcmedia::StunByteStringAttribute>(
        rtcmedia::STUN_ATTR_SOFTWARE, std::string(attribute_bytes - 4, 's')));
  }
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

class PacketSocketFactoryTest : public ::testing::Test {
 protected:
  // factory_ is built on thread_.get(), so thread_ must stay declared before factory_; members are
  // initialised in declaration order.
  PacketSocketFactoryTest() : thread_(Thread::CreateWithSocketServer()), factory_(thread_.get()) {
    thread_->Start();
  }
  ~PacketSocketFactoryTest() override {
    // Sockets and the recorder are destroyed on the thread their signals fire on, and before
    // Stop(), while that thread still runs.
    thread_->Invoke<void>(RTC_FROM_HERE, [this] {
      sockets_.clear();
      recorder_.reset();
    });
    thread_->Stop();
  }

  template <typename F>
  AsyncPacketSocket* OnThread(F&& make) {
    // The socket is created on thread_, and its ownership is also recorded there. The raw pointer
    // returned stays valid until the fixture is destroyed.
    AsyncPacketSocket* socket = thread_->Invoke<AsyncPacketSocket*>(RTC_FROM_HERE, make);
    if (socket != nullptr) {
      thread_->Invoke<void>(RTC_FROM_HERE, [&] { sockets_.emplace_back(socket); });
    }
    return socket;
  }

  // A STUN-framed client connected to a plain listening socket, and the
  // plain side of the connection.
  void ConnectStunClientToPlainPeer(AsyncPacketSocket** client, std::unique_ptr<PlainSocket>* peer) {
    // The listener only has to live until accept(). Port 0 lets the kernel pick its port.
    PlainSocket listener(SOCK_STREAM);
    ASSERT_TRUE(listener.Bind(0));
    ASSERT_EQ(listen(listener.fd(), 1), 0);
    TcpSocketOptions options;
    options.opts = TCP_OPT_STUN;
    *client = OnThread([&] {
      AsyncPacketSocket* socket = factory_.CreateClientTcpSocket(
          SocketAddress("127.0.0.1", 0), SocketAddress("127.0.0.1", listener.port()), ProxyInfo(),
          "", options);
      if (socket != nullptr) {
        socket->SignalReadPacket.connect(recorder_.get(), &Recorder::OnRead);
        socket->SignalConnect.connect(recorder_.get(), &Recorder::OnConnect);
      }
      return socket;
    });
    ASSERT_NE(*client, nullptr);
    pollfd p = {listener.fd(), POLLIN, 0};
    // A readable listening socket means the client's connection is pending, so the accept() below
    // does not block.
    ASSERT_EQ(poll(&p, 1, test::kDefaultWaitMs), 1);
    *peer = std::make_unique<PlainSocket>(accept(listener.fd(), nullptr, nullptr), true);
    ASSERT_GE((*peer)->fd(), 0);
    // Waits for SignalConnect, which is raised on thread_, so the client can send once this
    // returns.
    ASSERT_TRUE(test::WaitUntil([&] { return recorder_->connected(); }));
  }

  int SendOnThread(AsyncPacketSocket* socket, const std::string& bytes, int* error) {
    return thread_->Invoke<int>(RTC_FROM_HERE, [&] {
      // Clearing the error first means a refusal that sets no error reads back as 0, as the
      // mismatched-length case expects.
      socket->SetError(0);
      const int result = socket->Send(bytes.data(), bytes.size(), PacketOptions());
      *error = socket->GetError();
      return result;
    });
  }

  std::unique_ptr<Thread> thread_;
  BasicPacketSocketFactory factory_;
  std::unique_ptr<Recorder> recorder_ = std::make_unique<Recorder>();
  std::vector<std::unique_ptr<AsyncPacketSocket>> sockets_;
};

TEST_F(PacketSocketFactoryTest, UdpPortRangeSkipsTakenPortsAndFailsWithText) {
  const uint16_t base = FreeUdpPortRun();
  ASSERT_NE(base, 0);
  PlainSocket first(SOCK_DGRAM), second(SOCK_DGRAM);
  ASSERT_TRUE(first.Bind(base));
  ASSERT_TRUE(second.Bind(base + 1));
  AsyncPacketSocket* socket =
      OnThread([&] { return factory_.CreateUdpSocket(SocketAddress("127.0.0.1", 0), base, base + 2); });
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(socket->GetLocalAddress().port(), base + 2);

  test::ScopedLogCapture log(LS_ERROR);
  EXPECT_EQ(OnThread([&] {
              // An inverted range, with min above max, yields no socket and logs the bind error.
              return factory_.CreateUdpSocket(SocketAddress("127.0.0.1", 0), 6000, 5000);
            }),
            nullptr);
  EXPECT_TRUE(log.Contains("UDP bind failed with error "));
  // The whole range taken.
  EXPECT_EQ(OnThread([&] {
              // base and base + 1 are still held, and base + 2 belongs to the socket created
              // above, so no port in the range is left.
              return factory_.CreateUdpSocket(SocketAddress("127.0.0.1", 0), base, base + 2);
            }),
            nullptr);
}

TEST_F(PacketSocketFactoryTest, TcpOptionsAndBindFailures) {
  test::ScopedLogCapture log(LS_WARNING);
  // Each mix that includes TCP_OPT_TLS is refused on a server socket.
  for (int opts : {int{TCP_OPT_TLS}, TCP_OPT_TLS | TCP_OPT_STUN, TCP_OPT_TLS | TCP_OPT_SSLTCP}) {
    EXPECT_EQ(OnThread([&] {
                return factory_.CreateServerTcpSocket(SocketAddress("127.0.0.1", 0), 0, 0, opts);
              }),
              nullptr);
  }
  EXPECT_TRUE(log.Contains("TLS support currently is not available."));

  AsyncPacketSocket* server = OnThread([&] {
    return factory_.CreateServerTcpSocket(SocketAddress("127.0.0.1", 0), 0, 0, TCP_OPT_STUN);
  });
  ASSERT_NE(server, nullptr);
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    server->SignalNewConnection.connect(recorder_.get(), &Recorder::OnNewConnection);
  });
  const SocketAddress server_address = server->GetLocalAddress();

  // Binding to an address this host does not have fails.
  EXPECT_EQ(OnThread([&] {
              return factory_.CreateClientTcpSocket(SocketAddress("192.0.2.1", 0), server_address,
                                                    ProxyInfo(), "", TcpSocketOptions());
            }),
            nullptr);
  EXPECT_TRUE(log.Contains("TCP bind failed with error "));

  // On the "any" address a failed bind (the port is the listener's) is only
  // a warning, and the connection is made.
  TcpSocketOptions stun;
  stun.opts = TCP_OPT_STUN;
  AsyncPacketSocket* client = OnThread([&] {
    // Reusing the listener's port makes the bind fail on purpose, which exercises the path where a
    // bind failure on the "any" address is ignored.
    return factory_.CreateClientTcpSocket(SocketAddress("0.0.0.0", server_address.port()),
                                          server_address, ProxyInfo(), "", stun);
  });
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(log.Contains("; ignoring since socket is using 'any' address."));
  ASSERT_TRUE(test::WaitUntil([&] { return recorder_->accepted(); }));

  // Accepted connections are STUN-framed too: a message goes through whole.
  ASSERT_TRUE(test::WaitUntil([&] {
    return thread_->Invoke<bool>(RTC_FROM_HERE,
                                 [&] { return client->GetState() == AsyncPacketSocket::STATE_CONNECTED; });
  }));
  int error = 0;
  const std::string message = StunBytes(rtcmedia::STUN_BINDING_REQUEST, 8);
  // A correct STUN message is taken whole: Send returns its full 28-byte size.
  EXPECT_EQ(SendOnThread(client, message, &error), static_cast<int>(message.size()));
  ASSERT_TRUE(test::WaitUntil([&] { return !recorder_->packets().empty(); }));
  EXPECT_EQ(recorder_->packets()[0], message);
}

TEST_F(PacketSocketFactoryTest, StunFramingOnTheWire) {
  AsyncPacketSocket* client = nullptr;
  std::unique_ptr<PlainSocket> peer;
  ConnectStunClientToPlainPeer(&client, &peer);

  // Sending: a 5-byte channel-data payload goes out as 4 + 5 + 3 zero bytes.
  int error = 0;
  const std::string channel_data = ChannelData(0x4001, "hello");
  // Send reports the 9 bytes it was given, not the 12 that go on the wire.
  EXPECT_EQ(SendOnThread(client, channel_data, &error), 9);
  // Asks for exactly 12 bytes: 4 bytes of header, 5 of payload and 3 of padding, which brings the
  // payload up to a multiple of 4.
  const std::string wire = peer->Receive(12, test::kDefaultWaitMs);
  EXPECT_EQ(wire, channel_data + std::string(3, '\0'));

  // Refusals: too short or too long (EMSGSIZE), or not the message's length.
  EXPECT_EQ(SendOnThread(client, "abc", &error), -1);
  EXPECT_EQ(error, EMSGSIZE);
  // Passes a size too large to frame, so the send is refused with EMSGSIZE.
  EXPECT_EQ(SendOnThread(client, std::string(65557, '\0'), &error), -1);
  EXPECT_EQ(error, EMSGSIZE);
  // Four extra bytes past the STUN message's declared length make the send fail without setting an
  // error.
  EXPECT_EQ(SendOnThread(client, StunBytes(rtcmedia::STUN_BINDING_REQUEST, 8) + "pad!", &error), -1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(SendOnThread(client, ChannelData(0x4001, "hello") + "x", &error), -1);

  // Receiving: a 28-byte STUN message split over two writes is delivered
  // once, after the second; padded channel data arrives without its padding.
  const std::string stun = StunBytes(rtcmedia::STUN_BINDING_RESPONSE, 8);
  ASSERT_EQ(stun.size(), 28u);
  // Sends only the first 10 of the 28 bytes; the STUN framing has to hold them until the rest
  // arrives.
  ASSERT_EQ(send(peer->fd(), stun.data(), 10, 0), 10);
  // Give the split half time to arrive and be (not) processed.
  ASSERT_FALSE(test::WaitUntil([&] { return !recorder_->packets().empty(); }, 200));
  // One write carries the last 18 STUN bytes, the padded 9-byte channel data (12 bytes in all),
  // and the 8-byte 0x4002 message. That payload is already a multiple of 4, so it needs no
  // padding.
  const std::string rest = stun.substr(10) + channel_data + std::string(3, '\0') +
                           ChannelData(0x4002, "abcd");
  ASSERT_EQ(send(peer->fd(), rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
  ASSERT_TRUE(test::WaitUntil([&] { return recorder_->packets().size() == 3; }));
  const std::vector<std::string> packets = recorder_->packets();
  EXPECT_EQ(packets[0], stun);
  EXPECT_EQ(packets[1], channel_data);
  EXPECT_EQ(packets[2], ChannelData(0x4002, "abcd"));
}

TEST(AsyncStunTcpSocketTest, ExpectedLengths) {
  int pad = -1;
  // A STUN header gives 20 plus its length field, here 20 + 8 = 28, with no padding.
  EXPECT_EQ(rtcmedia::AsyncStunTCPSocket::GetExpectedLength("\x00\x01\x00\x08", 4, &pad), 28u);
  EXPECT_EQ(pad, 0);
  // Channel data gives 4 plus its length, here 4 + 5 = 9. The padding is then 3, to reach 12, a
  // multiple of 4.
  EXPECT_EQ(rtcmedia::AsyncStunTCPSocket::GetExpectedLength("\x40\x01\x00\x05", 4, &pad), 9u);
  EXPECT_EQ(pad, 3);
  EXPECT_EQ(rtcmedia::AsyncStunTCPSocket::GetExpectedLength("\x40\x01\x00\x04", 4, &pad), 8u);
  EXPECT_EQ(pad, 0);
  // With fewer than 4 bytes the length cannot be known yet, so the result is 0.
  EXPECT_EQ(rtcmedia::AsyncStunTCPSocket::GetExpectedLength("\x40\x01\x00", 3, &pad), 0u);
}

// STUN over TCP to a real server: coturn answers our framed binding request
// with a framed response whose mapped address is our TCP source.
TEST_F(PacketSocketFactoryTest, BindingOverTcpWithTurnserver) {
  if (test::FindTool("turnserver").empty()) NORVANE_SKIP_WITHOUT_TOOL("turnserver (coturn) is not installed");
  test::TempDir dir;
  std::unique_ptr<test::ChildProcess> server;
  int port = 0;
  // The picked port can be taken before the server binds it, so startup is retried up to 3 times
  // with a fresh port.
  for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
    const int candidate_port = test::PickFreeTcpPort();
    const std::string config = dir.path() + "/turnserver.conf";
    {
      std::ofstream out(config);
      // The server listens on loopback TCP only, with TLS, DTLS and UDP turned off, and writes its
      // log, pid and user db into the temporary directory.
      out << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" << candidate_port
          << "\nno-cli\nno-tls\nno-dtls\nno-udp\nsimple-log\nno-stdout-log\n"
          << "log-file=" << dir.path() << "/turn.log\n"
          << "pidfile=" << dir.path() << "/turn.pid\n"
          << "userdb=" << dir.path() << "/turndb\n"
          << "realm=norvane.test\nallow-loopback-peers\n";
    }
    server = std::make_unique<test::ChildProcess>(dir.path() + "/turnserver.out",
                                                  std::vector<std::string>{"turnserver", "-c", config});
    ASSERT_TRUE(server->started());
    // Waits until the port accepts connections or the process dies. A dead process leaves port at
    // 0, and the next attempt starts over.
    if (test::WaitUntil([&] { return test::TcpPortAccepts(candidate_port) || server->Exited(); },
                        test::kLongWaitMs) &&
        !server->Exited()) {
      port = candidate_port;
    }
  }
  ASSERT_NE(port, 0) << "turnserver did not start";

  TcpSocketOptions options;
  options.opts = TCP_OPT_STUN;
  AsyncPacketSocket* client = OnThread([&] {
    AsyncPacketSocket* socket =
        factory_.CreateClientTcpSocket(SocketAddress("127.0.0.1", 0), SocketAddress("127.0.0.1", port),
                                       ProxyInfo(), "", options);
    if (socket != nullptr) {
      socket->SignalReadPacket.connect(recorder_.get(), &Recorder::OnRead);
      socket->SignalConnect.connect(recorder_.get(), &Recorder::OnConnect);
    }
    return socket;
  });
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return recorder_->connected(); }));

  rtcmedia::StunMessage request;
  request.SetType(rtcmedia::STUN_BINDING_REQUEST);
  // A 12-byte transaction ID, which the response must echo.
  request.SetTransactionID("norvane-tcp1");
  // The fingerprint lets the test check that the reply's own fingerprint validates.
  request.AddFingerprint();
  rtc::ByteBufferWriter writer;
  request.Write(&writer);
  int error = 0;
  ASSERT_EQ(SendOnThread(client, std::string(writer.Data(), writer.Length()), &error),
            static_cast<int>(writer.Length()));
  ASSERT_TRUE(test::WaitUntil([&] { return !recorder_->packets().empty(); }));
  const std::string answer = recorder_->packets()[0];
  EXPECT_TRUE(rtcmedia::StunMessage::ValidateFingerprint(answer.data(), answer.size()));
  rtcmedia::StunMessage response;
  rtc::ByteBufferReader reader(answer.data(), answer.size());
  ASSERT_TRUE(response.Read(&reader));
  EXPECT_EQ(response.type(), rtcmedia::STUN_BINDING_RESPONSE);
  EXPECT_EQ(response.transaction_id(), "norvane-tcp1");
  const rtcmedia::StunAddressAttribute* mapped =
      response.GetAddress(rtcmedia::STUN_ATTR_XOR_MAPPED_ADDRESS);
  ASSERT_NE(mapped, nullptr);
  const SocketAddress local = thread_->Invoke<SocketAddress>(
      RTC_FROM_HERE, [&] { return client->GetLocalAddress(); });
  // Over loopback no address is translated, so the XOR-mapped address must equal the client's own
  // TCP source. That address is read on thread_.
  EXPECT_EQ(mapped->GetAddress(), local);
}

}  // namespace
}  // namespace rtc
