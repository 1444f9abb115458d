// Senders, receivers and remote streams after descriptions (read by the SDP
// reader) are applied, and the order in which the observer hears of them.
#include <memory>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "gtest/gtest.h"
#include "pc/peer_connection_fixture_for_testing.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Access = PeerConnectionTestAccess;
using Semantics = PeerConnectionInterface::SdpSemantics;

// One audio or video section of a test description.
struct Media {
  std::string kind;  // "audio" or "video"
  std::string mid;
  // Written as the value of an "a=" line, for example "sendonly".
  std::string direction;
  std::string lines;  // msid / ssrc lines
  // A rejected section gets port 0 on its m-line; an accepted one gets port 9.
  bool rejected = false;
};

// Builds the SDP text from a session header, the optional session lines and one block per section.
// Each block has an m-line, fixed ICE, fingerprint and setup lines, the mid, the direction,
// rtcp-mux, one codec map and the raw lines. A parse failure is reported without stopping the
// test, together with the parser's message and line, and the null result lets callers ASSERT_TRUE.
std::unique_ptr<SessionDescriptionInterface> Read(SdpType type, const std::vector<Media>& sections,
                                                  const std::string& session_lines = "") {
  std::string sdp =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + session_lines;
  for (const Media& m : sections) {
    const bool audio = m.kind == "audio";
    // Any kind other than "audio" gets video's payload type 96 and VP8.
    sdp += "m=" + m.kind + (m.rejected ? " 0" : " 9") + " UDP/TLS/RTP/SAVPF " + (audio ? "111" : "96") + "\r\n";
    sdp += "c=IN IP4 0.0.0.0\r\na=ice-ufrag:ufrag\r\na=ice-pwd:password0123456789abcd\r\n";
    sdp += "a=fingerprint:sha-256 AB:CD:EF\r\na=setup:actpass\r\n";
    sdp += "a=mid:" + m.mid + "\r\na=" + m.direction + "\r\na=rtcp-mux\r\n";
    sdp += audio ? "a=rtpmap:111 opus/48000/2\r\n" : "a=rtpmap:96 VP8/90000\r\n";
    sdp += m.lines;
  }
  SdpParseError error;
  std::unique_ptr<SessionDescriptionInterface> description = CreateSessionDescription(type, sdp, &error);
  EXPECT_TRUE(description) << error.description << " at " << error.line;
  return description;
}

class PeerConnectionRemoteStreamsTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE inside this void helper returns only from the helper, not from the test.
  void Create(Semantics semantics) { ASSERT_TRUE(f_.Create(semantics)); }
  PeerConnection* pc() { return f_.pc(); }
  std::vector<std::string>& events() { return f_.observer().events; }

  // A Unified Plan transceiver already tied to `mid`.
  rtc::scoped_refptr<RtpTransceiverInterface> Transceiver(rtcmedia::MediaType type, const std::string& mid,
                                                          RtpTransceiverDirection direction) {
    RtpTransceiverInit init;
    init.direction = direction;
    auto transceiver = pc()->AddTransceiver(type, init);
    EXPECT_TRUE(transceiver.ok());
    // Sets the mid directly on the last transceiver in TransceiverList, so ApplyRemoteMedia can
    // match it to a section without any negotiation.
    pc()->TransceiverList().back()->wrapped_object()->set_mid(mid);
    return transceiver.value();
  }

  PeerConnectionFixture f_;
};

// Neither section has msid lines, so both receivers share one stream with a random id. Each
// transceiver is reported in turn, and then the stream is reported once.
TEST_F(PeerConnectionRemoteStreamsTest, UnifiedPlanSectionsWithoutMsidShareOneStreamAndTheObserverHearsInOrder) {
  Create(Semantics::kUnifiedPlan);
  f_.Run([&] {
    auto audio = Transceiver(rtcmedia::MEDIA_TYPE_AUDIO, "0", RtpTransceiverDirection::kRecvOnly);
    auto video = Transceiver(rtcmedia::MEDIA_TYPE_VIDEO, "1", RtpTransceiverDirection::kRecvOnly);
    events().clear();
    auto offer = Read(SdpType::kOffer, {{"audio", "0", "sendonly", ""}, {"video", "1", "sendrecv", ""}});
    ASSERT_TRUE(offer);
    Access::ApplyRemoteMedia(pc(), SdpType::kOffer, offer->description());

    ASSERT_EQ(audio->receiver()->streams().size(), 1u);
    ASSERT_EQ(video->receiver()->streams().size(), 1u);
    const std::string stream_id = audio->receiver()->streams()[0]->id();
    EXPECT_EQ(video->receiver()->streams()[0]->id(), stream_id);
    // 36 characters is the text form of a UUID, matching the random id given to the shared stream.
    EXPECT_EQ(stream_id.size(), 36u);
    EXPECT_EQ(events(), (std::vector<std::string>{"OnTrack 0", "OnAddTrack " + audio->receiver()->id() + " " + stream_id,
                                                  "OnTrack 1", "OnAddTrack " + video->receiver()->id() + " " + stream_id,
                                                  "OnAddStream " + stream_id}));
    EXPECT_EQ(audio->fired_direction(), RtpTransceiverDirection::kRecvOnly);
    // An offer sets only the fired direction; the current direction is set only by answers.
    EXPECT_FALSE(audio->current_direction());

    // Applied again: nothing is new, nothing is told.
    events().clear();
    // The fired direction already includes recv, and the shared stream already exists, so nothing
    // new is reported.
    Access::ApplyRemoteMedia(pc(), SdpType::kOffer, offer->description());
    EXPECT_TRUE(events().empty());
  });
}

// A receiving section with msid s1 gives stream s1. An answer that no longer sends removes the
// track and its emptied stream. A rejected section then stops the transceiver.
TEST_F(PeerConnectionRemoteStreamsTest, UnifiedPlanTrackRemovalEmptiesItsStreamAndARejectedSectionStops) {
  Create(Semantics::kUnifiedPlan);
  f_.Run([&] {
    auto audio = Transceiver(rtcmedia::MEDIA_TYPE_AUDIO, "0", RtpTransceiverDirection::kSendRecv);
    auto offer = Read(SdpType::kOffer, {{"audio", "0", "sendrecv", "a=msid:s1 t1\r\na=ssrc:1111 cname:c\r\n"}});
    ASSERT_TRUE(offer);
    Access::ApplyRemoteMedia(pc(), SdpType::kOffer, offer->description());
    ASSERT_EQ(audio->receiver()->streams().size(), 1u);
    EXPECT_EQ(audio->receiver()->streams()[0]->id(), "s1");

    events().clear();
    auto answer = Read(SdpType::kAnswer, {{"audio", "0", "recvonly", ""}});
    ASSERT_TRUE(answer);
    Access::ApplyRemoteMedia(pc(), SdpType::kAnswer, answer->description());
    // The track removal comes before the stream removal, following the callback order in
    // ApplyRemoteMedia.
    EXPECT_EQ(events(), (std::vector<std::string>{"OnRemoveTrack " + audio->receiver()->id(), "OnRemoveStream s1"}));
    // The remote recvonly answer reverses to a local sendonly, and as an answer it sets the
    // current direction.
    EXPECT_EQ(audio->current_direction(), RtpTransceiverDirection::kSendOnly);

    test::ScopedLogCapture log;
    auto rejected = Read(SdpType::kAnswer, {{"audio", "0", "inactive", "", /*rejected=*/true}});
    ASSERT_TRUE(rejected);
    Access::ApplyRemoteMedia(pc(), SdpType::kAnswer, rejected->description());
    EXPECT_TRUE(log.Contains("Stopping transceiver for MID=0 since the media section was rejected."));
    EXPECT_TRUE(audio->stopped());
    // The stopped transceiver stays in the internal list, while GetTransceivers is expected to
    // leave it out.
    EXPECT_EQ(pc()->TransceiverList().size(), 1u);
    EXPECT_TRUE(pc()->GetTransceivers().empty());
  });
}

TEST_F(PeerConnectionRemoteStreamsTest, PlanBUnsignalledAudioGetsTheDefaultStreamUnlessThePeerSpeaksMsid) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    auto offer = Read(SdpType::kOffer, {{"audio", "a", "sendrecv", ""}});
    ASSERT_TRUE(offer);
    Access::ApplyRemoteMedia(pc(), SdpType::kOffer, offer->description());
    // Without SSRCs or MSID the peer counts as not supporting MSID, so the default audio record
    // {default, defaulta0, 0} and its receiver are made.
    EXPECT_EQ(events(), (std::vector<std::string>{"OnAddTrack defaulta0 default", "OnAddStream default"}));
    EXPECT_EQ(Access::RemoteSenderInfos(pc(), rtcmedia::MEDIA_TYPE_AUDIO),
              (std::vector<PeerConnection::RtpSenderInfo>{{"default", "defaulta0", 0}}));
    ASSERT_EQ(pc()->GetReceivers().size(), 1u);
    EXPECT_EQ(pc()->remote_streams()->find("default")->GetAudioTracks().size(), 1u);
  });

  // A separate fixture gives a fresh connection with no records, so the msid-semantic line is the
  // only thing that differs.
  PeerConnectionFixture msid;
  ASSERT_TRUE(msid.Create(Semantics::kPlanB));
  msid.Run([&] {
    // The session-level msid-semantic line marks MSID as supported, so no default track is needed
    // and nothing is created.
    auto offer = Read(SdpType::kOffer, {{"audio", "a", "sendrecv", ""}}, "a=msid-semantic: WMS\r\n");
    ASSERT_TRUE(offer);
    Access::ApplyRemoteMedia(msid.pc(), SdpType::kOffer, offer->description());
    EXPECT_TRUE(msid.observer().events.empty());
    EXPECT_TRUE(msid.pc()->GetReceivers().empty());
  });
}

TEST_F(PeerConnectionRemoteStreamsTest, PlanBDroppedRemoteTrackGoesWithItsEmptyStream) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    auto offer = Read(SdpType::kOffer,
                      {{"audio", "a", "sendrecv", "a=ssrc:1111 cname:c\r\na=ssrc:1111 msid:s1 t1\r\n"},
                       {"video", "v", "sendrecv", "a=ssrc:2222 cname:c\r\na=ssrc:2222 msid:s2 t2\r\n"}},
                      "a=msid-semantic: WMS s1 s2\r\n");
    ASSERT_TRUE(offer);
    Access::ApplyRemoteMedia(pc(), SdpType::kOffer, offer->description());
    // The tracks are reported as the receivers are made, and both streams are announced only after
    // both media types are done.
    EXPECT_EQ(events(), (std::vector<std::string>{"OnAddTrack t1 s1", "OnAddTrack t2 s2", "OnAddStream s1",
                                                  "OnAddStream s2"}));
    EXPECT_EQ(pc()->GetReceivers().size(), 2u);
    EXPECT_EQ(pc()->remote_streams()->count(), 2u);

    events().clear();
    test::ScopedLogCapture log;
    // The audio section keeps no ssrc lines, so record t1 is no longer matched. No default track
    // replaces it, because MSID support was already recorded by the first offer.
    auto without_audio = Read(SdpType::kOffer, {{"audio", "a", "sendrecv", ""},
                                                {"video", "v", "sendrecv", "a=ssrc:2222 cname:c\r\na=ssrc:2222 msid:s2 t2\r\n"}});
    ASSERT_TRUE(without_audio);
    Access::ApplyRemoteMedia(pc(), SdpType::kOffer, without_audio->description());
    EXPECT_TRUE(log.Contains("Removing audio receiver for track_id=t1 and stream_id=s1"));
    EXPECT_EQ(events(), (std::vector<std::string>{"OnRemoveTrack t1", "OnRemoveStream s1"}));
    EXPECT_EQ(pc()->GetReceivers().size(), 1u);
    EXPECT_EQ(pc()->remote_streams()->count(), 1u);
    EXPECT_EQ(pc()->remote_streams()->at(0)->id(), "s2");
  });
}

TEST_F(PeerConnectionRemoteStreamsTest, PlanBLocalDescriptionRecordsUnknownSendersForTracksAddedLater) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // The local description names sender a9 before any track with that id exists, so a warning is
    // logged but the record is still kept.
    auto local = Read(SdpType::kOffer, {{"audio", "a", "sendrecv", "a=ssrc:5555 cname:c\r\na=ssrc:5555 msid:s1 a9\r\n"}});
    ASSERT_TRUE(local);
    Access::UpdateLocalSenders(pc(), SdpType::kOffer, local->description());
    EXPECT_TRUE(log.Contains("An unknown RtpSender with id a9 has been configured in the local description."));
    EXPECT_EQ(Access::LocalSenderInfos(pc(), rtcmedia::MEDIA_TYPE_AUDIO),
              (std::vector<PeerConnection::RtpSenderInfo>{{"s1", "a9", 5555}}));

    auto sender = pc()->AddTrack(f_.AudioTrack("a9"), {"s1"});
    ASSERT_TRUE(sender.ok());
    // AddTrack picks up SSRC 5555 from the record that the earlier local description left.
    EXPECT_EQ(sender.value()->ssrc(), 5555u);

    // A description without that stream takes the SSRC away again.
    auto without = Read(SdpType::kOffer, {{"audio", "a", "sendrecv", ""}});
    ASSERT_TRUE(without);
    // With no streams listed, the record is erased and the now-existing sender's SSRC goes back to
    // 0.
    Access::UpdateLocalSenders(pc(), SdpType::kOffer, without->description());
    EXPECT_EQ(sender.value()->ssrc(), 0u);
    EXPECT_TRUE(Access::LocalSenderInfos(pc(), rtcmedia::MEDIA_TYPE_AUDIO).empty());
  });
}

}  // namespace
}  // namespace vrtc
