// The no-op DTLS transport's gating, ICE credentials and configuration
// defaults, the byte writer's growth, and the port allocator's pool rules.
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/ice_credentials_iterator.h"
#include "p2p/base/no_op_dtls_transport.h"
#include "p2p/base/port.h"
#include "p2p/base/port_allocator.h"
#include "rtc_base/byte_buffer.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Returns fixed values: 7 from SetOption and 11 from GetError, and "audio" as its name. The test
// can then check that the no-op DTLS transport passes these calls through to the ICE transport.
// SendPacket only counts calls, so the count shows whether a packet reached it.
class FakeIceTransport : public IceTransportInternal {
 public:
  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return true; }
  int SendPacket(const char*, size_t, const rtc::PacketOptions&, int) override {
    ++sends;
    return 0;
  }
  int SetOption(rtc::Socket::Option, int) override { return 7; }
  int GetError() override { return 11; }
  IceTransportState GetState() const override { return IceTransportState::STATE_INIT; }
  StandardIceTransportState GetIceTransportState() const override {
    return StandardIceTransportState::kNew;
  }
  int component() const override { return 1; }
  IceRole GetIceRole() const override { return ICEROLE_CONTROLLING; }
  void SetIceRole(IceRole) override {}
  void SetIceTiebreaker(uint64_t) override {}
  // Stores the parameters, so the test can check how SetIceCredentials and SetRemoteIceCredentials
  // build them.
  void SetIceParameters(const IceParameters& p) override { params = p; }
  void SetRemoteIceParameters(const IceParameters& p) override { remote_params = p; }
  void SetRemoteIceMode(IceMode) override {}
  void SetIceConfig(const IceConfig&) override {}
  void MaybeStartGathering() override {}
  void AddRemoteCandidate(const Candidate&) override {}
  void RemoveRemoteCandidate(const Candidate&) override {}
  void RemoveAllRemoteCandidates() override {}
  IceGatheringState gathering_state() const override { return kIceGatheringNew; }
  bool GetStats(IceTransportStats*) override { return false; }
  absl::optional<int> GetRttEstimate() override { return absl::nullopt; }
  const Connection* selected_connection() const override { return nullptr; }
  absl::optional<CandidatePair> GetSelectedCandidatePair() const override {
    return absl::nullopt;
  }

  // Changes the flag and fires SignalWritableState in both directions, so the test can show that
  // the DTLS side forwards only the change to writable.
  void SetWritable(bool writable) {
    writable_ = writable;
    SignalWritableState(this);
  }

  int sends = 0;
  IceParameters params;
  IceParameters remote_params;

 private:
  std::string name_ = "audio";
  bool writable_ = false;
};

// Counts the DTLS transport's writable and ready-to-send signals and keeps every route it
// forwards, in order.
class Counter : public sigslot::has_slots<> {
 public:
  void OnWritable(rtc::PacketTransportInternal*) { ++writable; }
  void OnReady(rtc::PacketTransportInternal*) { ++ready; }
  void OnRoute(absl::optional<rtc::NetworkRoute> route) { routes.push_back(route); }
  int writable = 0;
  int ready = 0;
  std::vector<absl::optional<rtc::NetworkRoute>> routes;
};

// One ICE transport drives the whole test. Ready-to-send gets through only while that transport is
// writable, and a route change is forwarded once with its fields unchanged.
TEST(NoOpDtlsTransportTest, GatesOnTheIceTransportsWritability) {
  FakeIceTransport ice;
  NoOpDtlsTransport dtls(&ice, vrtc::CryptoOptions());
  Counter counter;
  dtls.SignalWritableState.connect(&counter, &Counter::OnWritable);
  dtls.SignalReadyToSend.connect(&counter, &Counter::OnReady);
  dtls.SignalNetworkRouteChanged.connect(&counter, &Counter::OnRoute);

  ice.SignalReadyToSend(&ice);  // not writable yet: swallowed
  EXPECT_EQ(counter.ready, 0);
  ice.SetWritable(true);
  EXPECT_EQ(counter.writable, 1);
  ice.SignalReadyToSend(&ice);
  EXPECT_EQ(counter.ready, 1);
  ice.SetWritable(false);  // no signal for turning unwritable
  EXPECT_EQ(counter.writable, 1);
  ice.SignalReadyToSend(&ice);
  EXPECT_EQ(counter.ready, 1);

  rtc::NetworkRoute route;
  route.connected = true;
  route.packet_overhead = 28;
  ice.SignalNetworkRouteChanged(route);
  ASSERT_EQ(counter.routes.size(), 1u);
  EXPECT_EQ(*counter.routes[0], route);

  // SendPacket reports success (0), but the ICE transport's send count stays 0, so the packet is
  // never handed on.
  EXPECT_EQ(dtls.SendPacket("x", 1, rtc::PacketOptions(), 0), 0);
  EXPECT_EQ(ice.sends, 0);
  // The transport reports itself connected and DTLS-active with component -1. It has no role, SRTP
  // suite or certificate, and it accepts any remote fingerprint, even a null one of length 0.
  EXPECT_EQ(dtls.dtls_state(), DTLS_TRANSPORT_CONNECTED);
  EXPECT_EQ(dtls.component(), -1);
  EXPECT_TRUE(dtls.IsDtlsActive());
  EXPECT_FALSE(dtls.crypto_options().srtp.enable_gcm_crypto_suites);
  EXPECT_EQ(dtls.SetOption(rtc::Socket::OPT_DSCP, 1), 7);
  EXPECT_EQ(dtls.GetError(), 11);
  EXPECT_EQ(dtls.transport_name(), "audio");
  rtc::SSLRole role;
  int suite;
  EXPECT_FALSE(dtls.GetDtlsRole(&role));
  EXPECT_FALSE(dtls.GetSrtpCryptoSuite(&suite));
  EXPECT_TRUE(dtls.SetRemoteFingerprint("sha-256", nullptr, 0));
  EXPECT_EQ(dtls.GetLocalCertificate(), nullptr);
  EXPECT_EQ(dtls.ice_transport(), &ice);

  // In-range states map to themselves, and an out-of-range value (9) maps to 0.
  EXPECT_EQ(ConvertDtlsTransportStateForEventLog(4), 4);
  EXPECT_EQ(ConvertDtlsTransportStateForEventLog(0), 0);
  EXPECT_EQ(ConvertDtlsTransportStateForEventLog(9), 0);
}

// The iterator pops from the back, so B comes before A. After that come random pairs: 4-character
// ufrag, 24-character password, renomination off. Two successive random pairs differ.
TEST(IceCredentialsIteratorTest, GivenPairsLastFirstThenRandom) {
  IceCredentialsIterator it({IceParameters("A", "passwordA", false),
                             IceParameters("B", "passwordB", false)});
  EXPECT_EQ(it.GetIceCredentials().ufrag, "B");
  EXPECT_EQ(it.GetIceCredentials().ufrag, "A");
  const IceParameters first = it.GetIceCredentials();
  const IceParameters second = it.GetIceCredentials();
  EXPECT_EQ(first.ufrag.size(), 4u);
  EXPECT_EQ(first.pwd.size(), 24u);
  EXPECT_FALSE(first.renomination);
  EXPECT_NE(first, second);

  FakeIceTransport ice;
  // SetIceCredentials and SetRemoteIceCredentials wrap the two strings into IceParameters with
  // renomination false.
  ice.SetIceCredentials("uf", "pw");
  EXPECT_EQ(ice.params, IceParameters("uf", "pw", false));
  ice.SetRemoteIceCredentials("ru", "rp");
  EXPECT_EQ(ice.remote_params, IceParameters("ru", "rp", false));
}

// A default config leaves every optional field unset and every boolean false. Its gathering policy
// is GATHER_ONCE and its nomination mode is SEMI_AGGRESSIVE, whose integer value is 2.
TEST(IceConfigTest, Defaults) {
  const IceConfig config;
  EXPECT_EQ(config.default_nomination_mode, NominationMode::SEMI_AGGRESSIVE);
  EXPECT_EQ(static_cast<int>(config.default_nomination_mode), 2);
  EXPECT_EQ(config.continual_gathering_policy, GATHER_ONCE);
  EXPECT_FALSE(config.receiving_timeout || config.backup_connection_ping_interval ||
               config.stable_writable_connection_ping_interval ||
               config.regather_on_failed_networks_interval ||
               config.regather_all_networks_interval_range || config.receiving_switching_delay ||
               config.ice_check_interval_strong_connectivity ||
               config.ice_check_interval_weak_connectivity || config.ice_check_min_interval ||
               config.ice_unwritable_timeout || config.ice_unwritable_min_checks ||
               config.ice_inactive_timeout || config.stun_keepalive_interval ||
               config.network_preference);
  EXPECT_FALSE(config.prioritize_most_likely_candidate_pairs ||
               config.presume_writable_when_fully_relayed ||
               config.surface_ice_candidates_on_ice_transport_type_changed);

  // The argument order these checks fix: 1st receiving_timeout, 2nd backup ping interval, 3rd
  // gathering policy, 7th regather-on-failed interval, 8th switching delay. Fields outside the
  // constructor stay unset, and the nomination mode keeps its default.
  const IceConfig eight(2500, 3000, GATHER_CONTINUALLY, true, 900, true, 300000, 1000);
  EXPECT_EQ(*eight.receiving_timeout, 2500);
  EXPECT_EQ(*eight.backup_connection_ping_interval, 3000);
  EXPECT_TRUE(eight.gather_continually());
  EXPECT_EQ(*eight.regather_on_failed_networks_interval, 300000);
  EXPECT_EQ(*eight.receiving_switching_delay, 1000);
  EXPECT_FALSE(eight.regather_all_networks_interval_range.has_value());
  EXPECT_FALSE(eight.ice_inactive_timeout.has_value());
  EXPECT_EQ(eight.default_nomination_mode, NominationMode::SEMI_AGGRESSIVE);
}

// Growth rule: a full buffer grows to 1.5 times its capacity, 100 to 150 here. When that is still
// too small, it grows to fit exactly: 100 held plus 200 new needs 300, more than 150, so capacity
// becomes 300.
TEST(ByteBufferWriterGrowthTest, GrowsByHalfOrToFit) {
  rtc::ByteBufferWriter writer(nullptr, 100);
  writer.WriteBytes(std::string(100, 'x').data(), 100);
  ASSERT_EQ(writer.Capacity(), 100u);
  writer.WriteUInt8(1);
  EXPECT_EQ(writer.Capacity(), 150u);
  rtc::ByteBufferWriter big(nullptr, 100);
  big.WriteBytes(std::string(100, 'x').data(), 100);
  big.WriteBytes(std::string(200, 'y').data(), 200);
  EXPECT_EQ(big.Capacity(), 300u);
  EXPECT_EQ(big.Length(), 300u);
}

// ---------------------------------------------------------------------------
// Allocator

class FakeSession : public PortAllocatorSession {
 public:
  // Each session writes "deleted <ufrag>" to the shared log when destroyed. This shows which
  // pooled sessions the allocator dropped, and in what order.
  FakeSession(const std::string& content, int component, const std::string& ufrag,
              const std::string& pwd, uint32_t flags, std::vector<std::string>* log)
      : PortAllocatorSession(content, component, ufrag, pwd, flags), log_(log) {}
  ~FakeSession() override { log_->push_back("deleted " + ice_ufrag()); }
  void SetCandidateFilter(uint32_t filter) override { candidate_filter = filter; }
  void StartGettingPorts() override { started = true; }
  void StopGettingPorts() override {}
  bool IsGettingPorts() override { return started; }
  void UpdateNetworksOnce() override {}
  void ClearGettingPorts() override {}
  void SetStunKeepaliveIntervalForReadyPorts(const absl::optional<int>& interval) override {
    keepalive = interval;
  }
  std::vector<PortInterface*> ReadyPorts() const override { return {}; }
  std::vector<Candidate> ReadyCandidates() const override { return {}; }
  bool CandidatesAllocationDone() const override { return false; }
  // Counts how often the allocator pushes new content or credentials into the session, as it does
  // when handing out a pooled session.
  void UpdateIceParametersInternal() override { ++ice_updates; }

  bool started = false;
  uint32_t candidate_filter = 0;
  absl::optional<int> keepalive;
  int ice_updates = 0;

 private:
  std::vector<std::string>* log_;
};

// The log outlives the allocator: pooled sessions go in ~PortAllocator.
class FakeAllocator : public PortAllocator {
 public:
  explicit FakeAllocator(std::vector<std::string>* log) : log(*log) {}
  void SetNetworkIgnoreMask(int) override {}
  rtc::NetworkManager* network_manager() const override { return nullptr; }
  PortAllocatorSession* CreateSessionInternal(const std::string& content, int component,
                                              const std::string& ufrag,
                                              const std::string& pwd) override {
    // The session gets the allocator's current flags and the shared log.
    return new FakeSession(content, component, ufrag, pwd, flags(), &log);
  }
  std::vector<std::string>& log;
};

// Follows one allocator through growing, shrinking, rejecting, taking from and freezing its pool
// of pre-started sessions.
TEST(PortAllocatorTest, PoolRules) {
  std::vector<std::string> session_log;
  FakeAllocator allocator(&session_log);
  ServerAddresses stun = {rtc::SocketAddress("198.51.100.1", 3478)};
  std::vector<RelayServerConfig> turn = {
      RelayServerConfig(rtc::SocketAddress("198.51.100.2", 3478), "u", "p", PROTO_UDP)};
  // Pool size 1 makes one session at once; its credentials come back from GetPooledIceCredentials.
  ASSERT_TRUE(allocator.SetConfiguration(stun, turn, 1, false, nullptr, absl::nullopt));
  const std::vector<IceParameters> first = allocator.GetPooledIceCredentials();
  ASSERT_EQ(first.size(), 1u);

  // Same servers, a larger pool: the existing session stays, two are added.
  ASSERT_TRUE(allocator.SetConfiguration(stun, turn, 3, false, nullptr, 15000));
  std::vector<IceParameters> pooled = allocator.GetPooledIceCredentials();
  ASSERT_EQ(pooled.size(), 3u);
  // The existing session keeps the first slot, and its credentials are random ones of 4 and 24
  // characters.
  EXPECT_EQ(pooled[0], first[0]);
  EXPECT_EQ(first[0].ufrag.size(), 4u);
  EXPECT_EQ(first[0].pwd.size(), 24u);

  // A changed ALPN list is no change; 3 -> 1 drops the two newest.
  turn[0].tls_alpn_protocols = {"h2"};
  // The log shows the newest session deleted first: pooled[2], then pooled[1].
  ASSERT_TRUE(allocator.SetConfiguration(stun, turn, 1, false, nullptr, 15000));
  ASSERT_EQ(allocator.GetPooledIceCredentials().size(), 1u);
  EXPECT_EQ(allocator.GetPooledIceCredentials()[0], first[0]);
  EXPECT_EQ(allocator.log, (std::vector<std::string>{"deleted " + pooled[2].ufrag,
                                                     "deleted " + pooled[1].ufrag}));

  test::ScopedLogCapture log(rtc::LS_ERROR);
  // A negative size fails and logs an error. The pool keeps its single session, as the later count
  // of 1 shows.
  EXPECT_FALSE(allocator.SetConfiguration(stun, turn, -1, false, nullptr, absl::nullopt));
  EXPECT_TRUE(log.Contains("Can't set negative pool size."));

  // Restricted credentials: no match leaves the pool alone.
  allocator.set_restrict_ice_credentials_change(true);
  // With restriction on, only a request with matching credentials gets the pooled session. A
  // mismatch returns null and leaves the pool unchanged.
  EXPECT_EQ(allocator.TakePooledSession("audio", 1, "nope", "nope-nope-nope-nope-nope"), nullptr);
  EXPECT_EQ(allocator.pooled_session_count(), 1u);
  // This filter is set after pooling. The taken session still receives it, as checked below.
  allocator.SetCandidateFilter(CF_HOST | CF_RELAY);
  std::unique_ptr<PortAllocatorSession> taken =
      allocator.TakePooledSession("audio", 1, first[0].ufrag, first[0].pwd);
  ASSERT_NE(taken, nullptr);
  auto* session = static_cast<FakeSession*>(taken.get());
  // A pooled session has already started gathering. Taking it marks it not pooled, gives it the
  // requested content name, and triggers exactly one ICE parameter update.
  EXPECT_TRUE(session->started);
  EXPECT_FALSE(session->pooled());
  EXPECT_EQ(session->content_name(), "audio");
  EXPECT_EQ(session->candidate_filter, CF_HOST | CF_RELAY);
  EXPECT_EQ(session->ice_updates, 1);
  EXPECT_EQ(allocator.pooled_session_count(), 0u);

  // Frozen: the same size still replaces the servers; another size fails.
  allocator.FreezeCandidatePool();
  ServerAddresses other = {rtc::SocketAddress("203.0.113.5", 3478)};
  // While frozen, the same pool size with different STUN servers succeeds and stores the new
  // servers. A different size fails and logs the freeze message.
  EXPECT_TRUE(allocator.SetConfiguration(other, turn, 1, false, nullptr, absl::nullopt));
  EXPECT_EQ(allocator.stun_servers(), other);
  EXPECT_FALSE(allocator.SetConfiguration(other, turn, 2, true, nullptr, absl::nullopt));
  EXPECT_TRUE(log.Contains("Trying to change candidate pool size after pool was frozen."));
  // The failed call passed true for TURN port pruning, and the allocator is expected to report
  // pruning on.
  EXPECT_TRUE(allocator.prune_turn_ports());
}

// True only for an IPv4 any-address with port 0, which is what a sanitized related address looks
// like.
bool IsEmptyIpv4(const rtc::SocketAddress& address) {
  return address.family() == AF_INET && rtc::IPIsAny(address.ipaddr()) && address.port() == 0;
}

// Changing the STUN servers replaces every pooled session: both old ones are deleted and two new
// ones take their place. SanitizeCandidate clears a related address only under the filter or flags
// that call for it.
TEST(PortAllocatorTest, ServerChangeDropsThePoolAndSanitizing) {
  std::vector<std::string> session_log;
  FakeAllocator allocator(&session_log);
  ASSERT_TRUE(allocator.SetConfiguration({}, {}, 2, false, nullptr, absl::nullopt));
  ASSERT_EQ(allocator.pooled_session_count(), 2u);
  // Clearing the log here leaves only the deletions caused by the server change.
  allocator.log.clear();
  ASSERT_TRUE(allocator.SetConfiguration({rtc::SocketAddress("198.51.100.1", 3478)}, {}, 2, false,
                                         nullptr, absl::nullopt));
  EXPECT_EQ(allocator.log.size(), 2u);  // both old sessions went
  EXPECT_EQ(allocator.pooled_session_count(), 2u);

  Candidate relay(1, "udp", rtc::SocketAddress("198.51.100.2", 50000), 0, "u", "p",
                  RELAY_PORT_TYPE, 0, "1");
  relay.set_related_address(rtc::SocketAddress("192.168.1.7", 5000));
  // Without a restrictive filter, the relay candidate keeps its related address. Under CF_RELAY it
  // is replaced by the empty IPv4 address.
  EXPECT_EQ(allocator.SanitizeCandidate(relay).related_address(), relay.related_address());
  allocator.SetCandidateFilter(CF_RELAY);
  EXPECT_TRUE(IsEmptyIpv4(allocator.SanitizeCandidate(relay).related_address()));

  Candidate srflx = relay;
  srflx.set_type(STUN_PORT_TYPE);
  allocator.SetCandidateFilter(CF_ALL);
  // A server-reflexive candidate keeps its related address under CF_ALL. It is cleared once both
  // ANY_ADDRESS_ONLY and OMIT_DEFAULT_LOCAL are set.
  EXPECT_EQ(allocator.SanitizeCandidate(srflx).related_address(), srflx.related_address());
  allocator.set_flags(PORTALLOCATOR_ANY_ADDRESS_ONLY | PORTALLOCATOR_OMIT_DEFAULT_LOCAL);
  EXPECT_TRUE(IsEmptyIpv4(allocator.SanitizeCandidate(srflx).related_address()));

  RelayServerConfig a(rtc::SocketAddress("198.51.100.2", 3478), "u", "p", PROTO_UDP);
  RelayServerConfig b = a;
  b.turn_logging_id = "x";
  b.tls_elliptic_curves = {"P-256"};
  // Equality ignores the logging id and the TLS curve list but does compare priority.
  EXPECT_EQ(a, b);
  b.priority = 1;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace rtcmedia
