// The ICE transport channel with real UDP ports on 127.0.0.1 (a small test
// allocator makes one per session) and a manual clock: configuration texts
// and refusals, validation messages, sending, state updates, gathering and
// ICE restarts, remote candidates, unknown addresses answered over a raw
// socket, two channels connecting in both modes of the ping loop, the
// connection sort with an inconsistent rule; on recording ports: ranking,
// the main channel's network switch, passive following, protocol pruning,
// the inactive timeout and the periodic reports.
#include "p2p/base/p2p_transport_channel.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/fake_ports_for_testing.h"
#include "p2p/base/port.h"
#include "p2p/base/stun.h"
#include "p2p/base/stun_port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "test/scripted_udp_server.h"

namespace rtcmedia {
namespace {

// What one channel reported.
struct Listener : public sigslot::has_slots<> {
  // Each of the five signals feeds one counter or list below.
  void Attach(P2PTransportChannel* channel) {
    channel->SignalWritableState.connect(this, &Listener::OnWritable);
    channel->SignalReadPacket.connect(this, &Listener::OnRead);
    channel->SignalCandidateGathered.connect(this, &Listener::OnCandidate);
    channel->SignalStateChanged.connect(this, &Listener::OnState);
    channel->SignalGatheringState.connect(this, &Listener::OnGathering);
  }
  void OnWritable(rtc::PacketTransportInternal*) { ++writable_changes; }
  // Each packet's bytes are kept as a string, and any non-zero flag fails the test.
  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&,
              int flags) {
    packets.emplace_back(data, size);
    EXPECT_EQ(flags, 0);
  }
  void OnCandidate(IceTransportInternal*, const Candidate& c) { candidates.push_back(c); }
  void OnState(IceTransportInternal*) { ++state_changes; }
  void OnGathering(IceTransportInternal*) { ++gathering_changes; }
  // Clears counts and captures between rounds that reuse the same listener.
  void Reset() {
    writable_changes = state_changes = gathering_changes = 0;
    packets.clear();
    candidates.clear();
  }

  int writable_changes = 0;
  int state_changes = 0;
  int gathering_changes = 0;
  std::vector<std::string> packets;
  std::vector<Candidate> candidates;
};

// Only main_back_path varies; every other setting keeps its default.
P2PTransportChannelSettings Settings(bool main_back_path) {
  P2PTransportChannelSettings settings;
  settings.enable_main_back_path = main_back_path;
  return settings;
}

class P2PTransportChannelTest : public ::testing::Test {
 protected:
  // The thread runs on clock_, so timers fall due only as the tests advance it; LoopbackAllocator
  // gives each session one UDP port on this network, and the event hook keeps both the
  // "type:first" key and the full field list.
  P2PTransportChannelTest()
      : thread_(rtc::Thread::CreateWithSocketServer()),
        network_("lo", "loopback", rtc::IPAddress(0x7F000000), 8, rtc::IPAddress(0x7F000001),
                 rtc::ADAPTER_TYPE_LOOPBACK) {
    thread_->WrapCurrent();
    thread_->SetClockForTesting(&clock_);
    network_.AddIP(rtc::IPAddress(0x7F000001));
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    allocator_ = std::make_unique<LoopbackAllocator>(factory_.get(), &network_, &clock_);
    SetRtcEventHook([this](const std::string& type, int32_t, std::vector<std::string>& fields) {
      events_.push_back(type + ":" + (fields.empty() ? std::string() : fields[0]));
      event_fields_.emplace_back(type, fields);
    });
  }
  // The hook goes first, then both channels while the thread still exists; only after that is the
  // thread cleared, detached from the clock and unwrapped.
  ~P2PTransportChannelTest() override {
    SetRtcEventHook(nullptr);
    a_.reset();
    b_.reset();
    thread_->Clear(nullptr);
    thread_->SetClockForTesting(nullptr);
    thread_->UnwrapCurrent();
  }

  std::unique_ptr<P2PTransportChannel> MakeChannel(const std::string& name,
                                                   const P2PTransportChannelSettings& settings,
                                                   int usage = 0) {
    // No resolver factory is passed, so host-name candidates are dropped, as
    // RemoteCandidateGenerationsAndDuplicates checks.
    return std::make_unique<P2PTransportChannel>(name, 1, allocator_.get(), nullptr, nullptr,
                                                 usage, settings, &clock_);
  }

  // Runs due work and socket reads, advancing the clock by `step_ms` per
  // round, for `total_ms` of manual time.
  void Run(int64_t total_ms, int64_t step_ms = 10) {
    // The bound is inclusive: Run(20) makes three rounds and advances 30 ms, and Run(0) makes one
    // round of 10 ms.
    for (int64_t t = 0; t <= total_ms; t += step_ms) {
      rtc::Message msg;
      while (thread_->Get(&msg, 0)) thread_->Dispatch(&msg);
      clock_.AdvanceMs(step_ms);
    }
  }
  // Each check is followed by Run(0) and another 10 ms, so every try costs 20 ms of manual time:
  // RunUntil(f, 5000) tries up to 501 times, about 10 s of clock.
  bool RunUntil(const std::function<bool()>& done, int64_t max_ms) {
    for (int64_t t = 0; t <= max_ms; t += 10) {
      if (done()) return true;
      Run(0);
      clock_.AdvanceMs(10);
    }
    return done();
  }

  // Two channels that know each other's credentials and candidates.
  void Connect(bool main_back_path, NominationMode mode = NominationMode::SEMI_AGGRESSIVE) {
    // Both channels get the same nomination mode; a is the controlling side with the larger
    // tiebreaker.
    a_ = MakeChannel("a", Settings(main_back_path));
    b_ = MakeChannel("b", Settings(main_back_path));
    la_.Attach(a_.get());
    lb_.Attach(b_.get());
    IceConfig config;
    config.default_nomination_mode = mode;
    a_->SetIceConfig(config);
    b_->SetIceConfig(config);
    a_->SetIceRole(ICEROLE_CONTROLLING);
    a_->SetIceTiebreaker(2);
    b_->SetIceRole(ICEROLE_CONTROLLED);
    b_->SetIceTiebreaker(1);
    a_->SetIceParameters(IceParameters("ufa1", "password-of-a-0123456789", false));
    b_->SetIceParameters(IceParameters("ufb1", "password-of-b-0123456789", false));
    a_->SetRemoteIceParameters(IceParameters("ufb1", "password-of-b-0123456789", false));
    b_->SetRemoteIceParameters(IceParameters("ufa1", "password-of-a-0123456789", false));
    a_->MaybeStartGathering();
    b_->MaybeStartGathering();
    // Gathering completes within these rounds, so each listener holds its channel's candidates
    // before they are exchanged.
    Run(20);
    ASSERT_FALSE(la_.candidates.empty());
    ASSERT_FALSE(lb_.candidates.empty());
    for (const Candidate& c : la_.candidates) b_->AddRemoteCandidate(c);
    for (const Candidate& c : lb_.candidates) a_->AddRemoteCandidate(c);
  }

  // The manual clock starts at 1000000 ms and moves only through AdvanceMs.
  rtc::ManualMonotonicClock clock_{1000000};
  std::unique_ptr<rtc::Thread> thread_;
  rtc::Network network_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<LoopbackAllocator> allocator_;
  std::vector<std::string> events_;
  std::vector<std::pair<std::string, std::vector<std::string>>> event_fields_;
  std::unique_ptr<P2PTransportChannel> a_;
  std::unique_ptr<P2PTransportChannel> b_;
  Listener la_;
  Listener lb_;
};

// Each case changes one field of a default config, and ValidateIceConfig must return the type and
// message of the rule that case breaks; the unchanged default passes with an empty message.
TEST_F(P2PTransportChannelTest, ValidateIceConfigReportsTheFirstFailingRule) {
  auto channel = MakeChannel("v", Settings(false));
  struct Case {
    std::function<void(IceConfig*)> change;
    vrtc::RTCErrorType type;
    const char* message;
  };
  const Case cases[] = {
      {[](IceConfig*) {}, vrtc::RTCErrorType::NONE, ""},
      {[](IceConfig* c) { c->regather_all_networks_interval_range = std::make_pair(1, 2); },
       vrtc::RTCErrorType::INVALID_PARAMETER,
       "regather_all_networks_interval_range specified but continual gathering policy is "
       "GATHER_ONCE"},
      {[](IceConfig* c) { c->ice_check_interval_strong_connectivity = 40; },
       vrtc::RTCErrorType::INVALID_PARAMETER,
       "Ping interval of candidate pairs is shorter when ICE is strongly connected than that "
       "when ICE is weakly connected"},
      {[](IceConfig* c) { c->receiving_timeout = 900; }, vrtc::RTCErrorType::INVALID_PARAMETER,
       "Receiving timeout is shorter than the minimal ping interval."},
      {[](IceConfig* c) { c->backup_connection_ping_interval = 500; },
       vrtc::RTCErrorType::INVALID_PARAMETER,
       "Ping interval of backup candidate pairs is shorter than that of general candidate pairs "
       "when ICE is strongly connected"},
      {[](IceConfig* c) { c->stable_writable_connection_ping_interval = 500; },
       vrtc::RTCErrorType::INVALID_PARAMETER,
       "Ping interval of stable and writable candidate pairs is shorter than that of general "
       "candidate pairs when ICE is strongly connected"},
      {[](IceConfig* c) { c->ice_inactive_timeout = 4000; },
       vrtc::RTCErrorType::INVALID_PARAMETER,
       "The timeout period for the writability state to become UNRELIABLE is longer than that "
       "to become TIMEOUT."},
      {[](IceConfig* c) {
         // Continual gathering is set so the GATHER_ONCE rule does not reject the range first and
         // the negative minimum is what gets reported.
         c->continual_gathering_policy = GATHER_CONTINUALLY;
         c->regather_all_networks_interval_range = std::make_pair(-1, 5);
       },
       vrtc::RTCErrorType::INVALID_RANGE,
       "The minimum regathering interval for all networks is negative."},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh default config.
    IceConfig config;
    c.change(&config);
    vrtc::RTCError error = channel->ValidateIceConfig(config);
    EXPECT_EQ(error.type(), c.type) << c.message;
    EXPECT_EQ(std::string(error.message()), c.message);
  }
}

TEST_F(P2PTransportChannelTest, SetIceConfigLogsEachChangeAndRefusesLateOnes) {
  P2PTransportChannelSettings settings = Settings(false);
  // The key arrives as text and is read at construction, so the capture covers only MakeChannel.
  settings.ice_inactive_timeout = "8000";
  std::unique_ptr<P2PTransportChannel> channel;
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    channel = MakeChannel("c", settings);
    EXPECT_TRUE(log.Contains("P2PTransportChannel ice_inactive_timeout :8000 ms "
                             "vexo_ice_inactive_timeout_:8000"));
  }
  EXPECT_EQ(channel->channel_inactive_timeout(), 8000);
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  IceConfig config;
  config.receiving_timeout = 3000;
  config.ice_check_interval_strong_connectivity = 1000;
  config.regather_all_networks_interval_range = std::make_pair(10, 20);
  config.ice_inactive_timeout = 30000;  // ignored: the configured key wins
  config.network_preference = rtc::ADAPTER_TYPE_WIFI;
  channel->SetIceConfig(config);
  EXPECT_TRUE(log.Contains("Set ICE receiving timeout to 3000 milliseconds"));
  EXPECT_TRUE(log.Contains("Set strong ping interval to 1000"));
  EXPECT_TRUE(log.Contains("Set regather_all_networks_interval_range to [10,20]"));
  EXPECT_TRUE(log.Contains("Set network preference to 2"));
  // A default value is logged too: this config never set the backup interval.
  EXPECT_TRUE(log.Contains("Set backup connection ping interval to 25000 milliseconds."));
  // With the key set, SetIceConfig leaves the inactive timeout alone and config() keeps 8000.
  EXPECT_FALSE(log.Contains("Set inactive timeout to"));
  EXPECT_EQ(channel->config().ice_inactive_timeout, 8000);
  EXPECT_EQ(channel->strong_ping_interval(), 1000);

  // Continual gathering can no longer change once a session exists.
  channel->SetIceParameters(IceParameters("uf", "pw-0123456789012345678", false));
  // MaybeStartGathering creates the first session; from then on a change of the continual
  // gathering policy is refused with a warning and GATHER_ONCE stays.
  channel->MaybeStartGathering();
  log.Clear();
  config.continual_gathering_policy = GATHER_CONTINUALLY;
  channel->SetIceConfig(config);
  EXPECT_TRUE(log.Contains(
      "Trying to change continual gathering policy when gathering has already started!",
      rtc::LS_WARNING));
  EXPECT_EQ(channel->config().continual_gathering_policy, GATHER_ONCE);
}

// Without the key, SetIceConfig's inactive timeout is applied; ice_check_min_interval becomes the
// weak ping interval (100) while the strong one stays 960.
TEST_F(P2PTransportChannelTest, SetIceConfigTakesInactiveTimeoutWithoutTheKey) {
  auto channel = MakeChannel("c", Settings(false));
  test::ScopedLogCapture log(rtc::LS_INFO);
  IceConfig config;
  config.ice_inactive_timeout = 30000;
  config.ice_check_min_interval = 100;
  channel->SetIceConfig(config);
  EXPECT_TRUE(log.Contains("Set inactive timeout to 30000"));
  EXPECT_TRUE(log.Contains("Set min ping interval to 100"));
  EXPECT_EQ(channel->weak_ping_interval(), 100);
  EXPECT_EQ(channel->strong_ping_interval(), 960);
}

TEST_F(P2PTransportChannelTest, SendPacketRefusesFlagsAndSendsNothingWithoutSelection) {
  auto channel = MakeChannel("s", Settings(false));
  rtc::PacketOptions options;
  options.packet_id = 7;
  // A non-zero flags argument is refused with -1 and EINVAL.
  EXPECT_EQ(channel->SendPacket("abc", 3, options, 1), -1);
  EXPECT_EQ(channel->GetError(), EINVAL);
  // With flags 0 and no selected connection the call returns 0; the packet id is still remembered,
  // but no bytes are counted.
  EXPECT_EQ(channel->SendPacket("abc", 3, options, 0), 0);
  EXPECT_EQ(channel->last_sent_packet_id(), 7);
  EXPECT_EQ(channel->total_sent_bytes(), 0u);
}

TEST_F(P2PTransportChannelTest, GatheringNeedsCredentialsAndRestartsOnNewOnes) {
  auto channel = MakeChannel("g", Settings(false));
  Listener listener;
  listener.Attach(channel.get());
  {
    // An empty password blocks gathering and creates no session; the error log names the ufrag.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    channel->SetIceParameters(IceParameters("uf", "", false));
    channel->MaybeStartGathering();
    EXPECT_TRUE(log.Contains("Cannot gather candidates because ICE parameters are empty ufrag: uf"));
    EXPECT_TRUE(channel->allocator_sessions().empty());
  }
  channel->SetIceParameters(IceParameters("uf", "pw-0123456789012345678", false));
  channel->MaybeStartGathering();
  channel->MaybeStartGathering();  // same credentials: nothing new
  Run(20);
  // One session with one port and one candidate; the gathering state changed twice.
  ASSERT_EQ(channel->allocator_sessions().size(), 1u);
  EXPECT_EQ(channel->ports().size(), 1u);
  EXPECT_EQ(listener.candidates.size(), 1u);
  EXPECT_EQ(channel->gathering_state(), kIceGatheringComplete);
  EXPECT_EQ(listener.gathering_changes, 2);  // gathering, complete

  // New credentials restart ICE: a second session of generation 1 whose port replaces the first,
  // which moves to pruned_ports, and the live port's candidate carries the new ufrag.
  channel->SetIceParameters(IceParameters("uf2", "pw-2123456789012345678", false));
  channel->MaybeStartGathering();
  Run(20);
  ASSERT_EQ(channel->allocator_sessions().size(), 2u);
  EXPECT_EQ(channel->allocator_sessions()[1]->generation(), 1u);
  EXPECT_EQ(channel->ports().size(), 1u);
  EXPECT_EQ(channel->pruned_ports().size(), 1u);
  EXPECT_EQ(channel->ports()[0]->Candidates()[0].username(), "uf2");
}

TEST_F(P2PTransportChannelTest, RemoteCandidateGenerationsAndDuplicates) {
  auto channel = MakeChannel("r", Settings(false));
  channel->SetIceParameters(IceParameters("uf", "pw-0123456789012345678", false));
  channel->MaybeStartGathering();
  Run(20);
  // Two sets of remote parameters: r1 becomes generation 0 and r2 generation 1.
  channel->SetRemoteIceParameters(IceParameters("r1", "remote-pw-1-0123456789", false));
  channel->SetRemoteIceParameters(IceParameters("r2", "remote-pw-2-0123456789", false));
  Candidate c;
  c.set_component(1);
  c.set_protocol("udp");
  c.set_type(LOCAL_PORT_TYPE);
  c.set_priority(100);
  c.set_address(rtc::SocketAddress("127.0.0.1", 40001));

  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  Candidate old_generation(c);
  old_generation.set_username("r1");
  // A candidate naming r1 belongs to an older generation and is dropped, leaving
  // remote_candidates() empty.
  channel->AddRemoteCandidate(old_generation);
  EXPECT_TRUE(log.Contains(
      "Dropping a remote candidate because its ufrag r1 indicates it was for a previous "
      "generation."));
  EXPECT_TRUE(channel->remote_candidates().empty());

  Candidate current(c);
  current.set_username("");  // filled with the newest ufrag and password
  channel->AddRemoteCandidate(current);
  // Filled from r2, so it is generation 1 and pairs with the single local port into one
  // connection.
  ASSERT_EQ(channel->remote_candidates().size(), 1u);
  EXPECT_EQ(channel->remote_candidates()[0].first.username(), "r2");
  EXPECT_EQ(channel->remote_candidates()[0].first.password(), "remote-pw-2-0123456789");
  EXPECT_EQ(channel->remote_candidates()[0].first.generation(), 1u);
  EXPECT_EQ(channel->connections().size(), 1u);

  channel->AddRemoteCandidate(current);  // duplicate: no new connection
  EXPECT_EQ(channel->connections().size(), 1u);
  EXPECT_EQ(channel->remote_candidates().size(), 1u);

  // An unknown ufrag: the next generation, no password, and older ones go.
  Candidate unknown(c);
  unknown.set_address(rtc::SocketAddress("127.0.0.1", 40002));
  unknown.set_username("r3");
  // The unknown ufrag r3 is taken as generation 2 with no password yet, and the generation-1
  // candidate is pruned, so one remains.
  channel->AddRemoteCandidate(unknown);
  EXPECT_TRUE(log.Contains("A remote candidate arrives with an unknown ufrag: r3"));
  EXPECT_TRUE(log.Contains("Pruning candidate from old generation: "));
  ASSERT_EQ(channel->remote_candidates().size(), 1u);
  EXPECT_EQ(channel->remote_candidates()[0].first.generation(), 2u);
  EXPECT_EQ(channel->remote_candidates()[0].first.password(), "");

  // The parameters arrive: the remembered candidate gets its password.
  channel->SetRemoteIceParameters(IceParameters("r3", "remote-pw-3-0123456789", false));
  // Learning r3's parameters fills in the stored candidate's password.
  EXPECT_EQ(channel->remote_candidates()[0].first.password(), "remote-pw-3-0123456789");

  Candidate host(c);
  host.set_address(rtc::SocketAddress("peer.example.local", 40003));
  // Without a resolver factory a host-name candidate is dropped with a log line.
  channel->AddRemoteCandidate(host);
  EXPECT_TRUE(log.Contains("Dropping ICE candidate with hostname address (no AsyncResolverFactory)"));

  channel->RemoveAllRemoteCandidates();
  EXPECT_TRUE(channel->remote_candidates().empty());
}

constexpr char kRankRemoteUfrag[] = "rrnk";
constexpr char kRankRemotePassword[] = "rank-remote-password-0123";

// A raw UDP socket on 127.0.0.1 that sends binding requests to a channel's
// port and reads the answers.
class RawPeer {
 public:
  bool ok() const { return socket_.ok(); }
  uint16_t port() const { return socket_.port(); }

  // Builds a binding request with a fixed transaction ID, the given username, an optional priority
  // and an ICE-CONTROLLING attribute, signs it with `password` and adds a fingerprint; only the
  // port of `to` is passed to the socket.
  void SendRequest(const rtc::SocketAddress& to, const std::string& username,
                   const std::string& password, bool with_priority) {
    IceMessage request;
    request.SetType(STUN_BINDING_REQUEST);
    request.SetTransactionID("0123456789ab");
    request.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, username));
    if (with_priority) {
      request.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 0x6e001eff));
    }
    request.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, 9));
    request.AddMessageIntegrity(password);
    request.AddFingerprint();
    rtc::ByteBufferWriter out;
    request.Write(&out);
    socket_.SendTo(to.port(), std::string(out.Data(), out.Length()));
  }
  // The type and error code of one answer, when one came.
  bool Receive(int* type, int* error_code) {
    // Waits 1 ms for a datagram; returns false when none came or it does not parse, leaving type
    // and error code untouched.
    const std::string bytes = socket_.Receive(/*timeout_ms=*/1);
    if (bytes.empty()) return false;
    StunMessage message;
    rtc::ByteBufferReader reader(bytes.data(), bytes.size());
    if (!message.Read(&reader)) return false;
    *type = message.type();
    *error_code = message.GetErrorCodeValue();
    return true;
  }

 private:
  test::ScriptedUdpServer socket_;
};

TEST_F(P2PTransportChannelTest, UnknownAddressNeedsPriorityAndBecomesPeerReflexive) {
  auto channel = MakeChannel("u", Settings(false));
  channel->SetIceRole(ICEROLE_CONTROLLED);
  channel->SetIceParameters(IceParameters("locl", "local-password-0123456789", false));
  channel->SetRemoteIceParameters(IceParameters("rmte", "remote-password-0123456789", false));
  channel->MaybeStartGathering();
  Run(20);
  ASSERT_EQ(channel->ports().size(), 1u);
  // Requests go to the address of the single local port's candidate.
  rtc::SocketAddress target = channel->ports()[0]->Candidates()[0].address();
  RawPeer peer;
  ASSERT_TRUE(peer.ok());
  int type = 0, code = 0;

  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // The username is the local ufrag then the remote one, signed with the local password, but
    // there is no priority: the channel answers 400 and makes no connection.
    peer.SendRequest(target, "locl:rmte", "local-password-0123456789", false);
    ASSERT_TRUE(RunUntil([&] { return peer.Receive(&type, &code); }, 500));
    EXPECT_EQ(type, STUN_BINDING_ERROR_RESPONSE);
    EXPECT_EQ(code, 400);
    EXPECT_TRUE(log.Contains("P2PTransportChannel::OnUnknownAddress - No STUN_ATTR_PRIORITY "
                             "found in the stun request message"));
    EXPECT_TRUE(channel->connections().empty());
  }

  test::ScopedLogCapture log(rtc::LS_INFO);
  // With a priority the request is accepted: a success response, and one connection whose
  // peer-reflexive remote candidate takes the request's priority, the remote password and the
  // peer's port, with a foundation made only of digits.
  peer.SendRequest(target, "locl:rmte", "local-password-0123456789", true);
  ASSERT_TRUE(RunUntil([&] { return peer.Receive(&type, &code); }, 500));
  EXPECT_EQ(type, STUN_BINDING_RESPONSE);
  ASSERT_EQ(channel->connections().size(), 1u);
  const Candidate& remote = channel->connections()[0]->remote_candidate();
  EXPECT_EQ(remote.type(), PRFLX_PORT_TYPE);
  EXPECT_EQ(remote.priority(), 0x6e001effu);
  EXPECT_EQ(remote.password(), "remote-password-0123456789");
  EXPECT_EQ(remote.address().port(), peer.port());
  ASSERT_FALSE(remote.foundation().empty());
  EXPECT_TRUE(std::all_of(remote.foundation().begin(), remote.foundation().end(), ::isdigit));
  EXPECT_TRUE(log.Contains("Adding connection from peer reflexive connection_id:0"));
}

// Each pair test runs with main_back_path false and true.
class P2PTransportChannelPairTest : public P2PTransportChannelTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(P2PTransportChannelPairTest, ConnectsOverLoopbackAndCarriesDataBothWays) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // Both channels share the log capture, so each one's single start-of-pinging and 0-to-2 state
  // change lines add up to counts of 2.
  Connect(GetParam());
  ASSERT_TRUE(RunUntil([&] { return a_->writable() && b_->writable(); }, 5000));
  ASSERT_NE(a_->selected_connection(), nullptr);
  ASSERT_NE(b_->selected_connection(), nullptr);
  EXPECT_EQ(a_->GetState(), IceTransportState::STATE_COMPLETED);
  EXPECT_EQ(a_->GetIceTransportState(), StandardIceTransportState::kConnected);
  EXPECT_EQ(la_.writable_changes, 1);
  EXPECT_EQ(log.Count("Have a pingable connection for the first time; starting to ping."), 2u);
  EXPECT_EQ(log.Count("Transport channel state changed from 0 to 2"), 2u);
  EXPECT_TRUE(a_->GetRttEstimate().has_value());

  rtc::PacketOptions video;
  video.packet_type = rtc::kPacketTypeVideoRtp;
  // Bytes are counted per packet type on the sending channel: 6 video bytes on a, 7 audio bytes on
  // b.
  EXPECT_EQ(a_->SendPacket("from-a", 6, video, 0), 6);
  rtc::PacketOptions audio;
  audio.packet_type = rtc::kPacketTypeAudioRtp;
  EXPECT_EQ(b_->SendPacket("from-b!", 7, audio, 0), 7);
  ASSERT_TRUE(RunUntil([&] { return !la_.packets.empty() && !lb_.packets.empty(); }, 500));
  EXPECT_EQ(lb_.packets[0], "from-a");
  EXPECT_EQ(la_.packets[0], "from-b!");
  EXPECT_EQ(a_->sent_bytes_of_kind(rtc::kPacketTypeVideoRtp), 6u);
  EXPECT_EQ(b_->sent_bytes_of_kind(rtc::kPacketTypeAudioRtp), 7u);
  EXPECT_EQ(a_->total_sent_bytes(), 6u);

  IceTransportStats stats;
  ASSERT_TRUE(a_->GetStats(&stats));
  ASSERT_EQ(stats.connection_infos.size(), 1u);
  EXPECT_TRUE(stats.connection_infos[0].best_connection);
  // The first selection counts as one change.
  EXPECT_EQ(stats.selected_candidate_pair_changes, 1u);

  // Strongly connected after the first hundred pings: at most one ping per
  // 960 ms from the standard loop, still pinging in the back-path loop.
  Run(6000, 20);
  EXPECT_TRUE(a_->writable());
  EXPECT_FALSE(a_->IsWeak());
}

TEST_P(P2PTransportChannelPairTest, IceRestartKeepsTheChannelWritable) {
  Connect(GetParam());
  ASSERT_TRUE(RunUntil([&] { return a_->writable() && b_->writable(); }, 5000));
  // b does not regather, so lb_ stays empty and a keeps b's original candidates; only a's new
  // candidates are exchanged.
  la_.candidates.clear();
  lb_.candidates.clear();
  // Only a restarts, and b learns a's new parameters as remote ones.
  a_->SetIceParameters(IceParameters("ufa2", "password-of-a-2123456789", false));
  b_->SetRemoteIceParameters(IceParameters("ufa2", "password-of-a-2123456789", false));
  a_->MaybeStartGathering();
  Run(20);
  // The restart created a second allocator session on a.
  ASSERT_EQ(a_->allocator_sessions().size(), 2u);
  ASSERT_FALSE(la_.candidates.empty());
  for (const Candidate& c : la_.candidates) b_->AddRemoteCandidate(c);
  for (const Candidate& c : lb_.candidates) a_->AddRemoteCandidate(c);
  // Waits until a has moved its selection onto a local candidate of the new generation while
  // staying writable.
  ASSERT_TRUE(RunUntil(
      [&] {
        return a_->writable() && a_->selected_connection() != nullptr &&
               a_->selected_connection()->local_candidate().username() == "ufa2";
      },
      5000));
  EXPECT_TRUE(b_->writable());
}

INSTANTIATE_TEST_SUITE_P(MainBackPath, P2PTransportChannelPairTest, ::testing::Bool());

TEST_F(P2PTransportChannelTest, NominationModesSetUseCandidateOnTheControllingSide) {
  // Every mode gets a fresh pair from Connect.
  for (NominationMode mode :
       {NominationMode::REGULAR, NominationMode::AGGRESSIVE, NominationMode::SEMI_AGGRESSIVE}) {
    Connect(false, mode);
    ASSERT_TRUE(RunUntil([&] { return a_->writable() && b_->writable(); }, 5000));
    const Connection* selected = a_->selected_connection();
    ASSERT_NE(selected, nullptr);
    Run(2000, 20);
    // After 2000 more ms, only REGULAR leaves the USE-CANDIDATE attribute off the controlling
    // side's selected connection.
    EXPECT_EQ(selected->use_candidate_attr(), mode != NominationMode::REGULAR)
        << static_cast<int>(mode);
    // Only a nominating controller lets the controlled side prune.
    a_.reset();
    // The listeners outlive the channels, so they are cleared before the next round.
    b_.reset();
    la_.Reset();
    lb_.Reset();
  }
}

// The back-path ping loop nominates only towards a full peer; towards an
// ICE-lite peer its pings change no nomination.
TEST_F(P2PTransportChannelTest, BackPathPingsNominateOnlyTowardsAFullPeer) {
  // Each round builds a pair with the back-path loop and then tells a the peer's mode.
  for (IceMode remote_mode : {ICEMODE_FULL, ICEMODE_LITE}) {
    SCOPED_TRACE(remote_mode == ICEMODE_LITE ? "ICE-lite peer" : "full peer");
    Connect(/*main_back_path=*/true);
    a_->SetRemoteIceMode(remote_mode);
    ASSERT_TRUE(RunUntil([&] { return a_->writable() && a_->selected_connection(); }, 5000));
    Run(2000, 20);
    const Connection* selected = a_->selected_connection();
    ASSERT_NE(selected, nullptr);
    // Pings were sent, yet none of them raised a nomination value on any connection.
    EXPECT_GT(selected->num_pings_sent(), 0);
    EXPECT_EQ(selected->use_candidate_attr(), remote_mode == ICEMODE_FULL);
    for (const Connection* c : a_->connections()) {
      if (remote_mode == ICEMODE_LITE) {
        EXPECT_FALSE(c->use_candidate_attr());
      }
      EXPECT_EQ(c->nomination(), 0u);
    }
    a_.reset();
    b_.reset();
    la_.Reset();
    lb_.Reset();
  }
}

TEST_F(P2PTransportChannelTest, LosingThePeerFailsOnceAndWaitsWithoutConnections) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Connect(false);
  ASSERT_TRUE(RunUntil([&] { return a_->writable() && b_->writable(); }, 5000));
  log.Clear();
  b_.reset();  // the peer goes silent
  // Every connection times out: failed, reported once with the sibling
  // search, then the timed-out connections are destroyed.
  ASSERT_TRUE(RunUntil([&] { return a_->connections().empty(); }, 120000));
  EXPECT_EQ(a_->GetState(), IceTransportState::STATE_FAILED);
  EXPECT_EQ(a_->GetIceTransportState(), StandardIceTransportState::kFailed);
  EXPECT_FALSE(a_->writable());
  // The failed state is entered and logged once, and each of the two events is raised once.
  EXPECT_EQ(log.Count("Transport channel state changed from 2 to 3"), 1u);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "rtcError:34000003"), 1);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "rtcEvent:120002"), 1);
  EXPECT_TRUE(log.Contains("Selected connection destroyed. Will choose a new one."));
  // Without connections a state update waits 20 s before it goes on.
  a_->SetRemoteIceParameters(IceParameters("ufb2", "password-of-b-2123456789", false));
  Run(100);
  // New remote parameters force a state update; with no connections it only logs that it waits.
  EXPECT_EQ(log.Count("UpdateState Connection Empty But We Will Wait 20Second"), 1u);
  // After 20500 more ms the next update logs that the wait is over, and the error event is still
  // raised only once.
  Run(20500, 100);
  a_->SetRemoteIceParameters(IceParameters("ufb3", "password-of-b-3123456789", false));
  Run(100);
  EXPECT_EQ(log.Count("UpdateState Connection Empty More Than 20Second"), 1u);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "rtcError:34000003"), 1);
}

// Channels over recording ports: the pings are answered by hand, so the
// round-trip times are exact.
class P2PTransportChannelRankingTest : public P2PTransportChannelTest {
 protected:
  // Three networks with one address each; the recording ports keep what they send in `sent`, and
  // pings are answered by hand through AnswerLastPing.
  P2PTransportChannelRankingTest()
      : ethernet_("eth0", "e", rtc::IPAddress(0xC0A80100), 24, rtc::IPAddress(0xC0A80107),
                  rtc::ADAPTER_TYPE_ETHERNET),
        cellular_("rmnet0", "c", rtc::IPAddress(0x0A000000), 8, rtc::IPAddress(0x0A000007),
                  rtc::ADAPTER_TYPE_CELLULAR),
        wifi_("wlan0", "w", rtc::IPAddress(0xC0A80200), 24, rtc::IPAddress(0xC0A80207),
              rtc::ADAPTER_TYPE_WIFI) {
    ethernet_.AddIP(rtc::IPAddress(0xC0A80107));
    cellular_.AddIP(rtc::IPAddress(0x0A000007));
    wifi_.AddIP(rtc::IPAddress(0xC0A80207));
  }

  void Start(PortLayout layout, IceRole role, bool main_back_path = false) {
    // usage 0, and the allocator goes into the fixture's recording_ slot.
    channel_ = StartChannel(std::move(layout), role, Settings(main_back_path), 0, &recording_);
  }
  // A channel of `usage` over recording ports with the one remote candidate.
  std::unique_ptr<P2PTransportChannel> StartChannel(
      PortLayout layout, IceRole role, const P2PTransportChannelSettings& settings, int usage,
      std::unique_ptr<RecordingAllocator>* allocator) {
    *allocator = std::make_unique<RecordingAllocator>(std::move(layout), &clock_);
    // The allocator sits in the caller's slot, so it stays alive for as long as the channel it
    // serves.
    auto channel = std::make_unique<P2PTransportChannel>("rank", 1, allocator->get(), nullptr,
                                                         nullptr, usage, settings, &clock_);
    channel->SetIceRole(role);
    channel->SetIceParameters(IceParameters("lrnk", "rank-local-password-01234", false));
    channel->SetRemoteIceParameters(IceParameters(kRankRemoteUfrag, kRankRemotePassword, false));
    channel->MaybeStartGathering();
    // One remote candidate pairs with every local port, giving one connection per port.
    Candidate remote(1, "udp", rtc::SocketAddress("192.0.2.9", 5000), 1694498815u,
                     kRankRemoteUfrag, kRankRemotePassword, LOCAL_PORT_TYPE, 0, "9");
    channel->AddRemoteCandidate(remote);
    // Run(0) dispatches what gathering queued and advances the clock by 10 ms.
    Run(0);
    return channel;
  }
  ~P2PTransportChannelRankingTest() override {
    // Channels go before the allocators they use.
    passive_.reset();
    channel_.reset();
  }

  RecordingPort* port(size_t i) {
    // Always reads channel_'s first session, never passive_'s.
    return static_cast<RecordingSession*>(channel_->allocator_sessions()[0].get())->ports()[i];
  }
  Connection* connection_of(size_t i) {
    for (Connection* c : channel_->connections()) {
      if (c->port() == port(i)) return c;
    }
    return nullptr;
  }
  // Pings connection i now and answers after rtt_ms.
  void Answer(size_t i, int rtt_ms) { AnswerOn(connection_of(i), rtt_ms); }
  // The ping leaves now, the clock moves rtt_ms and then the answer arrives, so the measured round
  // trip is exactly rtt_ms; a failed assertion leaves only this helper, not the test.
  void AnswerOn(Connection* connection, int rtt_ms) {
    ASSERT_NE(connection, nullptr);
    connection->Ping(clock_.NowMillis(), PtpPingParam());
    clock_.AdvanceMs(rtt_ms);
    ASSERT_TRUE(AnswerLastPing(connection, kRankRemotePassword));
  }
  static Connection* OnNetwork(const P2PTransportChannel* channel, const rtc::Network* network) {
    for (Connection* c : channel->connections()) {
      // First connection whose port sits on `network`, or null.
      if (c->port()->Network() == network) return c;
    }
    return nullptr;
  }
  void RunDue() {
    // Unlike Run, this does not move the clock.
    rtc::Message msg;
    while (thread_->Get(&msg, 0)) thread_->Dispatch(&msg);
  }

  rtc::Network ethernet_;
  rtc::Network cellular_;
  rtc::Network wifi_;
  std::unique_ptr<RecordingAllocator> recording_;
  std::unique_ptr<P2PTransportChannel> channel_;
  std::unique_ptr<RecordingAllocator> passive_recording_;
  std::unique_ptr<P2PTransportChannel> passive_;
};

TEST_F(P2PTransportChannelRankingTest, RttTieBreakNeedsTenMilliseconds) {
  // The second pair's round trip is 9, then 10 ms shorter; it takes over only at 10, the tie-break
  // margin.
  for (int improvement : {9, 10}) {
    Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)},
           {&ethernet_, rtc::SocketAddress("192.168.1.7", 1002)}},
          ICEROLE_CONTROLLED);
    ASSERT_EQ(channel_->connections().size(), 2u);
    Answer(0, 100);
    RunDue();
    ASSERT_EQ(channel_->selected_connection(), connection_of(0));
    Answer(1, 100 - improvement);
    Answer(0, 100);  // both receiving, both fresh
    Answer(1, 100 - improvement);
    RunDue();
    channel_->set_back_connection(nullptr);
    EXPECT_EQ(channel_->selected_connection() == connection_of(1), improvement == 10)
        << improvement;
    // Reset each round; the next Start makes a fresh allocator and channel.
    channel_.reset();
  }
}

TEST_F(P2PTransportChannelRankingTest, ScoresFarApartDecideBeforeTheNetworkCost) {
  // Ethernet costs less than cellular; with close scores it ranks first.
  Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)},
         {&cellular_, rtc::SocketAddress("10.0.0.7", 1002)}},
        ICEROLE_CONTROLLED);
  // 50 against 45 ms keeps the scores within 200, so the cheaper Ethernet path ranks first.
  Answer(0, 50);
  Answer(1, 45);
  RunDue();
  EXPECT_EQ(channel_->connections()[0], connection_of(0));
  EXPECT_LE(std::abs(connection_of(0)->QualityScore() - connection_of(1)->QualityScore()), 200);
  // A much slower ethernet path: its score is more than 200 worse.
  Answer(0, 400);
  Answer(0, 400);
  Answer(1, 45);
  RunDue();
  // Setting the remote parameters again makes the channel sort once more, now with Ethernet's rtt
  // raised by the two 400 ms answers.
  channel_->SetRemoteIceParameters(IceParameters(kRankRemoteUfrag, kRankRemotePassword, true));
  RunDue();
  ASSERT_GT(connection_of(0)->QualityScore() - connection_of(1)->QualityScore(), 200);
  EXPECT_EQ(channel_->connections()[0], connection_of(1));
}

TEST_F(P2PTransportChannelRankingTest, NewlyReceivingConnectionWaitsForTheSwitchingDelay) {
  Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)},
         {&ethernet_, rtc::SocketAddress("192.168.1.7", 1002)}},
        ICEROLE_CONTROLLED);
  Answer(0, 50);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), connection_of(0));
  // The selected connection stops receiving but stays writable.
  Run(2600, 10);
  ASSERT_FALSE(connection_of(0)->receiving());
  ASSERT_TRUE(connection_of(0)->writable());
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The second pair now receives while the selection does not; the switch waits for the dampening
  // interval: not done after 900 ms, done by 1100 ms.
  Answer(1, 50);
  RunDue();
  EXPECT_EQ(channel_->selected_connection(), connection_of(0));
  Run(900, 10);
  EXPECT_EQ(channel_->selected_connection(), connection_of(0));
  Run(200, 10);
  EXPECT_EQ(channel_->selected_connection(), connection_of(1));
  EXPECT_TRUE(log.Contains(" (after switching dampening interval)"));
}

TEST_F(P2PTransportChannelRankingTest, BackConnectionDuplicatesAudioButNotVideo) {
  Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)},
         {&cellular_, rtc::SocketAddress("10.0.0.7", 1002)}},
        ICEROLE_CONTROLLED, /*main_back_path=*/true);
  // Ethernet answers faster and is selected; the cellular pair is then made the back connection by
  // hand.
  Answer(0, 50);
  Answer(1, 60);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), connection_of(0));
  channel_->set_back_connection(connection_of(1));
  const size_t main_before = port(0)->sent.size();
  const size_t back_before = port(1)->sent.size();
  rtc::PacketOptions video;
  video.packet_type = rtc::kPacketTypeVideoRtp;
  // Video goes only over the selection.
  EXPECT_EQ(channel_->SendPacket("video", 5, video, 0), 5);
  EXPECT_EQ(port(1)->sent.size(), back_before);
  rtc::PacketOptions audio;
  audio.packet_type = rtc::kPacketTypeAudioRtp;
  EXPECT_EQ(channel_->SendPacket("audio!", 6, audio, 0), 6);
  // The selection carried both packets, the back connection only the audio one.
  EXPECT_EQ(port(0)->sent.size(), main_before + 2);
  ASSERT_EQ(port(1)->sent.size(), back_before + 1);
  EXPECT_EQ(port(1)->sent.back(), "audio!");
  // Only the first send counts.
  EXPECT_EQ(channel_->sent_bytes_of_kind(rtc::kPacketTypeAudioRtp), 6u);
  // 5 video bytes plus 6 audio bytes.
  EXPECT_EQ(channel_->total_sent_bytes(), 11u);
}

TEST_F(P2PTransportChannelRankingTest, ControllingSidePrunesTheWorsePairOfANetworkOnly) {
  Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)},
         {&ethernet_, rtc::SocketAddress("192.168.1.7", 1002)},
         {&cellular_, rtc::SocketAddress("10.0.0.7", 1003)}},
        ICEROLE_CONTROLLING);
  ASSERT_EQ(channel_->connections().size(), 3u);
  // Two answers on the first Ethernet pair get it selected; the controlling side then prunes the
  // other pair on the same network and leaves the cellular one.
  Answer(0, 50);
  Answer(0, 50);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), connection_of(0));
  EXPECT_TRUE(connection_of(1)->pruned());
  EXPECT_FALSE(connection_of(2)->pruned());
}

TEST_F(P2PTransportChannelRankingTest, ControlledSideWithoutNominationPrunesNothing) {
  Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)},
         {&ethernet_, rtc::SocketAddress("192.168.1.7", 1002)}},
        ICEROLE_CONTROLLED);
  // Controlled and never nominated, the unselected pair on the same network stays.
  Answer(0, 50);
  Answer(0, 50);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), connection_of(0));
  EXPECT_FALSE(connection_of(1)->pruned());
}

TEST_F(P2PTransportChannelRankingTest, PingIntervalsFollowTheConnectionState) {
  Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)}}, ICEROLE_CONTROLLING);
  Connection* c = connection_of(0);
  int64_t now = clock_.NowMillis();
  // Young connection: the weak interval.
  EXPECT_EQ(channel_->weak_ping_interval(), 48);
  // A young connection is pinged at the weak interval, 48 ms here.
  EXPECT_TRUE(channel_->IsPingable(c, now));
  // The ping loop runs and a strongly connected channel calms down.
  for (int i = 0; i < 110; ++i) Answer(0, 20);
  // 110 answered pings pass the hundred after which the channel counts as strongly connected.
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), c);
  // Selecting it sent a switch request at once; the peer answers it.
  clock_.AdvanceMs(20);
  ASSERT_TRUE(AnswerLastPing(c, kRankRemotePassword));
  EXPECT_FALSE(channel_->IsWeak());
  EXPECT_GE(c->num_pings_sent(), 100);
  now = clock_.NowMillis();
  // Just pinged: not past its writable interval (900 ms while stabilizing
  // or 2500 ms when stable).
  EXPECT_FALSE(channel_->WritableConnectionPastPingInterval(c, now));
  EXPECT_TRUE(channel_->WritableConnectionPastPingInterval(c, now + 2500));
  size_t before = port(0)->sent.size();
  // Stable and writable: nothing for 2400 ms, then the 2500 ms ping.
  Run(2400, 10);
  EXPECT_EQ(port(0)->sent.size(), before);
  Run(150, 10);
  // Exactly one ping between 2400 and 2550 ms, the 2500 ms stable interval.
  EXPECT_EQ(port(0)->sent.size(), before + 1);
}

// The main channel (usage 1) over a cellular and a Wi-Fi path: cellular is
// preferred by the ranking, the switch decision moves to a good Wi-Fi path
// (code 4). With interval 0 it switches at once and checks again after
// 1000 ms; with 3000 it records the decision, does not switch and waits.
TEST_F(P2PTransportChannelRankingTest, MainChannelSwitchesToAGoodWifiPath) {
  for (int64_t interval : {0, 3000}) {
    SCOPED_TRACE(interval);
    test::ScopedLogCapture log(rtc::LS_INFO);
    P2PTransportChannelSettings settings = Settings(true);
    settings.network_switch_interval = interval;
    channel_ = StartChannel({{&cellular_, rtc::SocketAddress("10.0.0.7", 1001)},
                             {&wifi_, rtc::SocketAddress("192.168.2.7", 1002)}},
                            ICEROLE_CONTROLLING, settings, 1, &recording_);
    ASSERT_TRUE(channel_->is_main_channel());
    IceConfig config = channel_->config();
    // The cellular preference makes the ranking pick cellular first, so a move to Wi-Fi can only
    // come from the switch check.
    config.network_preference = rtc::ADAPTER_TYPE_CELLULAR;
    channel_->SetIceConfig(config);
    Connection* cell = OnNetwork(channel_.get(), &cellular_);
    Connection* wifi = OnNetwork(channel_.get(), &wifi_);
    // Over a hundred answered pings each: the loss statistics run.
    for (int i = 0; i < 110; ++i) {
      // Cellular answers in 20 ms and Wi-Fi in 60 ms, 110 times each.
      AnswerOn(cell, 20);
      AnswerOn(wifi, 60);
    }
    // Taken before RunDue, which decides without moving the clock.
    const int64_t decided_at = clock_.NowMillis();
    RunDue();
    EXPECT_EQ(log.Count("[NetWork]>>Connection Switch Info:4"), 1u);
    EXPECT_EQ(channel_->last_network_switch_ms(), decided_at);
    // The target counts one bad switch in both cases.
    EXPECT_EQ(wifi->bad_switch_count(), 1u);
    if (interval == 0) {
      EXPECT_EQ(channel_->selected_connection(), wifi);
      EXPECT_TRUE(log.Contains("SwitchSelectedConnection Wifi is strong switch to Wifi"));
      EXPECT_TRUE(log.Contains("[NetWork]>>Switch success for send"));
      // Wi-Fi was the back connection; the old selection takes its place.
      EXPECT_EQ(channel_->back_connection(), cell);
      EXPECT_EQ(channel_->network_switch_interval_ms(), 1000);
    } else {
      EXPECT_EQ(channel_->selected_connection(), cell);
      EXPECT_EQ(channel_->back_connection(), wifi);
      EXPECT_EQ(channel_->network_switch_interval_ms(), 3000);
      EXPECT_FALSE(log.Contains("[NetWork]>>Switch success for send"));
    }
    // A Wi-Fi path counted as a bad switch is not proposed again.
    Run(interval + 1500, 20);
    // interval + 1500 ms later the Wi-Fi path has not been proposed a second time.
    EXPECT_EQ(log.Count("[NetWork]>>Connection Switch Info:4"), 1u);
    // Reset before the next interval; StartChannel replaces recording_.
    channel_.reset();
  }
}

// A channel that is not the main one follows the main channel's network:
// it moves to its own connection on the same local network, and without
// one keeps its selection and lists its connections once per second.
TEST_F(P2PTransportChannelRankingTest, PassiveChannelFollowsTheMainChannelsNetwork) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The main channel (usage 1) is on Wi-Fi only; the passive one (usage 0) has cellular and Wi-Fi
  // ports through its own allocator.
  channel_ = StartChannel({{&wifi_, rtc::SocketAddress("192.168.2.7", 1001)}},
                          ICEROLE_CONTROLLING, Settings(true), 1, &recording_);
  passive_ = StartChannel({{&cellular_, rtc::SocketAddress("10.0.0.7", 2001)},
                           {&wifi_, rtc::SocketAddress("192.168.2.7", 2002)}},
                          ICEROLE_CONTROLLING, Settings(true), 0, &passive_recording_);
  ASSERT_FALSE(passive_->is_main_channel());
  Connection* passive_cell = OnNetwork(passive_.get(), &cellular_);
  Connection* passive_wifi = OnNetwork(passive_.get(), &wifi_);
  AnswerOn(OnNetwork(channel_.get(), &wifi_), 20);
  // Only the passive channel's cellular pair has answered, so it is selected.
  AnswerOn(passive_cell, 20);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), OnNetwork(channel_.get(), &wifi_));
  ASSERT_EQ(passive_->selected_connection(), passive_cell);
  // Nothing on Wi-Fi can carry traffic yet: the passive channel waits and
  // says so at most once a second.
  Run(1900, 10);
  EXPECT_EQ(passive_->selected_connection(), passive_cell);
  // Twice within 1900 ms, because the listing is rate-limited.
  EXPECT_EQ(log.Count("Can`t Find Global Select NetWork Adapter Type:2 Ip:192.168.2.7"), 2u);
  // Once the Wi-Fi pair answers it can carry traffic, and within 100 ms the passive channel moves
  // onto it.
  AnswerOn(passive_wifi, 20);
  RunDue();
  Run(100, 10);
  EXPECT_EQ(passive_->selected_connection(), passive_wifi);
  EXPECT_TRUE(log.Contains("SwitchSelectedConnection Global adapter change"));
  EXPECT_TRUE(log.Contains("PassiveCheckSwitch Select Connection Success"));
}

// "ice_inactive_timeout" below 5000 is ignored; 8000 goes to every new
// connection, is kept against SetIceConfig, and replaces the 20 s wait of a
// channel without connections.
TEST_F(P2PTransportChannelRankingTest, InactiveTimeoutKeyHasAFloor) {
  struct Case {
    const char* key;
    absl::optional<int32_t> expected;
  };
  // "4000" is below the 5000 floor and leaves no channel timeout, so the connection takes
  // SetIceConfig's 30000; "8000" wins over it.
  for (const Case& c : {Case{"4000", absl::nullopt}, Case{"8000", 8000}}) {
    SCOPED_TRACE(c.key);
    P2PTransportChannelSettings settings = Settings(true);
    settings.ice_inactive_timeout = c.key;
    channel_ = StartChannel({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)}},
                            ICEROLE_CONTROLLING, settings, 0, &recording_);
    EXPECT_EQ(channel_->channel_inactive_timeout(), c.expected);
    IceConfig config = channel_->config();
    config.ice_inactive_timeout = 30000;
    channel_->SetIceConfig(config);
    ASSERT_EQ(channel_->connections().size(), 1u);
    EXPECT_EQ(channel_->connections()[0]->inactive_timeout(), c.expected ? c.expected : 30000);
    channel_.reset();
  }
  test::ScopedLogCapture log(rtc::LS_INFO);
  P2PTransportChannelSettings settings = Settings(true);
  settings.ice_inactive_timeout = "8000";
  // Without an allocator the channel never has connections, and with the key its empty wait is
  // 8000 ms instead of 20 s.
  channel_ = std::make_unique<P2PTransportChannel>("idle", 1, nullptr, nullptr, nullptr, 0,
                                                   settings, &clock_);
  channel_->SetRemoteIceParameters(IceParameters("r1", "remote-password-1-0123456", false));
  Run(0);
  // The first update already logs the wait.
  EXPECT_EQ(log.Count("UpdateState Connection Empty But We Will Wait 20Second"), 1u);
  Run(7500, 100);
  // About 7600 ms in, the channel is still waiting.
  channel_->SetRemoteIceParameters(IceParameters("r2", "remote-password-2-0123456", false));
  Run(0);
  EXPECT_EQ(log.Count("UpdateState Connection Empty More Than 20Second"), 0u);
  Run(600, 100);
  // About 8400 ms in, past 8000, the wait is over.
  channel_->SetRemoteIceParameters(IceParameters("r3", "remote-password-3-0123456", false));
  Run(0);
  EXPECT_EQ(log.Count("UpdateState Connection Empty More Than 20Second"), 1u);
}

struct AdapterListener : public sigslot::has_slots<> {
  // Keeps every adapter record and network-quality list the channel signals.
  void OnInfo(const rtc::AdapterInfo& info) { infos.push_back(info); }
  void OnAux(const std::vector<rtc::NetWorkInfo>& entries) { aux.push_back(entries); }
  std::vector<rtc::AdapterInfo> infos;
  std::vector<std::vector<rtc::NetWorkInfo>> aux;
};

// The main channel's reports on one Ethernet connection: the 27 "rtcCon"
// fields with the gateway probe, the network rates, the network-quality
// list and the adapter records of a switch and of an exit-address change.
TEST_F(P2PTransportChannelRankingTest, MainChannelReportsItsConnections) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  P2PTransportChannelSettings settings = Settings(true);
  // Probe results are heard once a destination is configured (it is never
  // resolved here: no resolver factory).
  settings.weak_detect_destination = "probe.invalid";
  channel_ = StartChannel({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)}},
                          ICEROLE_CONTROLLING, settings, 1, &recording_);
  AdapterListener listener;
  channel_->SignalAdapterInfo.connect(&listener, &AdapterListener::OnInfo);
  channel_->SignalAdapterAux.connect(&listener, &AdapterListener::OnAux);
  Connection* c = connection_of(0);
  // Before any selection, an exit-address change is only logged.
  channel_->OnConnectionExitAddressChange(c, c->connection_id());
  EXPECT_TRUE(log.Contains("OnConnectionExitAddressChange But selected_connection_ is null"));
  EXPECT_TRUE(listener.infos.empty());

  // Three 30 ms answers select the connection, which signals one adapter record without the
  // exit-address flag; a later exit-address change signals a second record with it.
  for (int i = 0; i < 3; ++i) AnswerOn(c, 30);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), c);
  ASSERT_EQ(listener.infos.size(), 1u);
  EXPECT_FALSE(listener.infos[0].exit_address_changed);
  EXPECT_EQ(listener.infos[0].network_type, rtc::ADAPTER_TYPE_ETHERNET);
  EXPECT_EQ(listener.infos[0].ip, "192.168.1.7");
  EXPECT_EQ(listener.infos[0].protocol, "udp");
  channel_->OnConnectionExitAddressChange(c, c->connection_id());
  ASSERT_EQ(listener.infos.size(), 2u);
  EXPECT_TRUE(listener.infos[1].exit_address_changed);

  // Probe results are fed in directly through the port's signal: 30 then 10 ms smooth to 25.
  port(0)->SignalIcmpPing(port(0), true, rtc::SocketAddress("192.168.1.1", 0), 30.0f, 0.0f);
  port(0)->SignalIcmpPing(port(0), true, rtc::SocketAddress("192.168.1.1", 0), 10.0f, 5.0f);
  const IcmpProbeRecord* probe = channel_->gateway_probe(port(0));
  ASSERT_NE(probe, nullptr);
  EXPECT_FLOAT_EQ(probe->smoothed_rtt, 25.0f);  // (3 × 30 + 10) / 4

  // Checked by position: 6 is the raw rtt, 9 the selected flag, 10 the usage, 13 "1" for UDP and
  // 14 the remote port.
  std::vector<std::string> fields = channel_->ConnectionReportFields(c);
  ASSERT_EQ(fields.size(), 27u);
  EXPECT_EQ(fields[0], "1004");
  EXPECT_EQ(fields[1], channel_->ToString());
  EXPECT_EQ(fields[2], c->ToString());
  EXPECT_EQ(fields[6], "30");
  EXPECT_EQ(fields[9], "1");
  EXPECT_EQ(fields[10], "1");
  EXPECT_EQ(fields[11], "1");
  EXPECT_EQ(fields[12], std::to_string(QualityScoreOf(c->EffectiveRtt(), c->loss_percent())));
  EXPECT_EQ(fields[13], "1");
  EXPECT_EQ(fields[14], "5000");
  // The gateway probe's address, smoothed rtt, fresh raw rtt and loss, each with two decimals.
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 15, fields.begin() + 19),
            (std::vector<std::string>{"192.168.1.1", "25.00", "10.00", "5.00"}));
  for (size_t i = 19; i < 25; ++i) EXPECT_EQ(fields[i], "") << i;  // no remote probe; Ethernet
  EXPECT_EQ(fields[25], "192.168.1.7");
  EXPECT_EQ(fields[26], "192.0.2.9");

  // The periodic reports run from the ping loop (connections every 10 s).
  event_fields_.clear();
  listener.aux.clear();
  // 10100 ms in 50 ms steps span at least one 10 s connection report.
  Run(10100, 50);
  auto count = [this](const std::string& type, const std::string& first) {
    return std::count_if(event_fields_.begin(), event_fields_.end(), [&](const auto& e) {
      return e.first == type && !e.second.empty() && e.second[0] == first;
    });
  };
  EXPECT_GE(count("rtcCon", "1004"), 1);
  EXPECT_GE(count("network_rate", "outbound-rtp"), 1);
  // Outbound and inbound network_rate events are raised in pairs.
  EXPECT_EQ(count("network_rate", "outbound-rtp"), count("network_rate", "inbound-rtp"));
  EXPECT_TRUE(log.Contains("[Connection]"));
  ASSERT_FALSE(listener.aux.empty());
  ASSERT_EQ(listener.aux.back().size(), 1u);
  EXPECT_TRUE(listener.aux.back()[0].selected);
  EXPECT_EQ(listener.aux.back()[0].adapter_type, rtc::ADAPTER_TYPE_ETHERNET);
  // BuildNetworkInfos can only lower path_rtt below rtt.
  EXPECT_LE(listener.aux.back()[0].path_rtt, listener.aux.back()[0].rtt);
}

// A connection marked light-load (its score grew tenfold within 5 s of its
// selection) is not switched back to while the mark lasts, even when it
// ranks first again.
TEST_F(P2PTransportChannelRankingTest, LightLoadConnectionIsNotSwitchedTo) {
  Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)},
         {&ethernet_, rtc::SocketAddress("192.168.1.7", 1002)}},
        ICEROLE_CONTROLLED);
  Connection* a = connection_of(0);
  Connection* b = connection_of(1);
  AnswerOn(a, 20);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), a);
  // a degrades badly; b answers quickly and takes over within 5 s.
  for (int i = 0; i < 4; ++i) AnswerOn(a, 900);
  // Four 900 ms answers inflate a's score, and b's 20 ms answer takes over within 5 s, marking a
  // light-load.
  AnswerOn(b, 20);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), b);
  ASSERT_TRUE(a->light_load());
  // Once its slow answers left the rtt window, a is fast again and ranks
  // first, but stays unused.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // Moving past kRttWindowMs drops a's slow samples.
  clock_.AdvanceMs(kRttWindowMs + 1000);
  for (int i = 0; i < 3; ++i) {
    // a now answers in 5 ms and b in 1500 ms, so a ranks first.
    AnswerOn(a, 5);
    AnswerOn(b, 1500);
  }
  // Anything that sorts again, here the same remote parameters.
  channel_->SetRemoteIceParameters(IceParameters(kRankRemoteUfrag, kRankRemotePassword, false));
  RunDue();
  EXPECT_EQ(channel_->connections().front(), a);
  EXPECT_EQ(channel_->selected_connection(), b);
  // The refused switch is logged as a warning that names the light-load mark.
  EXPECT_TRUE(log.Contains("ShouldSwitchSelectedConnection Failed Ready"));
  EXPECT_TRUE(log.Contains("Light Load"));
}

// With "ice_prune_unuse_protocol_connection_delay_ms" 5000 and a good UDP
// selected connection, the TCP connection goes 5000 ms after construction
// and the check stops.
TEST_F(P2PTransportChannelRankingTest, UnusedProtocolIsPrunedOnceUdpIsGood) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  P2PTransportChannelSettings settings = Settings(true);
  // The TCP pair may be pruned 5000 ms after the channel is built, once a good UDP connection is
  // selected.
  settings.ice_prune_unuse_protocol_connection_delay_ms = 5000;
  recording_ = std::make_unique<RecordingAllocator>(
      PortLayout{{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)},
                 {&ethernet_, rtc::SocketAddress("192.168.1.7", 1002)}},
      &clock_);
  // Taken before construction, as the reference for the 5000 ms delay.
  const int64_t created = clock_.NowMillis();
  channel_ = std::make_unique<P2PTransportChannel>("prune", 1, recording_.get(), nullptr,
                                                   nullptr, 0, settings, &clock_);
  channel_->SetIceRole(ICEROLE_CONTROLLING);
  channel_->SetIceParameters(IceParameters("lrnk", "rank-local-password-01234", false));
  channel_->SetRemoteIceParameters(IceParameters(kRankRemoteUfrag, kRankRemotePassword, false));
  channel_->MaybeStartGathering();
  // Set before the remote candidates arrive, so one of the two connections uses TCP.
  port(1)->set_protocol(PROTO_TCP);
  for (const char* protocol : {"udp", "tcp"}) {
    channel_->AddRemoteCandidate(Candidate(1, protocol, rtc::SocketAddress("192.0.2.9", 5000),
                                           1694498815u, kRankRemoteUfrag, kRankRemotePassword,
                                           LOCAL_PORT_TYPE, 0, "9"));
  }
  ASSERT_EQ(channel_->connections().size(), 2u);
  Connection* udp = connection_of(0);
  for (int i = 0; i < 3; ++i) AnswerOn(udp, 20);
  RunDue();
  ASSERT_EQ(channel_->selected_connection(), udp);
  // Up to 4900 ms, with the UDP pair kept answered, both connections remain.
  while (clock_.NowMillis() < created + 4900) {
    AnswerOn(udp, 20);
    RunDue();
  }
  EXPECT_EQ(channel_->connections().size(), 2u);
  // By 5100 ms the TCP connection is gone and the prune is logged once.
  while (clock_.NowMillis() < created + 5100) {
    AnswerOn(udp, 20);
    RunDue();
  }
  ASSERT_EQ(channel_->connections().size(), 1u);
  EXPECT_EQ(channel_->connections()[0], udp);
  EXPECT_EQ(log.Count(" selected is UDP and network is good"), 1u);
  // The check does not come back.
  log.Clear();
  // 300 more answered pings bring no further prune check.
  for (int i = 0; i < 300; ++i) {
    AnswerOn(udp, 20);
    RunDue();
  }
  EXPECT_FALSE(log.Contains("PruneUnuseProtocolConnection"));
}

// Remote addresses go to the process-wide event monitor (an event when the
// address changes); sent packets count into the channel's rates and the
// process-wide network-rate statistics.
TEST_F(P2PTransportChannelRankingTest, RemoteAddressesAndSentBytesAreReported) {
  Start({{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)}}, ICEROLE_CONTROLLING);
  event_fields_.clear();
  // A candidate with a new remote address raises one address event.
  channel_->AddRemoteCandidate(Candidate(1, "udp", rtc::SocketAddress("198.51.100.77", 7000),
                                         1694498815u, kRankRemoteUfrag, kRankRemotePassword,
                                         LOCAL_PORT_TYPE, 0, "7"));
  const std::pair<std::string, std::vector<std::string>> address_event(
      "rtcEvent", {"100008", "198.51.100.77", "198.51.100.77", "1004"});
  EXPECT_EQ(std::count(event_fields_.begin(), event_fields_.end(), address_event), 1);
  Connection* c = connection_of(0);
  AnswerOn(c, 20);
  RunDue();
  ASSERT_TRUE(channel_->writable());
  const double before = rtc::NetworkRateStats::GetInstance()->GetSendRates().total;
  rtc::PacketOptions audio;
  audio.packet_type = rtc::kPacketTypeAudioRtp;
  std::string packet(1000, 'a');
  // Two 1000-byte audio packets: the channel's audio and total rates read 2000, video 0, and the
  // process-wide total grows.
  ASSERT_EQ(channel_->SendPacket(packet.data(), packet.size(), audio, 0), 1000);
  ASSERT_EQ(channel_->SendPacket(packet.data(), packet.size(), audio, 0), 1000);
  EXPECT_DOUBLE_EQ(channel_->SendRate(rtc::kPacketTypeAudioRtp), 2000.0);
  EXPECT_DOUBLE_EQ(channel_->SendRate(-1), 2000.0);
  EXPECT_DOUBLE_EQ(channel_->SendRate(rtc::kPacketTypeVideoRtp), 0.0);
  EXPECT_GT(rtc::NetworkRateStats::GetInstance()->GetSendRates().total, before);
}

TEST(P2PTransportChannelSortTest, InsertionSortToleratesAnInconsistentRule) {
  // The channel's rule: scores more than 200 apart decide, else another key.
  // It is not transitive; the sort must stay in range and keep every item.
  std::mt19937 random(12345);
  // The seed is fixed, so every run sorts the same 200 random vectors of 1 to 60 pairs.
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<int, int>> items(1 + random() % 60);
    for (auto& item : items) item = {static_cast<int>(random() % 1000), static_cast<int>(random() % 50)};
    std::vector<std::pair<int, int>> sorted(items);
    StableInsertionSort(&sorted, [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
      // Pairs whose first values differ by more than kQualityScoreMargin compare by first, the
      // others by second, so the rule is not transitive.
      if (std::abs(a.first - b.first) > kQualityScoreMargin) return a.first < b.first;
      return a.second < b.second;
    });
    // Sorting both copies with std::sort compares them as multisets, showing the insertion sort
    // lost or duplicated nothing.
    std::vector<std::pair<int, int>> x(items), y(sorted);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    ASSERT_EQ(x, y);
  }
  // Stable: equal items keep their order.
  std::vector<std::pair<int, int>> ties = {{5, 1}, {5, 0}, {1, 2}, {5, 3}};
  StableInsertionSort(&ties, [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
    return a.first < b.first;
  });
  // {5,1}, {5,0} and {5,3} keep their input order; only {1,2} moves ahead.
  EXPECT_EQ(ties, (std::vector<std::pair<int, int>>{{1, 2}, {5, 1}, {5, 0}, {5, 3}}));
}

// A recording session that is cleared the way a real one is (by
// ClearGettingPorts, until it gathers or stops again) and records, on the
// manual clock, when it was asked to regather.
class RegatherRecordingSession : public RecordingSession {
 public:
  RegatherRecordingSession(const std::string& content_name, int component,
                           const std::string& ufrag, const std::string& pwd, PortLayout layout,
                           const rtc::MonotonicClock* clock)
      : RecordingSession(content_name, component, ufrag, pwd, std::move(layout), clock),
        clock_(clock) {}

  void StartGettingPorts() override {
    // cleared_ is true only between ClearGettingPorts and the next start, stop or ResumeGathering,
    // which is what IsCleared reports.
    cleared_ = false;
    RecordingSession::StartGettingPorts();
  }
  void StopGettingPorts() override {
    cleared_ = false;
    RecordingSession::StopGettingPorts();
  }
  void ClearGettingPorts() override {
    cleared_ = true;
    RecordingSession::ClearGettingPorts();
  }
  bool IsCleared() const override { return cleared_; }
  // Regathering only records the clock time; no ports are made.
  void RegatherOnAllNetworks() override { all_networks.push_back(clock_->NowMillis()); }
  void RegatherOnFailedNetworks() override { failed_networks.push_back(clock_->NowMillis()); }

  // Back to gathering without making new ports.
  void ResumeGathering() {
    // getting_ comes from RecordingSession; setting it puts the session back into gathering.
    getting_ = true;
    cleared_ = false;
  }

  std::vector<int64_t> all_networks;
  std::vector<int64_t> failed_networks;

 private:
  const rtc::MonotonicClock* const clock_;
  bool cleared_ = false;
};

class P2PTransportChannelRegatheringTest : public P2PTransportChannelRankingTest {
 protected:
  static constexpr int kAllNetworksMs = 2000;
  static constexpr int kFailedNetworksMs = 7000;

  P2PTransportChannelRegatheringTest()
      : regather_allocator_([this](const std::string& content_name, int component,
                                   const std::string& ufrag, const std::string& pwd) {
          // Each session the allocator asks for is a RegatherRecordingSession on one Ethernet
          // port, and sessions_ keeps a pointer to it for the test to inspect.
          auto* session = new RegatherRecordingSession(
              content_name, component, ufrag, pwd,
              {{&ethernet_, rtc::SocketAddress("192.168.1.7", 1001)}}, &clock_);
          sessions_.push_back(session);
          return session;
        }) {}
  // The channel lets go of the allocator's signal before the allocator goes.
  ~P2PTransportChannelRegatheringTest() override { channel_.reset(); }

  static IceConfig ContinualConfig(int all_networks_ms) {
    IceConfig config;
    config.continual_gathering_policy = GATHER_CONTINUALLY;
    // Minimum and maximum are equal, so all-networks rounds come at exactly this interval.
    config.regather_all_networks_interval_range = std::make_pair(all_networks_ms, all_networks_ms);
    config.regather_on_failed_networks_interval = kFailedNetworksMs;
    return config;
  }

  // A gathering channel that knows the remote credentials but no remote
  // candidate yet, so nothing can be pinged.
  void StartGathering() {
    channel_ = std::make_unique<P2PTransportChannel>("regather", 1, &regather_allocator_, nullptr,
                                                     nullptr, 0, Settings(false), &clock_);
    IceConfig config = ContinualConfig(kAllNetworksMs);
    // The config is checked before use; continual gathering makes the range valid.
    ASSERT_TRUE(channel_->ValidateIceConfig(config).ok());
    channel_->SetIceConfig(config);
    channel_->SetIceRole(ICEROLE_CONTROLLED);
    channel_->SetIceParameters(IceParameters("lrgt", "regather-local-password-01", false));
    channel_->SetRemoteIceParameters(IceParameters(kRankRemoteUfrag, kRankRemotePassword, false));
    channel_->MaybeStartGathering();
    RunDue();
    // Starting to gather created exactly one session.
    ASSERT_EQ(sessions_.size(), 1u);
  }
  // Returns the manual time at which the channel started to ping.
  int64_t AddRemoteAndStartPinging() {
    test::ScopedLogCapture log(rtc::LS_INFO);
    // The first remote candidate gives a pingable connection and starts the pinging.
    channel_->AddRemoteCandidate(Candidate(1, "udp", rtc::SocketAddress("192.0.2.9", 5000),
                                           1694498815u, kRankRemoteUfrag, kRankRemotePassword,
                                           LOCAL_PORT_TYPE, 0, "9"));
    RunDue();
    EXPECT_TRUE(log.Contains("Have a pingable connection for the first time; starting to ping."));
    return clock_.NowMillis();
  }
  // Moves the clock forward in 10 ms steps up to `t`, running what falls due.
  void RunTo(int64_t t) {
    // 10 ms steps, dispatching what falls due after each one.
    while (clock_.NowMillis() < t) {
      clock_.AdvanceMs(10);
      RunDue();
    }
  }

  FakePortAllocator regather_allocator_;
  std::vector<RegatherRecordingSession*> sessions_;
};

TEST_F(P2PTransportChannelRegatheringTest, RegathersOnceClearedAfterPingingStartsAndFollowsConfig) {
  const int64_t configured = clock_.NowMillis();
  StartGathering();
  RegatherRecordingSession* session = sessions_[0];
  // Cleared, but nothing is pinged yet: the failed-networks rounds wait for
  // pinging. A range set by SetIceConfig starts its own rounds at once.
  session->ClearGettingPorts();
  // Over 21000 ms, all-networks rounds every 2000 ms make ten, the last at configured + 20000, and
  // there are no failed-networks rounds.
  RunTo(configured + 3 * kFailedNetworksMs);
  EXPECT_TRUE(session->failed_networks.empty());
  ASSERT_EQ(session->all_networks.size(), 10u);
  EXPECT_EQ(session->all_networks.back(), configured + 10 * kAllNetworksMs);
  session->all_networks.clear();

  // Pinging starts, off the old rhythm, while the session is still
  // gathering: the all-networks timer starts over from there and its first
  // round finds the session busy and is skipped.
  session->ResumeGathering();
  // 700 ms, off the old rhythm.
  RunTo(clock_.NowMillis() + 700);
  const int64_t t0 = AddRemoteAndStartPinging();
  // The round at t0 + 2000 finds the session gathering and is skipped, so there is none up to t0 +
  // 2500.
  RunTo(t0 + kAllNetworksMs + 500);
  EXPECT_TRUE(session->all_networks.empty());

  // A writable connection makes the channel clear the continually gathering
  // session; from then on every round asks it.
  Answer(0, 10);
  RunDue();
  ASSERT_TRUE(session->IsCleared());
  RunTo(t0 + kFailedNetworksMs);
  // Rounds at t0 + 4000 and t0 + 6000, and one failed-networks round at t0 + 7000.
  EXPECT_EQ(session->all_networks,
            (std::vector<int64_t>{t0 + 2 * kAllNetworksMs, t0 + 3 * kAllNetworksMs}));
  EXPECT_EQ(session->failed_networks, (std::vector<int64_t>{t0 + kFailedNetworksMs}));

  // A new range takes over at once; the failed-networks rounds keep their
  // pace.
  const int64_t t1 = clock_.NowMillis();
  channel_->SetIceConfig(ContinualConfig(500));
  session->all_networks.clear();
  RunTo(t1 + 1600);
  // 500 ms rounds from t1, while the failed-networks list stays as it was.
  EXPECT_EQ(session->all_networks, (std::vector<int64_t>{t1 + 500, t1 + 1000, t1 + 1500}));
  EXPECT_EQ(session->failed_networks, (std::vector<int64_t>{t0 + kFailedNetworksMs}));

  // Without a range only the failed networks are regathered.
  IceConfig no_range = ContinualConfig(500);
  no_range.regather_all_networks_interval_range.reset();
  channel_->SetIceConfig(no_range);
  session->all_networks.clear();
  RunTo(t0 + 2 * kFailedNetworksMs);
  EXPECT_TRUE(session->all_networks.empty());
  // Up to t0 + 14000 only the second failed-networks round is added.
  EXPECT_EQ(session->failed_networks,
            (std::vector<int64_t>{t0 + kFailedNetworksMs, t0 + 2 * kFailedNetworksMs}));
}

TEST_F(P2PTransportChannelRegatheringTest, IceRestartMovesRegatheringToTheNewSession) {
  StartGathering();
  RegatherRecordingSession* first = sessions_[0];
  first->ClearGettingPorts();
  const int64_t t0 = AddRemoteAndStartPinging();
  // The first session is asked once, at t0 + 2000.
  RunTo(t0 + kAllNetworksMs);
  ASSERT_EQ(first->all_networks, (std::vector<int64_t>{t0 + kAllNetworksMs}));

  // The restart creates a second session.
  channel_->SetIceParameters(IceParameters("lrg2", "regather-local-password-02", false));
  channel_->MaybeStartGathering();
  RunDue();
  ASSERT_EQ(sessions_.size(), 2u);
  RegatherRecordingSession* second = sessions_[1];
  // The new session is still gathering; the old one is no longer asked.
  first->ClearGettingPorts();
  // At t0 + 4000 the new session is still gathering, so neither session is asked.
  RunTo(t0 + 2 * kAllNetworksMs);
  EXPECT_EQ(first->all_networks.size(), 1u);
  EXPECT_TRUE(second->all_networks.empty());

  second->ClearGettingPorts();
  RunTo(t0 + kFailedNetworksMs);
  EXPECT_EQ(first->all_networks.size(), 1u);
  EXPECT_TRUE(first->failed_networks.empty());
  // From t0 + 6000 the new session gets the rounds, including the failed-networks round at t0 +
  // 7000, and the old one gets none.
  EXPECT_EQ(second->all_networks,
            (std::vector<int64_t>{t0 + 3 * kAllNetworksMs}));
  EXPECT_EQ(second->failed_networks, (std::vector<int64_t>{t0 + kFailedNetworksMs}));
}


}  // namespace
}  // namespace rtcmedia
