// The basic port allocator on the test thread with real sockets on
// 127.0.0.x: a scripted network manager hands out the networks, a manual
// clock drives the allocation steps, and a socket factory that can refuse
// UDP sockets exercises the retries.
#include "p2p/client/basic_port_allocator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/stun.h"
#include "p2p/base/stun_port.h"
#include "p2p/base/turn_port.h"
#include "p2p/client/scripted_network_manager_for_testing.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/scripted_udp_server.h"

namespace rtcmedia {
namespace {

// Real sockets; the first `udp_failures` UDP sockets are refused.
class RefusingSocketFactory : public rtc::PacketSocketFactory {
 public:
  // Wraps a real factory on the same thread. Every call other than CreateUdpSocket goes straight
  // through to it, so only UDP socket creation can be made to fail.
  explicit RefusingSocketFactory(rtc::Thread* thread) : real_(thread) {}

  // Counts each request first, whether refused or not, then refuses while udp_failures is above
  // zero. With udp_failures = 2, the first two calls return null and the third returns a real
  // socket, leaving udp_requests at 3 and udp_failures at 0.
  rtc::AsyncPacketSocket* CreateUdpSocket(const rtc::SocketAddress& local,
                                          uint16_t min_port,
                                          uint16_t max_port) override {
    ++udp_requests;
    if (udp_failures > 0) {
      --udp_failures;
      return nullptr;
    }
    return real_.CreateUdpSocket(local, min_port, max_port);
  }
  rtc::AsyncPacketSocket* CreateServerTcpSocket(const rtc::SocketAddress& local,
                                                uint16_t min_port,
                                                uint16_t max_port,
                                                int opts) override {
    return real_.CreateServerTcpSocket(local, min_port, max_port, opts);
  }
  rtc::AsyncPacketSocket* CreateClientTcpSocket(const rtc::SocketAddress& local,
                                                const rtc::SocketAddress& remote,
                                                const rtc::ProxyInfo& proxy,
                                                const std::string& user_agent,
                                                const rtc::TcpSocketOptions& options) override {
    return real_.CreateClientTcpSocket(local, remote, proxy, user_agent, options);
  }
  rtc::AsyncResolverInterface* CreateAsyncResolver() override {
    return real_.CreateAsyncResolver();
  }

  // Set by a test before the session starts. It drops by one per refused socket and then stays at
  // zero.
  int udp_failures = 0;
  // Includes refused requests. Tests zero it per case so that it counts only that session's
  // sockets.
  int udp_requests = 0;

 private:
  rtc::BasicPacketSocketFactory real_;
};

// A TURN server on a UDP socket of 127.0.0.1 that the test answers by
// hand, so that it decides which relay port becomes ready first.
class HandAnsweredTurnServer {
 public:
  // Allocate derives its integrity key from these three values, so the tests build their relay
  // config with kUser and kPassword to match.
  static constexpr char kUser[] = "alice";
  static constexpr char kPassword[] = "wonderland";
  static constexpr char kRealm[] = "norvane.test";

  // False when the scripted socket could not be opened; tests assert this before reading
  // address().
  bool ok() const { return socket_.ok(); }
  rtc::SocketAddress address() const { return rtc::SocketAddress("127.0.0.1", socket_.port()); }

  // The next allocate request (within 10 s), or null.
  std::unique_ptr<TurnMessage> ReceiveAllocate() {
    // Waits up to 10000 ms; an empty string means nothing arrived in time.
    const std::string bytes = socket_.Receive(10000);
    if (bytes.empty()) return nullptr;
    auto message = std::make_unique<TurnMessage>();
    rtc::ByteBufferReader reader(bytes.data(), bytes.size());
    // Bytes that don't parse, or that parse as another message type, also yield null, which the
    // caller's ASSERT_NE turns into a test failure.
    if (!message->Read(&reader) || message->type() != TURN_ALLOCATE_REQUEST) return nullptr;
    return message;
  }
  // 401 with realm and nonce: the port retries with its credentials.
  void Challenge(const StunMessage& request) {
    // Copies the request's transaction ID so the reply answers that request; the realm and nonce
    // give the port what it needs for an authenticated retry.
    TurnMessage response;
    response.SetType(TURN_ALLOCATE_ERROR_RESPONSE);
    response.SetTransactionID(request.transaction_id());
    response.AddAttribute(
        std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 401, "Unauthorized"));
    response.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, kRealm));
    response.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, "nonce"));
    Send(response);
  }
  void Allocate(const StunMessage& request, uint16_t relayed_port) {
    TurnMessage response;
    response.SetType(TURN_ALLOCATE_RESPONSE);
    response.SetTransactionID(request.transaction_id());
    const rtc::SocketAddress client("127.0.0.1", socket_.last_sender_port());
    response.AddAttribute(
        std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, client));
    response.AddAttribute(std::make_unique<StunXorAddressAttribute>(
        STUN_ATTR_XOR_RELAYED_ADDRESS, rtc::SocketAddress("127.0.0.1", relayed_port)));
    response.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 600));
    // This is the long-term credential key built from user, realm and password;
    // AddMessageIntegrity signs the reply with it.
    std::string key;
    ComputeStunCredentialHash(kUser, kRealm, kPassword, &key);
    response.AddMessageIntegrity(key);
    Send(response);
  }

 private:
  // Replies to whoever sent the last datagram, so Challenge and Allocate must come right after the
  // ReceiveAllocate that read the request they answer.
  void Send(const StunMessage& message) {
    rtc::ByteBufferWriter buffer;
    message.Write(&buffer);
    socket_.SendTo(socket_.last_sender_port(), std::string(buffer.Data(), buffer.Length()));
  }

  test::ScriptedUdpServer socket_;
};

// Collects everything a session signals. One instance serves every session in a test, so the loops
// call Reset between cases.
class SessionEvents : public sigslot::has_slots<> {
 public:
  // MakeSession calls this for each new session it creates, so records come only from sessions
  // made through the fixture.
  void Watch(PortAllocatorSession* session) {
    session->SignalPortReady.connect(this, &SessionEvents::OnPortReady);
    session->SignalPortsPruned.connect(this, &SessionEvents::OnPortsPruned);
    session->SignalCandidatesReady.connect(this, &SessionEvents::OnCandidates);
    session->SignalCandidatesRemoved.connect(this, &SessionEvents::OnRemoved);
    session->SignalCandidatesAllocationDone.connect(this, &SessionEvents::OnDone);
    session->SignalIceRegathering.connect(this, &SessionEvents::OnRegathering);
    session->SignalNetworkSwitched.connect(this, &SessionEvents::OnNetworksUpdated);
  }
  void OnPortReady(PortAllocatorSession*, PortInterface* port) { ready_ports.push_back(port); }
  // Names only: a pruned port without connections deletes itself soon.
  void OnPortsPruned(PortAllocatorSession*, const std::vector<PortInterface*>& ports) {
    for (PortInterface* port : ports) pruned_networks.push_back(port->Network()->name());
  }
  void OnCandidates(PortAllocatorSession*, const std::vector<Candidate>& c) {
    candidates.insert(candidates.end(), c.begin(), c.end());
  }
  void OnRemoved(PortAllocatorSession*, const std::vector<Candidate>& c) {
    removed.insert(removed.end(), c.begin(), c.end());
  }
  void OnDone(PortAllocatorSession*) { ++done; }
  void OnRegathering(PortAllocatorSession*, IceRegatheringReason reason) {
    regathering.push_back(reason);
  }
  void OnNetworksUpdated(PortAllocatorSession*) { ++networks_updated; }

  // Matches the protocol string and the textual IP. Candidates are appended per signal and never
  // deduplicated, so a network that was regathered counts twice, as the regathering tests expect.
  size_t CountCandidates(const std::string& protocol, const std::string& ip) const {
    return std::count_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
      return c.protocol() == protocol && c.address().ipaddr().ToString() == ip;
    });
  }

  // Empties every record but leaves connections alone; each new session is hooked up again by
  // Watch.
  void Reset() {
    ready_ports.clear();
    pruned_networks.clear();
    candidates.clear();
    removed.clear();
    done = 0;
    regathering.clear();
    networks_updated = 0;
  }

  std::vector<PortInterface*> ready_ports;
  std::vector<std::string> pruned_networks;
  std::vector<Candidate> candidates;
  std::vector<Candidate> removed;
  // A count rather than a flag, so tests can tell one completion signal from several.
  int done = 0;
  std::vector<IceRegatheringReason> regathering;
  int networks_updated = 0;
};

// Puts the global configuration values a test changes back afterwards.
class ScopedAllocatorConfig {
 public:
  // saved_ is declared after config_, so when Read runs in this initializer list, config_ already
  // points at the singleton.
  ScopedAllocatorConfig() : config_(VexoGlobalConfig::GetInstance()), saved_(Read()) {}
  // Writes back the four values captured at construction, undoing whatever the fixture and the
  // test set.
  ~ScopedAllocatorConfig() {
    config_->CandidateGatherCount = saved_.gather_count;
    config_->UdpBindFailRetryCount = saved_.udp_retries;
    config_->OptimizeForPortAllocator = saved_.optimize;
    config_->NetWorkForceBindLocalHost = saved_.force_any;
  }
  // Gives tests direct write access to the singleton; the destructor undoes those writes.
  VexoGlobalConfig* operator->() { return config_; }

 private:
  struct Values {
    int64_t gather_count;
    int64_t udp_retries;
    int32_t optimize;
    bool force_any;
  };
  Values Read() const {
    return {config_->CandidateGatherCount, config_->UdpBindFailRetryCount,
            config_->OptimizeForPortAllocator, config_->NetWorkForceBindLocalHost};
  }
  VexoGlobalConfig* const config_;
  const Values saved_;
};

// config_ is the first member, so it is built before everything else and destroyed after it. The
// global values are restored only once the session and allocator are gone.
class BasicPortAllocatorTest : public ::testing::Test {
 protected:
  // thread_ is declared before factory_, so the factory is built on the current thread. The body
  // routes the thread's timing through clock_ and sets the defaults the tests assume: gather count
  // 1, three UDP retries, optimize mode 0 and no forced any-address binding.
  BasicPortAllocatorTest() : thread_(rtc::Thread::Current()), factory_(thread_) {
    thread_->SetClockForTesting(&clock_);
    config_->CandidateGatherCount = 1;
    config_->UdpBindFailRetryCount = 3;
    config_->OptimizeForPortAllocator = 0;
    config_->NetWorkForceBindLocalHost = false;
  }
  // The session goes before the allocator. Pending messages are then cleared so none runs against
  // freed objects, and the clock is unhooked before clock_ is destroyed.
  ~BasicPortAllocatorTest() override {
    session_.reset();
    allocator_.reset();
    thread_->Clear(nullptr);
    thread_->SetClockForTesting(nullptr);
  }

  // Replaces any earlier allocator, which is why the loops reset session_ before calling this
  // again.
  void MakeAllocator(uint32_t flags = 0) {
    allocator_ = std::make_unique<BasicPortAllocator>(&networks_, &factory_);
    allocator_->set_flags(flags);
  }
  // Makes an allocator with no flags if none exists. The cast relies on BasicPortAllocator
  // creating BasicPortAllocatorSession objects, and assigning session_ destroys the previous
  // session. The session is watched but not started.
  BasicPortAllocatorSession* MakeSession() {
    if (!allocator_) MakeAllocator();
    std::unique_ptr<PortAllocatorSession> session =
        allocator_->CreateSession("audio", 1, "ufrag", "password-password-pass");
    session_.reset(static_cast<BasicPortAllocatorSession*>(session.release()));
    events_.Watch(session_.get());
    return session_.get();
  }
  // RunDue runs the first step at once without moving the clock, so right after this a sequence
  // has done its UDP phase and sits at step 1.
  BasicPortAllocatorSession* StartSession() {
    MakeSession()->StartGettingPorts();
    RunDue();
    return session_.get();
  }

  // Runs the messages that are due and the socket events that are ready.
  void RunDue() {
    // A zero wait takes only messages that are already due, so anything posted for later stays
    // queued until AdvanceMs moves the clock.
    rtc::Message msg;
    while (thread_->Get(&msg, 0, true)) thread_->Dispatch(&msg);
  }
  // Moves the manual clock, then runs every step that became due at or before the new time.
  void AdvanceMs(int64_t ms) {
    clock_.AdvanceMs(ms);
    RunDue();
  }

  const AllocationSequence& Sequence(size_t index) const {
    return *session_->sequences().at(index);
  }
  // Sorted, so comparisons don't depend on the order in which the allocator keeps its networks.
  std::vector<std::string> NetworkNames(const std::vector<rtc::Network*>& networks) {
    std::vector<std::string> names;
    for (const rtc::Network* n : networks) names.push_back(n->name());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScopedAllocatorConfig config_;
  rtc::ManualMonotonicClock clock_{5000000};
  rtc::Thread* const thread_;
  test::ScriptedNetworkManager networks_;
  RefusingSocketFactory factory_;
  std::unique_ptr<BasicPortAllocator> allocator_;
  std::unique_ptr<BasicPortAllocatorSession> session_;
  SessionEvents events_;
};

// UDP, then relay (none configured), then TCP, one step delay apart; the
// sequence stops after its first TCP phase because it holds ports.
TEST_F(BasicPortAllocatorTest, SequenceWithPortsCompletesAfterFirstRound) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  networks_.Add("eth0", "127.0.0.1");
  StartSession();
  ASSERT_EQ(session_->sequences().size(), 1u);
  // Step 0, the UDP phase, ran inside StartSession, so only the UDP host candidate exists yet.
  EXPECT_EQ(Sequence(0).step(), 1);
  EXPECT_EQ(Sequence(0).state(), AllocationSequence::kRunning);
  EXPECT_EQ(events_.CountCandidates("udp", "127.0.0.1"), 1u);
  EXPECT_EQ(events_.CountCandidates("tcp", "127.0.0.1"), 0u);
  EXPECT_TRUE(log.Contains("AllocationSequence: No STUN server configured, skipping."));
  EXPECT_FALSE(session_->CandidatesAllocationDone());

  // The step delay is 1000 ms: at 999 ms the relay phase is still pending, and the next
  // millisecond runs it and moves the step to 2.
  AdvanceMs(999);
  EXPECT_EQ(Sequence(0).step(), 1);
  AdvanceMs(1);
  EXPECT_EQ(Sequence(0).step(), 2);
  // Another 1000 ms runs the TCP phase. The sequence holds ports, so it completes instead of
  // starting another round.
  AdvanceMs(1000);
  EXPECT_EQ(Sequence(0).state(), AllocationSequence::kCompleted);
  EXPECT_EQ(events_.CountCandidates("tcp", "127.0.0.1"), 1u);
  EXPECT_TRUE(log.Contains(
      "AllocationSequence: Stop AllocationSequence 2 RetryCount:1 IsAllocationSequenceHasPort:true"));
  EXPECT_TRUE(session_->CandidatesAllocationDone());
  EXPECT_GE(events_.done, 1);
  // One UDP port and one TCP port; neither a STUN nor a relay server was configured.
  EXPECT_EQ(session_->ReadyPorts().size(), 2u);
  EXPECT_EQ(session_->ReadyCandidates().size(), 2u);
  // Each phase being logged exactly once shows that no second round started.
  for (const char* phase : {"Allocation Phase=Udp", "Allocation Phase=Relay",
                            "Allocation Phase=Tcp"}) {
    EXPECT_EQ(log.Count(phase), 1u) << phase;
  }
}

// A sequence that makes no port runs "candidate_gather_count" more rounds;
// a negative count means none, so it still stops.
TEST_F(BasicPortAllocatorTest, SequenceWithoutPortsStopsAfterGatherCountRounds) {
  // Each extra round adds three steps to the completion step: gather count 0 completes at step 2,
  // 1 at step 5 and 2 at step 8, while -3 behaves like 0.
  struct Case {
    int64_t gather_count;
    int completed_at_step;
  };
  for (const Case& c : {Case{1, 5}, Case{0, 2}, Case{-3, 2}, Case{2, 8}}) {
    SCOPED_TRACE(c.gather_count);
    config_->CandidateGatherCount = c.gather_count;
    events_.Reset();
    // Empties the manager and then adds one network, so every case starts from the same single
    // network.
    networks_.SetNetworks({});
    networks_.Add("eth0", "127.0.0.1");
    // With UDP, STUN and TCP omitted and no relay configured, the sequence never makes a port.
    MakeAllocator(PORTALLOCATOR_OMIT_UDP | PORTALLOCATOR_OMIT_STUN | PORTALLOCATOR_OMIT_TCP);
    StartSession();
    ASSERT_EQ(session_->sequences().size(), 1u);
    int steps_run = 0;
    // Capped at 20 steps, so a sequence that never completes fails the expectation below instead
    // of looping forever.
    while (Sequence(0).state() == AllocationSequence::kRunning && steps_run < 20) {
      AdvanceMs(1000);
      ++steps_run;
    }
    EXPECT_EQ(Sequence(0).state(), AllocationSequence::kCompleted);
    EXPECT_EQ(Sequence(0).step(), c.completed_at_step);
    EXPECT_EQ(session_->port_count(), 0u);
    EXPECT_TRUE(session_->CandidatesAllocationDone());
    EXPECT_GE(events_.done, 1);
    // Destroyed here so that the next case's MakeAllocator never replaces an allocator that still
    // has a live session.
    session_.reset();
  }
}

// In the first half every port kind is omitted, so no sequence is made, yet completion is still
// signalled once. In the second half the flags are default but there are no networks, which is
// logged and also signals completion once.
TEST_F(BasicPortAllocatorTest, AllPortKindsOmittedMakesNoSequenceAndFinishes) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  networks_.Add("eth0", "127.0.0.1");
  MakeAllocator(PORTALLOCATOR_OMIT_UDP | PORTALLOCATOR_OMIT_STUN | PORTALLOCATOR_OMIT_RELAY |
                PORTALLOCATOR_OMIT_TCP);
  StartSession();
  EXPECT_TRUE(session_->sequences().empty());
  EXPECT_EQ(events_.done, 1);

  networks_.SetNetworks({});
  session_.reset();
  events_.Reset();
  MakeAllocator();
  StartSession();
  EXPECT_TRUE(log.Contains("Machine has no networks; no ports will be allocated"));
  EXPECT_EQ(events_.done, 1);
}

// Four tries 200 ms apart on the same step; then the step goes on and
// makes the STUN port.
TEST_F(BasicPortAllocatorTest, UdpSocketFailuresAreRetried) {
  // With three retries allowed, 4 failures use them all up and no UDP port is made, 2 failures
  // succeed on the third try, and 0 failures succeed at once.
  struct Case {
    int failures;
    int expected_retries;
    bool udp_port_made;
  };
  for (const Case& c : {Case{4, 3, false}, Case{2, 2, true}, Case{0, 0, true}}) {
    SCOPED_TRACE(c.failures);
    test::ScopedLogCapture log(rtc::LS_INFO);
    events_.Reset();
    networks_.SetNetworks({});
    networks_.Add("eth0", "127.0.0.1");
    MakeAllocator();
    ServerAddresses stun;
    // A configured STUN server makes the step create a STUN port as well, and its socket is the
    // extra UDP request counted below.
    stun.insert(rtc::SocketAddress("127.0.0.1", 9));
    allocator_->SetConfiguration(stun, {}, 0, false, nullptr, absl::nullopt);
    // Case 4 traced: the first try and three retries are refused (four requests), the step gives
    // up on the UDP port, and the STUN port's socket is request five, matching 3 + 2.
    factory_.udp_failures = c.failures;
    factory_.udp_requests = 0;
    StartSession();
    // Each retry waits 200 ms on step 0. After 199 ms the count has not moved; one more
    // millisecond runs the next try.
    for (int i = 0; i < c.expected_retries; ++i) {
      EXPECT_EQ(Sequence(0).step(), 0);
      EXPECT_EQ(Sequence(0).udp_retries(), i + 1);
      AdvanceMs(199);
      EXPECT_EQ(Sequence(0).udp_retries(), i + 1);
      AdvanceMs(1);
    }
    // Whether or not the UDP port was made, the step moves on once the last try is done.
    EXPECT_EQ(Sequence(0).step(), 1);
    EXPECT_EQ(Sequence(0).udp_retries(), c.expected_retries);
    // The UDP tries, then the STUN port's socket.
    EXPECT_EQ(factory_.udp_requests, c.expected_retries + 2);
    EXPECT_EQ(events_.CountCandidates("udp", "127.0.0.1"), c.udp_port_made ? 1u : 0u);
    // The STUN port gathers no host candidate, but it is there.
    EXPECT_EQ(session_->port_count(), c.udp_port_made ? 2u : 1u);
    if (c.expected_retries > 0) {
      // The 3 in the message is the UdpBindFailRetryCount the fixture sets.
      EXPECT_TRUE(log.Contains("AllocationSequence: UDP port creation failed, retrying 1/3"));
    }
    session_.reset();
  }
}

TEST_F(BasicPortAllocatorTest, SharedSocketCarriesTheUdpPortAndSkipsTheStunPort) {
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  networks_.Add("eth0", "127.0.0.1");
  MakeAllocator(PORTALLOCATOR_ENABLE_SHARED_SOCKET);
  ServerAddresses stun;
  stun.insert(rtc::SocketAddress("127.0.0.1", 9));
  std::vector<RelayServerConfig> turn = {
      RelayServerConfig(rtc::SocketAddress("127.0.0.1", 7), "u", "p", PROTO_UDP)};
  allocator_->SetConfiguration(stun, turn, 0, false, nullptr, absl::nullopt);
  StartSession();
  const AllocationSequence& sequence = Sequence(0);
  ASSERT_NE(sequence.shared_socket(), nullptr);
  ASSERT_NE(sequence.udp_port(), nullptr);
  EXPECT_TRUE(sequence.udp_port()->SharedSocket());
  // Both STUN sources: the configured server and the TURN server's UDP
  // address.
  EXPECT_EQ(sequence.udp_port()->server_addresses().size(), 2u);
  EXPECT_TRUE(log.Contains("UDPPort will be handling the STUN candidate generation."));
  EXPECT_TRUE(log.Contains("PORTALLOCATOR_ENABLE_SHARED_SOCKET enable, skipping."));
  // The relay phase then makes the TURN port. With no STUN port, the session holds two ports: UDP
  // and TURN.
  AdvanceMs(1000);
  ASSERT_EQ(sequence.turn_ports().size(), 1u);
  EXPECT_EQ(session_->port_count(), 2u);
}

TEST_F(BasicPortAllocatorTest, RelayServersOfTheOtherFamilyAreSkipped) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  networks_.Add("eth0", "127.0.0.1");
  MakeAllocator(PORTALLOCATOR_OMIT_TCP);
  // The config's own address is IPv6 (::1) while the only network is IPv4, so that server is
  // skipped and the message checked below is logged.
  RelayServerConfig config(rtc::SocketAddress("::1", 3478), "u", "p", PROTO_UDP);
  // Skipped by PORTALLOCATOR_OMIT_UDP_RELAY in the second round below.
  config.ports.push_back(ProtocolAddress(rtc::SocketAddress("127.0.0.1", 7), PROTO_UDP));
  allocator_->SetConfiguration({}, {config}, 0, false, nullptr, absl::nullopt);
  StartSession();
  AdvanceMs(1000);
  EXPECT_TRUE(log.Contains(
      "Server and local address families are not compatible. Server address: "));
  EXPECT_EQ(Sequence(0).turn_ports().size(), 0u);
  // The UDP port, a STUN port towards the TURN server (which answers
  // binding requests too) and the TURN port of the IPv4 server.
  EXPECT_EQ(session_->port_count(), 3u);

  session_.reset();
  // session_ is reset first so the next session picks up the new flags; the allocator itself is
  // reused.
  allocator_->set_flags(PORTALLOCATOR_OMIT_TCP | PORTALLOCATOR_OMIT_UDP_RELAY);
  StartSession();
  AdvanceMs(1000);
  // Without the UDP TURN port, only the UDP port and the STUN port towards the TURN server remain.
  EXPECT_EQ(session_->port_count(), 2u);
}

TEST_F(BasicPortAllocatorTest, GetNetworksHonoursAnyAddressForcing) {
  networks_.Add("eth0", "127.0.0.1");
  networks_.AddAnyAddressNetwork();
  struct Case {
    const char* name;
    uint32_t flags;
    bool force_config;
    bool blocked;
    bool empty_enumeration;
    std::vector<std::string> expected;
  };
  // Per the table, the any-address network replaces the enumerated ones when the flag asks for it,
  // when configuration forces it, when enumeration is blocked or when nothing was enumerated.
  // Under PORTALLOCATOR_WITH_ANY_ADDRESS_NETWORKS it joins them instead.
  const std::vector<Case> cases = {
      {"default", 0, false, false, false, {"eth0"}},
      {"any only", PORTALLOCATOR_ANY_ADDRESS_ONLY, false, false, false, {"any"}},
      {"forced by configuration", 0, true, false, false, {"any"}},
      {"enumeration blocked", 0, false, true, false, {"any"}},
      {"with any", PORTALLOCATOR_WITH_ANY_ADDRESS_NETWORKS, false, false, false, {"any", "eth0"}},
      {"nothing enumerated", 0, false, false, true, {"any"}},
  };
  // Keeps the first network the manager enumerates, so each case can restore exactly that list or
  // pass an empty one.
  const std::vector<rtc::Network*> enumerated = {[&] {
    std::vector<rtc::Network*> list;
    networks_.GetNetworks(&list);
    return list.front();
  }()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_->NetWorkForceBindLocalHost = c.force_config;
    networks_.set_permission(c.blocked ? rtc::NetworkManager::ENUMERATION_BLOCKED
                                       : rtc::NetworkManager::ENUMERATION_ALLOWED);
    networks_.SetNetworks(c.empty_enumeration ? std::vector<rtc::Network*>() : enumerated);
    MakeAllocator(c.flags);
    BasicPortAllocatorSession* session = MakeSession();
    EXPECT_EQ(NetworkNames(session->GetNetworks()), c.expected);
    // Blocked enumeration also sets PORTALLOCATOR_ANY_ADDRESS_ONLY in the session's own flags, not
    // only in its network list.
    EXPECT_EQ((session->flags() & PORTALLOCATOR_ANY_ADDRESS_ONLY) != 0,
              c.blocked || (c.flags & PORTALLOCATOR_ANY_ADDRESS_ONLY));
    session_.reset();
  }
}

TEST_F(BasicPortAllocatorTest, GetNetworksFiltersAndCapsIpv6) {
  networks_.Add("v4a", "192.168.1.2");
  // Six IPv6 networks, one more than survive the default filtering below; the first ones added are
  // the ones kept.
  for (int i = 1; i <= 6; ++i) {
    networks_.Add("v6-" + std::to_string(i), "2001:db8:" + std::to_string(i) + "::1", 64);
  }
  networks_.Add("v4b", "10.0.0.2", 8);
  networks_.Add("lo", "127.0.0.1", 8, rtc::ADAPTER_TYPE_LOOPBACK);
  networks_.Add("ll", "169.254.3.4", 16);
  networks_.Add("cell", "10.1.0.2", 16, rtc::ADAPTER_TYPE_CELLULAR);

  MakeAllocator();
  std::vector<rtc::Network*> kept = MakeSession()->GetNetworks();
  std::vector<std::string> names = NetworkNames(kept);
  // Loopback is ignored by default; five IPv6 networks, in their order.
  EXPECT_EQ(names, (std::vector<std::string>{"cell", "ll", "v4a", "v4b", "v6-1", "v6-2", "v6-3",
                                             "v6-4", "v6-5"}));

  session_.reset();
  // Second pass: at most two IPv6 networks, the link-local (ll) and costly (cell) networks
  // dropped, and an ignore mask of 0 so the loopback network lo is kept.
  allocator_->set_max_ipv6_networks(2);
  allocator_->set_flags(PORTALLOCATOR_OMIT_LINK_LOCAL | PORTALLOCATOR_OMIT_COSTLY_NETWORKS);
  allocator_->SetNetworkIgnoreMask(0);
  kept = MakeSession()->GetNetworks();
  EXPECT_EQ(NetworkNames(kept),
            (std::vector<std::string>{"lo", "v4a", "v4b", "v6-1", "v6-2"}));
}

TEST_F(BasicPortAllocatorTest, Ipv6NetworksNeedTheirFlags) {
  networks_.Add("eth0", "127.0.0.1");
  networks_.Add("eth6", "2001:db8:1::1", 64);
  networks_.Add("wlan6", "2001:db8:2::1", 64, rtc::ADAPTER_TYPE_WIFI);
  // Sequences that make nothing, so no socket is bound on the fake IPv6
  // addresses.
  const uint32_t nothing = PORTALLOCATOR_OMIT_UDP | PORTALLOCATOR_OMIT_STUN | PORTALLOCATOR_OMIT_TCP;
  struct Case {
    uint32_t flags;
    size_t sequences;
  };
  // IPv6 networks need PORTALLOCATOR_USE_IPV6, and the Wi-Fi one also needs
  // PORTALLOCATOR_USE_IPV6_ON_WIFI, giving 1, then 2, then 3 sequences.
  for (const Case& c : {Case{nothing, 1}, Case{nothing | PORTALLOCATOR_USE_IPV6, 2},
                        Case{nothing | PORTALLOCATOR_USE_IPV6 | PORTALLOCATOR_USE_IPV6_ON_WIFI, 3}}) {
    MakeAllocator(c.flags);
    StartSession();
    EXPECT_EQ(session_->sequences().size(), c.sequences) << c.flags;
    session_.reset();
  }
}

// Two UDP TURN servers on one network; the first answered is ready first.
// Keeping the first ready prunes the later one; equal preference prunes
// nothing under the priority policy.
TEST_F(BasicPortAllocatorTest, TurnPrunePoliciesWithHandAnsweredServers) {
  struct Case {
    vrtc::PortPrunePolicy policy;
    size_t ready_relay_ports;
  };
  for (const Case& c : {Case{vrtc::KEEP_FIRST_READY, 1}, Case{vrtc::PRUNE_BASED_ON_PRIORITY, 2},
                        Case{vrtc::NO_PRUNE, 2}}) {
    SCOPED_TRACE(c.policy);
    test::ScopedLogCapture log(rtc::LS_INFO);
    events_.Reset();
    networks_.SetNetworks({});
    networks_.Add("eth0", "127.0.0.1");
    HandAnsweredTurnServer first;
    HandAnsweredTurnServer second;
    ASSERT_TRUE(first.ok() && second.ok());
    MakeAllocator(PORTALLOCATOR_OMIT_TCP | PORTALLOCATOR_OMIT_STUN);
    allocator_->set_turn_port_prune_policy(c.policy);
    RelayServerConfig relay(first.address(), HandAnsweredTurnServer::kUser,
                            HandAnsweredTurnServer::kPassword, PROTO_UDP);
    // The config's own address is the first server and the second is appended to its ports list,
    // giving one relay port per server.
    relay.ports.emplace_back(second.address(), PROTO_UDP);
    allocator_->SetConfiguration({}, {relay}, 0, false, nullptr, absl::nullopt);
    StartSession();
    // Runs the relay phase, which sends an allocate request to each server.
    AdvanceMs(1000);

    uint16_t relayed_port = 50000;
    // The first server is answered fully before the second gets any reply, which fixes the order
    // in which the relay ports become ready.
    for (HandAnsweredTurnServer* server : {&first, &second}) {
      std::unique_ptr<TurnMessage> request = server->ReceiveAllocate();
      ASSERT_NE(request, nullptr);
      server->Challenge(*request);
      // Lets the port read the 401 and send its authenticated retry, which then waits on the
      // server's socket for the next ReceiveAllocate.
      RunDue();
      request = server->ReceiveAllocate();
      ASSERT_NE(request, nullptr);
      // The first server allocates relayed port 50000 and the second 50001.
      server->Allocate(*request, relayed_port++);
      RunDue();
    }
    size_t ready_relay = 0;
    for (PortInterface* port : session_->ReadyPorts()) {
      if (port->Type() == RELAY_PORT_TYPE) ++ready_relay;
    }
    EXPECT_EQ(ready_relay, c.ready_relay_ports);
    size_t relay_candidates = 0;
    for (const Candidate& candidate : events_.candidates) {
      if (candidate.type() == RELAY_PORT_TYPE) {
        ++relay_candidates;
        // The first server's relayed address is always among them.
        if (relay_candidates == 1) {
          EXPECT_EQ(candidate.address().port(), 50000);
        }
      }
    }
    EXPECT_EQ(relay_candidates, c.ready_relay_ports);
    // Only keep-first-ready prunes here, so only that policy logs the prune.
    EXPECT_EQ(log.Contains("Port pruned: "), c.policy == vrtc::KEEP_FIRST_READY);
    session_.reset();
  }
}

TEST_F(BasicPortAllocatorTest, PassesCandidateFilterRules) {
  // Builds a candidate with just a type and an address, the two inputs each case varies.
  auto make = [](const char* type, const char* ip) {
    Candidate c;
    c.set_type(type);
    c.set_address(rtc::SocketAddress(ip, 1000));
    return c;
  };
  struct Case {
    const char* type;
    const char* ip;
    uint32_t filter;
    bool passes;
  };
  const Case cases[] = {
      {LOCAL_PORT_TYPE, "192.168.1.2", CF_HOST, true},
      {LOCAL_PORT_TYPE, "192.168.1.2", CF_REFLEXIVE, false},
      {LOCAL_PORT_TYPE, "8.8.4.4", CF_REFLEXIVE, true},
      {LOCAL_PORT_TYPE, "8.8.4.4", CF_RELAY, false},
      {LOCAL_PORT_TYPE, "0.0.0.0", CF_ALL, false},
      {STUN_PORT_TYPE, "8.8.4.4", CF_REFLEXIVE, true},
      {STUN_PORT_TYPE, "8.8.4.4", CF_HOST | CF_RELAY, false},
      {RELAY_PORT_TYPE, "8.8.4.4", CF_RELAY, true},
      {RELAY_PORT_TYPE, "8.8.4.4", CF_HOST | CF_REFLEXIVE, false},
      {PRFLX_PORT_TYPE, "8.8.4.4", CF_ALL, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BasicPortAllocatorSession::PassesCandidateFilter(make(c.type, c.ip), c.filter),
              c.passes)
        << c.type << " " << c.ip << " " << c.filter;
  }
}

// Candidates held back by a narrow filter are signalled when it widens, and
// the ports become ready then.
TEST_F(BasicPortAllocatorTest, WidenedFilterResignalsHeldBackCandidates) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  networks_.Add("eth0", "127.0.0.1");
  MakeAllocator();
  // Set on the allocator before the session exists, so the session starts with it. No relay server
  // is configured, so nothing gathered passes.
  allocator_->SetCandidateFilter(CF_RELAY);
  StartSession();
  // The relay phase and then the TCP phase run, leaving two ports, UDP and TCP, both held back.
  AdvanceMs(1000);
  AdvanceMs(1000);
  EXPECT_EQ(session_->candidate_filter(), CF_RELAY);
  EXPECT_EQ(session_->port_count(), 2u);
  EXPECT_TRUE(events_.candidates.empty());
  EXPECT_TRUE(events_.ready_ports.empty());
  EXPECT_TRUE(session_->ReadyPorts().empty());
  EXPECT_TRUE(log.Contains("Discarding candidate because it doesn't match filter."));

  // Widening re-signals at once: the checks below run without RunDue.
  session_->SetCandidateFilter(CF_ALL);
  EXPECT_EQ(events_.CountCandidates("udp", "127.0.0.1"), 1u);
  EXPECT_EQ(events_.CountCandidates("tcp", "127.0.0.1"), 1u);
  EXPECT_EQ(events_.ready_ports.size(), 2u);
  EXPECT_EQ(session_->ReadyCandidates().size(), 2u);
  // The records went back to complete: gathering is still done.
  EXPECT_TRUE(session_->CandidatesAllocationDone());

  // Narrowing takes the ports out of the ready list without re-signalling.
  const size_t signalled = events_.candidates.size();
  session_->SetCandidateFilter(CF_RELAY);
  EXPECT_TRUE(session_->ReadyPorts().empty());
  EXPECT_EQ(events_.candidates.size(), signalled);
}

TEST_F(BasicPortAllocatorTest, VanishedNetworkPrunesItsPortsAndNewOnesAreAllocated) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  rtc::Network* eth0 = networks_.Add("eth0", "127.0.0.1");
  rtc::Network* eth1 = networks_.Add("eth1", "127.0.0.2");
  MakeAllocator(PORTALLOCATOR_OMIT_TCP);
  StartSession();
  ASSERT_EQ(session_->sequences().size(), 2u);
  EXPECT_EQ(events_.CountCandidates("udp", "127.0.0.2"), 1u);
  EXPECT_TRUE(events_.regathering.empty());

  networks_.SetNetworks({eth0});
  // Signalled directly; the session reacts inside this call, so the checks below need no RunDue.
  networks_.SignalNetworksChanged();
  EXPECT_TRUE(Sequence(1).network_failed());
  EXPECT_EQ(Sequence(1).state(), AllocationSequence::kStopped);
  EXPECT_EQ(events_.pruned_networks, std::vector<std::string>{"eth1"});
  ASSERT_EQ(events_.removed.size(), 1u);
  EXPECT_EQ(events_.removed[0].address().ipaddr().ToString(), "127.0.0.2");
  EXPECT_TRUE(log.Contains("Prune 1 ports because their networks were gone"));
  EXPECT_TRUE(log.Contains("[NetWork] normal connect"));
  EXPECT_EQ(events_.networks_updated, 2);
  ASSERT_EQ(events_.regathering.size(), 1u);
  EXPECT_EQ(events_.regathering[0], IceRegatheringReason::NETWORK_CHANGE);

  // eth0 again under a new object with the same key, and eth1 back.
  rtc::Network* eth0_again = networks_.Make("eth0", "127.0.0.1", 24, rtc::ADAPTER_TYPE_ETHERNET);
  ASSERT_EQ(eth0_again->key(), eth0->key());
  networks_.SetNetworks({eth0_again, eth1});
  log.Clear();
  networks_.SignalNetworksChanged();
  EXPECT_TRUE(log.Contains("already Create AllocationSequence"));
  // Only eth1 gets a new sequence, the third one.
  ASSERT_EQ(session_->sequences().size(), 3u);
  EXPECT_EQ(Sequence(2).network(), eth1);
  // Runs the new sequence's first step, so CountCandidates now sees both the old and the new UDP
  // candidate on 127.0.0.2.
  RunDue();
  EXPECT_EQ(events_.CountCandidates("udp", "127.0.0.2"), 2u);
}

TEST_F(BasicPortAllocatorTest, RegatheringSparesNetworksWithConnections) {
  networks_.Add("eth0", "127.0.0.1");
  networks_.Add("eth1", "127.0.0.2");
  MakeAllocator(PORTALLOCATOR_OMIT_TCP);
  StartSession();
  AdvanceMs(1000);
  AdvanceMs(1000);
  ASSERT_EQ(session_->ReadyPorts().size(), 2u);
  session_->ClearGettingPorts();
  RunDue();
  EXPECT_TRUE(session_->IsCleared());

  // A connection on eth0's port: only eth1 counts as failed.
  PortInterface* eth0_port = nullptr;
  for (PortInterface* port : session_->ReadyPorts()) {
    if (port->Network()->name() == "eth0") eth0_port = port;
  }
  ASSERT_NE(eth0_port, nullptr);
  Candidate remote(1, "udp", rtc::SocketAddress("127.0.0.1", 9), 1, "rufr",
                   "remote-password-0123456789", LOCAL_PORT_TYPE, 0, "1");
  ASSERT_NE(eth0_port->CreateConnection(remote, ORIGIN_MESSAGE), nullptr);

  // eth1's port holds no connection, so its network is regathered: its port is pruned and a third
  // sequence is made on eth1.
  session_->RegatherOnFailedNetworks();
  RunDue();
  ASSERT_EQ(events_.regathering.size(), 1u);
  EXPECT_EQ(events_.regathering[0], IceRegatheringReason::NETWORK_FAILURE);
  EXPECT_EQ(events_.pruned_networks, std::vector<std::string>{"eth1"});
  ASSERT_EQ(session_->sequences().size(), 3u);
  EXPECT_EQ(Sequence(2).network()->name(), "eth1");
  EXPECT_EQ(events_.CountCandidates("udp", "127.0.0.2"), 2u);

  // Every network: all ports pruned and fresh ones made on each.
  events_.pruned_networks.clear();
  // Both older ports are pruned and two new sequences are made, five in all; the ready list holds
  // only the two new ports.
  session_->RegatherOnAllNetworks();
  RunDue();
  ASSERT_EQ(events_.regathering.size(), 2u);
  EXPECT_EQ(events_.regathering[1], IceRegatheringReason::OCCASIONAL_REFRESH);
  EXPECT_EQ(events_.pruned_networks.size(), 2u);
  EXPECT_EQ(session_->sequences().size(), 5u);
  EXPECT_EQ(session_->ReadyPorts().size(), 2u);

  // A stopped session does not regather.
  session_->StopGettingPorts();
  RunDue();
  // After StopGettingPorts this call signals no regathering, so the count stays at 2.
  session_->RegatherOnAllNetworks();
  EXPECT_EQ(events_.regathering.size(), 2u);
}

// Clearing stops the steps; ports still gathering (the STUN port waits for
// a server that never answers) count as failed, so gathering is done.
TEST_F(BasicPortAllocatorTest, ClearingHaltsSequencesAndFinishesGathering) {
  networks_.Add("eth0", "127.0.0.1");
  MakeAllocator();
  ServerAddresses stun;
  stun.insert(rtc::SocketAddress("127.0.0.1", 9));
  allocator_->SetConfiguration(stun, {}, 0, false, nullptr, absl::nullopt);
  StartSession();
  // Two ports after the first step: UDP and STUN.
  EXPECT_EQ(session_->port_count(), 2u);
  EXPECT_EQ(Sequence(0).state(), AllocationSequence::kRunning);
  EXPECT_FALSE(session_->CandidatesAllocationDone());
  // Clearing stops the sequence at once, but the completion signal is posted, so done stays 0
  // until RunDue.
  session_->ClearGettingPorts();
  EXPECT_TRUE(session_->IsCleared());
  EXPECT_EQ(Sequence(0).state(), AllocationSequence::kStopped);
  EXPECT_EQ(events_.done, 0);
  RunDue();
  EXPECT_TRUE(session_->CandidatesAllocationDone());
  EXPECT_EQ(events_.done, 1);
  // No further steps: the TCP phase never runs.
  AdvanceMs(5000);
  // Still at step 1: the sequence stopped right after its UDP phase.
  EXPECT_EQ(Sequence(0).step(), 1);
  EXPECT_EQ(events_.CountCandidates("tcp", "127.0.0.1"), 0u);

  // Stopping after a clear leaves the session stopped and no longer gathering.
  session_->StopGettingPorts();
  EXPECT_TRUE(session_->IsStopped());
  EXPECT_FALSE(session_->IsGettingPorts());
}

// Mode 1 also makes the TCP port with the UDP phase, once; every mode then
// goes on through the relay and TCP phases instead of repeating phase 0.
TEST_F(BasicPortAllocatorTest, OptimizeModeMakesTcpEarlyWithoutRepeatingPhaseZero) {
  struct Case {
    int32_t mode;
    size_t tcp_after_first_step;
  };
  // Mode 1 makes the TCP port during the first step; mode 2 does not.
  for (const Case& c : {Case{1, 1}, Case{2, 0}}) {
    SCOPED_TRACE(c.mode);
    config_->OptimizeForPortAllocator = c.mode;
    events_.Reset();
    networks_.SetNetworks({});
    networks_.Add("eth0", "127.0.0.1");
    MakeAllocator();
    StartSession();
    EXPECT_EQ(events_.CountCandidates("tcp", "127.0.0.1"), c.tcp_after_first_step);
    EXPECT_EQ(Sequence(0).step(), 1);
    // Two step delays finish the relay and TCP phases. In mode 1 the TCP phase adds no second TCP
    // port, as the counts below show.
    AdvanceMs(1000);
    AdvanceMs(1000);
    EXPECT_EQ(Sequence(0).state(), AllocationSequence::kCompleted);
    // 5000 ms more adds nothing, so no phase repeats after completion.
    AdvanceMs(5000);
    EXPECT_EQ(events_.CountCandidates("udp", "127.0.0.1"), 1u);
    EXPECT_EQ(events_.CountCandidates("tcp", "127.0.0.1"), 1u);
    EXPECT_EQ(session_->port_count(), 2u);
    session_.reset();
  }
}

TEST_F(BasicPortAllocatorTest, SessionOperationsReachThePorts) {
  networks_.Add("eth0", "127.0.0.1");
  MakeAllocator(PORTALLOCATOR_OMIT_TCP);
  // The session's start starts the network manager and destroying the session stops it, so the
  // count goes 0, 1, 0.
  EXPECT_EQ(networks_.start_count(), 0);
  StartSession();
  EXPECT_EQ(networks_.start_count(), 1);

  session_->UpdateNetworksOnce();
  EXPECT_EQ(networks_.update_once_calls(), 1);

  ASSERT_EQ(session_->ReadyPorts().size(), 1u);
  auto* udp = static_cast<UDPPort*>(session_->ReadyPorts()[0]);
  // The default keepalive: 2500 overrides it and nullopt restores it.
  EXPECT_EQ(udp->stun_keepalive_delay(), kStunKeepaliveIntervalMs);
  session_->SetStunKeepaliveIntervalForReadyPorts(2500);
  EXPECT_EQ(udp->stun_keepalive_delay(), 2500);
  session_->SetStunKeepaliveIntervalForReadyPorts(absl::nullopt);
  EXPECT_EQ(udp->stun_keepalive_delay(), kStunKeepaliveIntervalMs);

  std::vector<CandidateStats> stats;
  session_->GetCandidateStatsFromReadyPorts(&stats);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].candidate.address().ipaddr().ToString(), "127.0.0.1");

  // The new ICE parameters reach the ready port and the username of its existing candidate.
  session_->SetIceParameters("video", 2, "newu", "new-password-new-password");
  EXPECT_EQ(udp->content_name(), "video");
  EXPECT_EQ(udp->component(), 2);
  EXPECT_EQ(udp->username_fragment(), "newu");
  EXPECT_EQ(udp->Candidates()[0].username(), "newu");

  // Pruning removes every port from the ready list and marks each one PRUNED.
  session_->PruneAllPorts();
  EXPECT_TRUE(session_->ReadyPorts().empty());
  EXPECT_EQ(udp->state(), Port::PRUNED);

  session_.reset();
  EXPECT_EQ(networks_.start_count(), 0);
}

TEST_F(BasicPortAllocatorTest, PooledSessionsGatherAheadAndAreTaken) {
  networks_.Add("eth0", "127.0.0.1");
  MakeAllocator(PORTALLOCATOR_OMIT_TCP);
  // A pool size of 1 here, where other tests pass 0, makes the allocator keep one pooled session,
  // which gathers once RunDue runs its steps.
  ASSERT_TRUE(allocator_->SetConfiguration({}, {}, 1, false, nullptr, absl::nullopt));
  RunDue();
  ASSERT_EQ(allocator_->pooled_session_count(), 1u);
  // Taking the session hands it the caller's ICE parameters; it stops being pooled and its ready
  // port reports the new ufrag.
  std::unique_ptr<PortAllocatorSession> taken =
      allocator_->TakePooledSession("audio", 1, "ufrg", "password-password-pass");
  ASSERT_NE(taken, nullptr);
  EXPECT_FALSE(taken->pooled());
  ASSERT_EQ(taken->ReadyPorts().size(), 1u);
  EXPECT_EQ(static_cast<Port*>(taken->ReadyPorts()[0])->username_fragment(), "ufrg");
}

}  // namespace
}  // namespace rtcmedia
