// A libnice ICE agent (a small C peer built by the test with cc and
// pkg-config) against our channel over UDP on 127.0.0.1, with libnice
// controlling and controlled, and with the back-path ping loop off and on:
// both sides finish their checks, our channel becomes writable and data
// flows both ways; with our default and with aggressive nomination; with
// candidates trickled both ways after the checks started, then an ICE
// restart of both sides on new credentials and a new port of ours.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/fake_ports_for_testing.h"
#include "p2p/base/nice_peer_for_testing.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/stun_port.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

constexpr char kChannelOurUfrag[] = "OuRs";
constexpr char kChannelOurPassword[] = "our-ice-password-0123456";

struct ReceivedPackets : public sigslot::has_slots<> {
  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&, int) {
    packets.emplace_back(data, size);
  }
  std::vector<std::string> packets;
};

enum class Nomination { kDefault, kAggressive };

// (libnice controls, back-path ping loop on).
class P2PTransportChannelLibniceTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  struct Credentials {
    std::string ufrag;
    std::string pwd;
    int port = 0;
    uint32_t priority = 0;
  };

  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::string why;
    if (!NicePeerAvailable(&why)) NORVANE_SKIP_WITHOUT_TOOL(why);
    ASSERT_TRUE(BuildNicePeer(dir_.path(), &peer_, &why)) << why;
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->WrapCurrent();
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    allocator_ = std::make_unique<LoopbackAllocator>(factory_.get(), network_.get(),
                                                     rtc::MonotonicClock::System());
  }
  void TearDown() override {
    peer_process_.reset();
    channel_.reset();
    if (thread_ != nullptr) {
      Pump();
      thread_->Clear(nullptr);
      thread_->UnwrapCurrent();
    }
  }
  void Pump() {
    rtc::Message msg;
    while (thread_->Get(&msg, 5)) thread_->Dispatch(&msg);
  }
  bool nice_controls() const { return std::get<0>(GetParam()); }

  // Our channel, gathering its one UDP port; returns our candidate.
  Candidate StartChannel(Nomination nomination) {
    P2PTransportChannelSettings settings;
    settings.enable_main_back_path = std::get<1>(GetParam());
    channel_ = std::make_unique<P2PTransportChannel>("nice", 1, allocator_.get(), nullptr,
                                                     nullptr, 0, settings);
    channel_->SignalReadPacket.connect(&received_, &ReceivedPackets::OnRead);
    channel_->SetIceRole(nice_controls() ? ICEROLE_CONTROLLED : ICEROLE_CONTROLLING);
    channel_->SetIceTiebreaker(nice_controls() ? 1 : 0x7FFFFFFFFFFFFFFFull);
    if (nomination == Nomination::kAggressive) {
      IceConfig config = channel_->config();
      config.default_nomination_mode = NominationMode::AGGRESSIVE;
      channel_->SetIceConfig(config);
    }
    channel_->SetIceParameters(IceParameters(kChannelOurUfrag, kChannelOurPassword, false));
    channel_->MaybeStartGathering();
    return NewestCandidate();
  }
  // The candidate of our port with `ufrag`, once it has one.
  Candidate NewestCandidate(const std::string& ufrag = kChannelOurUfrag) {
    EXPECT_TRUE(test::WaitUntil([&] {
      Pump();
      return !channel_->ports().empty() && !channel_->ports().back()->Candidates().empty() &&
             channel_->ports().back()->Candidates()[0].username() == ufrag;
    }, test::kLongWaitMs));
    if (channel_->ports().empty() || channel_->ports().back()->Candidates().empty()) {
      return Candidate();
    }
    return channel_->ports().back()->Candidates()[0];
  }
  // Starts libnice with our first candidate (port 0: none yet).
  Credentials StartPeer(int our_port, uint32_t our_priority, const std::string& options) {
    std::vector<std::string> argv{peer_, nice_controls() ? "1" : "0", kChannelOurUfrag,
                                  kChannelOurPassword, std::to_string(our_port),
                                  std::to_string(our_priority)};
    if (!options.empty()) argv.push_back(options);
    peer_process_ = std::make_unique<test::ChildProcess>(dir_.path() + "/nice.log", argv);
    EXPECT_TRUE(peer_process_->started());
    Credentials nice;
    EXPECT_TRUE(test::WaitUntil([&] { return !peer_process_->WordAfter("CRED ").empty(); },
                                test::kLongWaitMs))
        << peer_process_->Output();
    std::istringstream cred(peer_process_->Output().substr(peer_process_->Output().find("CRED ")));
    std::string word, port_word, prio_word;
    cred >> word >> nice.ufrag >> nice.pwd >> port_word >> nice.port >> prio_word >> nice.priority;
    EXPECT_NE(nice.port, 0);
    return nice;
  }
  Candidate NiceCandidate(const Credentials& nice) {
    return Candidate(1, "udp", rtc::SocketAddress("127.0.0.1", nice.port), nice.priority,
                     nice.ufrag, nice.pwd, LOCAL_PORT_TYPE, 0, "1");
  }
  // Output of libnice after the first occurrence of `mark` (all without).
  std::string OutputAfter(const std::string& mark) {
    const std::string out = peer_process_->Output();
    if (mark.empty()) return out;
    size_t at = out.find(mark);
    return at == std::string::npos ? std::string() : out.substr(at);
  }
  // libnice is connected (state 3) or ready (4) once its checks succeeded.
  void ExpectConnected(const std::string& since, const std::string& our_ufrag) {
    ASSERT_TRUE(test::WaitUntil([&] {
      Pump();
      const std::string out = OutputAfter(since);
      return channel_->writable() && channel_->selected_connection() != nullptr &&
             channel_->selected_connection()->local_candidate().username() == our_ufrag &&
             (out.find("STATE 3") != std::string::npos ||
              out.find("STATE 4") != std::string::npos);
    }, test::kLongWaitMs))
        << peer_process_->Output();
    EXPECT_EQ(OutputAfter(since).find("FAILED"), std::string::npos);
  }
  void ExpectDataBothWays(const std::string& text) {
    received_.packets.clear();
    ASSERT_TRUE(test::WaitUntil([&] {
      Pump();
      channel_->SendPacket(text.data(), text.size(), rtc::PacketOptions(), 0);
      return peer_process_->Printed("DATA " + text);
    }, test::kLongWaitMs))
        << peer_process_->Output();
    ASSERT_TRUE(test::WaitUntil([&] {
      Pump();
      return std::find(received_.packets.begin(), received_.packets.end(), "echo:" + text) !=
             received_.packets.end();
    }, test::kLongWaitMs));
  }

  test::TempDir dir_{"ice_channel_interop"};
  std::string peer_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::Network> network_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<LoopbackAllocator> allocator_;
  std::unique_ptr<P2PTransportChannel> channel_;
  std::unique_ptr<test::ChildProcess> peer_process_;
  ReceivedPackets received_;
};

TEST_P(P2PTransportChannelLibniceTest, BecomesWritableAndCarriesDataBothWays) {
  // libnice nominates aggressively by default; we nominate by our default
  // mode, then aggressively.
  for (Nomination nomination : {Nomination::kDefault, Nomination::kAggressive}) {
    SCOPED_TRACE(static_cast<int>(nomination));
    const Candidate ours = StartChannel(nomination);
    const Credentials nice = StartPeer(ours.address().port(), ours.priority(), "");
    channel_->SetRemoteIceParameters(IceParameters(nice.ufrag, nice.pwd, false));
    channel_->AddRemoteCandidate(NiceCandidate(nice));
    peer_process_->Type("GO\n");
    ExpectConnected("", kChannelOurUfrag);
    if (nomination == Nomination::kAggressive && !nice_controls()) {
      EXPECT_TRUE(channel_->selected_connection()->use_candidate_attr());
    }
    ExpectDataBothWays("hello-nice");
    peer_process_.reset();
    channel_.reset();
    Pump();
  }
}

TEST_P(P2PTransportChannelLibniceTest, TrickledCandidatesThenIceRestart) {
  const Candidate ours = StartChannel(Nomination::kDefault);
  // libnice starts without our candidate; we learn its candidate only after
  // it started checking, and it learns ours later still (until then it
  // knows us from our checks only).
  const Credentials nice = StartPeer(0, 0, "trickle");
  channel_->SetRemoteIceParameters(IceParameters(nice.ufrag, nice.pwd, false));
  peer_process_->Type("GO\n");
  test::WaitUntil([&] {
    Pump();
    return false;
  }, 300);
  channel_->AddRemoteCandidate(NiceCandidate(nice));
  test::WaitUntil([&] {
    Pump();
    return false;
  }, 300);
  peer_process_->Type("CAND " + std::to_string(ours.address().port()) + " " +
                      std::to_string(ours.priority()) + "\n");
  peer_process_->Type("DONE\n");
  ExpectConnected("", kChannelOurUfrag);
  ExpectDataBothWays("before-restart");

  // ICE restart: new credentials on both sides; our new session gathers a
  // new port, which libnice learns as a trickled candidate.
  channel_->SetIceParameters(IceParameters("OuR2", "our-ice-password-2123456", false));
  channel_->MaybeStartGathering();
  ASSERT_EQ(channel_->allocator_sessions().size(), 2u);
  const Candidate ours2 = NewestCandidate("OuR2");
  ASSERT_NE(ours2.address().port(), ours.address().port());
  peer_process_->Type("RESTART OuR2 our-ice-password-2123456\n");
  ASSERT_TRUE(test::WaitUntil([&] { return peer_process_->Printed("RESTARTED "); },
                              test::kLongWaitMs))
      << peer_process_->Output();
  std::istringstream restarted(OutputAfter("RESTARTED "));
  std::string word;
  Credentials nice2 = nice;
  restarted >> word >> nice2.ufrag >> nice2.pwd;
  ASSERT_NE(nice2.ufrag, nice.ufrag);
  channel_->SetRemoteIceParameters(IceParameters(nice2.ufrag, nice2.pwd, false));
  channel_->AddRemoteCandidate(NiceCandidate(nice2));
  peer_process_->Type("CAND " + std::to_string(ours2.address().port()) + " " +
                      std::to_string(ours2.priority()) + "\n");
  peer_process_->Type("DONE\n");
  ExpectConnected("RESTARTED ", "OuR2");
  EXPECT_EQ(channel_->selected_connection()->remote_candidate().username(), nice2.ufrag);
  ExpectDataBothWays("after-restart");
}

INSTANTIATE_TEST_SUITE_P(Roles, P2PTransportChannelLibniceTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

}  // namespace
}  // namespace rtcmedia
