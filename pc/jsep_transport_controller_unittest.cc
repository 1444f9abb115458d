/*
 * Tests the transport controller against fake ICE, DTLS and SCTP factories, with the current
 * thread serving as both signalling and network thread. Descriptions are built from small shapes
 * by Build and applied through the fixture's Apply, and the posts the controller queues on this
 * thread are delivered only when Drain dispatches them. The fixture is the controller's observer
 * and slot owner, so it records every MID binding and every aggregate state, gathered candidate
 * and gathering post in order. Tests then drive the fakes' states and compare the recorded
 * sequences with what the aggregation rules give.
 */
#include "pc/jsep_transport_controller.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/port.h"
#include "pc/jsep_transport_fakes_for_testing.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using rtcmedia::ContentProtocol;
using rtcmedia::SetupRole;
using PC = PeerConnectionInterface;

// At least 22 characters, the ICE minimum password length; the five-character default ufrag
// likewise clears the four-character minimum.
constexpr char kPwd[] = "PASSWORDPASSWORDPASSWORD";
// An SDES crypto suite name; kKey is the inline key paired with it in every crypto attribute Build
// adds.
constexpr char kSuite[] = "AES_CM_128_HMAC_SHA1_80";
constexpr char kKey[] = "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

// One section of a test description: the MID says the kind ("audio…",
// "video…", "data…").
struct Section {
  // A prefix of audio or video picks that media kind; any other MID becomes an SCTP data section.
  std::string mid;
  bool rejected = false;
  // Left empty except in the cases where alt-protocols inside one BUNDLE group must disagree.
  absl::optional<std::string> alt_protocol = absl::nullopt;
  // Cleared only to reach the rule that RTCP-MUX is required.
  bool rtcp_mux = true;
};

struct DescriptionShape {
  std::vector<Section> sections;
  // nullopt adds no BUNDLE group at all, while an empty vector still adds an empty group; tests
  // that want no group reset the optional.
  absl::optional<std::vector<std::string>> bundle;
  const rtc::RTCCertificate* certificate = nullptr;  // null: no fingerprint
  // Written into every transport info of the shape; some answers set it to ACTIVE.
  SetupRole role = rtcmedia::CONNECTIONROLE_ACTPASS;
  bool sdes = false;
  std::string ufrag = "UFRAG";
};

// Adds one content, one transport info and, when sdes is set, one crypto attribute per section, in
// section order; every transport info shares the same ufrag, password, role and fingerprint.
std::unique_ptr<rtcmedia::SessionDescription> Build(const DescriptionShape& shape) {
  auto description = std::make_unique<rtcmedia::SessionDescription>();
  std::unique_ptr<rtc::SSLFingerprint> fingerprint;
  if (shape.certificate != nullptr)
    fingerprint = rtc::SSLFingerprint::CreateFromCertificate(*shape.certificate);
  for (const Section& section : shape.sections) {
    std::unique_ptr<rtcmedia::MediaContentDescription> media;
    ContentProtocol protocol = ContentProtocol::kRtp;
    // rfind from position 0 can only match at the start, so this is a prefix test: video2 counts
    // as video, data1 as data.
    if (section.mid.rfind("audio", 0) == 0) {
      media = std::make_unique<rtcmedia::AudioContentDescription>();
    } else if (section.mid.rfind("video", 0) == 0) {
      media = std::make_unique<rtcmedia::VideoContentDescription>();
    } else {
      auto sctp = std::make_unique<rtcmedia::SctpDataContentDescription>();
      // Every data section asks for qzsctp, which the SCTP tests then check on the transport the
      // fake factory made.
      sctp->set_use_qzsctp(true);
      media = std::move(sctp);
      protocol = ContentProtocol::kSctp;
    }
    media->SetRtcpMux(section.rtcp_mux);
    media->SetAltProtocol(section.alt_protocol);
    if (shape.sdes) media->AppendCrypto(rtcmedia::CryptoAttribute(1, kSuite, kKey, ""));
    description->AppendSection(section.mid, protocol, section.rejected, std::move(media));
    description->AppendTransportInfo(rtcmedia::TransportInfo(
        section.mid,
        rtcmedia::TransportDescription({}, shape.ufrag, kPwd, rtcmedia::ICEMODE_FULL, shape.role,
                                       fingerprint.get(), {})));
  }
  // Members are added exactly as listed, even MIDs with no section, which one error case relies
  // on.
  if (shape.bundle) {
    rtcmedia::SectionGroup group("BUNDLE");
    for (const std::string& mid : *shape.bundle) group.AppendName(mid);
    description->AppendGroup(group);
  }
  return description;
}

class JsepTransportControllerTest : public ::testing::Test,
                                    public JsepTransportController::Observer,
                                    public sigslot::has_slots<> {
 protected:
  // Each call replaces controller_, so a loop can start a fresh controller per case; the factories
  // and recorded vectors are kept across calls.
  void Create(JsepTransportController::Settings settings = JsepTransportController::Settings()) {
    settings.transport_factory = &factory_;
    settings.observer = this;
    settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
    // Passing the current thread twice means work meant for the network thread runs on this thread
    // and signalling posts wait in this thread's queue until Drain.
    controller_ = std::make_unique<JsepTransportController>(
        rtc::Thread::Current(), rtc::Thread::Current(), nullptr, nullptr, settings);
    controller_->SignalAggregateIceState.connect(this, &JsepTransportControllerTest::OnIce);
    controller_->SignalAggregateStandardIceState.connect(
        this, &JsepTransportControllerTest::OnStandard);
    controller_->SignalAggregateConnectionState.connect(
        this, &JsepTransportControllerTest::OnConnection);
    controller_->SignalAggregateGatheringState.connect(
        this, &JsepTransportControllerTest::OnGathering);
    controller_->SignalGatheredCandidates.connect(this,
                                                  &JsepTransportControllerTest::OnCandidates);
  }

  RTCError Apply(bool local, SdpType type, const DescriptionShape& shape) {
    // The description is stored before it is applied, so the pointer given to the controller stays
    // valid for the fixture's lifetime, even after a failed apply.
    descriptions_.push_back(Build(shape));
    return local ? controller_->SetLocalDescription(type, descriptions_.back().get())
                 : controller_->SetRemoteDescription(type, descriptions_.back().get(), false);
  }

  // Runs what the controller posted to this (the signalling) thread.
  void Drain() {
    rtc::Thread* thread = rtc::Thread::Current();
    // A zero wait never blocks, so the loop ends as soon as the queue is empty; posts queued while
    // dispatching are run as well.
    rtc::Message message;
    while (thread->Get(&message, 0)) thread->Dispatch(&message);
  }

  bool OnTransportChanged(const std::string& mid, RtpTransportInternal* rtp_transport,
                          rtc::scoped_refptr<DtlsTransport> dtls_transport,
                          MediaTransportInterface*, DataChannelTransportInterface*) override {
    // Keeps the latest binding per MID; a null entry marks a MID unbound, as the rejection and
    // destruction tests expect.
    bound_[mid] = rtp_transport;
    // Unbinding arrives as a null DTLS transport, and the RTP transport must then be null too.
    if (dtls_transport == nullptr) {
      EXPECT_EQ(nullptr, rtp_transport);
    }
    ++changes_;
    return true;
  }
  void OnIce(rtcmedia::IceConnectionState state) { ice_.push_back(state); }
  void OnStandard(PC::IceConnectionState state) { standard_.push_back(state); }
  void OnConnection(PC::PeerConnectionState state) { connection_.push_back(state); }
  void OnGathering(rtcmedia::IceGatheringState state) { gathering_.push_back(state); }
  void OnCandidates(const std::string& name, const std::vector<rtcmedia::Candidate>& candidates) {
    // Each candidate is recorded as transport name, a colon and its type, e.g. audio:local.
    for (const auto& c : candidates) gathered_.push_back(name + ":" + c.type());
  }

  // main_thread_ is declared first and controller_ last; members are destroyed in reverse order,
  // so the controller goes before the fakes it uses and before bound_, which its unbinding
  // callbacks write.
  rtc::AutoThread main_thread_;
  rtcmedia::FakeJsepTransportFactory factory_;
  rtcmedia::FakeSctpTransportFactory sctp_factory_;
  std::vector<std::unique_ptr<rtcmedia::SessionDescription>> descriptions_;
  std::map<std::string, RtpTransportInternal*> bound_;
  int changes_ = 0;
  std::vector<rtcmedia::IceConnectionState> ice_;
  std::vector<PC::IceConnectionState> standard_;
  std::vector<PC::PeerConnectionState> connection_;
  std::vector<rtcmedia::IceGatheringState> gathering_;
  std::vector<std::string> gathered_;
  std::unique_ptr<JsepTransportController> controller_;
};

// One audio and one video section by default; an empty member list still yields an empty group.
DescriptionShape AudioVideo(std::vector<std::string> bundle,
                           std::vector<Section> sections = {{"audio"}, {"video"}}) {
  DescriptionShape shape;
  shape.sections = std::move(sections);
  shape.bundle = std::move(bundle);
  return shape;
}

TEST_F(JsepTransportControllerTest, BundleErrors) {
  struct Step {
    bool local;
    SdpType type;
    DescriptionShape shape;
  };
  struct Case {
    const char* name;
    PC::BundlePolicy policy;
    std::vector<Step> steps;  // the last one fails
    std::string error;
  };
  // A local offer and remote answer that both bundle audio and video, used as the opening steps of
  // cases that need an established group.
  const DescriptionShape both = AudioVideo({"audio", "video"});
  const std::vector<Step> established = {{true, SdpType::kOffer, both},
                                         {false, SdpType::kAnswer, both}};
  // Takes the list by value and returns it with last appended, so the shared prefix lists stay
  // unchanged.
  auto with = [&](std::vector<Step> steps, Step last) {
    steps.push_back(std::move(last));
    return steps;
  };
  // The same two sections with no BUNDLE group at all, unlike AudioVideo({}), which adds an empty
  // one.
  DescriptionShape no_bundle = AudioVideo({});
  no_bundle.bundle.reset();
  // In every case the last step must fail with INVALID_PARAMETER and exactly the listed message.
  const Case cases[] = {
      {"member without a section", PC::kBundlePolicyBalanced,
       {{true, SdpType::kOffer, AudioVideo({"audio", "nope"})}},
       "The BUNDLE group contains MID:nope matching no m= section."},
      {"answer grows the group", PC::kBundlePolicyBalanced,
       {{true, SdpType::kOffer, AudioVideo({"audio"})},
        {false, SdpType::kAnswer, AudioVideo({"audio", "video"})}},
       "The BUNDLE group in answer contains a MID that was not in the offered group."},
      {"answer bundles what was not offered bundled", PC::kBundlePolicyBalanced,
       {{true, SdpType::kOffer, no_bundle}, {false, SdpType::kAnswer, AudioVideo({"audio"})}},
       "The BUNDLE group in answer contains a MID that was not in the offered group."},
      {"answer drops a live member", PC::kBundlePolicyBalanced,
       with(with(established, {true, SdpType::kOffer, both}),
            {false, SdpType::kAnswer, AudioVideo({"audio"})}),
       "Answer cannot remove m= section  video from already-established BUNDLE group."},
      {"answer drops the group", PC::kBundlePolicyBalanced,
       with(with(established, {true, SdpType::kOffer, both}),
            {false, SdpType::kAnswer, no_bundle}),
       "Answer cannot remove m= section  audio from already-established BUNDLE group."},
      {"max-bundle without a group", PC::kBundlePolicyMaxBundle,
       {{true, SdpType::kOffer, no_bundle}}, "max-bundle is used but no bundle group found."},
      {"tag rejected, member alive", PC::kBundlePolicyBalanced,
       with(established,
            {true, SdpType::kOffer, AudioVideo({"video"}, {{"audio", true}, {"video"}})}),
       "The m= section:video should be rejected."},
      {"tag without a section", PC::kBundlePolicyBalanced,
       with(established, {true, SdpType::kOffer, AudioVideo({"video"}, {{"video"}})}),
       "An m= section associated with the BUNDLE-tag doesn't exist."},
      {"conflicting media alt-protocols", PC::kBundlePolicyMaxBundle,
       {{true, SdpType::kOffer,
         AudioVideo({"audio", "video"}, {{"audio", false, std::string("foo")}, {"video"}})}},
       "The BUNDLE group contains conflicting alt-protocols for media ('foo' and '')"},
      {"conflicting data alt-protocols", PC::kBundlePolicyMaxBundle,
       {{true, SdpType::kOffer,
         AudioVideo({"data1", "data2"},
                    {{"data1", false, std::string("a")}, {"data2", false, std::string("b")}})}},
       "The BUNDLE group contains conflicting alt-protocols for data ('a' and 'b')"},
      {"rtcp-mux required", PC::kBundlePolicyBalanced,
       {{true, SdpType::kOffer, AudioVideo({}, {{"audio", false, absl::nullopt, false}})}},
       "The m= section:audio is invalid. RTCP-MUX is not enabled when it is required."},
  };
  // A fresh controller with the case's bundle policy per case, so no controller state carries over
  // between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsepTransportController::Settings settings;
    settings.bundle_policy = c.policy;
    Create(settings);
    RTCError error;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      error = Apply(step.local, step.type, step.shape);
      // Every step but the last must succeed; only the last step's error is checked below.
      if (i + 1 < c.steps.size()) {
        ASSERT_TRUE(error.ok()) << i << ": " << error.message();
      }
    }
    EXPECT_EQ(RTCErrorType::INVALID_PARAMETER, error.type());
    EXPECT_EQ(c.error, error.message());
  }
}

TEST_F(JsepTransportControllerTest, BundleMembersShareTheTagsTransport) {
  Create();
  const DescriptionShape both = AudioVideo({"audio", "video"});
  // The offer alone keeps one transport per section; the answer then moves bundled MIDs onto the
  // tag's transport.
  ASSERT_TRUE(Apply(true, SdpType::kOffer, both).ok());
  // Before the answer each section has its own transport.
  EXPECT_EQ((std::vector<std::string>{"audio", "video"}), controller_->transport_names());
  EXPECT_NE(controller_->RtpTransportForMid("audio"), controller_->RtpTransportForMid("video"));
  ASSERT_TRUE(Apply(false, SdpType::kAnswer, both).ok());
  // Only audio's transport, audio being the first MID of the group, is left after the answer, and
  // the observer saw both MIDs bound to it.
  EXPECT_EQ((std::vector<std::string>{"audio"}), controller_->transport_names());
  EXPECT_EQ(controller_->RtpTransportForMid("audio"), controller_->RtpTransportForMid("video"));
  EXPECT_EQ(bound_["audio"], bound_["video"]);
  EXPECT_EQ(controller_->DtlsTransportForMid("audio"), controller_->DtlsTransportForMid("video"));
}

TEST_F(JsepTransportControllerTest, RejectingTheTagUnbindsTheGroupAndRejectingAMemberLeavesIt) {
  // The first pass rejects every section, the tag audio included; the second rejects only video
  // and keeps the group for the rest.
  for (bool reject_tag : {true, false}) {
    SCOPED_TRACE(reject_tag);
    Create();
    const DescriptionShape three =
        AudioVideo({"audio", "video", "video2"}, {{"audio"}, {"video"}, {"video2"}});
    ASSERT_TRUE(Apply(true, SdpType::kOffer, three).ok());
    ASSERT_TRUE(Apply(false, SdpType::kAnswer, three).ok());
    if (reject_tag) {
      const DescriptionShape rejected =
          AudioVideo({}, {{"audio", true}, {"video", true}, {"video2", true}});
      ASSERT_TRUE(Apply(true, SdpType::kOffer, rejected).ok());
      // With every section rejected the group is gone, each MID is unbound and no transport
      // remains.
      EXPECT_FALSE(controller_->bundle_group());
      for (const char* mid : {"audio", "video", "video2"}) {
        EXPECT_EQ(nullptr, controller_->RtpTransportForMid(mid)) << mid;
        EXPECT_EQ(nullptr, bound_[mid]) << mid;
      }
      EXPECT_TRUE(controller_->transport_names().empty());
    } else {
      const DescriptionShape rejected =
          AudioVideo({"audio", "video2"}, {{"audio"}, {"video", true}, {"video2"}});
      ASSERT_TRUE(Apply(true, SdpType::kOffer, rejected).ok());
      ASSERT_TRUE(controller_->bundle_group());
      EXPECT_EQ((std::vector<std::string>{"audio", "video2"}),
                controller_->bundle_group()->content_names());
      // The rejected member is unbound while video2 stays on audio's transport.
      EXPECT_EQ(nullptr, controller_->RtpTransportForMid("video"));
      EXPECT_NE(nullptr, controller_->RtpTransportForMid("video2"));
      EXPECT_EQ(controller_->RtpTransportForMid("audio"),
                controller_->RtpTransportForMid("video2"));
    }
  }
}

TEST_F(JsepTransportControllerTest, SdesWithACertificateIsRefusedBeforeAnyTransport) {
  Create();
  // With a local certificate set, a description carrying SDES crypto must fail before the factory
  // makes any ICE transport.
  ASSERT_TRUE(controller_->SetLocalCertificate(rtc::RTCCertificate::Create(
      rtc::SSLIdentity::Create("local", rtc::KeyParams::ECDSA()))));
  DescriptionShape shape = AudioVideo({});
  shape.bundle.reset();
  shape.sdes = true;
  RTCError error = Apply(true, SdpType::kOffer, shape);
  EXPECT_STREQ("SDES and DTLS-SRTP cannot be enabled at the same time.", error.message());
  EXPECT_EQ(0u, factory_.ice_count());
}

TEST_F(JsepTransportControllerTest, SctpRunsOverTheCryptoTransportWithSdesAndOverDtlsOtherwise) {
  // With SDES the SCTP transport is expected to be made over and attached to the SRTP crypto
  // transport, without SDES over the RTP DTLS transport; exactly one of the SDES and DTLS-SRTP
  // transports exists in each pass.
  for (bool sdes : {true, false}) {
    SCOPED_TRACE(sdes);
    JsepTransportController::Settings settings;
    settings.sctp_factory = &sctp_factory_;
    Create(settings);
    DescriptionShape shape;
    shape.sections = {{"data"}};
    shape.sdes = sdes;
    ASSERT_TRUE(Apply(true, SdpType::kOffer, shape).ok());
    rtcmedia::JsepTransport* transport = controller_->JsepTransportForMid("data");
    ASSERT_NE(nullptr, transport);
    // The last transport the fake SCTP factory made belongs to this pass's controller.
    rtcmedia::FakeSctpTransport* sctp = sctp_factory_.made.back();
    EXPECT_TRUE(sctp->qzsctp());
    rtc::PacketTransportInternal* expected =
        sdes ? static_cast<rtc::PacketTransportInternal*>(transport->crypto_transport().get())
             : transport->rtp_dtls_transport();
    ASSERT_NE(nullptr, expected);
    EXPECT_EQ(expected, sctp->made_over());
    EXPECT_EQ(expected, sctp->attached());
    EXPECT_EQ(sdes, transport->sdes_transport() != nullptr);
    EXPECT_EQ(!sdes, transport->dtls_srtp_transport() != nullptr);
    EXPECT_NE(nullptr, controller_->SctpTransportForMid("data"));
  }
}

TEST_F(JsepTransportControllerTest, TheDefaultSctpKindServesSectionsWithoutAnSctpDescription) {
  JsepTransportController::Settings settings;
  settings.sctp_factory = &sctp_factory_;
  Create(settings);
  // With this set, even an audio-only offer is expected to get an SCTP transport, made with qzsctp
  // on and optimize off.
  controller_->set_defalut_sctp_type(true);
  DescriptionShape shape;
  shape.sections = {{"audio"}};
  ASSERT_TRUE(Apply(true, SdpType::kOffer, shape).ok());
  EXPECT_TRUE(sctp_factory_.made.back()->qzsctp());
  EXPECT_FALSE(sctp_factory_.made.back()->optimize());
}

TEST_F(JsepTransportControllerTest, LocalCertificateIsSetOnce) {
  Create();
  auto first = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("a", rtc::KeyParams::ECDSA()));
  auto second =
      rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("b", rtc::KeyParams::ECDSA()));
  // A null certificate is refused; once one is set, a second is refused too and the first stays.
  EXPECT_FALSE(controller_->SetLocalCertificate(nullptr));
  EXPECT_TRUE(controller_->SetLocalCertificate(first));
  EXPECT_FALSE(controller_->SetLocalCertificate(second));
  DescriptionShape shape;
  shape.sections = {{"audio"}};
  // The offer's fingerprint comes from the same certificate the controller holds.
  shape.certificate = first.get();
  ASSERT_TRUE(Apply(true, SdpType::kOffer, shape).ok());
  EXPECT_EQ(first, controller_->GetLocalCertificate("audio"));
  // The certificate also reaches the fake DTLS transport.
  EXPECT_EQ(first, factory_.dtls("audio", 1)->GetLocalCertificate());
}

TEST_F(JsepTransportControllerTest, RemoteCandidatesAreCheckedFirst) {
  Create();
  DescriptionShape shape;
  shape.sections = {{"audio"}};
  ASSERT_TRUE(Apply(true, SdpType::kOffer, shape).ok());
  // The answer's ACTIVE role settles the DTLS role that the ACTPASS offer left open.
  shape.role = rtcmedia::CONNECTIONROLE_ACTIVE;
  ASSERT_TRUE(Apply(false, SdpType::kAnswer, shape).ok());
  struct Case {
    const char* protocol;
    const char* address;
    int port;
    const char* tcptype;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"udp", "0.0.0.0", 5000, "", "candidate has address of zero"},
      {"udp", "::", 5000, "", "candidate has address of zero"},
      {"tcp", "1.2.3.4", 0, "", nullptr},
      {"tcp", "1.2.3.4", 9, "active", nullptr},
      {"tcp", "1.2.3.4", 9, "passive", "candidate has port below 1024, but not 80 or 443"},
      {"udp", "1.2.3.4", 1024, "", nullptr},
      {"udp", "1.2.3.4", 1023, "", "candidate has port below 1024, but not 80 or 443"},
      {"udp", "1.2.3.4", 443, "", nullptr},
      {"udp", "8.8.8.8", 80, "", nullptr},
      {"udp", "192.168.1.2", 443, "",
       "candidate has port of 80 or 443 with private IP address"},
      {"udp", "10.0.0.1", 80, "", "candidate has port of 80 or 443 with private IP address"},
      {"udp", "127.0.0.1", 443, "", "candidate has port of 80 or 443 with private IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.address + ":" + std::to_string(c.port));
    rtcmedia::Candidate candidate(1, c.protocol, rtc::SocketAddress(c.address, c.port), 1, "",
                                  "", "local", 0, "f");
    candidate.set_tcptype(c.tcptype);
    // A rejected candidate must leave the ICE transport's list unchanged, and an accepted one adds
    // exactly one entry.
    const size_t before = factory_.ice("audio", 1)->remote_candidates().size();
    RTCError error = controller_->AddRemoteCandidates("audio", {candidate});
    if (c.error == nullptr) {
      EXPECT_TRUE(error.ok()) << error.message();
      EXPECT_EQ(before + 1, factory_.ice("audio", 1)->remote_candidates().size());
    } else {
      EXPECT_EQ(RTCErrorType::INVALID_PARAMETER, error.type());
      EXPECT_STREQ(c.error, error.message());
      EXPECT_EQ(before, factory_.ice("audio", 1)->remote_candidates().size());
    }
  }
  rtcmedia::Candidate good(1, "udp", rtc::SocketAddress("1.2.3.4", 5000), 1, "", "", "local", 0,
                           "f");
  // A MID with no transport is accepted without an error.
  EXPECT_TRUE(controller_->AddRemoteCandidates("unknown", {good}).ok());
  // Removal goes by the candidates' own transport names.
  good.set_transport_name("audio");
  ASSERT_TRUE(controller_->AddRemoteCandidates("audio", {good}).ok());
  const size_t before = factory_.ice("audio", 1)->remote_candidates().size();
  // Removing the candidate just added shrinks the list by one.
  EXPECT_TRUE(controller_->RemoveRemoteCandidates({good}).ok());
  EXPECT_EQ(before - 1, factory_.ice("audio", 1)->remote_candidates().size());
}

TEST_F(JsepTransportControllerTest, IceRoleFollowsTheFirstDescriptionAndConflicts) {
  Create();
  DescriptionShape shape;
  shape.sections = {{"audio"}};
  // The remote offer comes first, making this side the answerer, which the test expects to be ICE
  // controlled.
  ASSERT_TRUE(Apply(false, SdpType::kOffer, shape).ok());
  shape.role = rtcmedia::CONNECTIONROLE_ACTIVE;
  ASSERT_TRUE(Apply(true, SdpType::kAnswer, shape).ok());
  EXPECT_EQ(rtcmedia::ICEROLE_CONTROLLED, factory_.ice("audio", 1)->GetIceRole());
  // A tiebreaker has been given to the transport, so it is non-zero.
  EXPECT_NE(0u, factory_.ice("audio", 1)->tiebreaker());
  EXPECT_EQ("UFRAG", factory_.ice("audio", 1)->remote_parameters().ufrag);
  test::ScopedLogCapture logs;
  // Raising the conflict by hand runs OnIceRoleConflict_n, which flips controlled to controlling
  // and logs the new role.
  factory_.ice("audio", 1)->SignalRoleConflict(factory_.ice("audio", 1));
  EXPECT_TRUE(logs.Contains("Got role conflict; switching to controlling role."));
  EXPECT_EQ(rtcmedia::ICEROLE_CONTROLLING, factory_.ice("audio", 1)->GetIceRole());
}

TEST_F(JsepTransportControllerTest, NoTransportsPostNothing) {
  Create();
  // With no transports every aggregate keeps the value it already holds, so nothing is posted even
  // after draining.
  controller_->MaybeStartGathering();
  Drain();
  EXPECT_TRUE(ice_.empty());
  EXPECT_TRUE(standard_.empty());
  EXPECT_TRUE(connection_.empty());
  EXPECT_TRUE(gathering_.empty());
}

class JsepTransportControllerStatesTest : public JsepTransportControllerTest {
 protected:
  // Each test starts with one audio transport; posts made while creating it are drained and
  // cleared, so the lists hold only what the test causes.
  void SetUp() override {
    Create();
    DescriptionShape shape;
    shape.sections = {{"audio"}};
    ASSERT_TRUE(Apply(true, SdpType::kOffer, shape).ok());
    ice_transport_ = factory_.ice("audio", 1);
    dtls_ = factory_.dtls("audio", 1);
    Drain();
    ice_.clear();
    standard_.clear();
    connection_.clear();
    gathering_.clear();
  }
  // Traced through the aggregation: finished gathering posts Complete, checking posts standard
  // Checking, writable DTLS makes the legacy state Connected, and completion posts standard
  // Connected then Completed, with legacy Completed only when controlling.
  void Connect(bool controlling) {
    ice_transport_->SetIceRole(controlling ? rtcmedia::ICEROLE_CONTROLLING
                                           : rtcmedia::ICEROLE_CONTROLLED);
    ice_transport_->SetGatheringState(rtcmedia::kIceGatheringComplete);
    ice_transport_->SetStates(rtcmedia::IceTransportState::STATE_CONNECTING,
                              rtcmedia::StandardIceTransportState::kChecking);
    dtls_->SetDtlsState(rtcmedia::DTLS_TRANSPORT_CONNECTING);
    dtls_->SetDtlsState(rtcmedia::DTLS_TRANSPORT_CONNECTED);
    dtls_->SetWritable(true);
    ice_transport_->SetStates(rtcmedia::IceTransportState::STATE_COMPLETED,
                              rtcmedia::StandardIceTransportState::kCompleted);
    Drain();
  }
  rtcmedia::FakeJsepIceTransport* ice_transport_ = nullptr;
  rtcmedia::FakeJsepDtlsTransport* dtls_ = nullptr;
};

TEST_F(JsepTransportControllerStatesTest, CheckingThenCompletedPostsConnectedBetween) {
  Connect(/*controlling=*/true);
  EXPECT_EQ((std::vector<PC::IceConnectionState>{PC::kIceConnectionChecking,
                                                 PC::kIceConnectionConnected,
                                                 PC::kIceConnectionCompleted}),
            standard_);
  EXPECT_EQ((std::vector<rtcmedia::IceConnectionState>{rtcmedia::kIceConnectionConnected,
                                                       rtcmedia::kIceConnectionCompleted}),
            ice_);
  // Connected because ICE completed plus DTLS connected sums to 2 * 1.
  EXPECT_EQ(PC::PeerConnectionState::kConnected, connection_.back());
  EXPECT_EQ((std::vector<rtcmedia::IceGatheringState>{rtcmedia::kIceGatheringComplete}),
            gathering_);
}

TEST_F(JsepTransportControllerStatesTest, ControlledSideStaysConnected) {
  Connect(/*controlling=*/false);
  ASSERT_FALSE(ice_.empty());
  // all_completed requires the controlling role, so the legacy state stops at Connected.
  EXPECT_EQ(rtcmedia::kIceConnectionConnected, ice_.back());
  // The standard state counts completed transports whatever the role.
  EXPECT_EQ(PC::kIceConnectionCompleted, standard_.back());
}

TEST_F(JsepTransportControllerStatesTest, DtlsFailureFailsTheConnectionWhateverIceSays) {
  Connect(/*controlling=*/true);
  // Cleared so that only the post caused by the DTLS failure remains.
  connection_.clear();
  // A failed DTLS state fails the combined state even though ICE stays completed.
  dtls_->SetDtlsState(rtcmedia::DTLS_TRANSPORT_FAILED);
  Drain();
  EXPECT_EQ((std::vector<PC::PeerConnectionState>{PC::PeerConnectionState::kFailed}),
            connection_);
}

TEST_F(JsepTransportControllerStatesTest, IceFailureFailsBothIceStates) {
  Connect(/*controlling=*/true);
  // ICE failure sets any_failed for the legacy state and the failed count for both the standard
  // and combined states.
  ice_transport_->SetStates(rtcmedia::IceTransportState::STATE_FAILED,
                            rtcmedia::StandardIceTransportState::kFailed);
  Drain();
  EXPECT_EQ(rtcmedia::kIceConnectionFailed, ice_.back());
  EXPECT_EQ(PC::kIceConnectionFailed, standard_.back());
  EXPECT_EQ(PC::PeerConnectionState::kFailed, connection_.back());
}

TEST_F(JsepTransportControllerStatesTest, UnchangedResultsPostNothing) {
  Connect(/*controlling=*/true);
  // All posts so far; setting the same ICE state, writability and gathering state again recomputes
  // equal values and must add none.
  const size_t posts = ice_.size() + standard_.size() + connection_.size() + gathering_.size();
  ice_transport_->SetStates(rtcmedia::IceTransportState::STATE_COMPLETED,
                            rtcmedia::StandardIceTransportState::kCompleted);
  dtls_->SetWritable(true);
  ice_transport_->SetGatheringState(rtcmedia::kIceGatheringComplete);
  Drain();
  EXPECT_EQ(posts, ice_.size() + standard_.size() + connection_.size() + gathering_.size());
}

TEST_F(JsepTransportControllerStatesTest, PeerReflexiveCandidatesAreNeverPosted) {
  rtcmedia::Candidate host(1, "udp", rtc::SocketAddress("1.2.3.4", 5000), 1, "", "", "local", 0,
                           "f");
  rtcmedia::Candidate prflx = host;
  prflx.set_type(rtcmedia::PRFLX_PORT_TYPE);
  // The peer-reflexive candidate is dropped before any post, so only the host candidate arrives.
  ice_transport_->SignalCandidateGathered(ice_transport_, prflx);
  ice_transport_->SignalCandidateGathered(ice_transport_, host);
  Drain();
  EXPECT_EQ((std::vector<std::string>{"audio:local"}), gathered_);
}

TEST_F(JsepTransportControllerStatesTest, HandshakeFailureIsRaisedOnTheNetworkThreadAtOnce) {
  int seen = 0;
  struct Receiver : public sigslot::has_slots<> {
    void On(int error) { *seen = error; }
    int* seen;
  } receiver;
  receiver.seen = &seen;
  controller_->SignalDtlsHandshakeFailure.connect(&receiver, &Receiver::On);
  // The slot runs inside RaiseHandshakeError with no Drain, so the error value is already stored.
  dtls_->RaiseHandshakeError(7);
  EXPECT_EQ(7, seen);  // before any post ran
}

TEST_F(JsepTransportControllerTest, DestructionUnbindsEveryTransport) {
  Create();
  DescriptionShape shape = AudioVideo({});
  shape.bundle.reset();
  ASSERT_TRUE(Apply(true, SdpType::kOffer, shape).ok());
  // Without a BUNDLE group each MID has its own transport.
  ASSERT_NE(nullptr, bound_["audio"]);
  // Destroying the controller reports every MID unbound through the observer.
  controller_.reset();
  EXPECT_EQ(nullptr, bound_["audio"]);
  EXPECT_EQ(nullptr, bound_["video"]);
}

TEST_F(JsepTransportControllerTest, RollbackDestroysAnUnusedTransport) {
  Create();
  DescriptionShape shape;
  shape.sections = {{"audio"}};
  ASSERT_TRUE(Apply(true, SdpType::kOffer, shape).ok());
  // Rolling back the MID that only the offer introduced removes its transport entirely.
  controller_->RollbackTransportForMid("audio");
  EXPECT_TRUE(controller_->transport_names().empty());
  EXPECT_EQ(nullptr, controller_->RtpTransportForMid("audio"));
}

}  // namespace
}  // namespace vrtc
