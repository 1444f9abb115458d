// The TURN port against coturn's turnserver on 127.0.0.1: long-term and
// REST-style credentials, UDP, TCP and TLS (with a certificate the openssl
// CLI makes) to the server; Allocate, Refresh, CreatePermission and
// ChannelBind, with data relayed to and from turnutils_peer (an echo peer),
// first in Send/Data indications and then as ChannelData.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/connection.h"
#include "p2p/base/coturn_for_testing.h"
#include "p2p/base/turn_port.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// Runs an end-to-end check of the TURN port against real turnserver and turnutils_peer processes
// on loopback: one parameterized case per transport and credential kind, plus a failure test. The
// fixture owns a network thread on which the port is created, driven and deleted through Invoke.
// Events receives the port's signals on that thread while the test thread polls it, so its vectors
// sit behind a mutex and its counters are atomics. StartServers must run before CreatePort, which
// reads the listening ports StartServers stores. DestroyPort drains the thread before deleting the
// port.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "wonderland";
// Shared secret for REST-style credentials: the server gets it in its options, and Credentials
// derives the password from it.
constexpr char kSecret[] = "rest-shared-secret";

// One parameter set: the transport to the server, whether REST-style credentials are used, and the
// gtest name suffix.
struct InteropCase {
  ProtocolType proto;
  bool rest_credentials;
  const char* name;
};

class Events : public sigslot::has_slots<> {
 public:
  void OnCandidate(Port*, const Candidate& c) {
    std::lock_guard<std::mutex> lock(mutex);
    candidates.push_back(c);
  }
  void OnCandidateError(Port*, const IceCandidateErrorEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    error_codes.push_back(e.error_code);
  }
  // Counters need no lock; they are atomics, and the test thread reads them with load().
  void OnPortError(Port*) { ++port_errors; }
  void OnRefresh(TurnPort*, int code) { refresh_code = code; }
  void OnPermission(TurnPort*, const rtc::SocketAddress&, int code) { permission_code = code; }
  void OnPacket(Connection*, const char* data, size_t size, int64_t) {
    std::lock_guard<std::mutex> lock(mutex);
    packets.emplace_back(data, size);
  }
  size_t CandidateCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return candidates.size();
  }
  // Returns a copy, so the caller can iterate while the network thread keeps appending.
  std::vector<std::string> Packets() {
    std::lock_guard<std::mutex> lock(mutex);
    return packets;
  }
  std::vector<int> ErrorCodes() {
    std::lock_guard<std::mutex> lock(mutex);
    return error_codes;
  }

  std::mutex mutex;
  std::vector<Candidate> candidates;
  std::vector<int> error_codes;
  std::vector<std::string> packets;
  std::atomic<int> port_errors{0};
  // Both results start at -1, so waiting for 0 tells a success apart from no answer yet.
  std::atomic<int> refresh_code{-1};
  std::atomic<int> permission_code{-1};
};

// Runs what the network thread has queued so far (posted connection
// deletions among it) before the port goes.
void DrainQueued(rtc::Thread* thread) {
  std::atomic<bool> ran{false};
  // The thread runs posted tasks in order, so once this one has run, every task queued before it
  // has run too.
  thread->PostTask(RTC_FROM_HERE, [&ran] { ran = true; });
  test::WaitUntil([&] { return ran.load(); }, 10000);
}

class TurnPortCoturnTest : public ::testing::TestWithParam<InteropCase> {
 protected:
  void SetUp() override {
    // Each tool must be found; otherwise NORVANE_SKIP_WITHOUT_TOOL is reached with the missing
    // tool's name, before any thread exists.
    for (const char* tool : {"turnserver", "turnutils_peer", "openssl"}) {
      if (test::FindTool(tool).empty()) {
        NORVANE_SKIP_WITHOUT_TOOL(tool << " is not installed (scripts/install-deps.sh)");
      }
    }
    ASSERT_TRUE(dir_.ok());
    // The port's sockets and signals live on this thread; the test thread reaches the port only
    // through Invoke.
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->Start();
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
  }
  void TearDown() override {
    // SetUp can stop at the tool check or an assertion before thread_ is made; then there is no
    // port and no thread to stop.
    if (thread_ == nullptr) return;
    DestroyPort();
    thread_->Stop();
  }

  // Starts turnserver (plain and TLS listeners) and the echo peer.
  void StartServers(bool rest) {
    test::CoturnServer::Options options;
    options.rest_credentials = rest;
    options.user = kUser;
    options.password = kPassword;
    options.secret = kSecret;
    server_ = std::make_unique<test::CoturnServer>(dir_.path(), options);
    ASSERT_TRUE(server_->ok()) << server_->error();
    // Read back after start: CreatePort uses tls_port_ for PROTO_TLS and port_ for everything
    // else.
    port_ = server_->port();
    tls_port_ = server_->tls_port();
    // The echo peer's port is picked free, but another test running at the
    // same time may take it first; the peer then exits. Start it again on
    // another port until its UDP socket is seen bound.
    for (int attempt = 0; attempt < 5; ++attempt) {
      peer_port_ = test::PickFreeTcpPort();
      peer_ = std::make_unique<test::ChildProcess>(
          dir_.path() + "/peer.out",
          std::vector<std::string>{"turnutils_peer", "-L", "127.0.0.1", "-p",
                                   std::to_string(peer_port_)});
      ASSERT_TRUE(peer_->started());
      // Success needs the UDP port bound and the process still running. A peer that exited because
      // its port was taken fails the second check, and the loop tries another port.
      if (test::WaitUntil([&] { return test::UdpPortBound(peer_port_) || peer_->Exited(); },
                          test::kLongWaitMs) &&
          !peer_->Exited()) {
        return;
      }
    }
    // Reached only after five failed attempts; the peer's output goes into the failure message.
    FAIL() << "turnutils_peer did not bind a UDP port: " << peer_->Output();
  }


  RelayCredentials Credentials(bool rest) {
    if (!rest) return RelayCredentials(kUser, kPassword);
    // REST-style: "expiry:user", password = base64(HMAC-SHA1(secret, name)),
    // computed by Python's own HMAC.
    const std::string name = std::to_string(time(nullptr) + 3600) + ":" + kUser;
    // The expiry is one hour ahead, so a clock at 1000 gives the name "4600:alice". The secret is
    // the HMAC key and the full name is the message; both go to Python as shell-quoted arguments.
    const test::CommandResult password = test::RunCommand(
        "/usr/bin/python3 -c 'import hmac,hashlib,base64,sys;"
        "print(base64.b64encode(hmac.new(sys.argv[1].encode(),sys.argv[2].encode(),"
        "hashlib.sha1).digest()).decode())' " +
        test::ShellQuoted(kSecret) + " " + test::ShellQuoted(name));
    // print ends its output with a line end, which the loop below strips because it is no part of
    // the password.
    std::string text = password.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return RelayCredentials(name, text);
  }

  void CreatePort(ProtocolType proto, const RelayCredentials& credentials, TlsCertPolicy policy) {
    const int server_port = proto == PROTO_TLS ? tls_port_ : port_;
    // Created and configured on the network thread. The signals are connected and the certificate
    // policy set before PrepareAddress, so no early candidate or error is missed.
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      port_object_ = TurnPort::Create(
          thread_.get(), factory_.get(), network_.get(), 0, 0, "ufrag", "password",
          ProtocolAddress(rtc::SocketAddress("127.0.0.1", server_port), proto), credentials, 0,
          "", {}, {}, nullptr, nullptr);
      port_object_->ApplyTlsCertPolicy(policy);
      port_object_->KeepAliveUntilPruned();
      port_object_->SignalCandidateReady.connect(&events_, &Events::OnCandidate);
      port_object_->SignalCandidateError.connect(&events_, &Events::OnCandidateError);
      port_object_->SignalPortError.connect(&events_, &Events::OnPortError);
      port_object_->SignalRefreshResult.connect(&events_, &Events::OnRefresh);
      port_object_->SignalPermissionResult.connect(&events_, &Events::OnPermission);
      port_object_->PrepareAddress();
    });
  }
  void DestroyPort() {
    // Drained first, so posted connection deletions never run after the port is gone.
    DrainQueued(thread_.get());
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      delete port_object_;
      port_object_ = nullptr;
    });
  }

  test::TempDir dir_{"turn_interop"};
  std::unique_ptr<test::CoturnServer> server_;
  std::unique_ptr<test::ChildProcess> peer_;
  int port_ = 0;
  int tls_port_ = 0;
  int peer_port_ = 0;
  Events events_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<rtc::Network> network_;
  TurnPort* port_object_ = nullptr;
};

TEST_P(TurnPortCoturnTest, AllocatesRefreshesAndRelaysThroughEchoPeer) {
  const InteropCase& c = GetParam();
  test::ScopedLogCapture log(rtc::LS_INFO);
  StartServers(c.rest_credentials);
  CreatePort(c.proto, Credentials(c.rest_credentials), TLS_CERT_POLICY_INSECURE_NO_CHECK);
  ASSERT_TRUE(test::WaitUntil([&] { return events_.CandidateCount() == 1; }, test::kLongWaitMs))
      << log.text();
  // Copied out, since the network thread owns the vector.
  const Candidate relay = events_.candidates[0];
  EXPECT_EQ(relay.type(), RELAY_PORT_TYPE);
  // The relay address is the loopback network's address, with a port the server chose that is
  // never 0.
  EXPECT_EQ(relay.address().ipaddr(), rtc::IPAddress(0x7F000001));
  EXPECT_NE(relay.address().port(), 0);

  // Refresh on the live allocation.
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    // Sent at once instead of waiting for the scheduled refresh; a success shows up as code 0.
    port_object_->SendRequest(new TurnRefreshRequest(port_object_, -1), 0);
  });
  ASSERT_TRUE(test::WaitUntil([&] { return events_.refresh_code.load() == 0; }, test::kLongWaitMs));

  // CreatePermission for the echo peer.
  const rtc::SocketAddress peer("127.0.0.1", peer_port_);
  // The connection is made on the network thread, and its packet signal is connected there before
  // any data can arrive; making it starts the CreatePermission.
  Connection* connection = thread_->Invoke<Connection*>(RTC_FROM_HERE, [&] {
    Candidate remote(1, "udp", peer, 100, "remote", "pw", LOCAL_PORT_TYPE, 0, "1");
    Connection* made = port_object_->CreateConnection(remote, ORIGIN_MESSAGE);
    if (made != nullptr) made->SignalPacketReceived.connect(&events_, &Events::OnPacket);
    return made;
  });
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(
      test::WaitUntil([&] { return events_.permission_code.load() == 0; }, test::kLongWaitMs));

  // The first payload goes as a Send indication and starts the ChannelBind;
  // the echo comes back (Data indication or ChannelData).
  auto send = [&](const std::string& text) {
    // Returns what Send reports: the byte count on success.
    return thread_->Invoke<int>(RTC_FROM_HERE, [&] {
      return connection->Send(text.data(), text.size(), rtc::PacketOptions());
    });
  };
  // Matches by exact content, so an earlier echo of "indicated" never counts for the 1200-byte
  // payload.
  auto echoed = [&](const std::string& text) {
    for (const std::string& p : events_.Packets()) {
      if (p == text) return true;
    }
    return false;
  };
  // turnutils_peer may still be starting: send until the echo arrives.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        // 9 is the length of "indicated"; each try waits 200 ms for the echo before sending again.
        EXPECT_EQ(send("indicated"), 9);
        return test::WaitUntil([&] { return echoed("indicated"); }, 200);
      },
      test::kLongWaitMs));
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        // Entry state is read on the network thread, which owns the entries.
        return thread_->Invoke<bool>(RTC_FROM_HERE, [&] {
          return port_object_->FindEntryByAddress(peer)->state() == TURNENTRY_STATE_BOUND;
        });
      },
      test::kLongWaitMs));
  // Bound: ChannelData both ways.
  const std::string payload(1200, 'm');
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        // Once bound, the 1200 bytes go as ChannelData, and the echo comes back the same way.
        EXPECT_EQ(send(payload), 1200);
        return test::WaitUntil([&] { return echoed(payload); }, 200);
      },
      test::kLongWaitMs));
  // TearDown calls DestroyPort again; with port_object_ null by then, the delete there does
  // nothing.
  DestroyPort();
}

// Five cases: UDP, TCP and TLS with long-term credentials, then UDP and TCP with REST-style ones.
// The lambda names each case by its name field.
INSTANTIATE_TEST_SUITE_P(Transports, TurnPortCoturnTest,
                         ::testing::Values(InteropCase{PROTO_UDP, false, "Udp"},
                                           InteropCase{PROTO_TCP, false, "Tcp"},
                                           InteropCase{PROTO_TLS, false, "Tls"},
                                           InteropCase{PROTO_UDP, true, "UdpRest"},
                                           InteropCase{PROTO_TCP, true, "TcpRest"}),
                         [](const ::testing::TestParamInfo<InteropCase>& info) {
                           return std::string(info.param.name);
                         });

// A TLS server whose certificate does not verify: the connection closes and
// the port reports one error and the port error; wrong credentials end with
// 401.
TEST_F(TurnPortCoturnTest, TlsAndAuthenticationFailures) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  StartServers(false);
  // The secure policy checks the server's certificate, which here does not verify, so no
  // allocation is made.
  CreatePort(PROTO_TLS, Credentials(false), TLS_CERT_POLICY_SECURE);
  ASSERT_TRUE(test::WaitUntil([&] { return events_.port_errors.load() == 1; }, test::kLongWaitMs))
      << log.text();
  // 701 must be the only candidate error, and no candidate may have come.
  EXPECT_EQ(events_.ErrorCodes(), std::vector<int>{701});
  EXPECT_EQ(events_.CandidateCount(), 0u);
  DestroyPort();
  // Reset, because the next wait looks for exactly one port error from the new port.
  events_.port_errors = 0;
  events_.error_codes.clear();
  // Right user with a wrong password: the authenticated allocate fails, ending in 401.
  CreatePort(PROTO_UDP, RelayCredentials(kUser, "not the password"), TLS_CERT_POLICY_SECURE);
  ASSERT_TRUE(test::WaitUntil([&] { return events_.port_errors.load() == 1; }, test::kLongWaitMs));
  EXPECT_EQ(events_.ErrorCodes(), std::vector<int>{401});
}

}  // namespace
}  // namespace rtcmedia
