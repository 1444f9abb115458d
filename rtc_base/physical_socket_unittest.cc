/*
 * Tests the POSIX sockets that PhysicalSocketServer creates: UDP and TCP over IPv4 and IPv6
 * loopback, connect, accept and close signalling, DSCP marking, socket options, kernel receive
 * times, re-arming of events after errors, the factory calls, and the network-binder hook. The
 * PhysicalSocketTest fixture owns one server and pumps its Wait on the test thread, so socket
 * signals fire synchronously and EventRecorder counts them. The family tests run once per address
 * family and skip IPv6 where ::1 cannot be bound. Several tests cast to SocketDispatcher to reach
 * the raw descriptor and compare kernel state with what the wrapper reports. The capture test
 * spawns tshark and parses its field output.
 */
#include "rtc_base/physical_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/logging.h"
#include "rtc_base/network_binder_interface.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

// Passed to posix_spawn so tshark inherits this process's environment.
extern char** environ;

namespace rtc {
namespace {

// Counts the four socket signals.
class EventRecorder : public sigslot::has_slots<> {
 public:
  // Hooks all four socket signals to the counters below.
  void Attach(AsyncSocket* socket) {
    socket->SignalReadEvent.connect(this, &EventRecorder::OnRead);
    socket->SignalWriteEvent.connect(this, &EventRecorder::OnWrite);
    socket->SignalConnectEvent.connect(this, &EventRecorder::OnConnect);
    socket->SignalCloseEvent.connect(this, &EventRecorder::OnClose);
  }
  // on_read runs after the increment, so a hook that sees reads == 1 is running inside the first
  // read event.
  void OnRead(AsyncSocket* /*socket*/) {
    ++reads;
    if (on_read) on_read();
  }
  void OnWrite(AsyncSocket* /*socket*/) { ++writes; }
  void OnConnect(AsyncSocket* /*socket*/) { ++connects; }
  // Keeps the error of the latest close; the tests expect 0 for an orderly end of stream and
  // ECONNREFUSED for a refused connect.
  void OnClose(AsyncSocket* /*socket*/, int err) {
    ++closes;
    close_error = err;
  }

  int reads = 0;
  int writes = 0;
  int connects = 0;
  int closes = 0;
  int close_error = 0;
  // Optional hook through which a test acts from inside a read event.
  std::function<void()> on_read;
};

// Exposes the event switches a socket's owner cannot reach.
class TestSocket : public SocketDispatcher {
 public:
  using SocketDispatcher::DisableEvents;
  using SocketDispatcher::SocketDispatcher;
};

// Port 0 lets the kernel pick a free port at bind time.
SocketAddress Loopback(int family, int port = 0) {
  return SocketAddress(family == AF_INET6 ? "::1" : "127.0.0.1", port);
}

// Probes by binding a throwaway UDP socket to ::1; returns false when no IPv6 socket can be made
// or ::1 cannot be bound.
bool HasIPv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

std::string FamilyName(const ::testing::TestParamInfo<int>& info) {
  return info.param == AF_INET6 ? "IPv6" : "IPv4";
}

class PhysicalSocketTest : public ::testing::Test {
 protected:
  // Dispatches socket events on this thread until `done` holds.
  bool PumpUntil(const std::function<bool()>& done) {
    // Short 10 ms waits check the predicate often while still dispatching events.
    return test::PumpUntil(done, [this] { server_.Wait(10, true); });
  }

  // Takes ownership of the raw pointer from CreateAsyncSocket; a null result becomes an empty
  // unique_ptr.
  std::unique_ptr<AsyncSocket> MakeSocket(int family, int type) {
    return std::unique_ptr<AsyncSocket>(server_.CreateAsyncSocket(family, type));
  }

  std::unique_ptr<AsyncSocket> MakeListener(int family) {
    auto listener = MakeSocket(family, SOCK_STREAM);
    EXPECT_EQ(0, listener->Bind(Loopback(family)));
    // A backlog of 5 is ample for the single connection each test makes.
    EXPECT_EQ(0, listener->Listen(5));
    return listener;
  }

  // A connected pair: the client, and the server side from Accept.
  void MakeConnectedPair(int family,
                         std::unique_ptr<AsyncSocket>* client,
                         std::unique_ptr<AsyncSocket>* accepted) {
    // The listener is local and is destroyed on return; closing a listening socket leaves its
    // accepted connections open.
    auto listener = MakeListener(family);
    EventRecorder listener_events;
    listener_events.Attach(listener.get());
    *client = MakeSocket(family, SOCK_STREAM);
    EventRecorder client_events;
    client_events.Attach(client->get());
    ASSERT_EQ(0, (*client)->Connect(listener->GetLocalAddress()));
    ASSERT_TRUE(PumpUntil([&] {
      // Either the connect signal or an already connected state is enough to go on.
      return client_events.connects == 1 || (*client)->GetState() == Socket::CS_CONNECTED;
    }));
    // Accept only after the listener signals read, which on a listening socket means a connection
    // is pending.
    ASSERT_TRUE(PumpUntil([&] { return listener_events.reads > 0; }));
    accepted->reset(listener->Accept(nullptr));
    ASSERT_NE(nullptr, accepted->get());
  }

  PhysicalSocketServer server_;
};

class PhysicalSocketFamilyTest : public PhysicalSocketTest,
                                 public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, and only the IPv6 variant is skipped.
    if (GetParam() == AF_INET6 && !HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  }
};

INSTANTIATE_TEST_SUITE_P(Families,
                         PhysicalSocketFamilyTest,
                         ::testing::Values(AF_INET, AF_INET6),
                         FamilyName);

TEST_P(PhysicalSocketFamilyTest, UdpDatagramsArriveWithSenderAndKernelTime) {
  auto receiver = MakeSocket(GetParam(), SOCK_DGRAM);
  auto sender = MakeSocket(GetParam(), SOCK_DGRAM);
  ASSERT_EQ(0, receiver->Bind(Loopback(GetParam())));
  ASSERT_EQ(0, sender->Bind(Loopback(GetParam())));
  EventRecorder events;
  events.Attach(receiver.get());

  ASSERT_EQ(5, sender->SendTo("hello", 5, receiver->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil([&] { return events.reads == 1; }));
  char buffer[16];
  SocketAddress from;
  int64_t received_us = 0;
  // RecvFrom fills in the sender's address and the kernel's arrival time in microseconds.
  ASSERT_EQ(5, receiver->RecvFrom(buffer, sizeof(buffer), &from, &received_us));
  EXPECT_EQ("hello", std::string(buffer, 5));
  EXPECT_EQ(sender->GetLocalAddress(), from);
  EXPECT_GT(received_us, 0);
  // The time must be positive and not later than the current wall clock.
  EXPECT_LE(received_us, WallClockMicros());
  // Binding without Connect leaves the state at CS_CLOSED; the state tracks connection, not
  // binding.
  EXPECT_EQ(Socket::CS_CLOSED, receiver->GetState());
}

TEST_P(PhysicalSocketFamilyTest, NonBlockingConnectReportsConnectAndTheListenerAccepts) {
  auto listener = MakeListener(GetParam());
  // A listening socket reports CS_CONNECTING, which is why Connect on it fails further down.
  EXPECT_EQ(Socket::CS_CONNECTING, listener->GetState());
  EventRecorder listener_events;
  listener_events.Attach(listener.get());

  auto client = MakeSocket(GetParam(), SOCK_STREAM);
  EventRecorder client_events;
  client_events.Attach(client.get());
  ASSERT_EQ(0, client->Connect(listener->GetLocalAddress()));
  // A loopback connect is still in progress when connect() returns.
  EXPECT_EQ(Socket::CS_CONNECTING, client->GetState());
  // Connect returns 0 for a non-blocking connect still in progress and records EINPROGRESS as the
  // last error.
  EXPECT_EQ(EINPROGRESS, client->GetError());

  ASSERT_TRUE(PumpUntil([&] { return client_events.connects == 1; }));
  EXPECT_EQ(Socket::CS_CONNECTED, client->GetState());
  EXPECT_EQ(listener->GetLocalAddress(), client->GetRemoteAddress());

  ASSERT_TRUE(PumpUntil([&] { return listener_events.reads == 1; }));
  SocketAddress peer;
  // Accept fills `peer` with the client's address, which must equal the client's local address.
  std::unique_ptr<AsyncSocket> accepted(listener->Accept(&peer));
  ASSERT_NE(nullptr, accepted);
  EXPECT_EQ(client->GetLocalAddress(), peer);
  EXPECT_EQ(Socket::CS_CONNECTED, accepted->GetState());

  // Data flows both ways.
  EventRecorder accepted_events;
  accepted_events.Attach(accepted.get());
  ASSERT_EQ(4, client->Send("ping", 4));
  ASSERT_TRUE(PumpUntil([&] { return accepted_events.reads == 1; }));
  char buffer[8];
  ASSERT_EQ(4, accepted->Recv(buffer, sizeof(buffer), nullptr));
  EXPECT_EQ("ping", std::string(buffer, 4));
}

TEST_P(PhysicalSocketFamilyTest, ConnectWhileConnectingOrConnectedFailsWithEalready) {
  auto listener = MakeListener(GetParam());
  auto client = MakeSocket(GetParam(), SOCK_STREAM);
  EventRecorder events;
  events.Attach(client.get());
  ASSERT_EQ(0, client->Connect(listener->GetLocalAddress()));
  ASSERT_EQ(Socket::CS_CONNECTING, client->GetState());
  EXPECT_EQ(-1, client->Connect(listener->GetLocalAddress()));
  // A second Connect while one is pending fails with -1 and EALREADY instead of starting a new
  // attempt.
  EXPECT_EQ(EALREADY, client->GetError());

  ASSERT_TRUE(PumpUntil([&] { return events.connects == 1; }));
  EXPECT_EQ(-1, client->Connect(listener->GetLocalAddress()));
  EXPECT_EQ(EALREADY, client->GetError());

  // A listening socket counts as connecting.
  EXPECT_EQ(-1, listener->Connect(client->GetLocalAddress()));
  EXPECT_EQ(EALREADY, listener->GetError());
}

// A handler may close its socket and connect it again while the server is
// still delivering the old descriptor's events (a proxy adapter does so when
// its proxy answers 407 and closes). The new connection must still hear its
// connect, although its requested events equal those the old descriptor had
// when the delivery began.
TEST_P(PhysicalSocketFamilyTest, ReconnectFromAReadHandlerStillReportsTheNewConnect) {
  auto listener = MakeListener(GetParam());
  auto client = MakeSocket(GetParam(), SOCK_STREAM);
  EventRecorder events;
  events.Attach(client.get());
  ASSERT_EQ(0, client->Connect(listener->GetLocalAddress()));

  // Accept and answer before the client's first event, so that its connect
  // and its first read arrive in one delivery.
  std::unique_ptr<AsyncSocket> accepted;
  // Polls Accept directly without pumping the server, so the client's connect completion is not
  // dispatched before the data arrives.
  ASSERT_TRUE(test::WaitUntil([&] {
    accepted.reset(listener->Accept(nullptr));
    return accepted != nullptr;
  }));
  // The byte makes the client readable as well as writable before its first pumped event.
  ASSERT_EQ(1, accepted->Send("x", 1));
  events.on_read = [&] {
    // Acts only on the first read, so the reconnected socket's later reads do not close and
    // reconnect again.
    if (events.reads != 1) return;
    client->Close();
    EXPECT_EQ(0, client->Connect(listener->GetLocalAddress()));
  };

  ASSERT_TRUE(PumpUntil([&] { return events.reads == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return events.connects == 2; }))
      << "the second connection's connect event was lost";
  EXPECT_EQ(Socket::CS_CONNECTED, client->GetState());
  // A Close() called by the owner raises no close signal, so closes stays at 0.
  EXPECT_EQ(0, events.closes);
}

TEST_P(PhysicalSocketFamilyTest, RefusedConnectIsReportedAsCloseWithTheError) {
  SocketAddress closed_port;
  {
    // The probe binds without listening; once it is destroyed at the end of the scope, nothing
    // listens on that port and a connect to it is refused.
    auto probe = MakeSocket(GetParam(), SOCK_STREAM);
    ASSERT_EQ(0, probe->Bind(Loopback(GetParam())));
    closed_port = probe->GetLocalAddress();
  }
  auto client = MakeSocket(GetParam(), SOCK_STREAM);
  EventRecorder events;
  events.Attach(client.get());
  ASSERT_EQ(0, client->Connect(closed_port));
  ASSERT_TRUE(PumpUntil([&] { return events.closes == 1; }));
  // A refusal is reported as a close carrying ECONNREFUSED, never as a connect.
  EXPECT_EQ(ECONNREFUSED, events.close_error);
  EXPECT_EQ(0, events.connects);
  EXPECT_EQ(Socket::CS_CLOSED, client->GetState());
}

TEST_P(PhysicalSocketFamilyTest, EndOfStreamIsReportedAsCloseNotAsRead) {
  std::unique_ptr<AsyncSocket> client;
  std::unique_ptr<AsyncSocket> accepted;
  MakeConnectedPair(GetParam(), &client, &accepted);
  EventRecorder events;
  events.Attach(accepted.get());
  server_.Wait(20, true);  // let the initial write readiness pass
  // The counts are taken after that settling wait, so later comparisons see only what the close
  // caused.
  const int reads_before = events.reads;

  client->Close();
  ASSERT_TRUE(PumpUntil([&] { return events.closes == 1; }));
  EXPECT_EQ(0, events.close_error);
  // An orderly end of stream gives a close with error 0 and does not add a read event.
  EXPECT_EQ(reads_before, events.reads);
  EXPECT_EQ(Socket::CS_CLOSED, accepted->GetState());

  // Nothing more comes from it.
  server_.Wait(30, true);
  EXPECT_EQ(1, events.closes);
}

TEST_P(PhysicalSocketFamilyTest, DirectReadAtEndOfStreamDefersTheClose) {
  std::unique_ptr<AsyncSocket> client;
  std::unique_ptr<AsyncSocket> accepted;
  MakeConnectedPair(GetParam(), &client, &accepted);
  EventRecorder events;
  events.Attach(accepted.get());
  client->Close();
  // Wait for the FIN without dispatching it.
  char peek;
  // The raw descriptor lets the test peek at the FIN without consuming it.
  const int fd = static_cast<SocketDispatcher*>(accepted.get())->GetDescriptor();
  // A MSG_PEEK recv returning 0 means the end of stream is queued; MSG_DONTWAIT keeps each poll
  // from blocking.
  ASSERT_TRUE(test::WaitUntil([&] { return recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0; }))
      << "the peer's FIN never arrived";

  ::test::ScopedLogCapture log(LS_SENSITIVE);
  char buffer[8];
  EXPECT_EQ(-1, accepted->Recv(buffer, sizeof(buffer), nullptr));
  EXPECT_EQ(EWOULDBLOCK, accepted->GetError());
  // A direct Recv that meets end of stream returns -1 with EWOULDBLOCK and logs a warning, leaving
  // the close for the event loop.
  EXPECT_EQ(LS_WARNING, log.SeverityOf("EOF from socket; deferring close event"));
  // A read of capacity 0 is not an end of stream.
  EXPECT_EQ(0, accepted->Recv(buffer, 0, nullptr));

  // Pumping then delivers the deferred close with error 0.
  ASSERT_TRUE(PumpUntil([&] { return events.closes == 1; }));
  EXPECT_EQ(0, events.close_error);
}

TEST_P(PhysicalSocketFamilyTest, ConnectOfADatagramSocketSucceedsAtOnceWithoutConnectEvent) {
  auto peer = MakeSocket(GetParam(), SOCK_DGRAM);
  ASSERT_EQ(0, peer->Bind(Loopback(GetParam())));
  auto udp = MakeSocket(GetParam(), SOCK_DGRAM);
  EventRecorder events;
  events.Attach(udp.get());
  ASSERT_EQ(0, udp->Connect(peer->GetLocalAddress()));
  // Connecting a UDP socket only sets its default peer, so the state is connected at once and no
  // connect signal follows.
  EXPECT_EQ(Socket::CS_CONNECTED, udp->GetState());
  // Write readiness still arrives for the connected datagram socket.
  ASSERT_TRUE(PumpUntil([&] { return events.writes > 0; }));
  EXPECT_EQ(0, events.connects);

  ASSERT_EQ(3, peer->SendTo("abc", 3, udp->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil([&] { return events.reads > 0; }));
  EXPECT_EQ(0, events.connects);
}

TEST_P(PhysicalSocketFamilyTest, DscpIsStoredShiftedAndReadBackAsDscp) {
  auto udp = MakeSocket(GetParam(), SOCK_DGRAM);
  const int fd = static_cast<SocketDispatcher*>(udp.get())->GetDescriptor();
  ASSERT_EQ(0, udp->SetOption(Socket::OPT_DSCP, 46));
  int value = -1;
  ASSERT_EQ(0, udp->GetOption(Socket::OPT_DSCP, &value));
  // DSCP is given and read back in its six-bit form.
  EXPECT_EQ(46, value);

  int raw = 0;
  socklen_t len = sizeof(raw);
  if (GetParam() == AF_INET6) {
    ASSERT_EQ(0, getsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &raw, &len));
    // The traffic-class byte holds the DSCP above the two ECN bits: 46 << 2 = 184.
    EXPECT_EQ(184, raw);
    // The IPv4 byte of a dual-stack socket follows.
    len = sizeof(raw);
    ASSERT_EQ(0, getsockopt(fd, IPPROTO_IP, IP_TOS, &raw, &len));
    EXPECT_EQ(184, raw);
  } else {
    ASSERT_EQ(0, getsockopt(fd, IPPROTO_IP, IP_TOS, &raw, &len));
    EXPECT_EQ(184, raw);
  }
}

// Receives one datagram on a plain descriptor and returns the DSCP the IP
// header carried (-1 when the kernel did not say).
int ReceiveDscp(int fd, int family) {
  char data[64];
  char control[128];
  iovec iov = {data, sizeof(data)};
  msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  // Room for the ancillary data that IP_RECVTOS or IPV6_RECVTCLASS attach to each datagram.
  msg.msg_controllen = sizeof(control);
  // A failed read, including one that runs into the receive timeout set by OpenDscpReceiver,
  // returns -1 like a missing header.
  if (recvmsg(fd, &msg, 0) < 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (family == AF_INET && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
      // IPv4 delivers the TOS as one byte; dropping the two ECN bits leaves the DSCP, e.g. 184 >>
      // 2 = 46.
      return *reinterpret_cast<uint8_t*>(CMSG_DATA(c)) >> 2;
    }
    if (family == AF_INET6 && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
      int tclass;
      // IPv6 delivers the traffic class as an int; memcpy avoids an unaligned read from the
      // control buffer.
      memcpy(&tclass, CMSG_DATA(c), sizeof(tclass));
      return tclass >> 2;
    }
  }
  return -1;
}

// A plain blocking UDP socket on loopback that reports the DSCP of what it
// receives; `port` receives its port.
int OpenDscpReceiver(int family, int* port) {
  const int fd = socket(family, SOCK_DGRAM, 0);
  const int on = 1;
  // Asks the kernel to attach the received TOS or traffic class to every datagram, which
  // ReceiveDscp reads back.
  if (family == AF_INET6) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof(on));
  } else {
    setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
  }
  sockaddr_storage storage;
  const size_t len = Loopback(family).ToSockAddrStorage(&storage);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(len)));
  socklen_t storage_len = sizeof(storage);
  // getsockname recovers the port the kernel chose, since Loopback(family) binds to port 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &storage_len);
  SocketAddress bound;
  SocketAddressFromSockAddrStorage(storage, &bound);
  *port = bound.port();
  // A 2 s receive timeout keeps ReceiveDscp from blocking for good if a packet is lost.
  const timeval timeout = {2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

TEST_P(PhysicalSocketFamilyTest, DscpTravelsInThePacketHeader) {
  int port = 0;
  const int receiver = OpenDscpReceiver(GetParam(), &port);
  auto sender = MakeSocket(GetParam(), SOCK_DGRAM);
  // Ending with 0 shows that setting DSCP back to zero clears the mark.
  for (int dscp : {46, 10, 0}) {
    ASSERT_EQ(0, sender->SetOption(Socket::OPT_DSCP, dscp));
    ASSERT_EQ(1, sender->SendTo("d", 1, Loopback(GetParam(), port)));
    EXPECT_EQ(dscp, ReceiveDscp(receiver, GetParam()));
  }
  close(receiver);
}

// Searches PATH like a shell.
std::string FindProgram(const std::string& name) {
  // Without PATH, /usr/bin:/bin is searched. The first executable match wins, and an empty string
  // means nothing was found.
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

// Returns the file's whole content, or an empty string if it cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PhysicalSocketTest, DscpOnIPv4AndIPv6IsVisibleToACaptureOnLoopback) {
  const std::string tshark = FindProgram("tshark");
  if (tshark.empty()) {
    NORVANE_SKIP_WITHOUT_TOOL(
        "tshark is not installed (scripts/install-deps.sh installs it); the "
        "DscpTravelsInThePacketHeader tests check the same through the kernel");
  }
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";

  int port4 = 0;
  int port6 = 0;
  const int receiver4 = OpenDscpReceiver(AF_INET, &port4);
  const int receiver6 = OpenDscpReceiver(AF_INET6, &port6);
  auto sender4 = MakeSocket(AF_INET, SOCK_DGRAM);
  auto sender6 = MakeSocket(AF_INET6, SOCK_DGRAM);
  ASSERT_EQ(0, sender4->SetOption(Socket::OPT_DSCP, 46));
  // Different values per family (46 and 10) let the capture output tell the two packets apart.
  ASSERT_EQ(0, sender6->SetOption(Socket::OPT_DSCP, 10));

  test::TempDir dir("dscp_capture");
  ASSERT_TRUE(dir.ok());
  // Files that receive tshark's stdout and stderr; they are created empty so both paths exist
  // before the spawn.
  const std::string out_path = dir.WriteFile("out", "");
  const std::string err_path = dir.WriteFile("err", "");
  ASSERT_FALSE(out_path.empty());
  ASSERT_FALSE(err_path.empty());

  // Only this test's own two ports are captured.
  const std::string filter = "udp and (dst port " + std::to_string(port4) + " or dst port " +
                             std::to_string(port6) + ")";
  // With -T fields, each packet prints the UDP destination port, IPv4 DSCP and IPv6 DSCP separated
  // by tabs, leaving the field that does not apply empty. -l flushes after each packet so ReadFile
  // sees lines promptly.
  std::vector<std::string> args = {tshark, "-i", "lo", "-f", filter, "-l", "-n",
                                   "-T", "fields", "-e", "udp.dstport", "-e",
                                   "ip.dsfield.dscp", "-e", "ipv6.tclass.dscp"};
  std::vector<char*> argv;
  // posix_spawn takes non-const char*; each pointer points into a string in `args`, which outlives
  // the spawn.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC without O_CREAT suffices because both files already exist.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_TRUNC,
                                   0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_TRUNC,
                                   0);
  pid_t pid = -1;
  ASSERT_EQ(0, posix_spawn(&pid, tshark.c_str(), &actions, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&actions);

  // An IPv4 line reads port, 46, then an empty IPv6 field; an IPv6 line reads port, an empty IPv4
  // field, then 10.
  const std::string want4 = std::to_string(port4) + "\t46\t";
  const std::string want6 = std::to_string(port6) + "\t\t10";
  std::string captured;
  bool exited = false;
  int status = 0;
  // tshark takes seconds to load its dissectors before it captures (far
  // longer on a loaded machine) and says so on stderr: wait for that, or for
  // it to give up, before counting on any packet being seen. The deadline
  // only bounds a tshark that hangs.
  test::WaitUntil(
      [&] {
        // WNOHANG checks without blocking whether tshark has already exited, for instance after a
        // capture error.
        exited = waitpid(pid, &status, WNOHANG) == pid;
        return exited || ReadFile(err_path).find("Capturing on") != std::string::npos;
      },
      4 * test::kLongWaitMs);
  // Capturing: keep sending until both packets have been seen.
  test::WaitUntil(
      [&] {
        if (exited) return true;
        // Resends on every round, because packets sent before the capture started are never seen.
        sender4->SendTo("4", 1, Loopback(AF_INET, port4));
        sender6->SendTo("6", 1, Loopback(AF_INET6, port6));
        // 50 ms between rounds gives tshark time to print the packets it saw.
        usleep(50 * 1000);
        captured = ReadFile(out_path);
        if (captured.find(want4) != std::string::npos &&
            captured.find(want6) != std::string::npos) {
          return true;
        }
        exited = waitpid(pid, &status, WNOHANG) == pid;
        return exited;
      },
      test::kLongWaitMs);
  if (!exited) {
    // Stops a tshark that is still running and reaps it so no zombie process is left behind.
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  const std::string errors = ReadFile(err_path);
  close(receiver4);
  close(receiver6);

  // Matches both "Permission" and "permission". A capture refused for lack of rights prints
  // nothing to stdout, so the test skips rather than fails.
  if (captured.empty() && errors.find("ermission") != std::string::npos) {
    GTEST_SKIP() << "no permission to capture on lo: " << errors;
  }
  EXPECT_NE(std::string::npos, captured.find(want4)) << captured << errors;
  EXPECT_NE(std::string::npos, captured.find(want6)) << captured << errors;
}

TEST_F(PhysicalSocketTest, OptionsMapToTheirSocketLevelNames) {
  auto tcp = MakeSocket(AF_INET, SOCK_STREAM);
  const int fd = static_cast<SocketDispatcher*>(tcp.get())->GetDescriptor();
  struct Case {
    Socket::Option option;
    int value;
    int level;
    int name;
  };
  // Each case pairs an option with the level and name it must set, so the raw getsockopt value and
  // GetOption can be compared.
  for (const Case& c : {Case{Socket::OPT_NODELAY, 1, IPPROTO_TCP, TCP_NODELAY},
                        Case{Socket::OPT_DONTFRAGMENT, IP_PMTUDISC_DO, IPPROTO_IP, IP_MTU_DISCOVER},
                        Case{Socket::OPT_RCVBUF, 65536, SOL_SOCKET, SO_RCVBUF},
                        Case{Socket::OPT_SNDBUF, 65536, SOL_SOCKET, SO_SNDBUF}}) {
    ASSERT_EQ(0, tcp->SetOption(c.option, c.value)) << c.option;
    int raw = 0;
    socklen_t len = sizeof(raw);
    ASSERT_EQ(0, getsockopt(fd, c.level, c.name, &raw, &len));
    int read_back = 0;
    ASSERT_EQ(0, tcp->GetOption(c.option, &read_back));
    EXPECT_EQ(raw, read_back) << c.option;
    if (c.option == Socket::OPT_RCVBUF || c.option == Socket::OPT_SNDBUF) {
      EXPECT_GE(raw, c.value) << c.option;  // the kernel doubles buffer sizes
    } else {
      // Options other than the buffer sizes read back exactly the value set, e.g. TCP_NODELAY as
      // 1.
      EXPECT_EQ(c.value, raw) << c.option;
    }
  }
}

TEST_F(PhysicalSocketTest, UnsupportedOptionNumbersFailAndChangeNothing) {
  auto udp = MakeSocket(AF_INET6, SOCK_DGRAM);
  // Falls back to IPv4 when no IPv6 socket can be created.
  if (udp == nullptr) udp = MakeSocket(AF_INET, SOCK_DGRAM);
  const int fd = static_cast<SocketDispatcher*>(udp.get())->GetDescriptor();
  int v6only_before = -1;
  socklen_t len = sizeof(v6only_before);
  // Takes a snapshot of IPV6_V6ONLY to show that the rejected calls left it alone; on an IPv4
  // socket both reads fail alike and leave -1.
  getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only_before, &len);
  for (int number : {4, 6, 7, 100}) {
    const Socket::Option option = static_cast<Socket::Option>(number);
    // Every number in the list must be rejected by SetOption and GetOption alike.
    EXPECT_EQ(-1, udp->SetOption(option, 1)) << number;
    int value = 12345;
    EXPECT_EQ(-1, udp->GetOption(option, &value)) << number;
    // A failed GetOption leaves the output variable untouched.
    EXPECT_EQ(12345, value);
  }
  int v6only_after = -1;
  len = sizeof(v6only_after);
  getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only_after, &len);
  EXPECT_EQ(v6only_before, v6only_after);
}

TEST_F(PhysicalSocketTest, ReceiveTimeIsTheKernelsArrivalTimeNotTheReadTime) {
  auto receiver = MakeSocket(AF_INET, SOCK_DGRAM);
  auto sender = MakeSocket(AF_INET, SOCK_DGRAM);
  ASSERT_EQ(0, receiver->Bind(Loopback(AF_INET)));
  char buffer[8];

  // Nothing received yet: no time.
  int64_t received_us = 0;
  EXPECT_EQ(-1, receiver->Recv(buffer, sizeof(buffer), &received_us));
  EXPECT_TRUE(IsBlockingError(receiver->GetError()));
  // A read with nothing queued fails with a blocking error and sets the time to -1.
  EXPECT_EQ(-1, received_us);

  // The kernel starts stamping packets once asked; the first reads may carry
  // the time of the question. A packet read 40 ms after it arrived shows which
  // time is reported.
  bool arrival_time_seen = false;
  // Up to five attempts, because the earliest packets may carry a stamp that is not their arrival
  // time.
  for (int attempt = 0; attempt < 5 && !arrival_time_seen; ++attempt) {
    ASSERT_EQ(1, sender->SendTo("t", 1, receiver->GetLocalAddress()));
    usleep(40 * 1000);
    const int64_t before_read = WallClockMicros();
    ASSERT_EQ(1, receiver->Recv(buffer, sizeof(buffer), &received_us));
    EXPECT_GT(received_us, 0);
    EXPECT_LE(received_us, WallClockMicros());
    // A stamp at least 30 ms older than the read can only be the arrival time: a packet that
    // arrived at t and was read at t+40 ms gives 40000 us, which is at least 30000.
    arrival_time_seen = before_read - received_us >= 30 * 1000;
  }
  EXPECT_TRUE(arrival_time_seen);

  // The same through RecvFrom; a null time pointer is allowed.
  ASSERT_EQ(1, sender->SendTo("u", 1, receiver->GetLocalAddress()));
  usleep(40 * 1000);
  const int64_t before_read = WallClockMicros();
  SocketAddress from;
  ASSERT_EQ(1, receiver->RecvFrom(buffer, sizeof(buffer), &from, &received_us));
  EXPECT_GE(before_read - received_us, 30 * 1000);
  ASSERT_EQ(1, sender->SendTo("v", 1, receiver->GetLocalAddress()));
  usleep(10 * 1000);
  // Null address and time pointers are both accepted.
  EXPECT_EQ(1, receiver->RecvFrom(buffer, sizeof(buffer), nullptr, nullptr));
}

TEST_F(PhysicalSocketTest, FailedDatagramReadStillRearmsReading) {
  // A datagram to a port nobody listens on comes back as ECONNREFUSED on the
  // next read of a connected UDP socket.
  SocketAddress closed_port;
  {
    auto probe = MakeSocket(AF_INET, SOCK_DGRAM);
    ASSERT_EQ(0, probe->Bind(Loopback(AF_INET)));
    closed_port = probe->GetLocalAddress();
  }
  // Built directly as a TestSocket so DisableEvents is reachable.
  TestSocket udp(&server_);
  ASSERT_TRUE(udp.Create(AF_INET, SOCK_DGRAM));
  ASSERT_EQ(0, udp.Connect(closed_port));
  // The send itself succeeds; the refusal only shows up on a later read of this connected socket.
  ASSERT_EQ(1, udp.Send("x", 1));
  udp.DisableEvents(DE_READ);
  // Reading is switched off first, so re-enabling it can only come from the failed RecvFrom.
  ASSERT_EQ(0u, udp.GetRequestedEvents() & DE_READ);

  char buffer[8];
  SocketAddress from;
  EXPECT_EQ(-1, udp.RecvFrom(buffer, sizeof(buffer), &from, nullptr));
  EXPECT_EQ(ECONNREFUSED, udp.GetError());
  // Even after a failed read, DE_READ is requested again so later datagrams are still signalled.
  EXPECT_NE(0u, udp.GetRequestedEvents() & DE_READ);
}

TEST_F(PhysicalSocketTest, FailedAcceptLeavesAcceptEnabled) {
  auto listener = MakeListener(AF_INET);
  EventRecorder events;
  events.Attach(listener.get());
  SocketDispatcher* dispatcher = static_cast<SocketDispatcher*>(listener.get());

  EXPECT_EQ(nullptr, listener->Accept(nullptr));
  EXPECT_TRUE(IsBlockingError(listener->GetError()));
  // Accept with nothing pending fails with a blocking error but leaves DE_ACCEPT requested.
  EXPECT_NE(0u, dispatcher->GetRequestedEvents() & DE_ACCEPT);

  auto client = MakeSocket(AF_INET, SOCK_STREAM);
  ASSERT_EQ(0, client->Connect(listener->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil([&] { return events.reads == 1; }));
  // Announced once per Accept call.
  EXPECT_EQ(0u, dispatcher->GetRequestedEvents() & DE_ACCEPT);
  std::unique_ptr<AsyncSocket> accepted(listener->Accept(nullptr));
  EXPECT_NE(nullptr, accepted);
}

TEST_F(PhysicalSocketTest, BlockedSendAsksForWriteAndHearsWhenItCanGoOn) {
  std::unique_ptr<AsyncSocket> client;
  std::unique_ptr<AsyncSocket> accepted;
  MakeConnectedPair(AF_INET, &client, &accepted);
  EventRecorder events;
  events.Attach(client.get());
  // Lets the initial write readiness be dispatched, so writes_before does not include it.
  server_.Wait(20, true);
  const int writes_before = events.writes;
  SocketDispatcher* dispatcher = static_cast<SocketDispatcher*>(client.get());
  // While sends go through, the socket does not ask for write readiness.
  EXPECT_EQ(0u, dispatcher->GetRequestedEvents() & DE_WRITE);

  std::vector<char> chunk(64 * 1024, 'z');
  int sent = 0;
  // Sends 64 KiB chunks until one is short or fails; the 10000-chunk cap (about 655 MB) bounds the
  // loop.
  for (int i = 0; i < 10000; ++i) {
    sent = client->Send(chunk.data(), chunk.size());
    if (sent < static_cast<int>(chunk.size())) break;
  }
  // A failed send must be a blocking error; a short positive send also shows that the buffer is
  // full.
  ASSERT_TRUE(sent < 0 ? IsBlockingError(client->GetError()) : true);
  // Once a send has blocked, DE_WRITE is requested so the loop reports when space frees up.
  EXPECT_NE(0u, dispatcher->GetRequestedEvents() & DE_WRITE);

  // The peer drains; the write event follows.
  const int accepted_fd = static_cast<SocketDispatcher*>(accepted.get())->GetDescriptor();
  ASSERT_TRUE(PumpUntil([&] {
    // Drains the peer with MSG_DONTWAIT inside the predicate, so space keeps opening up while the
    // server pumps.
    while (recv(accepted_fd, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
    return events.writes > writes_before;
  }));
}

TEST_F(PhysicalSocketTest, SendToAGonePeerFailsWithEpipeAndRaisesNoSigpipe) {
  // With the default disposition a SIGPIPE would end this test process.
  struct sigaction previous;
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  // Forces SIG_DFL so that a SIGPIPE would end the process; the previous disposition is saved for
  // restoring.
  ASSERT_EQ(0, sigaction(SIGPIPE, &dfl, &previous));

  std::unique_ptr<AsyncSocket> client;
  std::unique_ptr<AsyncSocket> accepted;
  MakeConnectedPair(AF_INET, &client, &accepted);
  accepted.reset();  // the peer closes; the next segment is answered by a reset

  int error = 0;
  // Retries because the first sends after the peer closes can still succeed; once the reset has
  // arrived, a send fails with EPIPE.
  const bool got_epipe = test::WaitUntil([&] {
    if (client->Send("data", 4) < 0) error = client->GetError();
    return error == EPIPE;
  });
  EXPECT_TRUE(got_epipe) << "last error " << error;
  EXPECT_EQ(EPIPE, error);
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(PhysicalSocketTest, FactoryOperations) {
  // The blocking form is not registered and raises nothing.
  std::unique_ptr<Socket> plain(server_.CreateSocket(AF_INET, SOCK_DGRAM));
  ASSERT_NE(nullptr, plain);
  ASSERT_EQ(0, plain->Bind(Loopback(AF_INET)));
  EXPECT_FALSE(plain->GetLocalAddress().IsNil());

  ::test::ScopedLogCapture log(LS_SENSITIVE);
  // An unknown family makes both factories return null; the async factory logs the errno,
  // EAFNOSUPPORT.
  EXPECT_EQ(nullptr, server_.CreateSocket(12345, SOCK_DGRAM));
  EXPECT_EQ(nullptr, server_.CreateAsyncSocket(12345, SOCK_DGRAM));
  EXPECT_EQ(LS_WARNING, log.SeverityOf("CreateAsyncSocket Failed: " + std::to_string(EAFNOSUPPORT)));

  // An adopted datagram descriptor is connected, registered and non-blocking.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Adopts the datagram descriptor created just above.
  std::unique_ptr<AsyncSocket> wrapped(server_.WrapSocket(fd));
  EXPECT_EQ(Socket::CS_CONNECTED, wrapped->GetState());
  // The adopted descriptor has been switched to non-blocking, as its file status flags show.
  EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  ASSERT_EQ(0, wrapped->Bind(Loopback(AF_INET)));
  EventRecorder events;
  events.Attach(wrapped.get());
  ASSERT_TRUE(PumpUntil([&] { return events.writes > 0; }));
  char buffer[4];
  // A datagram socket keeps reading after a blocking failure.
  EXPECT_EQ(-1, wrapped->Recv(buffer, sizeof(buffer), nullptr));
  EXPECT_NE(0u, static_cast<SocketDispatcher*>(wrapped.get())->GetRequestedEvents() & DE_READ);
  // The blocking read failure does not mark the descriptor closed.
  EXPECT_FALSE(static_cast<SocketDispatcher*>(wrapped.get())->IsDescriptorClosed());
}

TEST_F(PhysicalSocketTest, AddressesOfAnUnboundSocket) {
  auto udp = MakeSocket(AF_INET, SOCK_DGRAM);
  ::test::ScopedLogCapture log(LS_SENSITIVE);
  EXPECT_TRUE(udp->GetRemoteAddress().IsNil());
  // An unconnected socket has no remote address; the lookup logs a warning and returns nil.
  EXPECT_EQ(LS_WARNING, log.SeverityOf("GetRemoteAddress: unable to get remote addr, socket="));
  udp->Close();
  EXPECT_TRUE(udp->GetLocalAddress().IsNil());
  // After Close the descriptor is -1, as the logged text shows.
  EXPECT_EQ(LS_WARNING, log.SeverityOf("GetLocalAddress: unable to get local addr, socket=-1"));
}

// --- network binder --------------------------------------------------------

class FakeNetworkBinder : public NetworkBinderInterface {
 public:
  // `result` is the fixed code returned from every call.
  explicit FakeNetworkBinder(int result) : result_(result) {}
  // Records each call's arguments so tests can check what Bind passed to the binder.
  int BindSocketToNetwork(int socket_fd,
                          const IPAddress& address,
                          const std::string& interface_name) override {
    ++calls;
    last_fd = socket_fd;
    last_address = address;
    last_interface = interface_name;
    return result_;
  }
  int calls = 0;
  int last_fd = -1;
  IPAddress last_address;
  std::string last_interface;

 private:
  const int result_;
};

TEST_F(PhysicalSocketTest, NoBinderIsInstalledByDefault) {
  EXPECT_EQ(nullptr, server_.network_binder());
}

TEST_F(PhysicalSocketTest, BinderResultCodesDecideHowTheSocketIsBound) {
  IPAddress loopback;
  ASSERT_TRUE(IPFromString("127.0.0.1", &loopback));
  // Never bound: the failure is decided before bind() is called.
  IPAddress remote_network;
  ASSERT_TRUE(IPFromString("10.11.12.13", &remote_network));

  struct Case {
    int binder_result;
    IPAddress address;
    int expected_bind;
    const char* expected_local_ip;  // after a successful bind
    const char* log_text;
    int log_severity;
  };
  const Case cases[] = {
      {NETWORK_BIND_SUCCESS, loopback, 0, "0.0.0.0", nullptr, -1},
      {NETWORK_BIND_NOT_IMPLEMENTED, loopback, 0, "127.0.0.1",
       "Can't bind socket to network because network binding is not implemented for this OS.",
       LS_INFO},
      {NETWORK_BIND_FAILURE, loopback, 0, "127.0.0.1",
       "Binding socket to loopback address 127.0.0.1 failed; result: -1", LS_SENSITIVE},
      {NETWORK_BIND_ADDRESS_NOT_FOUND, loopback, 0, "127.0.0.1",
       "Binding socket to loopback address 127.0.0.1 failed; result: -3", LS_SENSITIVE},
      {NETWORK_BIND_ADDRESS_NOT_FOUND, remote_network, -1, nullptr,
       "Binding socket to network address 10.11.12.13 failed; result: -3", LS_WARNING},
      {NETWORK_BIND_NETWORK_CHANGED, remote_network, -1, nullptr,
       "Binding socket to network address 10.11.12.13 failed; result: -4", LS_WARNING},
      {NETWORK_BIND_NOT_IMPLEMENTED, remote_network, -1, nullptr, nullptr, -1},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's result code and address.
    SCOPED_TRACE(c.binder_result);
    SCOPED_TRACE(c.address.ToString());
    FakeNetworkBinder binder(c.binder_result);
    server_.set_network_binder(&binder);
    auto udp = MakeSocket(AF_INET, SOCK_DGRAM);
    ::test::ScopedLogCapture log(LS_SENSITIVE);
    // The interface name wlan0 must reach the binder unchanged.
    const int result = udp->Bind(SocketAddress(c.address, 0, "wlan0"));
    // Cleared right after Bind, so the server never keeps a binder that is about to go out of
    // scope.
    server_.set_network_binder(nullptr);

    EXPECT_EQ(1, binder.calls);
    EXPECT_EQ(static_cast<SocketDispatcher*>(udp.get())->GetDescriptor(), binder.last_fd);
    EXPECT_EQ(c.address, binder.last_address);
    EXPECT_EQ("wlan0", binder.last_interface);
    if (c.binder_result == NETWORK_BIND_NOT_IMPLEMENTED && c.expected_bind == -1) {
      // Not implemented: bound the ordinary way, which fails for an address
      // this machine does not have.
      EXPECT_EQ(-1, result);
      EXPECT_EQ(EADDRNOTAVAIL, udp->GetError());
      continue;
    }
    EXPECT_EQ(c.expected_bind, result);
    if (c.expected_bind == 0) {
      EXPECT_EQ(c.expected_local_ip, udp->GetLocalAddress().ipaddr().ToString());
    } else {
      // bind() was not called.
      EXPECT_EQ(0, udp->GetLocalAddress().port());
    }
    if (c.log_text != nullptr) {
      EXPECT_EQ(c.log_severity, log.SeverityOf(c.log_text));
    }
  }
}

// For the wildcard address the binder is never consulted, so even a binder that would fail leaves
// Bind succeeding.
TEST_F(PhysicalSocketTest, BinderIsNotAskedForTheWildcardAddress) {
  FakeNetworkBinder binder(NETWORK_BIND_FAILURE);
  server_.set_network_binder(&binder);
  auto udp = MakeSocket(AF_INET, SOCK_DGRAM);
  EXPECT_EQ(0, udp->Bind(SocketAddress(GetAnyIP(AF_INET), 0)));
  server_.set_network_binder(nullptr);
  EXPECT_EQ(0, binder.calls);
}

// Binds to a port that the probe has just released.
TEST_F(PhysicalSocketTest, BinderSuccessKeepsThePort) {
  int port = 0;
  {
    auto probe = MakeSocket(AF_INET, SOCK_DGRAM);
    ASSERT_EQ(0, probe->Bind(Loopback(AF_INET)));
    port = probe->GetLocalAddress().port();
  }
  FakeNetworkBinder binder(NETWORK_BIND_SUCCESS);
  server_.set_network_binder(&binder);
  auto udp = MakeSocket(AF_INET, SOCK_DGRAM);
  ASSERT_EQ(0, udp->Bind(Loopback(AF_INET, port)));
  server_.set_network_binder(nullptr);
  EXPECT_EQ(SocketAddress(GetAnyIP(AF_INET), port), udp->GetLocalAddress());
}

}  // namespace
}  // namespace rtc
