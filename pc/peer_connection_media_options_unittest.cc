// The section options a peer connection asks of each m-line of its offers
// and answers.
#include <memory>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "gtest/gtest.h"
#include "pc/peer_connection_fixture_for_testing.h"

namespace vrtc {
namespace {

using Access = PeerConnectionTestAccess;
using Semantics = PeerConnectionInterface::SdpSemantics;

// Builds one m-section of SDP text for `kind`. Audio uses format 111 (opus) and video 96 (VP8);
// any other kind is written as application over DTLS/SCTP with format 5000. ICE and DTLS
// attributes are fixed. `rejected` writes port 0, which the tests rely on to mark the content
// rejected.
std::string Section(const std::string& kind, const std::string& mid, bool rejected = false) {
  const std::string format = kind == "audio" ? "111" : kind == "video" ? "96" : "5000";
  const std::string proto = kind == "application" ? "DTLS/SCTP" : "UDP/TLS/RTP/SAVPF";
  std::string sdp = "m=" + kind + (rejected ? " 0 " : " 9 ") + proto + " " + format + "\r\n";
  sdp += "c=IN IP4 0.0.0.0\r\na=ice-ufrag:ufrag\r\na=ice-pwd:password0123456789abcd\r\n";
  sdp += "a=fingerprint:sha-256 AB:CD:EF\r\na=setup:actpass\r\na=mid:" + mid + "\r\n";
  if (kind == "audio") sdp += "a=rtpmap:111 opus/48000/2\r\n";
  if (kind == "video") sdp += "a=rtpmap:96 VP8/90000\r\n";
  return sdp;
}

// Adds the session-level lines and parses. A parse failure is a non-fatal expectation that shows
// the error text and line, and returns null so the caller's ASSERT ends the test.
std::unique_ptr<SessionDescriptionInterface> Read(SdpType type, const std::vector<std::string>& sections) {
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  for (const std::string& section : sections) sdp += section;
  SdpParseError error;
  std::unique_ptr<SessionDescriptionInterface> description = CreateSessionDescription(type, sdp, &error);
  EXPECT_TRUE(description) << error.description << " at " << error.line;
  return description;
}

// Each test creates the connection with the semantics it needs before using `pc()`.
class PeerConnectionMediaOptionsTest : public ::testing::Test {
 protected:
  void Create(Semantics semantics) { ASSERT_TRUE(f_.Create(semantics)); }
  PeerConnection* pc() { return f_.pc(); }
  PeerConnectionFixture f_;
};

// Two encodings, "hi" and inactive "lo". Expect one sender with both RIDs in order, "lo"'s layer
// paused, and a layer count of 0 because RIDs are present.
TEST_F(PeerConnectionMediaOptionsTest, SimulcastSenderGetsItsRidsAndLayersWithPausedOnesMarked) {
  Create(Semantics::kUnifiedPlan);
  f_.Run([&] {
    RtpTransceiverInit init;
    init.stream_ids = {"s"};
    init.send_encodings.resize(2);
    init.send_encodings[0].rid = "hi";
    init.send_encodings[1].rid = "lo";
    init.send_encodings[1].active = false;
    ASSERT_TRUE(pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO, init).ok());
    rtcmedia::SectionOptions options = Access::OptionsForTransceiver(pc(), pc()->TransceiverList()[0], "0");
    EXPECT_EQ(options.type, rtcmedia::MEDIA_TYPE_VIDEO);
    EXPECT_EQ(options.mid, "0");
    EXPECT_EQ(options.direction, RtpTransceiverDirection::kSendRecv);
    EXPECT_FALSE(options.stopped);
    ASSERT_EQ(options.sender_list.size(), 1u);
    const rtcmedia::SenderSpec& sender = options.sender_list[0];
    EXPECT_EQ(sender.track_id, pc()->GetSenders()[0]->id());
    EXPECT_EQ(sender.stream_ids, std::vector<std::string>{"s"});
    EXPECT_EQ(sender.rids, (std::vector<rtcmedia::RidEntry>{{"hi", rtcmedia::RidDirection::kSend},
                                                           {"lo", rtcmedia::RidDirection::kSend}}));
    rtcmedia::SimulcastLayerTable layers;
    layers.AppendLayer(rtcmedia::SimulcastLayer("hi", false));
    layers.AppendLayer(rtcmedia::SimulcastLayer("lo", true));
    EXPECT_EQ(sender.simulcast_layers, layers);
    EXPECT_EQ(sender.simulcast_layer_count, 0);
  });
}

TEST_F(PeerConnectionMediaOptionsTest, ASenderOptionStaysWhileTheTransceiverHasEverSent) {
  Create(Semantics::kUnifiedPlan);
  f_.Run([&] {
    ASSERT_TRUE(pc()->AddTrack(f_.AudioTrack("a1"), {"s"}).ok());
    auto transceiver = pc()->TransceiverList()[0];
    // Switching to recvonly before the transceiver ever sent removes the sender entry.
    transceiver->SetDirection(RtpTransceiverDirection::kRecvOnly);
    EXPECT_TRUE(Access::OptionsForTransceiver(pc(), transceiver, "0").sender_list.empty());

    // The test relies on a current direction of sendrecv to make the transceiver count as having
    // sent. From then on the sender stays, with no RIDs and a layer count of 1, even though the
    // direction stays recvonly.
    transceiver->wrapped_object()->set_current_direction(RtpTransceiverDirection::kSendRecv);
    rtcmedia::SectionOptions once_sent = Access::OptionsForTransceiver(pc(), transceiver, "0");
    ASSERT_EQ(once_sent.sender_list.size(), 1u);
    EXPECT_EQ(once_sent.sender_list[0].track_id, "a1");
    EXPECT_TRUE(once_sent.sender_list[0].rids.empty());
    EXPECT_EQ(once_sent.sender_list[0].simulcast_layer_count, 1);
    EXPECT_EQ(once_sent.direction, RtpTransceiverDirection::kRecvOnly);

    // Stopping wins over the has-sent rule: the stopped options carry no sender.
    transceiver->Stop();
    rtcmedia::SectionOptions stopped = Access::OptionsForTransceiver(pc(), transceiver, "0");
    EXPECT_TRUE(stopped.stopped);
    EXPECT_TRUE(stopped.sender_list.empty());
  });
}

// Audio is asked for sendrecv and video for inactive. The first audio lands at index 0 and the
// video at 1, stopped because inactive was requested. The second audio "a2" is answered inactive
// and stopped. The first data "d1" is active at index 3, and "d2" is rejected.
TEST_F(PeerConnectionMediaOptionsTest, PlanBOptionsFromADescriptionAnswerExtraSectionsInactive) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    auto description = Read(SdpType::kOffer, {Section("audio", "a1"), Section("video", "v1"), Section("audio", "a2"),
                                              Section("application", "d1"), Section("application", "d2")});
    ASSERT_TRUE(description);
    absl::optional<size_t> audio_index, video_index, data_index;
    rtcmedia::OfferAnswerOptions options;
    Access::GenerateMediaDescriptionOptions(pc(), description.get(), RtpTransceiverDirection::kSendRecv,
                                            RtpTransceiverDirection::kInactive, &audio_index, &video_index,
                                            &data_index, &options);
    // The indexes count positions in `section_options`, which here equal positions in the
    // description.
    ASSERT_EQ(options.section_options.size(), 5u);
    EXPECT_EQ(audio_index, 0u);
    EXPECT_EQ(video_index, 1u);
    EXPECT_EQ(data_index, 3u);
    struct Expected {
      rtcmedia::MediaType type;
      const char* mid;
      RtpTransceiverDirection direction;
      bool stopped;
    } expected[] = {
        {rtcmedia::MEDIA_TYPE_AUDIO, "a1", RtpTransceiverDirection::kSendRecv, false},
        {rtcmedia::MEDIA_TYPE_VIDEO, "v1", RtpTransceiverDirection::kInactive, true},
        {rtcmedia::MEDIA_TYPE_AUDIO, "a2", RtpTransceiverDirection::kInactive, true},
        {rtcmedia::MEDIA_TYPE_DATA, "d1", RtpTransceiverDirection::kSendRecv, false},
        {rtcmedia::MEDIA_TYPE_DATA, "d2", RtpTransceiverDirection::kInactive, true},
    };
    for (size_t i = 0; i < 5; ++i) {
      const rtcmedia::SectionOptions& o = options.section_options[i];
      EXPECT_EQ(o.type, expected[i].type) << i;
      EXPECT_EQ(o.mid, expected[i].mid) << i;
      EXPECT_EQ(o.direction, expected[i].direction) << i;
      EXPECT_EQ(o.stopped, expected[i].stopped) << i;
    }
    // Index 4 is the last of five sections; 5 is past the end and null input gives null.
    EXPECT_EQ(Access::GetContentByIndex(description.get(), 4)->name, "d2");
    EXPECT_EQ(Access::GetContentByIndex(description.get(), 5), nullptr);
    EXPECT_EQ(Access::GetContentByIndex(nullptr, 0), nullptr);
  });
}

TEST_F(PeerConnectionMediaOptionsTest, PlanBSenderOptionsAndTheSenderQuery) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    // No track yet, so no audio sender. After AddTrack only audio has one; data never looks up a
    // transceiver.
    EXPECT_FALSE(Access::HasRtpSender(pc(), rtcmedia::MEDIA_TYPE_AUDIO));
    ASSERT_TRUE(pc()->AddTrack(f_.AudioTrack("a1"), {"s"}).ok());
    EXPECT_TRUE(Access::HasRtpSender(pc(), rtcmedia::MEDIA_TYPE_AUDIO));
    EXPECT_FALSE(Access::HasRtpSender(pc(), rtcmedia::MEDIA_TYPE_VIDEO));
    EXPECT_FALSE(Access::HasRtpSender(pc(), rtcmedia::MEDIA_TYPE_DATA));

    rtcmedia::SectionOptions audio(rtcmedia::MEDIA_TYPE_AUDIO, "a", RtpTransceiverDirection::kSendRecv);
    // Only the audio pointer is given, so the audio sender lands in the audio section.
    Access::AddPlanBRtpSenderOptions(pc(), &audio, nullptr, 3);
    ASSERT_EQ(audio.sender_list.size(), 1u);
    EXPECT_EQ(audio.sender_list[0].track_id, "a1");
    EXPECT_EQ(audio.sender_list[0].stream_ids, std::vector<std::string>{"s"});
    rtcmedia::SectionOptions video(rtcmedia::MEDIA_TYPE_VIDEO, "v", RtpTransceiverDirection::kSendRecv);
    // The only sender is audio and its pointer is null, so nothing is added to the video section.
    Access::AddPlanBRtpSenderOptions(pc(), nullptr, &video, 3);
    EXPECT_TRUE(video.sender_list.empty());
  });
}

TEST_F(PeerConnectionMediaOptionsTest, DataOptionsListOnlyConnectingAndOpenRtpChannels) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    Access::SetDataChannelKind(pc(), rtcmedia::DCT_RTP);
    auto open = pc()->CreateDataChannel("a", nullptr);
    auto closing = pc()->CreateDataChannel("b", nullptr);
    rtcmedia::StreamParams b;
    b.stream_ids = {"b"};
    b.ssrcs = {7};
    // `a` copies `b`'s params, SSRC 7 included, and changes only the stream id.
    rtcmedia::StreamParams a = b;
    a.stream_ids = {"a"};
    Access::UpdateRemoteRtpDataChannels(pc(), {a, b});
    // Closing `b` puts it in kClosing, as asserted, so only `a` should be listed.
    closing->Close();
    ASSERT_EQ(closing->state(), DataChannelInterface::kClosing);

    rtcmedia::SectionOptions active = Access::ActiveDataOptions(pc(), "d");
    EXPECT_EQ(active.direction, RtpTransceiverDirection::kSendRecv);
    EXPECT_FALSE(active.stopped);
    ASSERT_EQ(active.sender_list.size(), 1u);
    EXPECT_EQ(active.sender_list[0].track_id, "a");
    EXPECT_EQ(active.sender_list[0].stream_ids, std::vector<std::string>{"a"});
    rtcmedia::SectionOptions rejected = Access::RejectedDataOptions(pc(), "d2");
    EXPECT_EQ(rejected.direction, RtpTransceiverDirection::kInactive);
    EXPECT_TRUE(rejected.stopped);
    // The rejected data section lists the same open channel.
    EXPECT_EQ(rejected.sender_list.size(), 1u);
  });
}

// The current description has audio "0" and rejected video "1". Appending passes. Dropping fails
// the size check. A new mid or type at position 0 fails. An offer that puts audio "5" at position
// 1 passes because that section was rejected. The same text as an answer fails, because answers do
// not recycle and "5" differs from "1".
TEST(MediaSectionsInSameOrderTest, RefusesReorderedOrDroppedSectionsExceptRecycledOnes) {
  auto current = Read(SdpType::kOffer, {Section("audio", "0"), Section("video", "1", /*rejected=*/true)});
  auto same = Read(SdpType::kOffer, {Section("audio", "0"), Section("video", "1", true), Section("audio", "2")});
  auto fewer = Read(SdpType::kOffer, {Section("audio", "0")});
  auto renamed = Read(SdpType::kOffer, {Section("audio", "x"), Section("video", "1", true)});
  auto retyped = Read(SdpType::kOffer, {Section("video", "0"), Section("video", "1", true)});
  auto recycled = Read(SdpType::kOffer, {Section("audio", "0"), Section("audio", "5")});
  ASSERT_TRUE(current && same && fewer && renamed && retyped && recycled);
  struct Case {
    const char* name;
    const SessionDescriptionInterface* fresh;
    SdpType type;
    bool in_order;
  } cases[] = {
      {"a section added at the end", same.get(), SdpType::kOffer, true},
      {"a section dropped", fewer.get(), SdpType::kOffer, false},
      {"a section renamed", renamed.get(), SdpType::kOffer, false},
      {"a section of another type", retyped.get(), SdpType::kOffer, false},
      {"a rejected section recycled by an offer", recycled.get(), SdpType::kOffer, true},
      {"a rejected section reused by an answer", recycled.get(), SdpType::kAnswer, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Access::MediaSectionsInSameOrder(*current->description(), nullptr, *c.fresh->description(), c.type),
              c.in_order)
        << c.name;
  }
  // The other side's rejection also frees the m-line for an offer.
  auto live = Read(SdpType::kOffer, {Section("audio", "0"), Section("video", "1")});
  // `live` has no rejected section, so recycling position 1 depends only on `other_side`, whose
  // video is rejected. With it the offer passes; with null the name change at position 1 fails.
  auto other_side = Read(SdpType::kAnswer, {Section("audio", "0"), Section("video", "1", true)});
  EXPECT_TRUE(Access::MediaSectionsInSameOrder(*live->description(), other_side->description(),
                                               *recycled->description(), SdpType::kOffer));
  EXPECT_FALSE(Access::MediaSectionsInSameOrder(*live->description(), nullptr, *recycled->description(),
                                                SdpType::kOffer));
}

}  // namespace
}  // namespace vrtc
