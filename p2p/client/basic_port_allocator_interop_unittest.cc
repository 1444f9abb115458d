// The allocator's relay ports against coturn's turnserver on 127.0.0.1 (the
// shared test helper starts it): TURN over UDP and TCP to one server, the
// three prune policies, and the shared UDP socket carrying the UDP port's
// binding requests and the TURN port's allocation side by side. Runs on
// the test thread with the real clock.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/coturn_for_testing.h"
#include "p2p/base/stun_port.h"
#include "p2p/base/turn_port.h"
#include "p2p/client/basic_port_allocator.h"
#include "p2p/client/scripted_network_manager_for_testing.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

constexpr char kRelayUser[] = "alice";
constexpr char kRelayPassword[] = "wonderland";

class GatheringRecord : public sigslot::has_slots<> {
 public:
  void OnCandidates(PortAllocatorSession*, const std::vector<Candidate>& c) {
    candidates.insert(candidates.end(), c.begin(), c.end());
  }
  void OnPortsPruned(PortAllocatorSession*, const std::vector<PortInterface*>& ports) {
    pruned += ports.size();
  }
  void OnDone(PortAllocatorSession*) { done = true; }

  std::vector<Candidate> Of(const std::string& type) const {
    std::vector<Candidate> found;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(found),
                 [&](const Candidate& c) { return c.type() == type; });
    return found;
  }

  std::vector<Candidate> candidates;
  size_t pruned = 0;
  bool done = false;
};

class BasicPortAllocatorCoturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = test::CoturnServer::MissingTool();
    if (!missing.empty()) NORVANE_SKIP_WITHOUT_TOOL(missing << " is not installed (scripts/install-deps.sh)");
    ASSERT_TRUE(dir_.ok());
    test::CoturnServer::Options options;
    options.user = kRelayUser;
    options.password = kRelayPassword;
    server_ = std::make_unique<test::CoturnServer>(dir_.path(), options);
    ASSERT_TRUE(server_->ok()) << server_->error();
    thread_ = rtc::Thread::Current();
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_);
    networks_.Add("eth0", "127.0.0.1");
  }
  void TearDown() override {
    session_.reset();
    allocator_.reset();
    if (thread_ != nullptr) thread_->Clear(nullptr);
  }

  rtc::SocketAddress Server() const { return rtc::SocketAddress("127.0.0.1", server_->port()); }

  void Gather(uint32_t flags,
              vrtc::PortPrunePolicy policy,
              const std::vector<ProtocolType>& relay_protocols) {
    allocator_ = std::make_unique<BasicPortAllocator>(&networks_, factory_.get());
    allocator_->set_flags(flags | PORTALLOCATOR_OMIT_TCP);
    allocator_->set_step_delay(50);
    allocator_->set_turn_port_prune_policy(policy);
    RelayServerConfig relay(rtc::SocketAddress(), kRelayUser, kRelayPassword, PROTO_UDP);
    relay.ports.clear();
    for (ProtocolType proto : relay_protocols) relay.ports.emplace_back(Server(), proto);
    allocator_->SetConfiguration({}, {relay}, 0, false, nullptr, absl::nullopt);
    std::unique_ptr<PortAllocatorSession> session =
        allocator_->CreateSession("audio", 1, "ufrag", "password-password-pass");
    session_.reset(static_cast<BasicPortAllocatorSession*>(session.release()));
    session_->SignalCandidatesReady.connect(&record_, &GatheringRecord::OnCandidates);
    session_->SignalPortsPruned.connect(&record_, &GatheringRecord::OnPortsPruned);
    session_->SignalCandidatesAllocationDone.connect(&record_, &GatheringRecord::OnDone);
    session_->StartGettingPorts();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          rtc::Message msg;
          while (thread_->Get(&msg, 5, true)) thread_->Dispatch(&msg);
          return record_.done;
        },
        test::kLongWaitMs))
        << "gathering did not finish";
  }

  std::vector<Port*> ReadyRelayPorts() const {
    std::vector<Port*> ports;
    for (PortInterface* port : session_->ReadyPorts()) {
      if (port->Type() == RELAY_PORT_TYPE) ports.push_back(static_cast<Port*>(port));
    }
    return ports;
  }

  test::TempDir dir_{"allocator_coturn"};
  std::unique_ptr<test::CoturnServer> server_;
  rtc::Thread* thread_ = nullptr;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  test::ScriptedNetworkManager networks_;
  std::unique_ptr<BasicPortAllocator> allocator_;
  std::unique_ptr<BasicPortAllocatorSession> session_;
  GatheringRecord record_;
};

TEST_F(BasicPortAllocatorCoturnTest, RelayPortsOverUdpAndTcpWithoutPruning) {
  Gather(0, vrtc::NO_PRUNE, {PROTO_UDP, PROTO_TCP});
  const std::vector<Candidate> relayed = record_.Of(RELAY_PORT_TYPE);
  ASSERT_EQ(relayed.size(), 2u);
  std::vector<std::string> relay_protocols;
  for (const Candidate& c : relayed) {
    EXPECT_EQ(c.address().ipaddr().ToString(), "127.0.0.1");
    relay_protocols.push_back(c.relay_protocol());
  }
  std::sort(relay_protocols.begin(), relay_protocols.end());
  EXPECT_EQ(relay_protocols, (std::vector<std::string>{"tcp", "udp"}));
  // The server answers binding requests too: the STUN port's candidate.
  EXPECT_EQ(record_.Of(STUN_PORT_TYPE).size(), 1u);
  EXPECT_EQ(ReadyRelayPorts().size(), 2u);
  EXPECT_EQ(record_.pruned, 0u);
}

// Whichever of the two becomes ready first, the UDP one is kept.
TEST_F(BasicPortAllocatorCoturnTest, PriorityPolicyKeepsTheUdpTurnPort) {
  Gather(0, vrtc::PRUNE_BASED_ON_PRIORITY, {PROTO_TCP, PROTO_UDP});
  const std::vector<Port*> ready = ReadyRelayPorts();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]->GetProtocol(), PROTO_UDP);
  const std::vector<Candidate> current = session_->ReadyCandidates();
  const size_t relay_count = std::count_if(current.begin(), current.end(), [](const Candidate& c) {
    return c.type() == RELAY_PORT_TYPE;
  });
  EXPECT_EQ(relay_count, 1u);
}

TEST_F(BasicPortAllocatorCoturnTest, KeepFirstReadyPolicyPrunesTheLaterTurnPort) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Gather(0, vrtc::KEEP_FIRST_READY, {PROTO_UDP, PROTO_TCP});
  ASSERT_EQ(ReadyRelayPorts().size(), 1u);
  // The later port never had its candidate signalled.
  EXPECT_EQ(record_.Of(RELAY_PORT_TYPE).size(), 1u);
  EXPECT_TRUE(log.Contains("Port pruned: "));
}

// One socket for the network: the UDP port's binding requests to the
// server and the TURN port's allocation share it, and the sequence hands
// each answer to the right port.
TEST_F(BasicPortAllocatorCoturnTest, SharedSocketDispatchesToUdpAndTurnPorts) {
  Gather(PORTALLOCATOR_ENABLE_SHARED_SOCKET, vrtc::NO_PRUNE, {PROTO_UDP});
  ASSERT_EQ(session_->sequences().size(), 1u);
  const AllocationSequence& sequence = *session_->sequences()[0];
  ASSERT_NE(sequence.udp_port(), nullptr);
  ASSERT_EQ(sequence.turn_ports().size(), 1u);
  // The binding answer from the TURN server's address reached the UDP port.
  EXPECT_EQ(sequence.udp_port()->bind_succeeded_servers().count(Server()), 1u);
  const std::vector<Candidate> relayed = record_.Of(RELAY_PORT_TYPE);
  ASSERT_EQ(relayed.size(), 1u);
  const std::vector<Candidate> hosts = record_.Of(LOCAL_PORT_TYPE);
  ASSERT_EQ(hosts.size(), 1u);
  // The relayed candidate was allocated from the shared socket's address.
  EXPECT_EQ(relayed[0].related_address(), hosts[0].address());
  EXPECT_EQ(sequence.shared_socket()->GetLocalAddress(), hosts[0].address());
}

}  // namespace
}  // namespace rtcmedia
