/*
 * Unit tests for JsepTransport, which take one media section's transports through offer/answer
 * parameter changes. Build makes a fresh JsepTransport over fakes from FakeJsepTransportFactory,
 * and tests can then reach those fakes by mid and component. Params and SdesParams make the local
 * and remote parameters. Each test applies them in offer/answer order and checks the returned
 * RTCError, the state the fakes were given, and the transport's role, mux and restart flags. The
 * last test instead uses a real DtlsTransport over a linked fake ICE pair, so that it can observe
 * handshake traffic.
 */
#include "pc/jsep_transport.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "p2p/base/dtls_transport.h"
#include "pc/jsep_transport_fakes_for_testing.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// The mid names the fakes when Build creates them and when tests look them up, and it appears in
// the expected error messages and in stats.transport_name.
constexpr char kMid[] = "audio";
constexpr char kUfrag[] = "UFRAG";
// The password is 24 characters long, which lies inside the 22 to 256 range that
// IceCredentialLengths shows is accepted.
constexpr char kPwd[] = "PASSWORDPASSWORDPASSWORD";
constexpr char kSuite[] = "AES_CM_128_HMAC_SHA1_80";
// The two inline SDES keys are used as opaque values: key A goes in the local offer and key B in
// the remote answer.
constexpr char kKeyA[] = "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
constexpr char kKeyB[] = "inline:ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CB";

// Each call makes a new ECDSA identity, so two certificates have different fingerprints;
// LocalFingerprintMustMatchTheCertificate depends on this.
rtc::scoped_refptr<rtc::RTCCertificate> MakeCertificate(const std::string& name) {
  return rtc::RTCCertificate::Create(rtc::SSLIdentity::Create(name, rtc::KeyParams::ECDSA()));
}

// A fingerprint is attached only when a certificate is given. A null certificate makes a
// description with no fingerprint, which the tests below use to mean no DTLS. rtcp_mux defaults to
// true.
JsepTransportParams Params(const rtc::RTCCertificate* certificate, SetupRole role,
                           bool rtcp_mux = true, const std::string& ufrag = kUfrag,
                           const std::string& pwd = kPwd) {
  JsepTransportParams params;
  params.rtcp_mux = rtcp_mux;
  std::unique_ptr<rtc::SSLFingerprint> fingerprint;
  if (certificate != nullptr) fingerprint = rtc::SSLFingerprint::CreateFromCertificate(*certificate);
  params.transport_description =
      TransportDescription({}, ufrag, pwd, ICEMODE_FULL, role, fingerprint.get(), {});
  return params;
}

// SDES parameters have no fingerprint and no setup role, plus one crypto attribute with tag 1 that
// carries the given key.
JsepTransportParams SdesParams(const std::string& key) {
  JsepTransportParams params = Params(nullptr, CONNECTIONROLE_NONE);
  params.sdes_cryptos.push_back(CryptoAttribute(1, kSuite, key, ""));
  return params;
}

// The transports of one section over the scriptable fakes, in the three
// security kinds the controller builds.
class JsepTransportTest : public ::testing::Test {
 protected:
  // With kDtlsSrtp, a DtlsSrtpTransport is bound to the DTLS transports. With kSdes, an
  // SrtpTransport is attached to them, and a CryptoTransport is put over the RTP ICE transport.
  enum class Kind { kDtlsSrtp, kSdes };

  // This replaces transport_, so each call gives fresh state. The loops rebuild per case so that
  // an earlier successful apply cannot change a later verdict. Component 1 is RTP and component 2
  // is RTCP. Component 2 exists only when with_rtcp is true.
  void Build(Kind kind, bool with_rtcp, rtc::scoped_refptr<rtc::RTCCertificate> certificate) {
    auto ice = factory_.CreateIceTransport(kMid, 1);
    auto rtp_dtls = factory_.CreateDtlsTransport(ice.get(), vrtc::CryptoOptions());
    std::unique_ptr<IceTransportInternal> rtcp_ice;
    std::unique_ptr<DtlsTransportInternal> rtcp_dtls;
    if (with_rtcp) {
      rtcp_ice = factory_.CreateIceTransport(kMid, 2);
      rtcp_dtls = factory_.CreateDtlsTransport(rtcp_ice.get(), vrtc::CryptoOptions());
    }
    std::unique_ptr<vrtc::SrtpTransport> sdes;
    rtc::scoped_refptr<CryptoTransport> crypto;
    std::unique_ptr<vrtc::DtlsSrtpTransport> dtls_srtp;
    if (kind == Kind::kSdes) {
      sdes = std::make_unique<vrtc::SrtpTransport>(!with_rtcp);
      sdes->AttachRtpPacketTransport(rtp_dtls.get());
      if (rtcp_dtls) sdes->AttachRtcpPacketTransport(rtcp_dtls.get());
      // The CryptoTransport sits directly on the RTP ICE transport, not on DTLS. The SDES tests
      // send through it to check whether it has been keyed.
      crypto = new rtc::RefCountedObject<CryptoTransport>(ice.get());
    } else {
      dtls_srtp = std::make_unique<vrtc::DtlsSrtpTransport>(!with_rtcp);
      dtls_srtp->BindDtlsTransports(rtp_dtls.get(), rtcp_dtls.get());
    }
    // Each unique_ptr is moved into the JsepTransport. The raw pointers handed to the SRTP
    // transports point into objects that transport_ now owns.
    transport_ = std::make_unique<JsepTransport>(
        kMid, certificate, std::move(ice), std::move(rtcp_ice), nullptr, std::move(sdes),
        std::move(crypto), std::move(dtls_srtp), nullptr, std::move(rtp_dtls),
        std::move(rtcp_dtls), nullptr, nullptr, nullptr, nullptr);
    // counter_ lives on across Build calls and is never reset, so tests that check its count build
    // only once.
    transport_->SignalMuxActivated.connect(&counter_, &Counter::Count);
  }

  // Returns the fake DTLS transport for one component, so tests can inspect what JsepTransport
  // pushed down to it, such as the remote fingerprint.
  FakeJsepDtlsTransport* dtls(int component) { return factory_.dtls(kMid, component); }

  struct Counter : public sigslot::has_slots<> {
    void Count() { ++count; }
    int count = 0;
  };

  // Makes the test thread the current rtc::Thread for the objects created here.
  rtc::AutoThread main_thread_;
  FakeJsepTransportFactory factory_;
  Counter counter_;
  std::unique_ptr<JsepTransport> transport_;
};

// Accepted lengths are ufrag 4 to 256 and pwd 22 to 256, or both empty. If only one of them is
// empty, it fails. For example, 3/22 and 0/22 fail while 0/0 passes.
TEST_F(JsepTransportTest, IceCredentialLengths) {
  struct Case {
    size_t ufrag, pwd;
    bool ok;
  };
  const Case cases[] = {{3, 22, false},   {4, 22, true},    {4, 21, false}, {256, 256, true},
                        {257, 22, false}, {4, 257, false},  {0, 0, true},   {0, 22, false},
                        {4, 0, false}};
  for (const Case& c : cases) {
    Build(Kind::kDtlsSrtp, false, nullptr);
    JsepTransportParams params = Params(nullptr, CONNECTIONROLE_ACTPASS, true,
                                        std::string(c.ufrag, 'u'), std::string(c.pwd, 'p'));
    vrtc::RTCError local = transport_->ApplyLocalParams(params, vrtc::SdpType::kOffer);
    EXPECT_EQ(c.ok, local.ok()) << c.ufrag << "/" << c.pwd;
    // A rejected local apply leaves no local parameters stored, and it reports this fixed message.
    if (!c.ok) {
      EXPECT_STREQ("Invalid ice-ufrag or ice-pwd length.", local.message());
      EXPECT_EQ(nullptr, transport_->local_params());
    } else {
      // On success the credentials reach the ICE fake for component 1.
      EXPECT_EQ(std::string(c.ufrag, 'u'), factory_.ice(kMid, 1)->local_parameters().ufrag);
    }
    // The same parameters, applied as a remote offer to a fresh transport, must get the same
    // verdict.
    Build(Kind::kDtlsSrtp, false, nullptr);
    EXPECT_EQ(c.ok, transport_->ApplyRemoteParams(params, vrtc::SdpType::kOffer).ok());
  }
}

// The offerer must say actpass and the answerer must say active or passive. The answerer's choice
// decides the roles. For example, an answer of active makes the offering side SSL_SERVER, and an
// answer with no setup attribute gives SSL_SERVER as well. In error rows, `expected` is unused.
TEST_F(JsepTransportTest, DtlsRoleFromSetupAttributes) {
  struct Case {
    const char* name;
    bool local_offers;  // else the remote side offers
    SetupRole local_role, remote_role;
    const char* error;  // null: success
    rtc::SSLRole expected;
  };
  const Case cases[] = {
      {"offerer, answer passive", true, CONNECTIONROLE_ACTPASS, CONNECTIONROLE_PASSIVE, nullptr,
       rtc::SSL_CLIENT},
      {"offerer, answer active", true, CONNECTIONROLE_ACTPASS, CONNECTIONROLE_ACTIVE, nullptr,
       rtc::SSL_SERVER},
      {"offerer, answer without setup", true, CONNECTIONROLE_ACTPASS, CONNECTIONROLE_NONE,
       nullptr, rtc::SSL_SERVER},
      {"offerer not actpass", true, CONNECTIONROLE_ACTIVE, CONNECTIONROLE_PASSIVE,
       "Offerer must use actpass value for setup attribute.", rtc::SSL_CLIENT},
      {"answer actpass", true, CONNECTIONROLE_ACTPASS, CONNECTIONROLE_ACTPASS,
       "Answerer must use either active or passive value for setup attribute.", rtc::SSL_CLIENT},
      {"answerer active", false, CONNECTIONROLE_ACTIVE, CONNECTIONROLE_ACTPASS, nullptr,
       rtc::SSL_CLIENT},
      {"answerer passive", false, CONNECTIONROLE_PASSIVE, CONNECTIONROLE_ACTPASS, nullptr,
       rtc::SSL_SERVER},
      {"answerer actpass", false, CONNECTIONROLE_ACTPASS, CONNECTIONROLE_ACTPASS,
       "Answerer must use either active or passive value for setup attribute.", rtc::SSL_CLIENT},
      {"offer active, no role yet", false, CONNECTIONROLE_PASSIVE, CONNECTIONROLE_ACTIVE,
       "Offerer must use actpass value or current negotiated role for setup attribute.",
       rtc::SSL_CLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local_cert = MakeCertificate("local");
    auto remote_cert = MakeCertificate("remote");
    Build(Kind::kDtlsSrtp, false, local_cert);
    JsepTransportParams local = Params(local_cert.get(), c.local_role);
    JsepTransportParams remote = Params(remote_cert.get(), c.remote_role);
    vrtc::RTCError error;
    if (c.local_offers) {
      // In error rows the local offer itself may fail. Only the error from the following answer
      // step is compared.
      ASSERT_TRUE(transport_->ApplyLocalParams(local, vrtc::SdpType::kOffer).ok() ||
                  c.error != nullptr);
      error = transport_->ApplyRemoteParams(remote, vrtc::SdpType::kAnswer);
    } else {
      ASSERT_TRUE(transport_->ApplyRemoteParams(remote, vrtc::SdpType::kOffer).ok());
      error = transport_->ApplyLocalParams(local, vrtc::SdpType::kAnswer);
    }
    if (c.error != nullptr) {
      EXPECT_STREQ(c.error, error.message());
      EXPECT_EQ(vrtc::RTCErrorType::INVALID_PARAMETER, error.type());
      continue;
    }
    ASSERT_TRUE(error.ok()) << error.message();
    // CurrentDtlsRole is optional, so this checks that a role was negotiated before dereferencing
    // it.
    ASSERT_TRUE(transport_->CurrentDtlsRole());
    EXPECT_EQ(c.expected, *transport_->CurrentDtlsRole());
    // The remote certificate's fingerprint reaches the RTP DTLS fake with the sha-256 algorithm it
    // was created with.
    EXPECT_EQ("sha-256", dtls(1)->remote_fingerprint().algorithm);
  }
}

// After this side has become DTLS client, a remote re-offer may state passive, which keeps the
// roles. A re-offer of active would swap the roles, and the local answer to it is refused.
TEST_F(JsepTransportTest, ReOfferMayStateTheNegotiatedRoleButNotTheOtherOne) {
  for (bool keep : {true, false}) {
    auto local_cert = MakeCertificate("local");
    auto remote_cert = MakeCertificate("remote");
    Build(Kind::kDtlsSrtp, false, local_cert);
    // First round: this side answers active, so it is the DTLS client.
    ASSERT_TRUE(transport_
                    ->ApplyRemoteParams(Params(remote_cert.get(), CONNECTIONROLE_ACTPASS),
                                        vrtc::SdpType::kOffer)
                    .ok());
    ASSERT_TRUE(transport_
                    ->ApplyLocalParams(Params(local_cert.get(), CONNECTIONROLE_ACTIVE),
                                       vrtc::SdpType::kAnswer)
                    .ok());
    ASSERT_EQ(rtc::SSL_CLIENT, *transport_->CurrentDtlsRole());
    // The re-offer states passive (consistent with this side being client)
    // or active (a swap, refused).
    const SetupRole offered = keep ? CONNECTIONROLE_PASSIVE : CONNECTIONROLE_ACTIVE;
    // The remote re-offer is accepted either way. The refusal appears only when the local answer
    // is applied.
    ASSERT_TRUE(
        transport_->ApplyRemoteParams(Params(remote_cert.get(), offered), vrtc::SdpType::kOffer)
            .ok());
    vrtc::RTCError error = transport_->ApplyLocalParams(
        Params(local_cert.get(), CONNECTIONROLE_ACTIVE), vrtc::SdpType::kAnswer);
    if (keep) {
      EXPECT_TRUE(error.ok()) << error.message();
      EXPECT_EQ(rtc::SSL_CLIENT, *transport_->CurrentDtlsRole());
    } else {
      EXPECT_STREQ("Offerer must use actpass value or current negotiated role for setup "
                   "attribute.",
                   error.message());
    }
  }
}

// A local fingerprint with no certificate in the transport is refused, and so is one from a
// different certificate. In both cases no local parameters are stored. The mismatch message holds
// both fingerprint strings.
TEST_F(JsepTransportTest, LocalFingerprintMustMatchTheCertificate) {
  auto certificate = MakeCertificate("mine");
  auto other = MakeCertificate("other");
  Build(Kind::kDtlsSrtp, false, nullptr);
  vrtc::RTCError error = transport_->ApplyLocalParams(
      Params(certificate.get(), CONNECTIONROLE_ACTPASS), vrtc::SdpType::kOffer);
  EXPECT_STREQ("Fingerprint provided but no identity available.", error.message());
  EXPECT_EQ(nullptr, transport_->local_params());

  Build(Kind::kDtlsSrtp, false, certificate);
  error = transport_->ApplyLocalParams(Params(other.get(), CONNECTIONROLE_ACTPASS),
                                       vrtc::SdpType::kOffer);
  const std::string expected =
      "Local fingerprint does not match identity. Expected: " +
      rtc::SSLFingerprint::CreateFromCertificate(*certificate)->ToString() +
      " Got: " + rtc::SSLFingerprint::CreateFromCertificate(*other)->ToString();
  EXPECT_EQ(expected, error.message());
  EXPECT_EQ(nullptr, transport_->local_params());
}

// The remote offer has no fingerprint, so a local answer that carries one is refused.
TEST_F(JsepTransportTest, LocalAnswerWithFingerprintToAnOfferWithoutOneFails) {
  auto certificate = MakeCertificate("mine");
  Build(Kind::kDtlsSrtp, false, certificate);
  ASSERT_TRUE(
      transport_->ApplyRemoteParams(Params(nullptr, CONNECTIONROLE_NONE), vrtc::SdpType::kOffer)
          .ok());
  vrtc::RTCError error = transport_->ApplyLocalParams(
      Params(certificate.get(), CONNECTIONROLE_ACTIVE), vrtc::SdpType::kAnswer);
  EXPECT_STREQ("Local fingerprint supplied when caller didn't offer DTLS.", error.message());
}

// An answer with no offer before it is rejected as INVALID_PARAMETER at the RTCP mux step.
TEST_F(JsepTransportTest, AnswerBeforeAnyOfferFailsAtTheRtcpMuxStep) {
  Build(Kind::kDtlsSrtp, false, nullptr);
  vrtc::RTCError error =
      transport_->ApplyLocalParams(Params(nullptr, CONNECTIONROLE_ACTIVE), vrtc::SdpType::kAnswer);
  EXPECT_EQ(vrtc::RTCErrorType::INVALID_PARAMETER, error.type());
  EXPECT_STREQ("Failed to setup RTCP mux.", error.message());
}

// ICE is made writable so that a send can succeed once keys exist. SRTP stays inactive after the
// local offer alone and becomes active when the remote answer supplies the second key. Before
// that, SendPacket returns a negative value; after it, a positive one.
TEST_F(JsepTransportTest, SdesAnswerKeysSrtpAndTheCryptoTransport) {
  Build(Kind::kSdes, false, nullptr);
  factory_.ice(kMid, 1)->SetWritable(true);
  ASSERT_TRUE(transport_->ApplyLocalParams(SdesParams(kKeyA), vrtc::SdpType::kOffer).ok());
  EXPECT_FALSE(transport_->sdes_transport()->IsSrtpActive());
  // Unkeyed, the crypto transport sends nothing.
  EXPECT_LT(transport_->crypto_transport()->SendPacket("data", 4, rtc::PacketOptions(), 0), 0);
  ASSERT_TRUE(transport_->ApplyRemoteParams(SdesParams(kKeyB), vrtc::SdpType::kAnswer).ok());
  EXPECT_TRUE(transport_->sdes_transport()->IsSrtpActive());
  EXPECT_GT(transport_->crypto_transport()->SendPacket("data", 4, rtc::PacketOptions(), 0), 0);
  // SDES turns DTLS off: an empty fingerprint went down.
  ASSERT_TRUE(dtls(1)->remote_fingerprint_set());
  EXPECT_TRUE(dtls(1)->remote_fingerprint().algorithm.empty());
}

// A remote answer without crypto attributes still applies. It is logged, and it leaves SRTP
// inactive and the crypto transport unable to send.
TEST_F(JsepTransportTest, SdesAnswerWithoutCryptoResetsSrtpAndLeavesCryptoTransportUnkeyed) {
  test::ScopedLogCapture logs;
  Build(Kind::kSdes, false, nullptr);
  factory_.ice(kMid, 1)->SetWritable(true);
  ASSERT_TRUE(transport_->ApplyLocalParams(SdesParams(kKeyA), vrtc::SdpType::kOffer).ok());
  ASSERT_TRUE(
      transport_->ApplyRemoteParams(Params(nullptr, CONNECTIONROLE_NONE), vrtc::SdpType::kAnswer)
          .ok());
  EXPECT_TRUE(logs.Contains("No crypto keys are provided for SDES."));
  EXPECT_FALSE(transport_->sdes_transport()->IsSrtpActive());
  // Nothing goes out unprotected on the crypto transport.
  EXPECT_LT(transport_->crypto_transport()->SendPacket("data", 4, rtc::PacketOptions(), 0), 0);
}

// An answer accepting mux on a transport with an RTCP component removes the RTCP DTLS transport
// and fires SignalMuxActivated once. A second round keeps mux on, and the RTCP transport stays
// absent.
TEST_F(JsepTransportTest, RtcpMuxAnswerDropsTheRtcpTransportAndSignalsOnce) {
  Build(Kind::kDtlsSrtp, /*with_rtcp=*/true, nullptr);
  ASSERT_NE(nullptr, transport_->rtcp_dtls_transport());
  ASSERT_TRUE(transport_->ApplyLocalParams(Params(nullptr, CONNECTIONROLE_NONE),
                                           vrtc::SdpType::kOffer)
                  .ok());
  ASSERT_TRUE(transport_->ApplyRemoteParams(Params(nullptr, CONNECTIONROLE_NONE),
                                            vrtc::SdpType::kAnswer)
                  .ok());
  EXPECT_EQ(nullptr, transport_->rtcp_dtls_transport());
  EXPECT_TRUE(transport_->active_rtp_transport()->IsRtcpMuxEnabled());
  EXPECT_EQ(1, counter_.count);
  // A later offer/answer round keeps mux; the RTCP transport stays gone.
  ASSERT_TRUE(transport_->ApplyLocalParams(Params(nullptr, CONNECTIONROLE_NONE),
                                           vrtc::SdpType::kOffer)
                  .ok());
  ASSERT_TRUE(transport_->ApplyRemoteParams(Params(nullptr, CONNECTIONROLE_NONE),
                                            vrtc::SdpType::kAnswer)
                  .ok());
  EXPECT_EQ(nullptr, transport_->rtcp_dtls_transport());
  EXPECT_TRUE(transport_->active_rtp_transport()->IsRtcpMuxEnabled());
}

TEST_F(JsepTransportTest, RtcpMuxDeclinedKeepsTheRtcpTransport) {
  Build(Kind::kDtlsSrtp, /*with_rtcp=*/true, nullptr);
  ASSERT_TRUE(transport_->ApplyLocalParams(Params(nullptr, CONNECTIONROLE_NONE),
                                           vrtc::SdpType::kOffer)
                  .ok());
  // The answer declines mux, so the RTCP transport remains and the mux signal never fires.
  ASSERT_TRUE(transport_->ApplyRemoteParams(Params(nullptr, CONNECTIONROLE_NONE, false),
                                            vrtc::SdpType::kAnswer)
                  .ok());
  EXPECT_NE(nullptr, transport_->rtcp_dtls_transport());
  EXPECT_EQ(0, counter_.count);
}

// Candidates are refused with INVALID_STATE until both descriptions are applied. After that they
// are added in order. A component-2 candidate is unknown here because Build made no RTCP
// component.
TEST_F(JsepTransportTest, CandidatesGoToTheirComponentAndNeedBothDescriptions) {
  Build(Kind::kDtlsSrtp, false, nullptr);
  Candidate rtp(1, "udp", rtc::SocketAddress("1.2.3.4", 5000), 1, "", "", "local", 0, "f");
  vrtc::RTCError error = transport_->AcceptRemoteCandidates({rtp});
  EXPECT_EQ(vrtc::RTCErrorType::INVALID_STATE, error.type());
  EXPECT_STREQ("audio is not ready to use the remote candidate because the local or remote "
               "description is not set.",
               error.message());
  ASSERT_TRUE(transport_->ApplyLocalParams(Params(nullptr, CONNECTIONROLE_NONE),
                                           vrtc::SdpType::kOffer)
                  .ok());
  ASSERT_TRUE(transport_->ApplyRemoteParams(Params(nullptr, CONNECTIONROLE_NONE),
                                            vrtc::SdpType::kAnswer)
                  .ok());
  Candidate rtcp = rtp;
  rtcp.set_component(2);
  error = transport_->AcceptRemoteCandidates({rtp, rtcp});
  EXPECT_EQ("Candidate has an unknown component: " + rtcp.ToString() + " for mid audio",
            std::string(error.message()));
  // The candidate before the bad one stays added.
  EXPECT_EQ(1u, factory_.ice(kMid, 1)->remote_candidates().size());
}

// Marking for restart twice still leaves one set flag. Re-offering the same ufrag/pwd keeps the
// flag. Only the offer with the new ufrag "NEWU" clears it. The log lines are checked at sensitive
// level.
TEST_F(JsepTransportTest, IceRestartFlagClearsOnlyWithNewCredentials) {
  test::ScopedLogCapture logs(rtc::LS_SENSITIVE);
  Build(Kind::kDtlsSrtp, false, nullptr);
  ASSERT_TRUE(transport_->ApplyLocalParams(Params(nullptr, CONNECTIONROLE_NONE),
                                           vrtc::SdpType::kOffer)
                  .ok());
  transport_->MarkForIceRestart();
  transport_->MarkForIceRestart();
  EXPECT_TRUE(transport_->needs_ice_restart());
  EXPECT_TRUE(logs.Contains("needs-ice-restart flag set for transport audio"));
  ASSERT_TRUE(transport_->ApplyLocalParams(Params(nullptr, CONNECTIONROLE_NONE),
                                           vrtc::SdpType::kOffer)
                  .ok());
  EXPECT_TRUE(transport_->needs_ice_restart());
  ASSERT_TRUE(transport_
                  ->ApplyLocalParams(Params(nullptr, CONNECTIONROLE_NONE, true, "NEWU", kPwd),
                                     vrtc::SdpType::kOffer)
                  .ok());
  EXPECT_FALSE(transport_->needs_ice_restart());
  EXPECT_TRUE(logs.Contains("needs-ice-restart flag cleared for transport audio"));
}

// Each DTLS component gives one channel entry, in component order. When component 2 has no stats,
// CollectStats returns false, and the result holds only the component-1 entry.
TEST_F(JsepTransportTest, StatsHaveOneEntryPerDtlsChannel) {
  Build(Kind::kDtlsSrtp, /*with_rtcp=*/true, nullptr);
  TransportStats stats;
  ASSERT_TRUE(transport_->CollectStats(&stats));
  EXPECT_EQ("audio", stats.transport_name);
  ASSERT_EQ(2u, stats.channel_stats.size());
  EXPECT_EQ(1, stats.channel_stats[0].component);
  EXPECT_EQ(2, stats.channel_stats[1].component);
  factory_.ice(kMid, 2)->SetStatsAvailable(false);
  EXPECT_FALSE(transport_->CollectStats(&stats));
  EXPECT_EQ(1u, stats.channel_stats.size());
}

// With real DTLS transports: a section whose remote side offers no
// fingerprint runs without DTLS, so no handshake packet ever leaves.
TEST(JsepTransportDtlsTest, NoRemoteFingerprintMeansNoHandshake) {
  // This runs once with no remote fingerprint and once with one. Only with a remote fingerprint
  // does DTLS become active and the linked fake ICE count outgoing packets.
  rtc::AutoThread main_thread;
  auto certificate = MakeCertificate("local");
  for (bool remote_has_fingerprint : {false, true}) {
    FakeJsepIceTransport peer("audio", 1);
    auto ice = std::make_unique<FakeJsepIceTransport>("audio", 1);
    // This raw pointer is kept because `ice` is moved into the transport, and the test still needs
    // to link, write and count through it.
    FakeJsepIceTransport* raw_ice = ice.get();
    raw_ice->Link(&peer);
    auto dtls = std::make_unique<DtlsTransport>(raw_ice, vrtc::CryptoOptions(), nullptr);
    dtls->SetLocalCertificate(certificate);
    auto srtp = std::make_unique<vrtc::DtlsSrtpTransport>(true);
    srtp->BindDtlsTransports(dtls.get(), nullptr);
    JsepTransport transport("audio", certificate, std::move(ice), nullptr, nullptr, nullptr,
                            nullptr, std::move(srtp), nullptr, std::move(dtls), nullptr, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_TRUE(transport
                    .ApplyLocalParams(Params(certificate.get(), CONNECTIONROLE_ACTPASS),
                                      vrtc::SdpType::kOffer)
                    .ok());
    auto remote_cert = MakeCertificate("remote");
    ASSERT_TRUE(transport
                    .ApplyRemoteParams(Params(remote_has_fingerprint ? remote_cert.get() : nullptr,
                                              CONNECTIONROLE_PASSIVE),
                                       vrtc::SdpType::kAnswer)
                    .ok());
    // Becoming writable is what would start the handshake, as this side answers passive in the
    // remote description and so acts as client.
    raw_ice->SetWritable(true);
    EXPECT_EQ(remote_has_fingerprint, transport.rtp_dtls_transport()->IsDtlsActive());
    // As DTLS client this side would send its ClientHello now.
    EXPECT_EQ(remote_has_fingerprint ? 1u : 0u, raw_ice->packets_sent() > 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace rtcmedia
