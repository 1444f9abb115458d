// The controller's aggregate states and the transport's DTLS roles against
// rule tables written independently from the standards: the W3C rules for
// RTCIceConnectionState and RTCPeerConnectionState, and RFC 5763/4145 for the
// "setup" attribute. Where the system's rules differ, they hold and the
// differing cases are listed here.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "pc/jsep_transport.h"
#include "pc/jsep_transport_controller.h"
#include "pc/jsep_transport_fakes_for_testing.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

using PC = PeerConnectionInterface;
using Ice = rtcmedia::StandardIceTransportState;
using Dtls = rtcmedia::DtlsTransportState;

// The W3C peer-connection recommendation, RTCIceConnectionState, in the order the rules are tried.
PC::IceConnectionState W3cIceConnectionState(const std::vector<Ice>& ice) {
  // Checks the controller against reference functions that encode the W3C aggregate-state rules
  // and the RFC 5763 setup-role rules. AggregateReferenceTest gives a controller a fake transport
  // factory and two rtcp-muxed audio sections, a and b. It drives the fakes' ICE and DTLS states
  // through Set, drains the current thread's queue, and compares the recorded ice_ and connection_
  // with the reference results. The DTLS test builds one JsepTransport for each setup-role
  // combination and applies offer and answer in either order. It then compares CurrentDtlsRole
  // with Rfc5763LocalRole and expects a mismatch only in the listed cases.
  auto any = [&](Ice s) {
    for (Ice i : ice)
      if (i == s) return true;
    return false;
  };
  // Vacuously true for an empty list; the tests always pass two states.
  auto all_in = [&](std::set<Ice> allowed) {
    for (Ice i : ice)
      if (!allowed.count(i)) return false;
    return true;
  };
  // Order matters: {failed, disconnected} gives failed, and {new, connected} passes the
  // all-new-or-closed rule and then gives checking because one is new.
  if (any(Ice::kFailed)) return PC::kIceConnectionFailed;
  if (any(Ice::kDisconnected)) return PC::kIceConnectionDisconnected;
  // {closed, closed} also lands here, because this rule comes before completed.
  if (all_in({Ice::kNew, Ice::kClosed})) return PC::kIceConnectionNew;
  if (any(Ice::kNew) || any(Ice::kChecking)) return PC::kIceConnectionChecking;
  // {completed, closed} gives completed, while {completed, connected} falls to the next rule and
  // gives connected.
  if (all_in({Ice::kCompleted, Ice::kClosed})) return PC::kIceConnectionCompleted;
  if (all_in({Ice::kConnected, Ice::kCompleted, Ice::kClosed})) return PC::kIceConnectionConnected;
  return PC::kIceConnectionNew;
}

// The W3C peer-connection recommendation, RTCPeerConnectionState (the connection is not closed).
PC::PeerConnectionState W3cConnectionState(const std::vector<Ice>& ice,
                                           const std::vector<Dtls>& dtls) {
  // ICE and DTLS states feed the same all_new_or_closed and all_connected flags. So with both ICE
  // connected and one DTLS still connecting, neither flag holds and the result is connecting.
  bool ice_failed = false, dtls_failed = false, ice_disconnected = false;
  bool all_new_or_closed = true, all_connected = true;
  for (Ice i : ice) {
    ice_failed |= i == Ice::kFailed;
    ice_disconnected |= i == Ice::kDisconnected;
    all_new_or_closed &= i == Ice::kNew || i == Ice::kClosed;
    all_connected &= i == Ice::kConnected || i == Ice::kCompleted || i == Ice::kClosed;
  }
  for (Dtls d : dtls) {
    dtls_failed |= d == rtcmedia::DTLS_TRANSPORT_FAILED;
    all_new_or_closed &= d == rtcmedia::DTLS_TRANSPORT_NEW || d == rtcmedia::DTLS_TRANSPORT_CLOSED;
    all_connected &=
        d == rtcmedia::DTLS_TRANSPORT_CONNECTED || d == rtcmedia::DTLS_TRANSPORT_CLOSED;
  }
  // Failure on either layer wins; ICE {connected, connected} with DTLS {connected, failed} gives
  // failed.
  if (ice_failed || dtls_failed) return PC::PeerConnectionState::kFailed;
  if (ice_disconnected) return PC::PeerConnectionState::kDisconnected;
  // Closed counts on both layers, so all four states closed give new, not connected.
  if (all_new_or_closed) return PC::PeerConnectionState::kNew;
  if (all_connected) return PC::PeerConnectionState::kConnected;
  return PC::PeerConnectionState::kConnecting;
}

class AggregateReferenceTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  // The network and signaling threads are both the test's own thread. Drain then runs any queued
  // work before ice_ and connection_ are read.
  void SetUp() override {
    JsepTransportController::Settings settings;
    settings.transport_factory = &factory_;
    settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
    controller_ = std::make_unique<JsepTransportController>(
        rtc::Thread::Current(), rtc::Thread::Current(), nullptr, nullptr, settings);
    controller_->SignalAggregateStandardIceState.connect(this, &AggregateReferenceTest::OnIce);
    controller_->SignalAggregateConnectionState.connect(this,
                                                        &AggregateReferenceTest::OnConnection);
    // Two sections with rtcp-mux, so Set can address each mid's ICE and DTLS fakes as component 1
    // through factory_.ice and factory_.dtls.
    description_ = std::make_unique<rtcmedia::SessionDescription>();
    for (const char* mid : {"a", "b"}) {
      auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
      audio->SetRtcpMux(true);
      description_->AppendSection(mid, rtcmedia::ContentProtocol::kRtp, std::move(audio));
      description_->AppendTransportInfo(
          rtcmedia::TransportInfo(mid, rtcmedia::TransportDescription("UFRAG", std::string(22, 'p'))));
    }
    // Applying the local offer is what makes the controller create the per-mid transports through
    // factory_.
    ASSERT_TRUE(controller_->SetLocalDescription(SdpType::kOffer, description_.get()).ok());
    Drain();
  }
  void Drain() {
    rtc::Message message;
    while (rtc::Thread::Current()->Get(&message, 0)) rtc::Thread::Current()->Dispatch(&message);
  }
  void OnIce(PC::IceConnectionState state) { ice_ = state; }
  void OnConnection(PC::PeerConnectionState state) { connection_ = state; }

  // Expects at least two entries in each vector. Each ICE fake is controlled, with legacy state
  // failed only when the standard state is failed and connecting otherwise, which keeps the legacy
  // completion shown in the later test out of these checks.
  void Set(const std::vector<Ice>& ice, const std::vector<Dtls>& dtls) {
    const char* mids[] = {"a", "b"};
    for (size_t i = 0; i < 2; ++i) {
      factory_.ice(mids[i], 1)->SetIceRole(rtcmedia::ICEROLE_CONTROLLED);
      factory_.ice(mids[i], 1)->SetStates(ice[i] == Ice::kFailed
                                              ? rtcmedia::IceTransportState::STATE_FAILED
                                              : rtcmedia::IceTransportState::STATE_CONNECTING,
                                          ice[i]);
      factory_.dtls(mids[i], 1)->SetDtlsState(dtls[i]);
    }
    Drain();
  }

  rtc::AutoThread main_thread_;
  rtcmedia::FakeJsepTransportFactory factory_;
  std::unique_ptr<rtcmedia::SessionDescription> description_;
  std::unique_ptr<JsepTransportController> controller_;
  PC::IceConnectionState ice_ = PC::kIceConnectionNew;
  PC::PeerConnectionState connection_ = PC::PeerConnectionState::kNew;
};

// Runs 7 × 7 × 5 × 5 = 1225 combinations. Each is applied on top of the previous one, so the
// controller is also checked on transitions between arbitrary states, not just from a fresh start.
TEST_F(AggregateReferenceTest, EveryStateCombinationOfTwoTransportsFollowsTheW3cRules) {
  const Ice ice_states[] = {Ice::kNew,    Ice::kChecking,     Ice::kConnected, Ice::kCompleted,
                            Ice::kFailed, Ice::kDisconnected, Ice::kClosed};
  const Dtls dtls_states[] = {rtcmedia::DTLS_TRANSPORT_NEW, rtcmedia::DTLS_TRANSPORT_CONNECTING,
                              rtcmedia::DTLS_TRANSPORT_CONNECTED, rtcmedia::DTLS_TRANSPORT_CLOSED,
                              rtcmedia::DTLS_TRANSPORT_FAILED};
  int combinations = 0;
  for (Ice i0 : ice_states) {
    for (Ice i1 : ice_states) {
      for (Dtls d0 : dtls_states) {
        for (Dtls d1 : dtls_states) {
          Set({i0, i1}, {d0, d1});
          // Enum values are printed as integers so a failing combination can be identified.
          SCOPED_TRACE(testing::Message() << "ice " << static_cast<int>(i0) << ","
                                          << static_cast<int>(i1) << " dtls " << d0 << "," << d1);
          EXPECT_EQ(W3cIceConnectionState({i0, i1}), ice_);
          EXPECT_EQ(W3cConnectionState({i0, i1}, {d0, d1}), connection_);
          ++combinations;
        }
      }
    }
  }
  EXPECT_EQ(7 * 7 * 5 * 5, combinations);
}

// Listed difference: the system also calls the session "completed" when
// every transport is writable and, in its legacy form, completed as the
// controlling agent with gathering done, even while the standard states
// still say connected. The W3C rules say connected.
TEST_F(AggregateReferenceTest, LegacyCompletionMakesTheStandardStateCompleted) {
  // Controlling role, gathering complete, legacy completed state and writable DTLS in both
  // sections form the system's completion condition. The standard state stays connected
  // throughout.
  for (const char* mid : {"a", "b"}) {
    rtcmedia::FakeJsepIceTransport* ice = factory_.ice(mid, 1);
    ice->SetIceRole(rtcmedia::ICEROLE_CONTROLLING);
    ice->SetGatheringState(rtcmedia::kIceGatheringComplete);
    ice->SetStates(rtcmedia::IceTransportState::STATE_COMPLETED, Ice::kConnected);
    factory_.dtls(mid, 1)->SetDtlsState(rtcmedia::DTLS_TRANSPORT_CONNECTED);
    factory_.dtls(mid, 1)->SetWritable(true);
  }
  Drain();
  // The reference gives connected for two connected transports, while the controller is expected
  // to report completed.
  EXPECT_EQ(PC::kIceConnectionConnected,
            W3cIceConnectionState({Ice::kConnected, Ice::kConnected}));
  EXPECT_EQ(PC::kIceConnectionCompleted, ice_);
}

// RFC 5763 (section 5) with RFC 4145's defaults: the offerer says actpass;
// the answerer picks active (it is the DTLS client) or passive; a missing
// attribute means active. The local side's role, or none for a violation.
absl::optional<rtc::SSLRole> Rfc5763LocalRole(bool local_offers, rtcmedia::SetupRole local,
                                              rtcmedia::SetupRole remote) {
  using rtcmedia::CONNECTIONROLE_ACTIVE;
  using rtcmedia::CONNECTIONROLE_ACTPASS;
  using rtcmedia::CONNECTIONROLE_NONE;
  using rtcmedia::CONNECTIONROLE_PASSIVE;
  // Trace: the local side offers actpass and the remote answers none, which is read as active. The
  // remote is then the client, so the local role is SSL_SERVER. An answer of holdconn returns
  // none.
  const rtcmedia::SetupRole offer = local_offers ? local : remote;
  rtcmedia::SetupRole answer = local_offers ? remote : local;
  // Any offer other than actpass, including a missing attribute, counts as a violation.
  if (offer != CONNECTIONROLE_ACTPASS) return absl::nullopt;
  if (answer == CONNECTIONROLE_NONE) answer = CONNECTIONROLE_ACTIVE;
  if (answer != CONNECTIONROLE_ACTIVE && answer != CONNECTIONROLE_PASSIVE) return absl::nullopt;
  const bool answerer_is_client = answer == CONNECTIONROLE_ACTIVE;
  return (local_offers ? !answerer_is_client : answerer_is_client) ? rtc::SSL_CLIENT
                                                                   : rtc::SSL_SERVER;
}

// Each of the 2 × 5 × 5 = 50 cases gets its own fake factory and JsepTransport, so no DTLS state
// carries over between combinations.
TEST(DtlsRoleReferenceTest, SetupRolesFollowRfc5763ExceptTheListedCases) {
  rtc::AutoThread main_thread;
  auto local_cert =
      rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("l", rtc::KeyParams::ECDSA()));
  auto remote_cert =
      rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("r", rtc::KeyParams::ECDSA()));
  // Holdconn is included so that roles the RFC never allows in offer or answer are checked too.
  const rtcmedia::SetupRole roles[] = {
      rtcmedia::CONNECTIONROLE_NONE, rtcmedia::CONNECTIONROLE_ACTIVE,
      rtcmedia::CONNECTIONROLE_PASSIVE, rtcmedia::CONNECTIONROLE_ACTPASS,
      rtcmedia::CONNECTIONROLE_HOLDCONN};
  // (local offers, local role, remote role) where the system differs: an
  // answerer that receives an offer without a setup attribute uses its own
  // answer role instead of treating the offerer as active; and this side's
  // own answer must state active or passive (RFC 4145 would read a missing
  // attribute as active).
  const std::set<std::tuple<bool, int, int>> listed = {
      {false, rtcmedia::CONNECTIONROLE_ACTIVE, rtcmedia::CONNECTIONROLE_NONE},
      {false, rtcmedia::CONNECTIONROLE_PASSIVE, rtcmedia::CONNECTIONROLE_NONE},
      {false, rtcmedia::CONNECTIONROLE_NONE, rtcmedia::CONNECTIONROLE_ACTPASS},
  };
  int differing = 0;
  for (bool local_offers : {true, false}) {
    for (rtcmedia::SetupRole local : roles) {
      for (rtcmedia::SetupRole remote : roles) {
        SCOPED_TRACE(testing::Message() << local_offers << " " << local << " " << remote);
        rtcmedia::FakeJsepTransportFactory factory;
        auto ice = factory.CreateIceTransport("m", 1);
        auto dtls = factory.CreateDtlsTransport(ice.get(), CryptoOptions());
        auto srtp = std::make_unique<DtlsSrtpTransport>(true);
        srtp->BindDtlsTransports(dtls.get(), nullptr);
        rtcmedia::JsepTransport transport("m", local_cert, std::move(ice), nullptr, nullptr,
                                          nullptr, nullptr, std::move(srtp), nullptr,
                                          std::move(dtls), nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
        auto params = [](const rtc::RTCCertificate& cert, rtcmedia::SetupRole role) {
          rtcmedia::JsepTransportParams p;
          p.rtcp_mux = true;
          auto fingerprint = rtc::SSLFingerprint::CreateFromCertificate(cert);
          p.transport_description = rtcmedia::TransportDescription(
              {}, "UFRAG", std::string(22, 'p'), rtcmedia::ICEMODE_FULL, role, fingerprint.get(),
              {});
          return p;
        };
        RTCError error;
        // The offer is applied first and then the other side's answer, as in SDP negotiation. A
        // rejected first step skips the second.
        if (local_offers) {
          error = transport.ApplyLocalParams(params(*local_cert, local), SdpType::kOffer);
          if (error.ok())
            error = transport.ApplyRemoteParams(params(*remote_cert, remote), SdpType::kAnswer);
        } else {
          error = transport.ApplyRemoteParams(params(*remote_cert, remote), SdpType::kOffer);
          if (error.ok())
            error = transport.ApplyLocalParams(params(*local_cert, local), SdpType::kAnswer);
        }
        // A rejected description counts as no role, which lines up with the reference's none for
        // violations.
        const absl::optional<rtc::SSLRole> system =
            error.ok() ? transport.CurrentDtlsRole() : absl::nullopt;
        const absl::optional<rtc::SSLRole> rfc = Rfc5763LocalRole(local_offers, local, remote);
        if (listed.count({local_offers, local, remote})) {
          EXPECT_NE(rfc, system);
          ++differing;
        } else {
          EXPECT_EQ(rfc, system) << error.message();
        }
      }
    }
  }
  // Confirms that each of the three listed tuples was among the 50 cases visited.
  EXPECT_EQ(3, differing);
}

}  // namespace
}  // namespace vrtc
