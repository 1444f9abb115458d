/*
 * Tests AsyncTCPSocket against a far end built from plain system calls on loopback, so the bytes
 * on the wire can be written and read exactly. SetUp opens a listening descriptor. Connect creates
 * the framed socket with AsyncTCPSocket::Create, accepts the far end, makes it non-blocking and
 * waits for the connect signal. Receiver records every signal the framed socket raises, including
 * packets from connections that a listening socket accepts. Events are dispatched only while
 * PumpUntil runs the PhysicalSocketServer, so the helper that reads from the far end pumps too,
 * letting the framed socket flush its output buffer meanwhile.
 */
#include "rtc_base/async_tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;

// Example: "ab" becomes 00 02 'a' 'b', and the empty payload becomes just 00 00.
std::string Frame(const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(payload.size() >> 8));
  frame.push_back(static_cast<char>(payload.size() & 0xFF));
  return frame + payload;
}

class Receiver : public sigslot::has_slots<> {
 public:
  void OnReadPacket(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress& from,
                    const int64_t& time_us) {
    // Each packet is stored as a string together with its sender, and each must carry a positive
    // receive time.
    packets.emplace_back(data, size);
    senders.push_back(from);
    EXPECT_GT(time_us, 0);
  }
  void OnSentPacket(AsyncPacketSocket*, const SentPacket& sent) { sent_packets.push_back(sent); }
  void OnReadyToSend(AsyncPacketSocket*) { ++ready_to_send; }
  void OnConnect(AsyncPacketSocket*) { ++connects; }
  void OnClose(AsyncPacketSocket*, int error) { close_errors.push_back(error); }
  // Keeps the accepted connection alive and records its packets in the same lists.
  void OnNewConnection(AsyncPacketSocket*, AsyncPacketSocket* socket) {
    accepted.emplace_back(socket);
    socket->SignalReadPacket.connect(this, &Receiver::OnReadPacket);
  }

  std::vector<std::string> packets;
  std::vector<SocketAddress> senders;
  std::vector<SentPacket> sent_packets;
  std::vector<int> close_errors;
  std::vector<std::unique_ptr<AsyncPacketSocket>> accepted;
  int ready_to_send = 0;
  int connects = 0;
};

// The far end: a plain socket the test reads and writes byte by byte.
class AsyncTcpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zeroed port below lets the system choose one; getsockname then reads the chosen port
    // back.
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listen_fd_, 5), 0);
    socklen_t length = sizeof(address);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    listen_address_ = SocketAddress("127.0.0.1", ntohs(address.sin_port));
  }
  void TearDown() override {
    if (peer_fd_ >= 0) close(peer_fd_);
    close(listen_fd_);
  }

  // Connects a framed socket to the plain listener and accepts the far end.
  void Connect(int send_buffer = 0) {
    // An optional small send buffer, set before connecting, makes the connection fill quickly.
    AsyncSocket* raw = server_.CreateAsyncSocket(AF_INET, SOCK_STREAM);
    if (send_buffer > 0) raw->SetOption(Socket::OPT_SNDBUF, send_buffer);
    socket_.reset(AsyncTCPSocket::Create(raw, SocketAddress(), listen_address_));
    ASSERT_NE(socket_, nullptr);
    socket_->SignalReadPacket.connect(&receiver_, &Receiver::OnReadPacket);
    socket_->SignalSentPacket.connect(&receiver_, &Receiver::OnSentPacket);
    socket_->SignalReadyToSend.connect(&receiver_, &Receiver::OnReadyToSend);
    socket_->SignalConnect.connect(&receiver_, &Receiver::OnConnect);
    socket_->SignalClose.connect(&receiver_, &Receiver::OnClose);
    // The plain listener's backlog completes the connection, so the far end can be accepted before
    // the framed socket sees its connect event.
    peer_fd_ = accept(listen_fd_, nullptr, nullptr);
    ASSERT_GE(peer_fd_, 0);
    // Non-blocking, so the recv in PeerRead returns at once when nothing is waiting instead of
    // stalling the pump.
    fcntl(peer_fd_, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(PumpUntil([&] { return receiver_.connects == 1; }));
    EXPECT_EQ(socket_->GetState(), AsyncPacketSocket::STATE_CONNECTED);
  }

  // Dispatches socket events on this thread until `done` holds.
  bool PumpUntil(const std::function<bool()>& done, int limit_ms = test::kDefaultWaitMs) {
    // Each round waits up to 5 ms for events; limit_ms bounds the whole wait.
    return test::PumpUntil(
        done, [this] { server_.Wait(5, true); }, limit_ms);
  }

  // Reads `size` bytes from the far end, letting the socket flush meanwhile.
  std::string PeerRead(size_t size) {
    std::string data;
    PumpUntil([&] {
      char chunk[65536];
      // Asks for no more than is still missing, so the bytes of a later frame stay on the socket.
      const ssize_t n = recv(peer_fd_, chunk, std::min(sizeof(chunk), size - data.size()), 0);
      if (n > 0) data.append(chunk, static_cast<size_t>(n));
      return data.size() == size;
    });
    return data;
  }

  void PeerWrite(const std::string& data) {
    // A plain blocking send that must be taken whole.
    ASSERT_EQ(send(peer_fd_, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  }

  PhysicalSocketServer server_;
  Receiver receiver_;
  std::unique_ptr<AsyncTCPSocket> socket_;
  int listen_fd_ = -1;
  int peer_fd_ = -1;
  SocketAddress listen_address_;
};

TEST_F(AsyncTcpSocketTest, LargestPayloadIsFramedWithFFFFAndOneMoreByteIsRefused) {
  Connect();
  // A varying byte pattern, so any reordering or loss shows up in the comparison.
  std::string payload(65535, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  PacketOptions options;
  options.packet_id = 99;
  EXPECT_EQ(socket_->Send(payload.data(), payload.size(), options), 65535);
  // 65537 bytes: 2 of prefix and 65535 of payload.
  const std::string wire = PeerRead(65537);
  ASSERT_EQ(wire.size(), 65537u);
  EXPECT_EQ(static_cast<uint8_t>(wire[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(wire[1]), 0xFF);
  EXPECT_EQ(wire.substr(2), payload);
  ASSERT_EQ(receiver_.sent_packets.size(), 1u);
  EXPECT_EQ(receiver_.sent_packets[0].packet_id, 99);
  EXPECT_EQ(receiver_.sent_packets[0].info.packet_size_bytes, 65535u);
  EXPECT_EQ(receiver_.sent_packets[0].info.ip_overhead_bytes, 20u);

  // One byte over the limit is refused with EMSGSIZE and raises no sent-packet signal.
  const std::string too_long(65536, 'x');
  EXPECT_EQ(socket_->Send(too_long.data(), too_long.size(), options), -1);
  EXPECT_EQ(socket_->GetError(), EMSGSIZE);
  EXPECT_EQ(receiver_.sent_packets.size(), 1u);
}

TEST_F(AsyncTcpSocketTest, TwoFramesInOneReadAreTwoPackets) {
  Connect();
  // The empty middle frame is just the prefix 00 00 and must arrive as an empty packet, not be
  // skipped.
  PeerWrite(Frame("first") + Frame(""));
  PeerWrite(Frame("third"));
  ASSERT_TRUE(PumpUntil([&] { return receiver_.packets.size() == 3; }));
  EXPECT_THAT(receiver_.packets, ElementsAre("first", "", "third"));
  EXPECT_EQ(receiver_.senders[0], socket_->GetRemoteAddress());
}

TEST_F(AsyncTcpSocketTest, FrameSplitOverReadsIsDeliveredWhenComplete) {
  Connect();
  // 60002 bytes is far beyond the starting input capacity, so the input buffer has to grow across
  // reads.
  const std::string frame = Frame(std::string(60000, 'z'));  // grows the input buffer
  // One byte is less than a prefix, so nothing can be taken from it yet.
  PeerWrite(frame.substr(0, 1));  // half a length prefix
  // Pumps for 50 ms with a condition that never holds, only to let the socket read what was sent.
  PumpUntil([] { return false; }, 50);
  PeerWrite(frame.substr(1, 30000));
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(receiver_.packets.empty());
  // The rest of the big frame plus one whole small frame; both packets must come out, in order.
  PeerWrite(frame.substr(30001) + Frame("next"));
  ASSERT_TRUE(PumpUntil([&] { return receiver_.packets.size() == 2; }));
  EXPECT_EQ(receiver_.packets[0], std::string(60000, 'z'));
  EXPECT_EQ(receiver_.packets[1], "next");
}

TEST_F(AsyncTcpSocketTest, ManyFramesInOneReadComeOutInOrderAndATrailingPartWaits) {
  Connect();
  // Frames of 0 to 12 bytes: several thousand fit in one read of the buffer.
  std::vector<std::string> sent;
  std::string wire;
  for (int i = 0; i < 3000; ++i) {
    sent.push_back(std::string(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26)));
    wire += Frame(sent.back());
  }
  const std::string last = Frame("tail of the read");
  // The first 7 bytes of the last frame are its prefix and 5 of its 16 payload bytes, which must
  // wait for the rest.
  PeerWrite(wire + last.substr(0, 7));
  ASSERT_TRUE(PumpUntil([&] { return receiver_.packets.size() == sent.size(); }));
  PeerWrite(last.substr(7));
  sent.push_back("tail of the read");
  ASSERT_TRUE(PumpUntil([&] { return receiver_.packets.size() == sent.size(); }));
  EXPECT_EQ(receiver_.packets, sent);
}

TEST_F(AsyncTcpSocketTest, SendToAnotherAddressIsRefused) {
  Connect();
  // The connected peer's address is accepted, and the packet is framed as usual.
  EXPECT_EQ(socket_->SendTo("ab", 2, socket_->GetRemoteAddress(), PacketOptions()), 2);
  EXPECT_EQ(PeerRead(4), Frame("ab"));
  // Any other address fails with ENOTCONN and writes nothing.
  EXPECT_EQ(socket_->SendTo("ab", 2, SocketAddress("127.0.0.1", 9), PacketOptions()), -1);
  EXPECT_EQ(socket_->GetError(), ENOTCONN);
}

TEST_F(AsyncTcpSocketTest, BlockedSendFailsWithWouldBlockUntilReadyToSend) {
  // Small buffers at both ends let the connection fill after few packets.
  Connect(/*send_buffer=*/4096);
  const int small = 4096;
  setsockopt(peer_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));

  // Fill the connection while the far end does not read.
  const std::string payload(50000, 'p');
  int accepted = 0;
  int result = 0;
  for (int i = 0; i < 200; ++i) {
    std::string numbered = payload;
    // The first bytes of each payload carry its index, so the far end can check the order.
    memcpy(&numbered[0], &i, sizeof(i));
    result = socket_->Send(numbered.data(), numbered.size(), PacketOptions());
    // The first refusal ends the loop. It comes once a packet has stayed partly unsent in the
    // output buffer.
    if (result < 0) break;
    ++accepted;
  }
  ASSERT_EQ(result, -1);
  EXPECT_EQ(socket_->GetError(), EWOULDBLOCK);
  ASSERT_GT(accepted, 0);
  // Only packets that were taken are reported as sent.
  EXPECT_EQ(receiver_.sent_packets.size(), static_cast<size_t>(accepted));
  const int ready_before = receiver_.ready_to_send;

  // The far end reads everything: each accepted packet arrives whole, in
  // order, and the socket asks for more.
  const std::string wire = PeerRead(static_cast<size_t>(accepted) * (payload.size() + 2));
  ASSERT_EQ(wire.size(), static_cast<size_t>(accepted) * (payload.size() + 2));
  for (int i = 0; i < accepted; ++i) {
    const std::string frame = wire.substr(static_cast<size_t>(i) * (payload.size() + 2),
                                          payload.size() + 2);
    int number = -1;
    memcpy(&number, frame.data() + 2, sizeof(number));
    EXPECT_EQ(number, i);
    EXPECT_EQ(frame.substr(0, 2), Frame(payload).substr(0, 2));
  }
  // Once the output buffer drains, the write event raises ready-to-send, and a new send is taken.
  ASSERT_TRUE(PumpUntil([&] { return receiver_.ready_to_send > ready_before; }));
  EXPECT_EQ(socket_->Send("again", 5, PacketOptions()), 5);
  EXPECT_EQ(PeerRead(7), Frame("again"));
}

TEST_F(AsyncTcpSocketTest, CloseByThePeerIsSignalled) {
  Connect();
  // An orderly close by the far end reports error 0 and leaves the socket closed.
  close(peer_fd_);
  peer_fd_ = -1;
  ASSERT_TRUE(PumpUntil([&] { return !receiver_.close_errors.empty(); }));
  EXPECT_EQ(receiver_.close_errors[0], 0);
  EXPECT_EQ(socket_->GetState(), AsyncPacketSocket::STATE_CLOSED);
}

// Create returns while the connect may still be running; over loopback it may already have
// completed.
TEST_F(AsyncTcpSocketTest, ConnectingSocketReportsConnecting) {
  std::unique_ptr<AsyncTCPSocket> socket(AsyncTCPSocket::Create(
      server_.CreateAsyncSocket(AF_INET, SOCK_STREAM), SocketAddress(), listen_address_));
  ASSERT_NE(socket, nullptr);
  const AsyncPacketSocket::State state = socket->GetState();
  EXPECT_TRUE(state == AsyncPacketSocket::STATE_CONNECTING ||
              state == AsyncPacketSocket::STATE_CONNECTED);
}

// Fails the first accept, as a full descriptor table would.
class FailFirstAccept : public AsyncSocketAdapter {
 public:
  explicit FailFirstAccept(AsyncSocket* socket) : AsyncSocketAdapter(socket) {}
  // The connection is really accepted and then destroyed, so the client sees it dropped while the
  // listener sees a failure.
  AsyncSocket* Accept(SocketAddress* address) override {
    AsyncSocket* accepted = AsyncSocketAdapter::Accept(address);
    if (failures_left_ > 0) {
      --failures_left_;
      delete accepted;
      SetError(EMFILE);
      return nullptr;
    }
    return accepted;
  }

 private:
  int failures_left_ = 1;
};

// A blocking connect; the listener's backlog lets it finish before any accept.
int ConnectPlainClient(const SocketAddress& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target = {};
  target.sin_family = AF_INET;
  target.sin_port = htons(address.port());
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
  return fd;
}

TEST_F(AsyncTcpSocketTest, ListeningSocketAcceptsAndKeepsListeningAfterAFailure) {
  auto* listening = new FailFirstAccept(server_.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_EQ(listening->Bind(SocketAddress("127.0.0.1", 0)), 0);
  // Captures log lines down to LS_SENSITIVE, the level at which the accept failure is logged.
  auto log = std::make_unique<test::ScopedLogCapture>(LS_SENSITIVE);
  // Listening starts in the constructor, and with no connection yet the state is STATE_BOUND.
  AsyncTCPSocket listener(listening, /*listen=*/true);
  listener.SignalNewConnection.connect(&receiver_, &Receiver::OnNewConnection);
  EXPECT_EQ(listener.GetState(), AsyncPacketSocket::STATE_BOUND);

  const int refused = ConnectPlainClient(listener.GetLocalAddress());
  // Lets the listener take the first connection, which FailFirstAccept refuses.
  PumpUntil([&] { return false; }, 100);
  EXPECT_TRUE(receiver_.accepted.empty());

  // The next client is accepted, and what it sent with the connection is
  // read at once.
  const int client = ConnectPlainClient(listener.GetLocalAddress());
  const std::string frame = Frame("hi");
  // Sent right after connecting, so the data may be waiting before the connection is wrapped. The
  // listener raises a read event on the new socket so the data is taken at once.
  ASSERT_EQ(send(client, frame.data(), frame.size(), 0), 4);
  ASSERT_TRUE(PumpUntil([&] { return !receiver_.packets.empty(); }));
  // Copies the lines before the capture is destroyed.
  const std::vector<std::string> log_lines = log->texts();
  log.reset();
  ASSERT_EQ(receiver_.accepted.size(), 1u);
  EXPECT_EQ(receiver_.accepted[0]->GetState(), AsyncPacketSocket::STATE_CONNECTED);
  EXPECT_THAT(receiver_.packets, ElementsAre("hi"));
  // The failure is logged with the error that FailFirstAccept set.
  EXPECT_THAT(log_lines,
              testing::Contains(testing::HasSubstr("TCP accept failed with error 24")));
  close(refused);
  close(client);
}

}  // namespace
}  // namespace rtc
