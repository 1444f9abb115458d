// Offers, answers and applied descriptions on real connections (recording
// media engine): the refusal texts, offer_to_receive, rollback, the sticky
// session error and ICE restarts requested by the peer.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "pc/rtp_transceiver.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using test::TestFactory;
using test::TestPeer;

// Each search resumes just past the inserted text, so replacement text is never matched again:
// replacing "a=sendrecv" with "a=recvonly" touches each original line exactly once, and a `to`
// that contains `from` does not loop.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Removes every line starting with `prefix` after the first m= line of
// section `section` (0-based) and before the next m= line.
std::string DropLineInSection(const std::string& sdp, size_t section, const std::string& prefix) {
  size_t start = 0;
  // Each pass finds the next "\r\nm=" from the previous section's 'm' and steps over the CRLF, so
  // `start` lands on the 'm' of the wanted m= line; for section 1 the first pass stops at the
  // first m= line and the second pass at the next one.
  for (size_t i = 0; i <= section; ++i) start = sdp.find("\r\nm=", start) + 2;
  // The section ends at the CRLF before the next m= line, so that CRLF stays in `tail` and the
  // next section's m= line is untouched.
  size_t end = sdp.find("\r\nm=", start);
  // The last section runs to the end of the text.
  if (end == std::string::npos) end = sdp.size();
  std::string head = sdp.substr(0, start), body = sdp.substr(start, end - start), tail = sdp.substr(end);
  // Matching "\r\n" before the prefix keeps the search to line starts. The section's own m= line
  // has no CRLF in `body` before it, so it is never removed. Each pass searches from the beginning
  // again because the erase shifts the text.
  for (size_t at = body.find("\r\n" + prefix); at != std::string::npos; at = body.find("\r\n" + prefix)) {
    // Erases from the line's first character through its own CRLF: the length `next CRLF - at`
    // equals the line's length plus the two CRLF bytes.
    body.erase(at + 2, body.find("\r\n", at + 2) - at);
  }
  return head + body + tail;
}

// One factory is shared by every peer in a test. `Transceivers` reads the list on the signalling
// thread through `Invoke` and hands back the reference-counted handles for checks on the test
// thread.
class PeerConnectionSdpTest : public ::testing::Test {
 protected:
  std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> Transceivers(TestPeer* peer) {
    return factory_.signaling()->Invoke<std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>>(
        RTC_FROM_HERE, [&] { return peer->pc()->GetTransceivers(); });
  }
  TestFactory factory_{/*with_media_engine=*/true};
};

// After the local offer is applied, each transceiver must have a mid. Searching for the whole
// "a=mid:<mid>\r\n" line keeps a mid that is a prefix of another from matching.
TEST_F(PeerConnectionSdpTest, LocalOfferGivesTransceiversTheirMids) {
  TestPeer peer(&factory_);
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  RTCErrorOr<std::string> offer = peer.CreateOffer();
  ASSERT_TRUE(offer.ok()) << offer.error().message();
  EXPECT_TRUE(peer.last_answer_was_posted());
  RTCError set = peer.SetLocal("offer", offer.value());
  ASSERT_TRUE(set.ok()) << set.message();
  EXPECT_TRUE(peer.last_answer_was_posted());
  auto transceivers = Transceivers(&peer);
  ASSERT_EQ(transceivers.size(), 2u);
  for (const auto& transceiver : transceivers) {
    ASSERT_TRUE(transceiver->mid());
    EXPECT_NE(offer.value().find("a=mid:" + *transceiver->mid() + "\r\n"), std::string::npos);
  }
}

// A remote answer to `offer`; `reject` sections get port 0.
std::string AnswerTo(const std::string& offer, const std::vector<size_t>& reject = {}) {
  // The answer takes the active DTLS role against the offer's actpass and answers every sendrecv
  // section as recvonly; the rest of the offer text is kept unchanged.
  std::string answer = ReplaceAll(ReplaceAll(offer, "a=setup:actpass", "a=setup:active"), "a=sendrecv", "a=recvonly");
  for (size_t section : reject) {
    size_t at = 0;
    // Uses the same section walk as DropLineInSection, so `at` points at the 'm' of the section's
    // m= line.
    for (size_t i = 0; i <= section; ++i) at = answer.find("\r\nm=", at) + 2;
    // The port is the token after the first space. For "m=video 9 UDP/TLS/RTP/SAVPF ..." it starts
    // at the "9".
    const size_t port = answer.find(' ', at) + 1;
    // Only the port token, up to the next space, is replaced, so "m=video 9 UDP..." becomes
    // "m=video 0 UDP...".
    answer.replace(port, answer.find(' ', port) - port, "0");
  }
  return answer;
}

// Unified Plan is set explicitly. Section 1 is the video section, because the audio transceiver
// was added first.
TEST_F(PeerConnectionSdpTest, RejectedSectionStopsItsTransceiverAndKeepsIt) {
  PeerConnectionInterface::RTCConfiguration configuration;
  configuration.sdp_semantics = PeerConnectionInterface::SdpSemantics::kUnifiedPlan;
  TestPeer peer(&factory_, configuration);
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  RTCErrorOr<std::string> offer = peer.CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_TRUE(peer.SetLocal("offer", offer.value()).ok());
  auto transceivers = Transceivers(&peer);
  ASSERT_EQ(transceivers.size(), 2u);
  RTCError set = peer.SetRemote("answer", AnswerTo(offer.value(), {1}));
  ASSERT_TRUE(set.ok()) << set.message();
  EXPECT_TRUE(transceivers[1]->stopped());
  // The channel is read on the signalling thread through the proxy's wrapped RtpTransceiver. The
  // handle taken before the answer must still report `stopped()`.
  EXPECT_FALSE(factory_.signaling()->Invoke<bool>(RTC_FROM_HERE, [&] {
    return static_cast<RtpTransceiverProxyWithInternal<RtpTransceiver>*>(transceivers[1].get())
               ->wrapped_object()
               ->channel() != nullptr;
  })) << "the rejected section's channel is gone";
}

// The sections' mids of `sdp`, in order.
std::vector<std::string> MidsOf(const std::string& sdp) {
  // Each mid runs from just after the 6 characters of "a=mid:" to the line's CRLF. The search
  // resumes one character on, so the mids come back in section order.
  std::vector<std::string> mids;
  for (size_t at = sdp.find("a=mid:"); at != std::string::npos; at = sdp.find("a=mid:", at + 1)) {
    mids.push_back(sdp.substr(at + 6, sdp.find("\r\n", at) - at - 6));
  }
  return mids;
}

// An offer with an audio and a video section from a fresh peer.
std::string AudioVideoOffer(TestFactory* factory, PeerConnectionInterface::RTCConfiguration configuration =
                                                      TestPeer::DefaultConfiguration()) {
  // A separate offerer makes the offer foreign to the peer under test. It is destroyed on return,
  // and only the text survives. A failed CreateOffer gives an empty string, which callers assert
  // against.
  TestPeer offerer(factory, configuration);
  offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
  offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO);
  RTCErrorOr<std::string> offer = offerer.CreateOffer();
  return offer.ok() ? offer.value() : "";
}

TEST_F(PeerConnectionSdpTest, RefusalTextsAndTypes) {
  const std::string offer = AudioVideoOffer(&factory_);
  ASSERT_FALSE(offer.empty());
  const std::vector<std::string> mids = MidsOf(offer);
  ASSERT_EQ(mids.size(), 2u);
  // The second section's mid line is rewritten to the first section's mid, so both sections carry
  // mids[0].
  const std::string duplicate = ReplaceAll(offer, "a=mid:" + mids[1] + "\r\n", "a=mid:" + mids[0] + "\r\n");
  // Each case names the side to apply on, the description type, the text, and the exact error type
  // and message expected.
  struct Case {
    const char* name;
    bool local;
    std::string type;
    std::string sdp;
    RTCErrorType error_type;
    std::string message;
  } cases[] = {
      {"duplicate mid, local", true, "offer", duplicate, RTCErrorType::INTERNAL_ERROR,
       "Failed to set local offer sdp: Duplicate a=mid value '" + mids[0] + "'."},
      {"duplicate mid, remote", false, "offer", duplicate, RTCErrorType::INVALID_PARAMETER,
       "Failed to set remote offer sdp: Duplicate a=mid value '" + mids[0] + "'."},
      {"no fingerprint in the first BUNDLE section", false, "offer", DropLineInSection(offer, 0, "a=fingerprint:"),
       RTCErrorType::INVALID_PARAMETER, "Failed to set remote offer sdp: Called with SDP without DTLS fingerprint."},
      {"no ICE credentials", false, "offer", ReplaceAll(offer, "a=ice-ufrag:", "a=x-ice-ufrag:"),
       RTCErrorType::INVALID_PARAMETER, "Failed to set remote offer sdp: Called with SDP without ice-ufrag and ice-pwd."},
      {"no rtcp-mux under BUNDLE", false, "offer", ReplaceAll(offer, "a=rtcp-mux\r\n", ""),
       RTCErrorType::INVALID_PARAMETER, "Failed to set remote offer sdp: rtcp-mux must be enabled when BUNDLE is enabled."},
      {"answer in stable", false, "answer", offer, RTCErrorType::INVALID_STATE,
       "Failed to set remote answer sdp: Called in wrong state: kStable"},
  };
  // Each case gets a fresh peer, so one refusal cannot leave state that changes the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(&factory_);
    // The same duplicate-mid text gives INTERNAL_ERROR when applied as local and INVALID_PARAMETER
    // when applied as remote; the table pins both.
    RTCError error = c.local ? peer.SetLocal(c.type, c.sdp) : peer.SetRemote(c.type, c.sdp);
    EXPECT_EQ(error.type(), c.error_type) << error.message();
    EXPECT_EQ(std::string(error.message()), c.message);
    EXPECT_EQ(peer.pc()->signaling_state(), PeerConnectionInterface::kStable) << "a failed check changes nothing";
    // Refused before the controller saw it: no transport was made.
    EXPECT_EQ(peer.pc()->LookupDtlsTransportByMid(mids[0]), nullptr);
  }
  // Only the first section of the BUNDLE group must carry the fingerprint.
  TestPeer peer(&factory_);
  // Only the second section lacks a fingerprint here, and the offer is still accepted.
  RTCError later_section = peer.SetRemote("offer", DropLineInSection(offer, 1, "a=fingerprint:"));
  EXPECT_TRUE(later_section.ok()) << later_section.message();
}

TEST_F(PeerConnectionSdpTest, SdesKeyingRefusesAnOfferWithoutCryptoBeforeTheController) {
  PeerConnectionInterface::RTCConfiguration sdes = TestPeer::DefaultConfiguration();
  // With DTLS-SRTP off the offer is keyed by a=crypto lines, which the next two assertions
  // confirm.
  sdes.enable_dtls_srtp = false;
  const std::string offer = AudioVideoOffer(&factory_, sdes);
  ASSERT_NE(offer.find("a=crypto:"), std::string::npos);
  EXPECT_EQ(offer.find("a=fingerprint:"), std::string::npos);
  TestPeer peer(&factory_, sdes);
  // Renaming the attribute keeps the line but hides it from the parser as crypto, so every section
  // looks unkeyed.
  RTCError error = peer.SetRemote("offer", ReplaceAll(offer, "a=crypto:", "a=x-crypto:"));
  EXPECT_EQ(std::string(error.message()), "Failed to set remote offer sdp: Called with SDP without SDES crypto.");
  EXPECT_EQ(peer.pc()->LookupDtlsTransportByMid(MidsOf(offer)[0]), nullptr);
  // The untouched offer is then accepted on the same peer, so the refusal left it usable.
  EXPECT_TRUE(peer.SetRemote("offer", offer).ok());
}

TEST_F(PeerConnectionSdpTest, CreateRefusals) {
  TestPeer peer(&factory_);
  PeerConnectionInterface::RTCOfferAnswerOptions bad;
  // The test expects offer_to_receive_audio = 2 to be refused as invalid options.
  bad.offer_to_receive_audio = 2;
  RTCErrorOr<std::string> offer = peer.CreateOffer(bad);
  EXPECT_EQ(offer.error().type(), RTCErrorType::INVALID_PARAMETER);
  EXPECT_EQ(std::string(offer.error().message()), "CreateOffer called with invalid options.");
  EXPECT_TRUE(peer.last_answer_was_posted());
  // A fresh peer is in stable, so an answer cannot be created.
  RTCErrorOr<std::string> answer = peer.CreateAnswer();
  EXPECT_EQ(answer.error().type(), RTCErrorType::INVALID_STATE);
  EXPECT_EQ(std::string(answer.error().message()),
            "PeerConnection cannot create an answer in a state other than have-remote-offer or have-local-pranswer.");
  EXPECT_TRUE(peer.last_answer_was_posted());
}

// In Unified Plan, offer_to_receive_video = 1 adds a recvonly video transceiver, and
// offer_to_receive_audio = 0 drops receiving from the existing sendrecv audio transceiver.
TEST_F(PeerConnectionSdpTest, OfferToReceiveInUnifiedPlan) {
  TestPeer peer(&factory_);
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  // The counter is read before CreateOffer so the final check shows the option changes raised no
  // negotiation-needed event.
  const int renegotiations = peer.observer.renegotiation_needed.load();
  PeerConnectionInterface::RTCOfferAnswerOptions options;
  options.offer_to_receive_video = 1;
  options.offer_to_receive_audio = 0;
  ASSERT_TRUE(peer.CreateOffer(options).ok());
  auto transceivers = Transceivers(&peer);
  ASSERT_EQ(transceivers.size(), 2u);
  EXPECT_EQ(transceivers[0]->direction(), RtpTransceiverDirection::kSendOnly) << "sendrecv without receive";
  EXPECT_EQ(transceivers[1]->media_type(), rtcmedia::MEDIA_TYPE_VIDEO);
  EXPECT_EQ(transceivers[1]->direction(), RtpTransceiverDirection::kRecvOnly);
  EXPECT_EQ(peer.observer.renegotiation_needed.load(), renegotiations) << "no negotiation-needed step";
}

// The remote offer makes one audio and one video transceiver. Rollback keeps only the one that has
// since been given a track.
TEST_F(PeerConnectionSdpTest, RollbackRemovesTracklessTransceiversAndKeepsOnesWithATrack) {
  const std::string offer = AudioVideoOffer(&factory_);
  TestPeer peer(&factory_);
  ASSERT_TRUE(peer.SetRemote("offer", offer).ok());
  ASSERT_EQ(Transceivers(&peer).size(), 2u);
  // The audio transceiver made for the remote offer gets a track.
  rtc::scoped_refptr<AudioSourceInterface> source = factory_.factory()->CreateAudioSource(rtcmedia::AudioOptions());
  // AddTrack takes the audio transceiver that the remote offer created rather than adding a third;
  // the size check at rollback depends on this.
  auto sender = peer.pc()->AddTrack(factory_.factory()->CreateAudioTrack("mic", source.get()), {"stream"});
  ASSERT_TRUE(sender.ok()) << sender.error().message();
  ASSERT_TRUE(peer.SetRemote("rollback", "").ok());
  EXPECT_EQ(peer.pc()->signaling_state(), PeerConnectionInterface::kStable);
  auto transceivers = Transceivers(&peer);
  ASSERT_EQ(transceivers.size(), 1u) << "the trackless video transceiver is gone";
  EXPECT_EQ(transceivers[0]->media_type(), rtcmedia::MEDIA_TYPE_AUDIO);
  EXPECT_FALSE(transceivers[0]->mid()) << "its mid is rolled back";
  EXPECT_EQ(peer.pc()->remote_description(), nullptr);
  // A second rollback finds the state already stable and is refused with this text.
  EXPECT_EQ(std::string(peer.SetRemote("rollback", "").message()), "Called in wrong signalingState: kStable");
}

// With implicit_rollback set, a remote offer that arrives in have-local-offer first rolls back the
// local offer instead of being refused.
TEST_F(PeerConnectionSdpTest, ImplicitRollbackLetsARemoteOfferInDuringALocalOne) {
  PeerConnectionInterface::RTCConfiguration configuration = TestPeer::DefaultConfiguration();
  configuration.implicit_rollback = true;
  TestPeer peer(&factory_, configuration);
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  RTCErrorOr<std::string> own = peer.CreateOffer();
  ASSERT_TRUE(own.ok());
  ASSERT_TRUE(peer.SetLocal("offer", own.value()).ok());
  // After the implicit rollback, the peer is in have-remote-offer and the pending local
  // description is gone.
  RTCError error = peer.SetRemote("offer", AudioVideoOffer(&factory_));
  EXPECT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(peer.pc()->signaling_state(), PeerConnectionInterface::kHaveRemoteOffer);
  EXPECT_EQ(peer.pc()->pending_local_description(), nullptr);
}

TEST_F(PeerConnectionSdpTest, ChangedRemoteUfragMakesAPendingIceRestartAndTheSessionErrorSticks) {
  TestPeer offerer(&factory_), answerer(&factory_);
  ASSERT_TRUE(offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(test::Negotiate(&offerer, &answerer).ok());
  RTCErrorOr<std::string> second = offerer.CreateOffer();
  ASSERT_TRUE(second.ok());
  const std::string mid = MidsOf(second.value())[0];
  // 12 is the length of "a=ice-ufrag:", so `at` is the first character of the first section's
  // ufrag. Overwriting its first four characters changes the ufrag, which the answerer reads as a
  // restart request for that mid.
  const size_t at = second.value().find("a=ice-ufrag:") + 12;
  std::string restarted = second.value();
  restarted.replace(at, 4, "zzzz");
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // The capture is opened before SetRemote so the warning logged while the offer is applied can be
  // checked.
  ASSERT_TRUE(answerer.SetRemote("offer", restarted).ok());
  EXPECT_TRUE(log.Contains("Remote peer requests ICE restart for " + mid + "."));
  EXPECT_TRUE(factory_.signaling()->Invoke<bool>(RTC_FROM_HERE,
                                                 [&] { return answerer.internal()->IsIceRestartPending(mid); }));

  // Another peer's offer applied as local fails after it was installed (the
  // controller has no identity for its fingerprint): every later operation
  // fails with the session error.
  TestPeer broken(&factory_);
  // `second` was made by the offerer, so applying it as local on a fresh peer fails after
  // installation, which records the session error.
  RTCError error = broken.SetLocal("offer", second.value());
  const std::string prefix = "Failed to set local offer sdp: ";
  // rfind with position 0 is a starts-with check: the message must begin with the local-offer
  // prefix.
  ASSERT_EQ(std::string(error.message()).rfind(prefix, 0), 0u) << error.message();
  // The sticky text wraps the original failure detail, with the prefix removed, in the session
  // error code and description.
  const std::string sticky = "Session error code: ERROR_CONTENT. Session error description: " +
                             std::string(error.message()).substr(prefix.size()) + ".";
  // Creating an offer, applying a remote description and creating an answer all fail with the same
  // sticky text.
  RTCErrorOr<std::string> offer = broken.CreateOffer();
  EXPECT_EQ(offer.error().type(), RTCErrorType::INTERNAL_ERROR);
  EXPECT_EQ(std::string(offer.error().message()), sticky);
  EXPECT_EQ(std::string(broken.SetRemote("answer", second.value()).message()), sticky);
  EXPECT_EQ(std::string(broken.CreateAnswer().error().message()), sticky);
}

// The AddTrack transceiver has no mid until a remote section claims it.
TEST_F(PeerConnectionSdpTest, RemoteSectionsTakeAddTrackTransceiversOrMakeRecvonlyOnes) {
  const std::string offer = AudioVideoOffer(&factory_);
  TestPeer peer(&factory_);
  rtc::scoped_refptr<AudioSourceInterface> source = factory_.factory()->CreateAudioSource(rtcmedia::AudioOptions());
  ASSERT_TRUE(peer.pc()->AddTrack(factory_.factory()->CreateAudioTrack("mic", source.get()), {"s"}).ok());
  ASSERT_EQ(Transceivers(&peer).size(), 1u);
  ASSERT_TRUE(peer.SetRemote("offer", offer).ok());
  auto transceivers = Transceivers(&peer);
  // A sendrecv audio section reuses the AddTrack transceiver, so only the video section adds one.
  ASSERT_EQ(transceivers.size(), 2u) << "the sendrecv audio section took the AddTrack transceiver";
  EXPECT_EQ(transceivers[0]->mid(), MidsOf(offer)[0]);

  TestPeer other(&factory_);
  ASSERT_TRUE(other.pc()->AddTrack(factory_.factory()->CreateAudioTrack("mic2", source.get()), {"s"}).ok());
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  // The same offer with every section sendonly.
  ASSERT_TRUE(other.SetRemote("offer", ReplaceAll(offer, "a=sendrecv", "a=sendonly")).ok());
  transceivers = Transceivers(&other);
  // The sendonly audio section does not take the AddTrack transceiver, which stays first with no
  // mid. A new recvonly audio transceiver follows it, then video.
  ASSERT_EQ(transceivers.size(), 3u) << "a sendonly section makes its own transceiver";
  EXPECT_FALSE(transceivers[0]->mid());
  EXPECT_EQ(transceivers[1]->direction(), RtpTransceiverDirection::kRecvOnly);
  EXPECT_TRUE(log.Contains("Adding audio transceiver for MID=" + MidsOf(offer)[0] +
                           " at i=0 in response to the remote description."));
}

TEST_F(PeerConnectionSdpTest, MaxBundleRefusesAnOfferWithoutBundleGroup) {
  std::string offer = AudioVideoOffer(&factory_);
  const size_t group = offer.find("a=group:BUNDLE");
  ASSERT_NE(group, std::string::npos);
  // Erases the whole a=group:BUNDLE line through its CRLF, so no other line is joined onto the
  // previous one.
  offer.erase(group, offer.find("\r\n", group) + 2 - group);
  TestPeer peer(&factory_);
  // The transport controller refuses it first, before the transceivers are
  // looked at.
  EXPECT_EQ(std::string(peer.SetRemote("offer", offer).message()),
            "Failed to set remote offer sdp: max-bundle is used but no bundle group found.");
}

// SDES keying, so each offer carries an a=crypto line that can be compared as text.
TEST_F(PeerConnectionSdpTest, AnUnappliedOffersSdesKeyIsReusedAndOnlyRejectedSectionsAreRecycled) {
  PeerConnectionInterface::RTCConfiguration sdes = TestPeer::DefaultConfiguration();
  sdes.enable_dtls_srtp = false;
  TestPeer peer(&factory_, sdes);
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  const std::string first = peer.CreateOffer().MoveValue();
  const std::string second = peer.CreateOffer().MoveValue();
  // Returns the first a=crypto line without its CRLF, or an empty string when the text has none.
  auto crypto = [](const std::string& sdp) {
    const size_t at = sdp.find("a=crypto:");
    return at == std::string::npos ? std::string() : sdp.substr(at, sdp.find("\r\n", at) - at);
  };
  ASSERT_FALSE(crypto(first).empty());
  EXPECT_EQ(crypto(first), crypto(second)) << "the next offer keeps the key nobody applied yet";

  // Nothing rejected: a new transceiver gets a new m-line.
  ASSERT_TRUE(peer.SetLocal("offer", second).ok());
  // AnswerTo with no rejected sections, so every m-line stays in use.
  ASSERT_TRUE(peer.SetRemote("answer", AnswerTo(second)).ok());
  ASSERT_TRUE(peer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  RTCErrorOr<std::string> third = peer.CreateOffer();
  ASSERT_TRUE(third.ok());
  // Two mids means the video transceiver got a new m-line; the audio section keeps its mid from
  // `second`.
  EXPECT_EQ(MidsOf(third.value()).size(), 2u);
  EXPECT_EQ(MidsOf(third.value())[0], MidsOf(second)[0]);
}

// Three receive layers are inserted right after the video mid line. The "~" in the simulcast list
// marks layer m as paused.
TEST_F(PeerConnectionSdpTest, RemoteSimulcastReceiveLayersBecomeTheNewSendersEncodings) {
  std::string offer = AudioVideoOffer(&factory_);
  const std::string video_mid = MidsOf(offer)[1];
  const std::string mid_line = "a=mid:" + video_mid + "\r\n";
  offer = ReplaceAll(offer, mid_line,
                     mid_line +
                         "a=rid:h recv\r\na=rid:m recv\r\na=rid:l recv\r\na=simulcast:recv h;~m;l\r\n");
  TestPeer peer(&factory_);
  RTCError error = peer.SetRemote("offer", offer);
  ASSERT_TRUE(error.ok()) << error.message();
  auto transceivers = Transceivers(&peer);
  ASSERT_EQ(transceivers.size(), 2u);
  // The sender's parameters are read on the signalling thread through `Invoke`.
  RtpParameters parameters = factory_.signaling()->Invoke<RtpParameters>(
      RTC_FROM_HERE, [&] { return transceivers[1]->sender()->GetParameters(); });
  // One encoding per rid, in simulcast-list order, with only the paused layer inactive.
  ASSERT_EQ(parameters.encodings.size(), 3u);
  EXPECT_EQ(parameters.encodings[0].rid, "h");
  EXPECT_EQ(parameters.encodings[1].rid, "m");
  EXPECT_EQ(parameters.encodings[2].rid, "l");
  EXPECT_TRUE(parameters.encodings[0].active);
  EXPECT_FALSE(parameters.encodings[1].active) << "paused layer";
  EXPECT_TRUE(parameters.encodings[2].active);
}

}  // namespace
}  // namespace vrtc
