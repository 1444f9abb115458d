/*
 * Tests the factory by pumping the test thread's queue by hand. A fake host supplies descriptions,
 * configuration and ICE restart marks. A fake generator only records the requested key type and
 * the callback, so each test decides when and how generation ends. A recording observer keeps
 * every result in arrival order and takes ownership of delivered descriptions. The cases cover
 * offers without DTLS, queuing and ordering while a certificate is pending, generator failure,
 * exact error texts, candidate carry-over with an ICE restart, an answer checked against the offer
 * it answers, and shutdown.
 */
#include "pc/session_description_factory.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/jsep_ice_candidate.h"
#include "gtest/gtest.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "sdp_engine/parser.h"
#include "test/scoped_log_capture.h"
#include "test/sdp/offer_answer_checker.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// Opus for audio send and receive and VP8 for video, enough for both sides of an offer and answer.
rtcmedia::MediaCapabilities Capabilities() {
  rtcmedia::MediaCapabilities caps;
  caps.audio_send_codecs = {rtcmedia::AudioCodec(111, "opus", 48000, 0, 2)};
  caps.audio_recv_codecs = caps.audio_send_codecs;
  caps.video_codecs = {rtcmedia::VideoCodec(96, "VP8")};
  return caps;
}

// A mid listed in `restart` counts as both needing and pending an ICE restart, so offers and
// answers treat it alike. No DTLS role is ever known, so answers never set prefer_passive_role.
class FakeHost : public SessionDescriptionFactoryHost {
 public:
  const SessionDescriptionInterface* local_description() const override { return local.get(); }
  const SessionDescriptionInterface* remote_description() const override { return remote.get(); }
  PeerConnectionInterface::RTCConfiguration GetConfiguration() override { return config; }
  bool IsIceRestartNeeded(const std::string& mid) const override { return restart.count(mid) != 0; }
  bool IsIceRestartPending(const std::string& mid) const override { return restart.count(mid) != 0; }
  bool GetSslRoleForMid(const std::string&, rtc::SSLRole*) const override { return false; }

  std::unique_ptr<SessionDescriptionInterface> local;
  std::unique_ptr<SessionDescriptionInterface> remote;
  PeerConnectionInterface::RTCConfiguration config;
  std::set<std::string> restart;
};

// Never completes a request itself. Its state lives outside it because the factory takes ownership
// of the generator. `requested` starts at KT_LAST so a test can tell whether any request was made.
class FakeGenerator : public rtc::RTCCertificateGeneratorInterface {
 public:
  struct State {
    rtc::scoped_refptr<rtc::RTCCertificateGeneratorCallback> callback;
    rtc::KeyType requested = rtc::KT_LAST;
  };
  explicit FakeGenerator(State* state) : state_(state) {}
  void GenerateCertificateAsync(const rtc::KeyParams& key_params, const absl::optional<uint64_t>&,
                                const rtc::scoped_refptr<rtc::RTCCertificateGeneratorCallback>& callback) override {
    state_->requested = key_params.type();
    state_->callback = callback;
  }

 private:
  State* state_;
};

struct Result {
  bool ok = false;
  std::string error;
  std::unique_ptr<SessionDescriptionInterface> desc;
};

// Results are appended as they are delivered, so their indices follow the order of the posted
// messages.
class RecordingObserver : public CreateSessionDescriptionObserver {
 public:
  void OnSuccess(SessionDescriptionInterface* desc) override {
    results.push_back({true, "", std::unique_ptr<SessionDescriptionInterface>(desc)});
  }
  void OnFailure(RTCError error) override { results.push_back({false, error.message(), nullptr}); }
  std::vector<Result> results;
};

rtc::scoped_refptr<rtc::RTCCertificate> Certificate() {
  return rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("test", rtc::KeyParams::ECDSA()));
}

// Two bundled send-receive sections, mids "a" and "v", with track ids "mic" and "cam" on stream
// "s". Because the ids differ, the duplicate check passes.
rtcmedia::OfferAnswerOptions AudioVideo() {
  rtcmedia::OfferAnswerOptions options;
  options.bundle_enabled = true;
  options.rtcp_cname = "cname";
  options.section_options = {
      rtcmedia::SectionOptions(rtcmedia::MEDIA_TYPE_AUDIO, "a", RtpTransceiverDirection::kSendRecv),
      rtcmedia::SectionOptions(rtcmedia::MEDIA_TYPE_VIDEO, "v", RtpTransceiverDirection::kSendRecv)};
  EXPECT_TRUE(options.section_options[0].AddSingleStreamSender("mic", {"s"}));
  EXPECT_TRUE(options.section_options[1].AddSingleStreamSender("cam", {"s"}));
  return options;
}

class SessionDescriptionFactoryTest : public testing::Test {
 protected:
  // Runs the signalling thread's queue until `done` or the deadline.
  template <class Condition>
  bool PumpUntil(Condition done) {
    // Dispatches every ready message without blocking, including ones posted during dispatch, and
    // then checks the condition. This repeats until the condition holds or the deadline of
    // WaitUntil passes.
    return test::WaitUntil([&] {
      rtc::Message msg;
      while (thread_.Get(&msg, 0)) thread_.Dispatch(&msg);
      return done();
    });
  }
  // Drains the queue once without waiting. It is used to show that nothing was delivered yet.
  void Pump() {
    rtc::Message msg;
    while (thread_.Get(&msg, 0)) thread_.Dispatch(&msg);
  }

  // With `generator` true, a FakeGenerator writes into gen_state_. Every factory built here has
  // session id "4711".
  std::unique_ptr<VrtcSessionDescriptionFactory> Make(bool generator,
                                                      rtc::scoped_refptr<rtc::RTCCertificate> cert) {
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface> gen;
    if (generator) gen = std::make_unique<FakeGenerator>(&gen_state_);
    return std::make_unique<VrtcSessionDescriptionFactory>(&thread_, Capabilities(), &host_, "4711",
                                                           std::move(gen), cert, &ssrcs_);
  }

  rtc::AutoThread thread_;
  FakeHost host_;
  FakeGenerator::State gen_state_;
  rtc::UniqueRandomIdGenerator ssrcs_;
};

// With neither generator nor certificate, the offer is built at once but delivered only when the
// queue is pumped. It is numbered "2", and carries SDES crypto because SDES is required.
TEST_F(SessionDescriptionFactoryTest, WithoutDtlsOfferIsDeliveredThroughTheQueueWithSdes) {
  auto factory = Make(false, nullptr);
  auto observer = rtc::make_ref_counted<RecordingObserver>();
  factory->CreateOffer(observer.get(), AudioVideo());
  EXPECT_TRUE(observer->results.empty());  // never synchronously
  ASSERT_TRUE(PumpUntil([&] { return observer->results.size() == 1; }));
  ASSERT_TRUE(observer->results[0].ok);
  const SessionDescriptionInterface& offer = *observer->results[0].desc;
  EXPECT_EQ("2", offer.session_version());
  EXPECT_EQ("4711", offer.session_id());
  EXPECT_EQ(SdpType::kOffer, offer.sdp_type());
  EXPECT_FALSE(rtcmedia::FirstAudioDescription(offer.description())->GetCryptos().empty());
}

// The GM option still makes the factory request ECDSA and log the warning. Both offers wait on the
// certificate, then come out in call order as versions "2" and "3" with DTLS and no SDES.
TEST_F(SessionDescriptionFactoryTest, PendingCertificateQueuesOffersInOrderAndGmFallsBackToEcdsa) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  host_.config.crypto_options = CryptoOptions();
  host_.config.crypto_options->srtp.enable_gm_security = true;
  auto factory = Make(true, nullptr);
  EXPECT_EQ(rtc::KT_ECDSA, gen_state_.requested);
  EXPECT_TRUE(log.Contains("requesting ECDSA P-256 instead"));
  rtc::scoped_refptr<rtc::RTCCertificate> set;
  struct Listener : public sigslot::has_slots<> {
    rtc::scoped_refptr<rtc::RTCCertificate>* out;
    void On(const rtc::scoped_refptr<rtc::RTCCertificate>& c) { *out = c; }
  } listener;
  listener.out = &set;
  factory->SignalCertificateSet.connect(&listener, &Listener::On);

  auto first = rtc::make_ref_counted<RecordingObserver>();
  auto second = rtc::make_ref_counted<RecordingObserver>();
  factory->CreateOffer(first.get(), AudioVideo());
  factory->CreateOffer(second.get(), AudioVideo());
  // Shows that queued requests post nothing before a certificate exists.
  Pump();
  EXPECT_TRUE(first->results.empty());
  ASSERT_TRUE(gen_state_.callback);
  rtc::scoped_refptr<rtc::RTCCertificate> cert = Certificate();
  // UseCertificate runs within this call, so `set` holds the certificate right after it returns.
  gen_state_.callback->OnSuccess(cert);
  EXPECT_EQ(cert, set);
  ASSERT_TRUE(PumpUntil([&] { return first->results.size() == 1 && second->results.size() == 1; }));
  EXPECT_EQ("2", first->results[0].desc->session_version());
  EXPECT_EQ("3", second->results[0].desc->session_version());
  // DTLS: fingerprint, no SDES.
  const rtcmedia::SessionDescription* offer = first->results[0].desc->description();
  EXPECT_TRUE(offer->transport_infos()[0].description.secure());
  EXPECT_TRUE(rtcmedia::FirstAudioDescription(offer)->GetCryptos().empty());
  EXPECT_EQ("UDP/TLS/RTP/SAVPF", rtcmedia::FirstAudioDescription(offer)->GetProtocol());
}

// Both queued offers fail with the identity text. A later offer fails at once, but still through
// the queue, so the count stays 2 until pumped.
TEST_F(SessionDescriptionFactoryTest, FailingGeneratorFailsQueuedAndLaterRequests) {
  auto factory = Make(true, nullptr);
  EXPECT_EQ(rtc::KT_ECDSA, gen_state_.requested);
  auto observer = rtc::make_ref_counted<RecordingObserver>();
  factory->CreateOffer(observer.get(), AudioVideo());
  factory->CreateOffer(observer.get(), AudioVideo());
  gen_state_.callback->OnFailure();
  ASSERT_TRUE(PumpUntil([&] { return observer->results.size() == 2; }));
  for (const Result& r : observer->results) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("CreateOffer failed because DTLS identity request failed", r.error);
  }
  factory->CreateOffer(observer.get(), AudioVideo());
  EXPECT_EQ(2u, observer->results.size());
  ASSERT_TRUE(PumpUntil([&] { return observer->results.size() == 3; }));
  EXPECT_EQ("CreateOffer failed because DTLS identity request failed", observer->results[2].error);
}

// No DTLS means no queue, so failures arrive in call order. The calls fail, in turn, for no remote
// description, "mic" used in both sections, a remote answer instead of an offer, a remote offer
// with duplicate ids, and an empty offer that passes every check but yields no answer. The offer
// text has no trailing period; the answer texts do.
TEST_F(SessionDescriptionFactoryTest, ExactFailureTexts) {
  auto factory = Make(false, nullptr);
  auto observer = rtc::make_ref_counted<RecordingObserver>();
  factory->CreateAnswer(observer.get(), AudioVideo());
  rtcmedia::OfferAnswerOptions duplicate = AudioVideo();
  duplicate.section_options[1].sender_list[0].track_id = "mic";
  factory->CreateOffer(observer.get(), duplicate);
  host_.remote = std::make_unique<JsepSessionDescription>(
      SdpType::kAnswer, std::make_unique<rtcmedia::SessionDescription>(), "1", "1");
  factory->CreateAnswer(observer.get(), AudioVideo());
  host_.remote = std::make_unique<JsepSessionDescription>(
      SdpType::kOffer, std::make_unique<rtcmedia::SessionDescription>(), "1", "1");
  factory->CreateAnswer(observer.get(), duplicate);
  // An offer the answer factory cannot answer: one option, no sections.
  factory->CreateAnswer(observer.get(), AudioVideo());
  ASSERT_TRUE(PumpUntil([&] { return observer->results.size() == 5; }));
  const std::vector<std::string> expected = {
      "CreateAnswer can't be called before SetRemoteDescription.",
      "CreateOffer called with invalid session options",
      "CreateAnswer failed because remote_description is not an offer.",
      "CreateAnswer called with invalid session options.",
      "Failed to initialize the answer.",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], observer->results[i].error);
}

TEST_F(SessionDescriptionFactoryTest, SecondOfferCarriesCandidatesOverUnlessIceRestarts) {
  auto factory = Make(false, nullptr);
  auto observer = rtc::make_ref_counted<RecordingObserver>();
  // Unbundled, so that each section keeps its own ICE credentials.
  rtcmedia::OfferAnswerOptions options = AudioVideo();
  options.bundle_enabled = false;
  factory->CreateOffer(observer.get(), options);
  ASSERT_TRUE(PumpUntil([&] { return observer->results.size() == 1; }));
  // The first offer becomes the host's local description only when moved there below. The
  // candidates are inserted into it first.
  std::unique_ptr<SessionDescriptionInterface> local = std::move(observer->results[0].desc);
  for (int i = 0; i < 2; ++i) {
    SdpParseError error;
    // Section "a" at index 0 gets port 50000 and "v" at index 1 gets port 50001, so the two
    // candidates differ.
    std::unique_ptr<IceCandidateInterface> candidate(ParseIceCandidate(
        i == 0 ? "a" : "v", i, "candidate:1 1 udp 2122260223 127.0.0.1 5000" + std::to_string(i) + " typ host",
        &error));
    ASSERT_TRUE(candidate) << error.description;
    ASSERT_TRUE(local->InsertCandidate(candidate.get()));
  }
  host_.local = std::move(local);
  // Marks "v" for an ICE restart, so the second offer, version "3", inherits a candidate only in
  // section "a".
  host_.restart = {"v"};
  factory->CreateOffer(observer.get(), options);
  ASSERT_TRUE(PumpUntil([&] { return observer->results.size() == 2; }));
  const SessionDescriptionInterface& second = *observer->results[1].desc;
  EXPECT_EQ("3", second.session_version());
  EXPECT_EQ(1u, second.candidates_at(0)->count());
  EXPECT_EQ(0u, second.candidates_at(1)->count());
  // The restarted section has new ICE credentials, the other keeps them.
  const auto& before = host_.local->description()->transport_infos();
  const auto& after = second.description()->transport_infos();
  EXPECT_EQ(before[0].description.username_fragment, after[0].description.username_fragment);
  EXPECT_NE(before[1].description.username_fragment, after[1].description.username_fragment);
}

// The offerer gets a constructor certificate, so its offer waits until the posted certificate
// message is dispatched. The offer is serialized and parsed back as the remote offer for a
// separate answerer with its own host, session id "99", no generator and its own certificate.
// CheckOfferAnswer returns a list of problems, which must be empty.
TEST_F(SessionDescriptionFactoryTest, AnswerToRemoteOfferFitsIt) {
  auto offerer = Make(false, Certificate());
  auto observer = rtc::make_ref_counted<RecordingObserver>();
  offerer->CreateOffer(observer.get(), AudioVideo());
  ASSERT_TRUE(PumpUntil([&] { return observer->results.size() == 1; }));
  const std::string offer_text = SessionDescriptionToSdp(
      static_cast<const JsepSessionDescription&>(*observer->results[0].desc));
  FakeHost answer_host;
  auto remote = std::make_unique<JsepSessionDescription>(SdpType::kOffer);
  SdpReadError error;
  ASSERT_TRUE(SdpToSessionDescription(offer_text, remote.get(), &error)) << error.description;
  answer_host.remote = std::move(remote);
  VrtcSessionDescriptionFactory answerer(&thread_, Capabilities(), &answer_host, "99", nullptr,
                                         Certificate(), &ssrcs_);
  rtcmedia::OfferAnswerOptions options = AudioVideo();
  // Gives the answer's senders track ids different from the offer's.
  options.section_options[0].sender_list[0].track_id = "mic2";
  options.section_options[1].sender_list[0].track_id = "cam2";
  answerer.CreateAnswer(observer.get(), options);
  ASSERT_TRUE(PumpUntil([&] { return observer->results.size() == 2; }));
  ASSERT_TRUE(observer->results[1].ok) << observer->results[1].error;
  EXPECT_EQ(SdpType::kAnswer, observer->results[1].desc->sdp_type());
  const std::string answer_text = SessionDescriptionToSdp(
      static_cast<const JsepSessionDescription&>(*observer->results[1].desc));
  const std::vector<std::string> problems =
      test::CheckOfferAnswer(sdpengine::parse(offer_text), sdpengine::parse(answer_text));
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << answer_text;
}

// The first factory's generator never completes, so destroying it fails the queued offer and
// delivers that failure during destruction. The second factory has no DTLS; its success is posted
// but not pumped, and its destructor delivers it. The first factory's callback, still held in
// gen_state_, then fires into disconnected slots and adds nothing.
TEST_F(SessionDescriptionFactoryTest, ShutdownFailsQueuedRequestsAndDeliversPendingResults) {
  auto observer = rtc::make_ref_counted<RecordingObserver>();
  {
    auto factory = Make(true, nullptr);
    factory->CreateOffer(observer.get(), AudioVideo());
    EXPECT_TRUE(observer->results.empty());
  }
  ASSERT_EQ(1u, observer->results.size());
  EXPECT_EQ("CreateOffer failed because the session was shut down", observer->results[0].error);
  // A success still queued when the factory goes is delivered, not lost;
  // the generator's callback outliving the factory does nothing.
  {
    auto factory = Make(false, nullptr);
    factory->CreateOffer(observer.get(), AudioVideo());
  }
  ASSERT_EQ(2u, observer->results.size());
  EXPECT_TRUE(observer->results[1].ok);
  gen_state_.callback->OnSuccess(Certificate());
  Pump();
  EXPECT_EQ(2u, observer->results.size());
}

}  // namespace
}  // namespace vrtc
