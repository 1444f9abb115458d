// Outside implementations against our connection and ports on 127.0.0.1:
// a full ICE agent of libnice (a small C peer, UPnP off) completes
// connectivity checks with our connection on a UDP port, once as the
// controlling and once as the controlled side, and exchanges data; tshark
// decodes every ping we sent with a good fingerprint and an integrity
// attribute (libnice checked the integrity itself by answering). Two coturn
// turnservers answer the STUN port's binding requests.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/connection.h"
#include "p2p/base/nice_peer_for_testing.h"
#include "p2p/base/stun_pcap_for_testing.h"
#include "p2p/base/stun_port.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/scripted_udp_server.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

constexpr char kOurUfrag[] = "OuRs";
constexpr char kOurPassword[] = "our-ice-password-0123456";

// A UDP port that keeps a copy of every datagram it sends.
class RecordingUdpPort : public UDPPort {
 public:
  // Binds with ports 0 and 0 and the fixed credentials above, so the host candidate gets whatever
  // port the system picks on the given network.
  RecordingUdpPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network)
      : UDPPort(thread, factory, network, 0, 0, kOurUfrag, kOurPassword, "", false) {}
  // The copy is taken under the lock before forwarding, so even a datagram that the base class
  // then fails to send is recorded. SendTo runs on the network thread while sent() is read from
  // the test thread.
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
             const rtc::PacketOptions& options, bool payload) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.emplace_back(static_cast<const char*>(data), size);
    }
    return UDPPort::SendTo(data, size, addr, options, payload);
  }
  // Returns a copy, so the test thread can walk it while the network thread keeps appending.
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

class Receiver : public sigslot::has_slots<> {
 public:
  void OnPacket(Connection*, const char* data, size_t size, int64_t) {
    std::lock_guard<std::mutex> lock(mutex);
    packets.emplace_back(data, size);
  }
  // Stores the peer's nomination value. Zero means nothing nominated yet, and the test waits for
  // any value above zero.
  void OnNominated(Connection* c) { nominated = c->remote_nomination(); }
  std::mutex mutex;
  std::vector<std::string> packets;
  // Atomic because the slot writes it on the network thread while the test thread polls it.
  std::atomic<uint32_t> nominated{0};
};

class LoopbackFixture : public ::testing::Test {
 protected:
  void StartThread() {
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->Start();
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
  }
  void StopThread() {
    // TearDown also runs when SetUp skipped before StartThread, so a null thread means there is
    // nothing to stop.
    if (thread_ == nullptr) return;
    // The port is deleted on the thread that owns its socket and signals, and only then is the
    // thread stopped.
    thread_->Invoke<void>(RTC_FROM_HERE, [this] {
      delete port_;
      port_ = nullptr;
    });
    thread_->Stop();
  }

  test::TempDir dir_{"connection_interop"};
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<rtc::Network> network_;
  UDPPort* port_ = nullptr;
};

class ConnectionLibniceTest : public LoopbackFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::string why;
    // Skips the test when libnice is missing. Otherwise the small C peer is compiled into the
    // temporary directory and its path is left in peer_.
    if (!NicePeerAvailable(&why)) NORVANE_SKIP_WITHOUT_TOOL(why);
    ASSERT_TRUE(BuildNicePeer(dir_.path(), &peer_, &why)) << why;
    StartThread();
  }
  void TearDown() override {
    peer_process_.reset();
    StopThread();
  }

  std::string peer_;
  std::unique_ptr<test::ChildProcess> peer_process_;
  // Outlives the port (deleted on its thread in TearDown) that signals it.
  Receiver receiver_;
};

// The parameter: whether libnice is the controlling agent.
TEST_P(ConnectionLibniceTest, CompletesConnectivityChecks) {
  const bool nice_controls = GetParam();
  Receiver& receiver = receiver_;
  RecordingUdpPort* port = nullptr;
  rtc::SocketAddress our_address;
  uint32_t our_priority = 0;
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    port = new RecordingUdpPort(thread_.get(), factory_.get(), network_.get());
    port_ = port;
    ASSERT_TRUE(port->SetUpSocket());
    port->KeepAliveUntilPruned();
    // The roles are always opposite to libnice's, as ICE requires for the pair to be checked
    // without a conflict.
    port->SetIceRole(nice_controls ? ICEROLE_CONTROLLED : ICEROLE_CONTROLLING);
    // The tiebreaker matches the role: 1 when we are controlled and the largest positive 63-bit
    // value when we control. If a role conflict is ever detected, the larger value keeps the
    // controlling role, so our side wins exactly when it is meant to control.
    port->SetIceTiebreaker(nice_controls ? 1 : 0x7FFFFFFFFFFFFFFFull);
    port->PrepareAddress();
    // A UDP port on this loopback network yields one host candidate, and its address and priority
    // are what the peer is told.
    ASSERT_EQ(port->Candidates().size(), 1u);
    our_address = port->Candidates()[0].address();
    our_priority = port->Candidates()[0].priority();
  });
  ASSERT_NE(our_address.port(), 0);

  // The peer's arguments are its role flag ("1" means libnice controls), our ufrag and password,
  // and our candidate's port and priority. Its output goes to nice.log.
  peer_process_ = std::make_unique<test::ChildProcess>(
      dir_.path() + "/nice.log",
      std::vector<std::string>{peer_, nice_controls ? "1" : "0", kOurUfrag, kOurPassword,
                               std::to_string(our_address.port()), std::to_string(our_priority)});
  ASSERT_TRUE(peer_process_->started());
  std::string nice_ufrag;
  ASSERT_TRUE(test::WaitUntil([&] { return !(nice_ufrag = peer_process_->WordAfter("CRED ")).empty(); },
                              test::kLongWaitMs))
      << peer_process_->Output();
  // The peer prints a line of seven words: CRED, ufrag, password, a label, port, a label,
  // priority. For example, "CRED ab12 pw... PORT 40001 PRIO 2130706431" gives nice_port 40001. The
  // ufrag read here must match the one WaitUntil saw.
  std::istringstream cred(peer_process_->Output().substr(peer_process_->Output().find("CRED ")));
  std::string word, ufrag, pwd, port_word, prio_word;
  int nice_port = 0;
  uint32_t nice_priority = 0;
  cred >> word >> ufrag >> pwd >> port_word >> nice_port >> prio_word >> nice_priority;
  ASSERT_EQ(ufrag, nice_ufrag);
  ASSERT_NE(nice_port, 0);

  Connection* connection = nullptr;
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    Candidate remote(1, "udp", rtc::SocketAddress("127.0.0.1", nice_port), nice_priority, ufrag,
                     pwd, LOCAL_PORT_TYPE, 0, "1");
    connection = port->MakeConnection(remote, 1, ORIGIN_MESSAGE);
    ASSERT_NE(connection, nullptr);
    connection->SignalPacketReceived.connect(&receiver, &Receiver::OnPacket);
    connection->SignalNominated.connect(&receiver, &Receiver::OnNominated);
    // Only the controlling side nominates, so USE-CANDIDATE goes into our pings only when we
    // control.
    if (!nice_controls) connection->set_use_candidate_attr(true);
  });
  ASSERT_NE(connection, nullptr);
  // Written to the peer's input only once the connection and its slots exist on our side.
  peer_process_->Type("GO\n");

  // Ping as the channel would, every 50 ms, until both sides are through.
  auto ping_and_check = [&] {
    bool writable = false;
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      writable = connection->writable();
      // Pings go out while either side is still unfinished: our connection not yet writable, or
      // libnice not yet printing READY.
      if (!writable || peer_process_->WordAfter("READY ").empty()) {
        connection->Ping(port->clock()->NowMillis(), PtpPingParam());
      }
    });
    rtc::Thread::SleepMs(50);
    // The writable value was read on the network thread before the 50 ms sleep, so success needs
    // both conditions to hold after a full round.
    return writable && !peer_process_->WordAfter("READY ").empty();
  };
  ASSERT_TRUE(test::WaitUntil(ping_and_check, test::kLongWaitMs)) << peer_process_->Output();
  EXPECT_EQ(peer_process_->WordAfter("READY "), "127.0.0.1") << peer_process_->Output();
  // READY must name our loopback address and our candidate's port, which shows libnice selected
  // the pair we built.
  EXPECT_TRUE(peer_process_->Printed("READY 127.0.0.1 " + std::to_string(our_address.port())));
  EXPECT_FALSE(peer_process_->Printed("FAILED"));

  // The controlled side learns the nomination from libnice's checks.
  if (nice_controls) {
    EXPECT_TRUE(test::WaitUntil([&] { return receiver.nominated.load() > 0; }, test::kLongWaitMs));
  }

  // Data both ways over the checked pair.
  int sent = 0;
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    EXPECT_TRUE(connection->receiving());
    EXPECT_LT(connection->rtt(), 3000);
    EXPECT_EQ(connection->state(), Connection::STATE_SUCCEEDED);
    // Send returns the number of bytes handed on, so 10 is the full length of "hello-nice".
    sent = connection->Send("hello-nice", 10, rtc::PacketOptions());
  });
  EXPECT_EQ(sent, 10);
  EXPECT_TRUE(test::WaitUntil([&] { return peer_process_->Printed("DATA hello-nice"); },
                              test::kLongWaitMs))
      << peer_process_->Output();
  EXPECT_TRUE(test::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(receiver.mutex);
    // The peer answers data with an "echo:" prefix, and only the newest packet is checked.
    return !receiver.packets.empty() && receiver.packets.back() == "echo:hello-nice";
  }, test::kLongWaitMs));

  // tshark: every ping with a good CRC-32 and an integrity attribute.
  std::vector<std::string> pings;
  for (const std::string& datagram : port->sent()) {
    // A STUN Binding Request starts with message type 0x0001, so the first two bytes pick out our
    // pings from everything the port recorded.
    if (datagram.size() >= 2 && datagram[0] == 0 && datagram[1] == 1) pings.push_back(datagram);
  }
  ASSERT_FALSE(pings.empty());
  std::string why_not;
  const std::vector<TsharkStunFrame> frames = DecodeStunWithTshark(pings, dir_.path(), &why_not);
  // The test is skipped only when tshark produced no frames and gave a reason. If frames came back
  // empty without a reason, the count check below fails instead.
  if (frames.empty() && !why_not.empty()) NORVANE_SKIP_WITHOUT_TOOL(why_not);
  // One decoded frame per ping, in the same order, so every ping is checked.
  ASSERT_EQ(frames.size(), pings.size());
  for (const TsharkStunFrame& frame : frames) {
    EXPECT_EQ(frame.type, "0x0001");
    EXPECT_EQ(frame.crc32_status, "1");
    EXPECT_EQ(frame.hmac.size(), 40u) << frame.hmac;  // 20 bytes in hex
  }
}

INSTANTIATE_TEST_SUITE_P(BothRoles, ConnectionLibniceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Names the two instances after libnice's role instead of true and
                           // false.
                           return info.param ? std::string("LibniceControlling")
                                             : std::string("LibniceControlled");
                         });

// A coturn turnserver on a free UDP port of 127.0.0.1, stopped with the
// object.
class Turnserver {
 public:
  Turnserver(const test::TempDir& dir, const std::string& name) {
    const std::string tool = test::FindTool("turnserver");
    // Without the tool, port_ stays 0 and process_ stays null, so started() is false.
    if (tool.empty()) return;
    port_ = FreePort();
    if (port_ == 0) return;
    const std::string config = dir.path() + "/" + name + ".conf";
    {
      std::ofstream out(config);
      // The relay range is the 100 ports right above the listening port, for example 40000 gives
      // 40001 to 40100. Listening ports of 60000 and up use 50001 to 50100 instead, so the range
      // never runs past 65535.
      out << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" << port_ << "\n"
          << "no-cli\nno-tls\nno-dtls\nno-tcp\nno-stdout-log\nsimple-log\n"
          << "min-port=" << (port_ < 60000 ? port_ + 1 : 50001) << "\n"
          << "max-port=" << (port_ < 60000 ? port_ + 100 : 50100) << "\n"
          << "userdb=" << dir.path() << "/" << name << ".db\n"
          << "log-file=" << dir.path() << "/" << name << ".log\n"
          << "pidfile=" << dir.path() << "/" << name << ".pid\n";
    }
    process_ = std::make_unique<test::ChildProcess>(dir.path() + "/" + name + ".out",
                                                    std::vector<std::string>{tool, "-c", config});
  }
  // True only when a process was actually launched.
  bool started() const { return process_ != nullptr && process_->started(); }
  uint16_t port() const { return port_; }

 private:
  // A UDP port of 127.0.0.1 the system just handed out; 0 when none could
  // be had, which leaves the server unstarted.
  static uint16_t FreePort() { return test::ScriptedUdpServer().port(); }

  uint16_t port_ = 0;
  std::unique_ptr<test::ChildProcess> process_;
};

class Gathering : public sigslot::has_slots<> {
 public:
  void OnCandidate(Port*, const Candidate& c) {
    std::lock_guard<std::mutex> lock(mutex);
    candidates.push_back(c);
  }
  void OnComplete(Port*) { ++complete; }
  void OnError(Port*) { ++errors; }
  std::mutex mutex;
  std::vector<Candidate> candidates;
  std::atomic<int> complete{0};
  std::atomic<int> errors{0};
};

class StunPortCoturnTest : public LoopbackFixture {
 protected:
  void SetUp() override {
    // The skip comes first, so the fixture's thread is never started when coturn is missing.
    if (test::FindTool("turnserver").empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("turnserver (coturn) is not installed (scripts/install-deps.sh)");
    }
    ASSERT_TRUE(dir_.ok());
    StartThread();
  }
  void TearDown() override { StopThread(); }

  // Outlives the ports (deleted on their thread) that signal it.
  Gathering gathering_;
};

// Two servers see the same reflected address: one server-reflexive
// candidate, equal to the socket's address on loopback; both succeeded.
// A UDP port on the same servers has its host candidate at that address and
// adds none.
TEST_F(StunPortCoturnTest, BindsToSeveralServers) {
  Turnserver first(dir_, "turn1");
  Turnserver second(dir_, "turn2");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(second.started());
  const ServerAddresses servers = {rtc::SocketAddress("127.0.0.1", first.port()),
                                   rtc::SocketAddress("127.0.0.1", second.port())};
  // Runs the same gathering twice: once with a STUN-only port, once with an ordinary UDP port
  // given the same servers.
  for (const bool stun_only : {true, false}) {
    SCOPED_TRACE(stun_only ? "STUN port" : "UDP port");
    Gathering& gathering = gathering_;
    rtc::SocketAddress socket_address;
    // coturn needs a moment to listen: a port that failed is tried again.
    const bool done = test::WaitUntil(
        [&] {
          // Each attempt deletes the previous port and clears the counters and candidates, so the
          // checks below see only the last, complete attempt.
          thread_->Invoke<void>(RTC_FROM_HERE, [&] {
            delete port_;
            port_ = nullptr;
            gathering.complete = 0;
            gathering.errors = 0;
            {
              std::lock_guard<std::mutex> lock(gathering.mutex);
              gathering.candidates.clear();
            }
            if (stun_only) {
              // The 500 ms here is the keep-alive interval checked at the end of the loop.
              port_ = StunPort::Build(thread_.get(), factory_.get(), network_.get(), 0, 0,
                                      kOurUfrag, kOurPassword, servers, "", 500);
            } else {
              port_ = UDPPort::Create(thread_.get(), factory_.get(), network_.get(), 0, 0,
                                      kOurUfrag, kOurPassword, "", false);
              port_->set_server_addresses(servers);
            }
            port_->KeepAliveUntilPruned();
            port_->SignalCandidateReady.connect(&gathering, &Gathering::OnCandidate);
            port_->SignalPortComplete.connect(&gathering, &Gathering::OnComplete);
            port_->SignalPortError.connect(&gathering, &Gathering::OnError);
            // Read before PrepareAddress. On loopback the servers reflect exactly this address,
            // which the candidate check below depends on.
            socket_address = port_->socket()->GetLocalAddress();
            port_->PrepareAddress();
          });
          // Waits up to 15 s for either outcome and ignores whether it timed out. The outer wait
          // retries unless exactly one completion was counted.
          test::WaitUntil([&] { return gathering.complete + gathering.errors > 0; }, 15000);
          return gathering.complete.load() == 1;
        },
        test::kLongWaitMs);
    ASSERT_TRUE(done);
    std::vector<Candidate> candidates;
    {
      std::lock_guard<std::mutex> lock(gathering.mutex);
      candidates = gathering.candidates;
    }
    // Both servers report the same mapped address, so it yields a single candidate. The UDP port
    // reports only its host candidate, with no separate reflexive one.
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].type(), stun_only ? STUN_PORT_TYPE : LOCAL_PORT_TYPE);
    EXPECT_EQ(candidates[0].address(), socket_address);
    thread_->Invoke<void>(RTC_FROM_HERE, [&] {
      // Both servers must be listed as having answered, not just the first.
      EXPECT_EQ(port_->bind_succeeded_servers(), servers);
      absl::optional<StunStats> stats;
      port_->GetStunStats(&stats);
      ASSERT_TRUE(stats.has_value());
      // At least one binding response from each of the two servers.
      EXPECT_GE(stats->binding_responses_received, 2);
    });
    if (stun_only) {
      // The keep-alive goes on every 500 ms on a cheap network.
      int before = 0;
      thread_->Invoke<void>(RTC_FROM_HERE, [&] {
        absl::optional<StunStats> stats;
        port_->GetStunStats(&stats);
        before = stats->binding_responses_received;
      });
      EXPECT_TRUE(test::WaitUntil([&] {
        int now = 0;
        thread_->Invoke<void>(RTC_FROM_HERE, [&] {
          absl::optional<StunStats> stats;
          port_->GetStunStats(&stats);
          now = stats->binding_responses_received;
        });
        // Two more responses after gathering shows the binding requests keep going after
        // completion.
        return now >= before + 2;
      }, test::kLongWaitMs));
    }
  }
}

}  // namespace
}  // namespace rtcmedia
