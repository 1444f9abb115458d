// The ICMP socket needs unprivileged ICMP sockets, which this machine (like
// many) refuses through net.ipv4.ping_group_range. Each test runs in a child
// process inside a network namespace of its own, where the range is the
// test's to widen.
#include "rtc_base/async_icmp_socket.h"

#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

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
#include "test/network_namespace.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

// Runs `body` in a fresh network namespace, or skips the test.
#define RUN_IN_NETWORK_NAMESPACE(body)                                            \
  do {                                                                            \
    std::string why_not;                                                          \
    switch (test::RunInChildNetworkNamespace(body, &why_not)) {                   \
      case test::ChildNamespaceResult::kUnavailable:                              \
        GTEST_SKIP() << "ICMP sockets are tested in a network namespace, and "    \
                        "namespaces are not allowed here: "                       \
                     << why_not;                                                  \
      case test::ChildNamespaceResult::kFailed:                                   \
        ADD_FAILURE() << "the checks in the namespace failed (see above)";       \
        break;                                                                    \
      case test::ChildNamespaceResult::kPassed:                                   \
        break;                                                                    \
    }                                                                             \
  } while (false)

// "0 2147483647" lets every group id open ICMP sockets. This changes only the namespace of the
// child process.
void AllowPing() {
  ASSERT_TRUE(test::WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"))
      << strerror(errno);
}

// The descriptors of the process's ICMP datagram sockets.
std::vector<int> IcmpDescriptors() {
  // Walks /proc/self/fd and keeps the descriptors whose socket type and protocol are datagram and
  // ICMP. Entries that are not sockets are skipped when getsockopt fails. This covers "." and
  // "..", whose atoi value is 0, as well as the directory's own descriptor.
  std::vector<int> descriptors;
  DIR* directory = opendir("/proc/self/fd");
  while (dirent* entry = readdir(directory)) {
    const int fd = atoi(entry->d_name);
    int type = 0;
    int protocol = 0;
    socklen_t length = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) continue;
    length = sizeof(protocol);
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0) continue;
    if (type == SOCK_DGRAM && protocol == IPPROTO_ICMP) descriptors.push_back(fd);
  }
  closedir(directory);
  return descriptors;
}

timeval ReceiveTimeout(int fd) {
  timeval timeout = {};
  socklen_t length = sizeof(timeout);
  // If getsockopt fails, the zeroed timeval is returned.
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length);
  return timeout;
}

// Records each signal's arguments in parallel vectors. The packet bytes are copied into strings,
// because the socket reuses its receive buffer.
class IcmpPacketReceiver : public sigslot::has_slots<> {
 public:
  void OnReadPacket(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress& from,
                    const int64_t& time_us) {
    packets.emplace_back(data, size);
    senders.push_back(from);
    times_us.push_back(time_us);
  }
  void OnSentPacket(AsyncPacketSocket*, const SentPacket& sent) { sent_packets.push_back(sent); }
  std::vector<std::string> packets;
  std::vector<SocketAddress> senders;
  std::vector<int64_t> times_us;
  std::vector<SentPacket> sent_packets;
};

// An ICMP socket bound to 127.0.0.1 on `server`, or null where it could not
// be made.
std::unique_ptr<AsyncICMPSocket> CreateOnLoopback(PhysicalSocketServer* server) {
  return std::unique_ptr<AsyncICMPSocket>(
      AsyncICMPSocket::Create(SocketAddress("127.0.0.1", 0), server));
}

// The checksum and identifier stay zero, and the kernel fills them in. The sequence is in network
// byte order. The message is the 8-byte header followed by 7 payload bytes, 15 in all.
std::string EchoRequest(uint16_t sequence) {
  icmphdr header = {};
  header.type = ICMP_ECHO;
  header.un.echo.sequence = htons(sequence);
  std::string message(reinterpret_cast<const char*>(&header), sizeof(header));
  return message + "payload";
}

// Reads the time-out back from the only ICMP descriptor in the process. This works because each
// child starts in its own namespace and the first socket is reset before the second is created.
TEST(AsyncIcmpSocketTest, ReceiveTimeOutComesFromTheConfiguration) {
  RUN_IN_NETWORK_NAMESPACE([] {
    AllowPing();
    PhysicalSocketServer server;
    std::unique_ptr<AsyncICMPSocket> socket = CreateOnLoopback(&server);
    ASSERT_NE(socket, nullptr);
    std::vector<int> descriptors = IcmpDescriptors();
    ASSERT_EQ(descriptors.size(), 1u);
    timeval timeout = ReceiveTimeout(descriptors[0]);
    EXPECT_EQ(timeout.tv_sec, 5);  // "ping_remote_timeout" by default
    EXPECT_EQ(timeout.tv_usec, 0);
    socket.reset();

    // Affects only sockets created after this line, so a new socket is made to check it.
    VexoGlobalConfig::GetInstance()->PingRemoteTimeout = 2;
    socket = CreateOnLoopback(&server);
    ASSERT_NE(socket, nullptr);
    descriptors = IcmpDescriptors();
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(ReceiveTimeout(descriptors[0]).tv_sec, 2);
  });
}

TEST(AsyncIcmpSocketTest, EchoRequestGetsItsReply) {
  RUN_IN_NETWORK_NAMESPACE([] {
    AllowPing();
    PhysicalSocketServer server;
    std::unique_ptr<AsyncICMPSocket> socket = CreateOnLoopback(&server);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->GetState(), AsyncPacketSocket::STATE_BOUND);
    IcmpPacketReceiver receiver;
    socket->SignalReadPacket.connect(&receiver, &IcmpPacketReceiver::OnReadPacket);
    socket->SignalSentPacket.connect(&receiver, &IcmpPacketReceiver::OnSentPacket);

    PacketOptions options;
    options.packet_type = kPacketTypeIcmp;
    options.packet_id = 8;
    const std::string request = EchoRequest(7);
    // SentPacket is signaled during SendTo itself, so it can be checked without pumping the
    // server.
    ASSERT_EQ(socket->SendTo(request.data(), request.size(), SocketAddress("127.0.0.1", 0),
                             options),
              static_cast<int>(request.size()));
    ASSERT_EQ(receiver.sent_packets.size(), 1u);
    EXPECT_EQ(receiver.sent_packets[0].packet_id, 8);
    EXPECT_EQ(receiver.sent_packets[0].info.packet_size_bytes, request.size());

    // Pumps the socket server in 10 ms waits until the read event has delivered the reply.
    ASSERT_TRUE(
        test::PumpUntil([&] { return !receiver.packets.empty(); }, [&] { server.Wait(10, true); }))
        << "no echo reply from the loopback address";
    ASSERT_EQ(receiver.packets.size(), 1u);
    icmphdr reply;
    ASSERT_GE(receiver.packets[0].size(), sizeof(reply));
    memcpy(&reply, receiver.packets[0].data(), sizeof(reply));
    EXPECT_EQ(reply.type, ICMP_ECHOREPLY);
    // The reply carries the request's sequence and payload back. The bytes start at the ICMP
    // header, because no IP header comes with them.
    EXPECT_EQ(ntohs(reply.un.echo.sequence), 7);
    EXPECT_EQ(receiver.packets[0].substr(sizeof(reply)), "payload");
    EXPECT_EQ(receiver.senders[0].ipaddr().ToString(), "127.0.0.1");
    EXPECT_GT(receiver.times_us[0], 0);
  });
}

TEST(AsyncIcmpSocketTest, SendErrorsStayInTheWrappedSocket) {
  RUN_IN_NETWORK_NAMESPACE([] {
    AllowPing();
    PhysicalSocketServer server;
    std::unique_ptr<AsyncICMPSocket> socket = CreateOnLoopback(&server);
    ASSERT_NE(socket, nullptr);
    IcmpPacketReceiver receiver;
    socket->SignalSentPacket.connect(&receiver, &IcmpPacketReceiver::OnSentPacket);

    // Not connected: Send always fails.
    EXPECT_EQ(socket->Send("x", 1, PacketOptions()), -1);
    // An IPv6 destination cannot be reached through an IPv4 ICMP socket.
    const std::string request = EchoRequest(1);
    // The sent-packet signal still fires for this failed send. The failure's error stays in the
    // wrapped socket, so the socket's own error stays 0 until it is set directly.
    EXPECT_EQ(socket->SendTo(request.data(), request.size(), SocketAddress("::1", 0),
                             PacketOptions()),
              -1);
    EXPECT_EQ(receiver.sent_packets.size(), 1u);  // reported all the same
    EXPECT_EQ(socket->GetError(), 0);
    socket->SetError(EIO);
    EXPECT_EQ(socket->GetError(), EIO);
  });
}

TEST(AsyncIcmpSocketTest, RefusedWhereTheGroupMayNotPing) {
  RUN_IN_NETWORK_NAMESPACE([] {
    // "1 0" is an empty range, with the minimum above the maximum, so no group may open ICMP
    // sockets and socket() fails with errno 13.
    ASSERT_TRUE(test::WriteFile("/proc/sys/net/ipv4/ping_group_range", "1 0"));
    PhysicalSocketServer server;
    auto log = std::make_unique<test::ScopedLogCapture>(LS_INFO);
    std::unique_ptr<AsyncICMPSocket> socket = CreateOnLoopback(&server);
    // The lines are copied before the capture is destroyed, and the capture ends before the checks
    // run.
    const std::vector<std::string> log_lines = log->texts();
    log.reset();
    EXPECT_EQ(socket, nullptr);
    EXPECT_THAT(log_lines, testing::Contains(testing::HasSubstr("icmp socket failed: 13 ")));
  });
}

TEST(AsyncIcmpSocketTest, BindFailureIsReported) {
  RUN_IN_NETWORK_NAMESPACE([] {
    AllowPing();
    PhysicalSocketServer server;
    auto log = std::make_unique<test::ScopedLogCapture>(LS_INFO);
    // Not an address of this namespace.
    std::unique_ptr<AsyncICMPSocket> socket(
        AsyncICMPSocket::Create(SocketAddress("192.0.2.1", 0), &server));
    const std::vector<std::string> log_lines = log->texts();
    log.reset();
    EXPECT_EQ(socket, nullptr);
    EXPECT_THAT(log_lines, testing::Contains(testing::HasSubstr(
                                "Icmp bind failed: 99 Cannot assign requested address "
                                "BindAddress: 192.0.2.1:0")));
    // No ICMP descriptor remains after the bind failure, which shows that deleting the wrapped
    // socket closed it.
    EXPECT_TRUE(IcmpDescriptors().empty());
  });
}

}  // namespace
}  // namespace rtc
