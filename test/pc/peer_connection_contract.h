// The offer/answer contract every peer connection keeps, as a value-
// parameterised suite: mids, recycled m-lines, recvonly transceivers for
// remote sections, refused descriptions, the offer's contents and observers
// on the signaling thread. A peer-connection implementation instantiates it
// with a way to make connections:
//
//   INSTANTIATE_TEST_SUITE_P(Mine, PeerConnectionContractTest,
//       ::testing::Values(PeerConnectionMaker{"mine", &MakeMine}));
#ifndef TEST_PC_PEER_CONNECTION_CONTRACT_H_
#define TEST_PC_PEER_CONNECTION_CONTRACT_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "nlohmann/json.hpp"
#include "rtc_base/ref_counted_object.h"
#include "sdp_engine/parser.h"
#include "test/wait_until.h"

#include "api/peer_connection_interface.h"
#include "gtest/gtest.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace test {

// Each instantiation of the suite gets one of these as its parameter, and every test builds its
// connections through make.
struct PeerConnectionMaker {
  std::string name;
  // A connection whose events go to `observer`; `signaling_thread` is the
  // thread its observers run on.
  std::function<rtc::scoped_refptr<PeerConnectionInterface>(PeerConnectionObserver* observer,
                                                            rtc::Thread* signaling_thread)>
      make;
  // Whether the connections' media engine offers the native video feedback
  // and RTX (a recording engine does not).
  bool native_video_capabilities = true;
  // Whether the connections carry transports, keys and statistics (the
  // double keeps only the offer/answer rules); cases needing them skip
  // without.
  bool has_transports = false;
};

// Lets gtest print the parameter by its name in failure messages.
inline std::ostream& operator<<(std::ostream& out, const PeerConnectionMaker& maker) { return out << maker.name; }

// The fixture holds no state; each test builds its own Peer objects from GetParam().
class PeerConnectionContractTest : public ::testing::TestWithParam<PeerConnectionMaker> {};

namespace contract_internal {

// How long Await waits for any create or set result before reporting a timeout.
constexpr std::chrono::seconds kDeadline(10);

// Records whether connection callbacks arrive on the signaling thread and counts OnTrack calls.
// The counters are atomic because callbacks may run on another thread while the test thread reads
// them.
class RecordingObserver : public PeerConnectionObserver {
 public:
  explicit RecordingObserver(rtc::Thread* signaling) : signaling_(signaling) {}
  void OnSignalingChange(PeerConnectionInterface::SignalingState) override { Check(); }
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface>) override { Check(); }
  void OnRenegotiationNeeded() override {}
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const IceCandidateInterface*) override {}
  void OnTrack(rtc::scoped_refptr<RtpTransceiverInterface>) override {
    Check();
    ++tracks;
  }
  // Callbacks on any thread other than the signaling thread add one to off_thread_calls, which the
  // tests expect to stay zero.
  void Check() {
    if (!signaling_->IsCurrent()) ++off_thread_calls;
  }
  std::atomic<int> tracks{0};
  std::atomic<int> off_thread_calls{0};

 private:
  rtc::Thread* const signaling_;
};

// Outcome of one create/set call: the SDP or the error text, and whether the
// observer ran on the signaling thread.
struct Outcome {
  bool ok = false;
  std::string sdp;
  std::string error;
  bool on_signaling_thread = false;
  // Whether the answer came after the call had returned (posted, never from
  // inside the call).
  bool after_return = false;
};

// Turns a CreateOffer or CreateAnswer callback into an Outcome delivered through a promise. Only
// one of OnSuccess or OnFailure may run per observer, since a promise accepts a single value.
class CreateObserver : public CreateSessionDescriptionObserver {
 public:
  explicit CreateObserver(rtc::Thread* signaling) : signaling_(signaling) {}
  std::atomic<bool> returned{false};
  void OnSuccess(SessionDescriptionInterface* desc) override {
    // The callback receives the description; the unique_ptr deletes it once it has been serialised
    // into sdp.
    std::unique_ptr<SessionDescriptionInterface> owned(desc);
    Outcome outcome;
    outcome.ok = true;
    owned->ToString(&outcome.sdp);
    outcome.on_signaling_thread = signaling_->IsCurrent();
    // Reads returned at callback time, so a result delivered from inside CreateOffer, before Offer
    // sets the flag, shows after_return as false.
    outcome.after_return = returned.load();
    promise_.set_value(outcome);
  }
  void OnFailure(RTCError error) override {
    Outcome outcome;
    outcome.error = error.message();
    outcome.on_signaling_thread = signaling_->IsCurrent();
    outcome.after_return = returned.load();
    promise_.set_value(outcome);
  }
  // std::promise allows get_future only once, so each observer's future is taken a single time.
  std::future<Outcome> future() { return promise_.get_future(); }

 private:
  rtc::Thread* const signaling_;
  std::promise<Outcome> promise_;
};

// Does for SetLocalDescription and SetRemoteDescription what CreateObserver does for creation,
// without an SDP.
class SetObserver : public SetSessionDescriptionObserver {
 public:
  explicit SetObserver(rtc::Thread* signaling) : signaling_(signaling) {}
  std::atomic<bool> returned{false};
  void OnSuccess() override {
    Outcome outcome;
    outcome.ok = true;
    outcome.on_signaling_thread = signaling_->IsCurrent();
    outcome.after_return = returned.load();
    promise_.set_value(outcome);
  }
  void OnFailure(RTCError error) override {
    Outcome outcome;
    outcome.error = error.message();
    outcome.on_signaling_thread = signaling_->IsCurrent();
    outcome.after_return = returned.load();
    promise_.set_value(outcome);
  }
  std::future<Outcome> future() { return promise_.get_future(); }

 private:
  rtc::Thread* const signaling_;
  std::promise<Outcome> promise_;
};

// On timeout the Outcome has ok false and an error naming the deadline;
// RefusesBrokenRemoteDescriptions checks for that word to tell a timeout from a real refusal.
inline Outcome Await(std::future<Outcome> future) {
  if (future.wait_for(kDeadline) != std::future_status::ready) {
    Outcome timed_out;
    timed_out.error = "no answer within the deadline";
    return timed_out;
  }
  return future.get();
}

// Owns one connection together with its own signaling thread and recording observer, and runs
// every create or set call on that thread.
struct Peer {
  // Members initialise in declaration order (signaling, observer, pc), so the observer gets a live
  // thread pointer. The thread is started before make so the connection can use it.
  explicit Peer(const PeerConnectionMaker& maker) : signaling(rtc::Thread::Create()), observer(signaling.get()) {
    signaling->Start();
    pc = maker.make(&observer, signaling.get());
  }
  // The connection is closed and released before the signaling thread stops.
  ~Peer() {
    if (pc) pc->Close();
    pc = nullptr;
    signaling->Stop();
  }
  Outcome Offer() {
    rtc::scoped_refptr<CreateObserver> o(new rtc::RefCountedObject<CreateObserver>(signaling.get()));
    auto future = o->future();
    // Called on the signalling thread, so a posted answer can only run after
    // the call returned.
    signaling->Invoke<void>(RTC_FROM_HERE, [&] {
      pc->CreateOffer(o.get(), PeerConnectionInterface::RTCOfferAnswerOptions());
      o->returned = true;
    });
    return Await(std::move(future));
  }
  Outcome Answer() {
    rtc::scoped_refptr<CreateObserver> o(new rtc::RefCountedObject<CreateObserver>(signaling.get()));
    auto future = o->future();
    signaling->Invoke<void>(RTC_FROM_HERE, [&] {
      pc->CreateAnswer(o.get(), PeerConnectionInterface::RTCOfferAnswerOptions());
      o->returned = true;
    });
    return Await(std::move(future));
  }
  // Text the parser refuses never reaches the connection; the Outcome carries the parse error
  // prefixed with "parse: ".
  Outcome Set(bool local, const std::string& type, const std::string& sdp) {
    SdpParseError error;
    SessionDescriptionInterface* desc = CreateSessionDescription(type, sdp, &error);
    if (!desc) {
      Outcome bad;
      bad.error = "parse: " + error.description;
      return bad;
    }
    rtc::scoped_refptr<SetObserver> o(new rtc::RefCountedObject<SetObserver>(signaling.get()));
    auto future = o->future();
    signaling->Invoke<void>(RTC_FROM_HERE, [&] {
      if (local) {
        pc->SetLocalDescription(o.get(), desc);
      } else {
        pc->SetRemoteDescription(o.get(), desc);
      }
      o->returned = true;
    });
    return Await(std::move(future));
  }
  std::unique_ptr<rtc::Thread> signaling;
  RecordingObserver observer;
  rtc::scoped_refptr<PeerConnectionInterface> pc;
};

// Replaces every occurrence of `from` in `text` by `to`.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not scanned
  // again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A remote answer to `offer`: same m-lines and mids; sections listed in
// `rejected_mids` get port 0.
inline std::string AnswerTo(const std::string& offer, const std::vector<std::string>& rejected_mids = {}) {
  // Turns the offer into an answer by switching the DTLS role from actpass to active and every
  // sendrecv to recvonly. All other lines are copied, so the mids and m-line order match the
  // offer.
  std::string answer = ReplaceAll(offer, "a=setup:actpass", "a=setup:active");
  answer = ReplaceAll(answer, "a=sendrecv", "a=recvonly");
  for (const std::string& mid : rejected_mids) {
    // Finds the section holding the mid, steps back to its m= line and replaces the token after
    // the first space. For example, "m=video 9 UDP/TLS/RTP/SAVPF 96" becomes "m=video 0
    // UDP/TLS/RTP/SAVPF 96". Each rejected mid is expected to appear in the offer.
    size_t mid_at = answer.find("a=mid:" + mid + "\r\n");
    size_t m_at = answer.rfind("m=", mid_at);
    size_t port_at = answer.find(' ', m_at) + 1;
    size_t port_end = answer.find(' ', port_at);
    answer.replace(port_at, port_end - port_at, "0");
  }
  return answer;
}

inline std::vector<std::string> Mids(const std::string& sdp) {
  std::vector<std::string> mids;
  nlohmann::json parsed = sdpengine::parse(sdp);
  for (const auto& media : parsed.value("media", nlohmann::json::array())) {
    if (!media.contains("mid")) {
      mids.push_back("<none>");
    } else {
      mids.push_back(media["mid"].is_string() ? media["mid"].get<std::string>() : media["mid"].dump());
    }
  }
  return mids;
}

}  // namespace contract_internal

TEST_P(PeerConnectionContractTest, OfferCarriesMidsCredentialsAndNativeCapabilities) {
  contract_internal::Peer peer(GetParam());
  ASSERT_TRUE(peer.pc);
  // A real connection describes a sender with SSRCs only when it has a
  // stream id; the double takes no init.
  RtpTransceiverInit init;
  init.stream_ids = {"stream"};
  for (rtcmedia::MediaType type : {rtcmedia::MEDIA_TYPE_AUDIO, rtcmedia::MEDIA_TYPE_VIDEO}) {
    ASSERT_TRUE((GetParam().has_transports ? peer.pc->AddTransceiver(type, init) : peer.pc->AddTransceiver(type)).ok());
  }
  contract_internal::Outcome offer = peer.Offer();
  ASSERT_TRUE(offer.ok) << offer.error;
  EXPECT_TRUE(offer.on_signaling_thread);

  nlohmann::json parsed = sdpengine::parse(offer.sdp);
  ASSERT_EQ(parsed["media"].size(), 2u);
  std::set<std::string> mids;
  for (const auto& media : parsed["media"]) {
    SCOPED_TRACE(media.dump());
    ASSERT_TRUE(media.contains("mid"));
    // dump gives every mid one textual form, whether the parser returned a string or a number, so
    // the set still detects repeats.
    EXPECT_TRUE(mids.insert(media["mid"].dump()).second) << "mids are unique";
    EXPECT_TRUE(media.contains("iceUfrag") || parsed.contains("iceUfrag"));
    EXPECT_TRUE(media.contains("icePwd") || parsed.contains("icePwd"));
    EXPECT_TRUE(media.contains("fingerprint") || parsed.contains("fingerprint"));
    // An offer leaves the DTLS role open, so each section must say actpass.
    EXPECT_EQ(media.value("setup", ""), "actpass");
    // Every section must list codecs, header extensions and SSRCs.
    EXPECT_FALSE(media.value("rtp", nlohmann::json()).empty());
    EXPECT_FALSE(media.value("ext", nlohmann::json()).empty());
    EXPECT_FALSE(media.value("ssrcs", nlohmann::json()).empty());
  }
  EXPECT_EQ(parsed["media"][0]["type"], "audio");
  EXPECT_EQ(parsed["media"][1]["type"], "video");
  // A FID ssrc group ties the video SSRC to its RTX SSRC; engines without native video
  // capabilities are not held to it.
  if (GetParam().native_video_capabilities) {
    EXPECT_FALSE(parsed["media"][1]["rtcpFb"].empty());
    EXPECT_FALSE(parsed["media"][1]["fmtp"].empty());
    ASSERT_TRUE(parsed["media"][1].contains("ssrcGroups"));
    EXPECT_EQ(parsed["media"][1]["ssrcGroups"][0]["semantics"], "FID");
  }

  // The transceivers carry the mids the offer gave them once it is applied.
  ASSERT_TRUE(peer.Set(true, "offer", offer.sdp).ok);
  std::vector<std::string> transceiver_mids;
  // A transceiver without a mid shows as "?", so a mismatch appears in the failure message instead
  // of stopping the test.
  for (auto& transceiver : peer.pc->GetTransceivers()) transceiver_mids.push_back(transceiver->mid().value_or("?"));
  std::vector<std::string> offer_mids;
  for (const auto& media : parsed["media"]) {
    offer_mids.push_back(media["mid"].is_string() ? media["mid"].get<std::string>() : media["mid"].dump());
  }
  EXPECT_EQ(transceiver_mids, offer_mids);
}

TEST_P(PeerConnectionContractTest, RemoteOfferSectionsGetRecvonlyTransceivers) {
  contract_internal::Peer offerer(GetParam());
  contract_internal::Peer answerer(GetParam());
  ASSERT_TRUE(offerer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(offerer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  auto offer = offerer.Offer();
  ASSERT_TRUE(offer.ok) << offer.error;

  // The answerer has no transceivers of its own, so applying the remote offer must create one for
  // each section.
  auto applied = answerer.Set(false, "offer", offer.sdp);
  ASSERT_TRUE(applied.ok) << applied.error;
  EXPECT_TRUE(applied.on_signaling_thread);
  auto transceivers = answerer.pc->GetTransceivers();
  ASSERT_EQ(transceivers.size(), 2u);
  auto offer_mids = contract_internal::Mids(offer.sdp);
  for (size_t i = 0; i < transceivers.size(); ++i) {
    ASSERT_TRUE(transceivers[i]->mid());
    EXPECT_EQ(*transceivers[i]->mid(), offer_mids[i]);
    EXPECT_EQ(transceivers[i]->direction(), RtpTransceiverDirection::kRecvOnly);
  }
  // OnTrack must fire once per created transceiver; the count is polled for up to 10000 ms.
  EXPECT_TRUE(::test::WaitUntil([&] { return answerer.observer.tracks.load() == 2; }, 10000));

  auto answer = answerer.Answer();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(contract_internal::Mids(answer.sdp), offer_mids) << "the answer keeps the offer's m-line order";
  EXPECT_NE(answer.sdp.find("a=recvonly"), std::string::npos);
  ASSERT_TRUE(answerer.Set(true, "answer", answer.sdp).ok);
  // The offerer must first apply its own offer locally to reach have-local-offer, and only then
  // can the remote answer bring it to stable.
  auto done = offerer.Set(true, "offer", offer.sdp);
  ASSERT_TRUE(done.ok) << done.error;
  done = offerer.Set(false, "answer", answer.sdp);
  EXPECT_TRUE(done.ok) << done.error;
  EXPECT_EQ(offerer.pc->signaling_state(), PeerConnectionInterface::kStable);
  // Neither side may have received any observer callback away from its signaling thread during the
  // whole exchange.
  EXPECT_EQ(answerer.observer.off_thread_calls.load(), 0);
  EXPECT_EQ(offerer.observer.off_thread_calls.load(), 0);
}

TEST_P(PeerConnectionContractTest, RejectedMlineIsRecycledByTheNextTransceiver) {
  contract_internal::Peer peer(GetParam());
  ASSERT_TRUE(peer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(peer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  auto offer = peer.Offer();
  ASSERT_TRUE(offer.ok);
  ASSERT_TRUE(peer.Set(true, "offer", offer.sdp).ok);
  auto first_mids = contract_internal::Mids(offer.sdp);
  // Assumes GetTransceivers lists transceivers in the order they were added, so index 1 is the
  // video one.
  rtc::scoped_refptr<RtpTransceiverInterface> video = peer.pc->GetTransceivers()[1];
  std::string video_mid = *video->mid();
  // The answer gives the video section port 0, which rejects it and must stop the transceiver.
  auto answered = peer.Set(false, "answer", contract_internal::AnswerTo(offer.sdp, {video_mid}));
  ASSERT_TRUE(answered.ok) << answered.error;
  // Whether GetTransceivers still lists a stopped transceiver is not part of
  // the contract; the transceiver itself is stopped.
  EXPECT_TRUE(video->stopped());

  ASSERT_TRUE(peer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  auto second = peer.Offer();
  ASSERT_TRUE(second.ok) << second.error;
  auto second_mids = contract_internal::Mids(second.sdp);
  // The new audio transceiver must take over the rejected second m-line instead of adding a third.
  // Its mid must differ from the rejected one, its type must be audio and its port must not be 0.
  ASSERT_EQ(second_mids.size(), 2u) << "no new m-line: the rejected one is reused\n" << second.sdp;
  EXPECT_EQ(second_mids[0], first_mids[0]);
  EXPECT_NE(second_mids[1], first_mids[1]) << "the recycled m-line carries the new transceiver's mid";
  nlohmann::json parsed = sdpengine::parse(second.sdp);
  EXPECT_EQ(parsed["media"][1]["type"], "audio");
  EXPECT_NE(parsed["media"][1]["port"], 0);
}

TEST_P(PeerConnectionContractTest, RefusesBrokenRemoteDescriptions) {
  using contract_internal::ReplaceAll;
  contract_internal::Peer offerer(GetParam());
  ASSERT_TRUE(offerer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(offerer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  auto offer = offerer.Offer();
  ASSERT_TRUE(offer.ok);
  // Mids are given when the offer is applied; the offer's text has them.
  const std::vector<std::string> offer_mids = contract_internal::Mids(offer.sdp);
  ASSERT_EQ(offer_mids.size(), 2u);
  // Whole attribute lines including CRLF, so replacing or removing one cannot touch a longer mid
  // that starts with the same text.
  const std::string mid0 = "a=mid:" + offer_mids[0] + "\r\n";
  const std::string mid1 = "a=mid:" + offer_mids[1] + "\r\n";

  struct Case {
    const char* name;
    std::string sdp;
  };
  // Each case changes one thing: the second section takes the first section's mid, or the ICE
  // ufrag or password attribute is renamed to something unknown.
  const Case cases[] = {
      {"duplicate mid", ReplaceAll(offer.sdp, mid1, mid0)},
      {"missing ufrag", ReplaceAll(offer.sdp, "a=ice-ufrag:", "a=x-ice-ufrag:")},
      {"missing pwd", ReplaceAll(offer.sdp, "a=ice-pwd:", "a=x-ice-pwd:")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh answerer, so state from an earlier refusal cannot affect the next
    // case.
    contract_internal::Peer answerer(GetParam());
    auto outcome = answerer.Set(false, "offer", c.sdp);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.error.empty());
    // A timeout would also give ok false with an error; this makes sure the connection actually
    // refused the description.
    EXPECT_TRUE(outcome.error.find("deadline") == std::string::npos) << outcome.error;
    EXPECT_TRUE(answerer.pc->GetTransceivers().empty()) << "nothing applied";
  }
  {
    // A section without a=mid is not refused: it gets a mid of its own.
    contract_internal::Peer answerer(GetParam());
    // Deleting the first section's mid line leaves that section without a mid. The connection must
    // invent a non-empty mid that does not clash with the second section's mid, which is kept.
    auto outcome = answerer.Set(false, "offer", ReplaceAll(offer.sdp, mid0, ""));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    auto transceivers = answerer.pc->GetTransceivers();
    ASSERT_EQ(transceivers.size(), 2u);
    ASSERT_TRUE(transceivers[0]->mid());
    EXPECT_FALSE(transceivers[0]->mid()->empty());
    EXPECT_NE(*transceivers[0]->mid(), offer_mids[1]);
    EXPECT_EQ(*transceivers[1]->mid(), offer_mids[1]);
  }

  // An answer whose m-lines are in another order than the offer's.
  ASSERT_TRUE(offerer.Set(true, "offer", offer.sdp).ok);
  std::string answer = contract_internal::AnswerTo(offer.sdp);
  // If the answer is session part S, first section A and remaining sections B, with first and
  // second marking where A and B start, swapped is S + B + A.
  size_t first = answer.find("m=");
  size_t second = answer.find("m=", first + 1);
  std::string swapped = answer.substr(0, first) + answer.substr(second) + answer.substr(first, second - first);
  auto outcome = offerer.Set(false, "answer", swapped);
  EXPECT_FALSE(outcome.ok);
  // A refused remote answer must leave the offerer in have-local-offer, which is why the correct
  // answer can still be applied afterwards.
  EXPECT_EQ(offerer.pc->signaling_state(), PeerConnectionInterface::kHaveLocalOffer);
  EXPECT_TRUE(offerer.Set(false, "answer", answer).ok) << "the proper answer still applies";
}

TEST_P(PeerConnectionContractTest, ResultsArePostedAndBundledSectionsShareCredentialsAndRtcpMux) {
  contract_internal::Peer peer(GetParam());
  ASSERT_TRUE(peer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(peer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
  auto offer = peer.Offer();
  ASSERT_TRUE(offer.ok) << offer.error;
  // Offer runs CreateOffer inside Invoke and sets returned afterwards, so a false after_return
  // means the result came from inside the call.
  EXPECT_TRUE(offer.after_return) << "the offer is posted, never given inside CreateOffer";
  auto applied = peer.Set(true, "offer", offer.sdp);
  ASSERT_TRUE(applied.ok) << applied.error;
  EXPECT_TRUE(applied.after_return) << "set-local results are posted";
  nlohmann::json parsed = sdpengine::parse(offer.sdp);
  std::set<std::string> ufrags, pwds;
  for (const auto& media : parsed["media"]) {
    // Takes each section's ufrag and password, or the session-level ones when the section has
    // none; with bundling, each set should end up with one entry.
    ufrags.insert(media.contains("iceUfrag") ? media["iceUfrag"].dump() : parsed.value("iceUfrag", ""));
    pwds.insert(media.contains("icePwd") ? media["icePwd"].dump() : parsed.value("icePwd", ""));
    EXPECT_TRUE(media.contains("rtcpMux")) << "rtcp-mux on every bundled section";
  }
  EXPECT_EQ(ufrags.size(), 1u) << "one ICE ufrag for the BUNDLE group";
  EXPECT_EQ(pwds.size(), 1u);
}

TEST_P(PeerConnectionContractTest, OneStreamPerSectionAndAnUnappliedOffersFingerprintIsKept) {
  // Tests that need certificates, SSRC checks or data channels skip on connections without
  // transports.
  if (!GetParam().has_transports) GTEST_SKIP() << "needs keys and stream checks";
  contract_internal::Peer offerer(GetParam());
  ASSERT_TRUE(offerer.pc->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO).ok());
  // Two offers are created without applying either; the second must still carry the same
  // certificate fingerprint.
  auto first = offerer.Offer();
  auto second = offerer.Offer();
  ASSERT_TRUE(first.ok && second.ok);
  nlohmann::json a = sdpengine::parse(first.sdp), b = sdpengine::parse(second.sdp);
  // The fingerprint may be at media or session level; the first section's value is preferred.
  auto fingerprint = [](const nlohmann::json& sdp) {
    return sdp["media"][0].contains("fingerprint") ? sdp["media"][0]["fingerprint"].dump() : sdp["fingerprint"].dump();
  };
  EXPECT_EQ(fingerprint(a), fingerprint(b)) << "the next offer reuses the certificate";

  // Two streams (each its own msid and SSRC) in one section are refused.
  const size_t mid = first.sdp.find("a=mid:");
  ASSERT_NE(mid, std::string::npos);
  const size_t after_mid = first.sdp.find("\r\n", mid) + 2;
  const std::string two_streams = first.sdp.substr(0, after_mid) +
                                  "a=ssrc:1111 cname:one\r\na=ssrc:1111 msid:one one-track\r\n"
                                  "a=ssrc:2222 cname:two\r\na=ssrc:2222 msid:two two-track\r\n" +
                                  first.sdp.substr(after_mid);
  contract_internal::Peer answerer(GetParam());
  auto refused = answerer.Set(false, "offer", two_streams);
  EXPECT_FALSE(refused.ok);
  // The refusal must carry this exact error text, not just any failure.
  EXPECT_NE(refused.error.find("Media section has more than one track specified with a=ssrc lines"),
            std::string::npos)
      << refused.error;
}

TEST_P(PeerConnectionContractTest, DataChannelIdsAndTheClosedState) {
  if (!GetParam().has_transports) GTEST_SKIP() << "needs data channels over a transport and the closed texts";
  contract_internal::Peer peer(GetParam());
  DataChannelInit negotiated;
  negotiated.negotiated = true;
  // A negotiated channel takes its id from the init, so a second channel asking for id 5 must be
  // refused.
  negotiated.id = 5;
  EXPECT_TRUE(peer.pc->CreateDataChannel("first", &negotiated));
  EXPECT_FALSE(peer.pc->CreateDataChannel("again", &negotiated)) << "a negotiated id is used once";
  auto in_band = peer.pc->CreateDataChannel("in-band", nullptr);
  ASSERT_TRUE(in_band);
  // An in-band channel gets no stream id before the DTLS role is known, so its id reads -1.
  EXPECT_EQ(in_band->id(), -1) << "no id before the SSL role is known";
  auto offer = peer.Offer();
  ASSERT_TRUE(offer.ok);
  // After Close, applying even a valid offer must fail with the wrong-state text, and the
  // signaling state must stay kClosed.
  peer.pc->Close();
  auto refused = peer.Set(true, "offer", offer.sdp);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("Called in wrong state: kClosed"), std::string::npos) << refused.error;
  EXPECT_EQ(peer.pc->signaling_state(), PeerConnectionInterface::kClosed);
}

}  // namespace test
}  // namespace vrtc

#endif  // TEST_PC_PEER_CONNECTION_CONTRACT_H_
