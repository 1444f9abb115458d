/*
 * Tests AsyncUDPSocket over real loopback sockets, with a PhysicalSocketServer that the test
 * thread pumps itself to dispatch read and write events. The fixture's Bound creates sockets on
 * ephemeral ports and connects all three signals to one UdpPacketReceiver that records every
 * argument. For DSCP, a DscpCountingSocket between the wrapper and the kernel socket records each
 * change that reaches the socket, while TosReceiver reads the TOS byte each datagram actually
 * carried. The DSCP tests depend on the process-wide config having marking enabled with audio at
 * 48 and video at 40, which they assert first, and one test switches marking off and restores it
 * afterwards.
 */
#include "rtc_base/async_udp_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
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
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;

// Counts the DSCP changes that reach the real socket underneath.
class DscpCountingSocket : public AsyncSocketAdapter {
 public:
  // Wraps a server-made socket so the AsyncUDPSocket under test talks to the kernel only through
  // this adapter.
  explicit DscpCountingSocket(AsyncSocket* socket) : AsyncSocketAdapter(socket) {}
  int SetOption(Option option, int value) override {
    // Each recorded entry is one attempted DSCP change, so the vector's length counts the option
    // calls that ApplyDscpForPacketType let through.
    if (option == OPT_DSCP) dscp_changes.push_back(value);
    return AsyncSocketAdapter::SetOption(option, value);
  }
  std::vector<int> dscp_changes;
};

// A plain receiving socket that also reads the TOS byte of each datagram,
// as it was on the wire.
class TosReceiver {
 public:
  TosReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    const int on = 1;
    // IP_RECVTOS makes the kernel attach each datagram's TOS byte as control data for recvmsg.
    setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
    timeval timeout = {2, 0};
    // The two-second receive timeout makes NextDscp return -1 instead of blocking the test forever
    // when no datagram arrives.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~TosReceiver() { close(fd_); }

  SocketAddress address() const { return SocketAddress("127.0.0.1", port_); }

  // The DSCP of the next datagram; -1 when none came.
  int NextDscp() {
    char data[2048];
    char control[CMSG_SPACE(sizeof(int))];
    iovec io = {data, sizeof(data)};
    msghdr message = {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    if (recvmsg(fd_, &message, 0) < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
        // DSCP is the upper six bits of the TOS byte, so for example a TOS of 192 shifted right by
        // two gives the audio code point 48.
        return *reinterpret_cast<unsigned char*>(CMSG_DATA(c)) >> 2;
      }
    }
    return -1;
  }

 private:
  int fd_;
  int port_;
};

// The four per-packet vectors are parallel, so index i of each describes the same received
// datagram.
class UdpPacketReceiver : public sigslot::has_slots<> {
 public:
  void OnReadPacket(AsyncPacketSocket* socket, const char* data, size_t size,
                    const SocketAddress& from, const int64_t& time_us) {
    packets.emplace_back(data, size);
    senders.push_back(from);
    times_us.push_back(time_us);
    sockets.push_back(socket);
  }
  void OnSentPacket(AsyncPacketSocket*, const SentPacket& sent) { sent_packets.push_back(sent); }
  void OnReadyToSend(AsyncPacketSocket*) { ++ready_to_send; }

  std::vector<std::string> packets;
  std::vector<SocketAddress> senders;
  std::vector<int64_t> times_us;
  std::vector<AsyncPacketSocket*> sockets;
  std::vector<SentPacket> sent_packets;
  int ready_to_send = 0;
};

class AsyncUdpSocketTest : public ::testing::Test {
 protected:
  // Binding to port 0 gives each socket its own ephemeral port, so several sockets on one address
  // do not collide.
  std::unique_ptr<AsyncUDPSocket> Bound(const std::string& ip) {
    std::unique_ptr<AsyncUDPSocket> socket(
        AsyncUDPSocket::Create(&server_, SocketAddress(ip, 0)));
    EXPECT_NE(socket, nullptr);
    socket->SignalReadPacket.connect(&receiver_, &UdpPacketReceiver::OnReadPacket);
    socket->SignalSentPacket.connect(&receiver_, &UdpPacketReceiver::OnSentPacket);
    socket->SignalReadyToSend.connect(&receiver_, &UdpPacketReceiver::OnReadyToSend);
    return socket;
  }

  // Dispatches socket events on this thread until `done` holds.
  bool PumpUntil(const std::function<bool()>& done) {
    // Each round waits at most 10 ms and dispatches whatever events are ready on this thread.
    return test::PumpUntil(done, [this] { server_.Wait(10, true); });
  }

  PhysicalSocketServer server_;
  UdpPacketReceiver receiver_;
};

TEST_F(AsyncUdpSocketTest, PacketsArriveWithSenderAndTime) {
  std::unique_ptr<AsyncUDPSocket> a = Bound("127.0.0.1");
  std::unique_ptr<AsyncUDPSocket> b = Bound("127.0.0.1");
  EXPECT_EQ(a->GetState(), AsyncPacketSocket::STATE_BOUND);

  const std::string big(65507, 'x');  // the largest IPv4 UDP payload
  ASSERT_EQ(a->SendTo("hello", 5, b->GetLocalAddress(), PacketOptions()), 5);
  ASSERT_EQ(a->SendTo(big.data(), big.size(), b->GetLocalAddress(), PacketOptions()),
            static_cast<int>(big.size()));
  // Two datagrams are expected because loopback UDP is not expected to drop or reorder them in
  // this small exchange.
  ASSERT_TRUE(PumpUntil([&] { return receiver_.packets.size() == 2; }));
  EXPECT_THAT(receiver_.packets, ElementsAre("hello", big));
  EXPECT_EQ(receiver_.senders[0], a->GetLocalAddress());
  EXPECT_EQ(receiver_.sockets[0], b.get());
  // A positive time shows a receive timestamp was set, whether it came from RecvFrom or from the
  // MonotonicMicros fallback.
  EXPECT_GT(receiver_.times_us[0], 0);
}

TEST_F(AsyncUdpSocketTest, EverySendIsReportedEvenWhenItFails) {
  std::unique_ptr<AsyncUDPSocket> v4 = Bound("127.0.0.1");
  std::unique_ptr<AsyncUDPSocket> v6 = Bound("::1");
  PacketOptions options;
  options.packet_id = 4711;
  options.info_signaled_after_sent.included_in_feedback = true;
  options.info_signaled_after_sent.included_in_allocation = true;

  const int64_t before_ms = MonotonicMillis();
  ASSERT_EQ(v4->SendTo("0123456789", 10, v4->GetLocalAddress(), options), 10);
  // The report is emitted synchronously inside SendTo, so it is already present without pumping
  // the server.
  ASSERT_EQ(receiver_.sent_packets.size(), 1u);
  const SentPacket& sent = receiver_.sent_packets[0];
  EXPECT_EQ(sent.packet_id, 4711);
  EXPECT_GE(sent.send_time_ms, before_ms);
  EXPECT_LE(sent.send_time_ms, MonotonicMillis());
  EXPECT_TRUE(sent.info.included_in_feedback);
  EXPECT_TRUE(sent.info.included_in_allocation);
  EXPECT_EQ(sent.info.packet_size_bytes, 10u);
  // The overhead is expected to follow the sending socket's family: 20 bytes over IPv4 here and 40
  // over IPv6 below.
  EXPECT_EQ(sent.info.ip_overhead_bytes, 20u);

  ASSERT_EQ(v6->SendTo("abc", 3, v6->GetLocalAddress(), options), 3);
  EXPECT_EQ(receiver_.sent_packets.back().info.ip_overhead_bytes, 40u);

  // Too large for one datagram: the send fails, the report still comes.
  const std::string too_big(70000, 'x');
  // The test expects this send to fail with an error recorded on the socket, while the size in the
  // report is still the requested 70000 bytes.
  EXPECT_EQ(v4->SendTo(too_big.data(), too_big.size(), v6->GetLocalAddress(), options), -1);
  EXPECT_NE(v4->GetError(), 0);
  ASSERT_EQ(receiver_.sent_packets.size(), 3u);
  EXPECT_EQ(receiver_.sent_packets.back().packet_id, 4711);
  EXPECT_EQ(receiver_.sent_packets.back().info.packet_size_bytes, too_big.size());

  // Send on an unconnected socket fails and is reported too.
  EXPECT_EQ(v4->Send("x", 1, options), -1);
  EXPECT_EQ(receiver_.sent_packets.size(), 4u);
}

TEST_F(AsyncUdpSocketTest, DscpFollowsTheTrafficTypeAndChangesOnlyWhenItDiffers) {
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  // The expected code points below only hold for the configuration these assertions pin down.
  ASSERT_TRUE(config->DscpEnabled);
  ASSERT_EQ(config->DscpAudio, 48);
  ASSERT_EQ(config->DscpVideo, 40);

  // Ownership of the counting socket passes to Create, which deletes it if binding fails.
  auto* counting = new DscpCountingSocket(server_.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  std::unique_ptr<AsyncUDPSocket> socket(
      AsyncUDPSocket::Create(counting, SocketAddress("127.0.0.1", 0)));
  ASSERT_NE(socket, nullptr);
  TosReceiver peer;

  auto send = [&](int packet_type) {
    PacketOptions options;
    options.packet_type = packet_type;
    // A failed assertion inside the lambda only leaves the lambda, so the following NextDscp then
    // sees no datagram and fails too.
    ASSERT_EQ(socket->SendTo("p", 1, peer.address(), options), 1);
  };
  send(kPacketTypeVideoRtp);
  EXPECT_EQ(peer.NextDscp(), 40);
  send(kPacketTypeAudioRtp);
  EXPECT_EQ(peer.NextDscp(), 48);
  send(kPacketTypeAudioFec);
  EXPECT_EQ(peer.NextDscp(), 48);
  // Video then audio: one change from 40 to 48; the second audio packet
  // changes nothing.
  EXPECT_THAT(counting->dscp_changes, ElementsAre(40, 48));
  // The cache reflects the last type sent, audio FEC, which shares the audio code point.
  EXPECT_EQ(socket->current_dscp(), 48);

  // Every type against its configured code point.
  const std::pair<int, int> table[] = {
      {kPacketTypeAudioRtp, 48}, {kPacketTypeAudioRtx, 48}, {kPacketTypeAudioFec, 48},
      {kPacketTypeVideoRtp, 40}, {kPacketTypeVideoRtx, 40}, {kPacketTypeVideoFec, 40},
      {kPacketTypeDataRtp, 0},   {kPacketTypeRtcp, 56},     {kPacketTypeStun, 56},
      {kPacketTypeDtls, 56},     {kPacketTypeSctp, 56},     {kPacketTypePadding, 0},
      {kPacketTypeDetect, 0},    {kPacketTypeIcmp, 0},      {kPacketTypeUnclassified, 0},
  };
  for (const auto& entry : table) {
    send(entry.first);
    // Streaming the packet type into the failure message identifies which table row went wrong.
    EXPECT_EQ(peer.NextDscp(), entry.second) << "packet type " << entry.first;
  }
}

TEST_F(AsyncUdpSocketTest, NoDscpChangesWhenMarkingIsOff) {
  VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  // The config is a process-wide singleton, so the flag is saved here and restored at the end to
  // keep it from leaking into other tests.
  const bool saved = config->DscpEnabled;
  config->DscpEnabled = false;
  auto* counting = new DscpCountingSocket(server_.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  std::unique_ptr<AsyncUDPSocket> socket(
      AsyncUDPSocket::Create(counting, SocketAddress("127.0.0.1", 0)));
  TosReceiver peer;
  PacketOptions options;
  options.packet_type = kPacketTypeAudioRtp;
  socket->SendTo("p", 1, peer.address(), options);
  // The socket never set DSCP, so datagrams leave with the kernel default TOS of zero.
  EXPECT_EQ(peer.NextDscp(), 0);
  EXPECT_THAT(counting->dscp_changes, testing::IsEmpty());
  config->DscpEnabled = saved;
}

TEST_F(AsyncUdpSocketTest, DscpSetBehindItsBackIsLoggedAndAdopted) {
  AsyncSocket* raw = server_.CreateAsyncSocket(AF_INET, SOCK_DGRAM);
  // raw stays usable after Create takes ownership because the wrapper keeps it alive as long as
  // socket exists.
  std::unique_ptr<AsyncUDPSocket> socket(AsyncUDPSocket::Create(raw, SocketAddress("127.0.0.1", 0)));
  ASSERT_EQ(socket->SetOption(Socket::OPT_DSCP, 46), 0);
  EXPECT_EQ(socket->current_dscp(), 46);
  // Setting the option directly on the inner socket bypasses the wrapper's cache, which still
  // holds 46.
  ASSERT_EQ(raw->SetOption(Socket::OPT_DSCP, 10), 0);

  auto log = std::make_unique<test::ScopedLogCapture>(LS_INFO);
  int value = 0;
  EXPECT_EQ(socket->GetOption(Socket::OPT_DSCP, &value), 0);
  const std::vector<std::string> log_lines = log->texts();
  // The captured lines are copied out and the capture ends before asserting, so nothing logged by
  // gtest itself is captured.
  log.reset();
  EXPECT_EQ(value, 10);
  EXPECT_EQ(socket->current_dscp(), 10);
  EXPECT_THAT(log_lines, testing::Contains(testing::HasSubstr("unexpected DSCP value, 46 != 10")));
}

TEST_F(AsyncUdpSocketTest, CreateFailsWhenTheAddressCannotBeBound) {
  std::unique_ptr<AsyncUDPSocket> first = Bound("127.0.0.1");
  std::unique_ptr<AsyncUDPSocket> second(
      AsyncUDPSocket::Create(&server_, first->GetLocalAddress()));
  EXPECT_EQ(second, nullptr);
}

TEST_F(AsyncUdpSocketTest, WritableSocketSaysReadyToSend) {
  std::unique_ptr<AsyncUDPSocket> socket = Bound("127.0.0.1");
  // A datagram socket is writable at once.
  EXPECT_TRUE(PumpUntil([&] { return receiver_.ready_to_send > 0; }));
}

}  // namespace
}  // namespace rtc
