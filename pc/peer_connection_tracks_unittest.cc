// Streams, tracks, senders, receivers and transceivers of a peer connection
// under both SDP semantics, and when each change asks for negotiation.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/media_stream.h"
#include "pc/peer_connection_fixture_for_testing.h"
#include "pc/stream_collection.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Access = PeerConnectionTestAccess;
using Semantics = PeerConnectionInterface::SdpSemantics;

class PeerConnectionTracksTest : public ::testing::Test {
 protected:
  void Create(Semantics semantics) { ASSERT_TRUE(f_.Create(semantics)); }
  PeerConnection* pc() { return f_.pc(); }

  PeerConnectionFixture f_;
};

// Checks the order of AddTrack's refusals: a null track first, then a track that already has a
// sender, then a closed connection. Each refusal comes back as an error type plus an exact
// message.
TEST_F(PeerConnectionTracksTest, AddTrackChecksInOrderAndRefusesASecondSenderEvenOfAStoppedTransceiver) {
  Create(Semantics::kUnifiedPlan);
  auto track = f_.AudioTrack("a1");
  f_.Run([&] {
    // A null track is refused with INVALID_PARAMETER before the stream ids or the state are looked
    // at.
    RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> null_track = pc()->AddTrack(nullptr, {});
    EXPECT_EQ(null_track.error().type(), RTCErrorType::INVALID_PARAMETER);
    EXPECT_EQ(null_track.error().message(), std::string("Track is null."));

    auto first = pc()->AddTrack(track, {"s"});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value()->id(), "a1");
    EXPECT_EQ(first.value()->stream_ids(), std::vector<std::string>{"s"});
    // The only transceiver is stopped, yet the second AddTrack below still fails, so the stopped
    // transceiver's sender still counts as holding a1.
    pc()->TransceiverList()[0]->Stop();

    // Capturing at LS_ERROR shows that the refusal is logged as an error, with its type appended
    // in parentheses.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    auto again = pc()->AddTrack(track, {"s"});
    EXPECT_EQ(again.error().type(), RTCErrorType::INVALID_PARAMETER);
    EXPECT_EQ(again.error().message(), std::string("Sender already exists for track a1."));
    EXPECT_TRUE(log.Contains("Sender already exists for track a1. (INVALID_PARAMETER)"));

    // The state is set directly through the test access. a2 has no sender yet, so only the closed
    // state can refuse it, and that refusal is INVALID_STATE.
    Access::SetSignalingState(pc(), PeerConnectionInterface::kClosed);
    auto closed = pc()->AddTrack(f_.AudioTrack("a2"), {});
    EXPECT_EQ(closed.error().type(), RTCErrorType::INVALID_STATE);
    EXPECT_EQ(closed.error().message(), std::string("PeerConnection is closed."));
  });
}

// AddTrack takes over a transceiver only while that transceiver has no track and has never sent.
// Once one has sent, a new transceiver is made, and its sender cannot take the track's id.
TEST_F(PeerConnectionTracksTest, UnifiedPlanAddTrackReusesATransceiverOnlyWhileItNeverSent) {
  Create(Semantics::kUnifiedPlan);
  auto track = f_.AudioTrack("a1");
  f_.Run([&] {
    // A receive-only transceiver without a track is taken over and sends.
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kRecvOnly;
    // An audio transceiver that only receives and has no track: the candidate that the next
    // AddTrack should reuse.
    auto recv_only = pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO, init);
    ASSERT_TRUE(recv_only.ok());
    {
      test::ScopedLogCapture log;
      auto sender = pc()->AddTrack(track, {"s"});
      ASSERT_TRUE(sender.ok());
      EXPECT_TRUE(log.Contains("Reusing an existing audio transceiver for AddTrack."));
      // Reuse returns the transceiver's own sender object and widens its direction from recvonly
      // to sendrecv.
      EXPECT_EQ(sender.value(), recv_only.value()->sender());
      EXPECT_EQ(recv_only.value()->direction(), RtpTransceiverDirection::kSendRecv);
    }
    // Removed before it ever sent: AddTrack takes the same transceiver again.
    ASSERT_TRUE(pc()->RemoveTrackNew(recv_only.value()->sender()).ok());
    // RemoveTrackNew narrows sendrecv back to recvonly. No current direction was ever set, so the
    // transceiver still counts as never sent and the next AddTrack takes it again, keeping the
    // count at 1.
    EXPECT_EQ(recv_only.value()->direction(), RtpTransceiverDirection::kRecvOnly);
    ASSERT_TRUE(pc()->AddTrack(track, {"s"}).ok());
    EXPECT_EQ(pc()->GetTransceivers().size(), 1u);

    // A transceiver that has sent is not reused, and as its sender keeps the
    // track's id, the next sender for that track gets a random one.
    auto own = f_.AudioTrack("own");
    auto first = pc()->AddTrack(own, {"s"});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value()->id(), "own");
    // Index 0 holds a1 again, so own went to a new transceiver at index 1. Setting that one's
    // current direction to sendrecv makes it count as having sent.
    pc()->TransceiverList()[1]->wrapped_object()->set_current_direction(RtpTransceiverDirection::kSendRecv);
    ASSERT_TRUE(pc()->RemoveTrackNew(first.value()).ok());
    test::ScopedLogCapture log;
    // Neither existing transceiver qualifies: index 0 has a track and index 1 has sent. A third
    // transceiver is therefore made, and because index 1's sender still carries the id "own", the
    // new sender gets a generated one.
    auto fresh = pc()->AddTrack(own, {"s"});
    ASSERT_TRUE(fresh.ok());
    EXPECT_TRUE(log.Contains("Adding audio transceiver in response to a call to AddTrack."));
    EXPECT_EQ(pc()->GetTransceivers().size(), 3u);
    EXPECT_NE(fresh.value()->id(), "own");
    EXPECT_EQ(fresh.value()->id().size(), 36u);
    // created_by_addtrack marks the transceiver AddTrack made, as opposed to the ones made by
    // AddTransceiver.
    EXPECT_TRUE(pc()->TransceiverList()[2]->wrapped_object()->created_by_addtrack());
    EXPECT_EQ(pc()->TransceiverList()[2]->direction(), RtpTransceiverDirection::kSendRecv);
  });
}

// W3C addTrack(): a transceiver is taken over only when its
// sender's track is null, its kind is the track's, it has never been used
// to send (its current direction was never sendrecv or sendonly) and it is
// not stopped. The expected column is read off those words.
TEST_F(PeerConnectionTracksTest, AddTrackReuseFollowsTheW3CConditions) {
  // has_track makes the existing transceiver from an audio track ("other") instead of a bare kind.
  // An empty current_direction means the transceiver was never negotiated. reused is the expected
  // outcome.
  struct Case {
    const char* name;
    rtcmedia::MediaType kind;
    bool has_track;
    absl::optional<RtpTransceiverDirection> current_direction;
    bool stopped;
    bool reused;
  } cases[] = {
      {"fresh audio transceiver", rtcmedia::MEDIA_TYPE_AUDIO, false, absl::nullopt, false, true},
      {"other kind", rtcmedia::MEDIA_TYPE_VIDEO, false, absl::nullopt, false, false},
      {"sender has a track", rtcmedia::MEDIA_TYPE_AUDIO, true, absl::nullopt, false, false},
      {"has sent (sendrecv)", rtcmedia::MEDIA_TYPE_AUDIO, false, RtpTransceiverDirection::kSendRecv, false, false},
      {"has sent (sendonly)", rtcmedia::MEDIA_TYPE_AUDIO, false, RtpTransceiverDirection::kSendOnly, false, false},
      {"only received", rtcmedia::MEDIA_TYPE_AUDIO, false, RtpTransceiverDirection::kRecvOnly, false, true},
      {"was inactive", rtcmedia::MEDIA_TYPE_AUDIO, false, RtpTransceiverDirection::kInactive, false, true},
      {"stopped", rtcmedia::MEDIA_TYPE_AUDIO, false, absl::nullopt, true, false},
  };
  // Each case gets its own fixture, so `existing` is always at index 0 and a non-reuse shows up as
  // exactly two transceivers.
  for (const Case& c : cases) {
    PeerConnectionFixture f;
    ASSERT_TRUE(f.Create(Semantics::kUnifiedPlan));
    f.Run([&] {
      PeerConnection* pc = f.pc();
      RtpTransceiverInit init;
      init.direction = RtpTransceiverDirection::kRecvOnly;
      // With has_track the kind is audio through the track, and the recvonly direction from init
      // still applies.
      auto existing = c.has_track ? pc->AddTransceiver(f.AudioTrack("other"), init) : pc->AddTransceiver(c.kind, init);
      ASSERT_TRUE(existing.ok()) << c.name;
      // Index 0 is `existing`. For example, "only received" sets recvonly, which is not a sending
      // direction, so the transceiver is reused and the list stays at 1.
      if (c.current_direction) pc->TransceiverList()[0]->wrapped_object()->set_current_direction(*c.current_direction);
      if (c.stopped) existing.value()->Stop();
      auto sender = pc->AddTrack(f.AudioTrack("new"), {"s"});
      ASSERT_TRUE(sender.ok()) << c.name;
      // Reuse shows up as AddTrack returning the existing transceiver's own sender. Any other
      // outcome must add a second transceiver.
      EXPECT_EQ(sender.value() == existing.value()->sender(), c.reused) << c.name;
      EXPECT_EQ(pc->TransceiverList().size(), c.reused ? 1u : 2u) << c.name;
    });
  }
}

// AddTransceiver rewrites the RIDs it is given: more than four encodings are cut to the first
// four, a lone RID is dropped, and encodings without RIDs are numbered. RIDs given for only some
// encodings, bad RIDs and unimplemented encoding fields are refused.
TEST_F(PeerConnectionTracksTest, AddTransceiverAdjustsAndChecksTheSendEncodings) {
  Create(Semantics::kUnifiedPlan);
  // Builds one encoding per rid, with every other field left at its default.
  auto encodings = [](std::vector<std::string> rids) {
    std::vector<RtpEncodingParameters> list;
    for (const std::string& rid : rids) {
      RtpEncodingParameters encoding;
      encoding.rid = rid;
      list.push_back(encoding);
    }
    return list;
  };
  struct Case {
    const char* name;
    std::vector<RtpEncodingParameters> given;
    RTCErrorType error;
    std::string message;
    // Empty for the refused cases, which return before the RIDs are read.
    std::vector<std::string> rids;  // of the sender's initial encodings
  } cases[] = {
      {"five become four", encodings({"a", "b", "c", "d", "e"}), RTCErrorType::NONE, "", {"a", "b", "c", "d"}},
      {"a lone RID is removed", encodings({"hi"}), RTCErrorType::NONE, "", {""}},
      {"three without RIDs get 0, 1, 2", encodings({"", "", ""}), RTCErrorType::NONE, "", {"0", "1", "2"}},
      {"RIDs for some only", encodings({"hi", ""}), RTCErrorType::INVALID_PARAMETER,
       "RIDs must be provided for either all or none of the send encodings.", {}},
      {"an illegal RID", encodings({"hi", "l_o"}), RTCErrorType::INVALID_PARAMETER, "Invalid RID value provided.",
       {}},
      {"a RID of 17 characters", encodings({"hi", "abcdefghijklmnopq"}), RTCErrorType::INVALID_PARAMETER,
       "Invalid RID value provided.", {}},
  };
  // All cases share f_'s connection. Each accepted case adds one video transceiver and each
  // refused one adds none, which is where the count of 3 further down comes from.
  for (const Case& c : cases) {
    f_.Run([&] {
      RtpTransceiverInit init;
      init.send_encodings = c.given;
      auto result = pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO, init);
      if (c.error != RTCErrorType::NONE) {
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().type(), c.error) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name;
        return;
      }
      ASSERT_TRUE(result.ok()) << c.name;
      std::vector<std::string> rids;
      // Reads the encodings the sender was initialised with, after AddTransceiver's adjustments.
      for (const auto& encoding : result.value()->sender()->init_send_encodings()) rids.push_back(encoding.rid);
      EXPECT_EQ(rids, c.rids) << c.name;
    });
  }
  f_.Run([&] {
    RtpTransceiverInit init;
    init.send_encodings = encodings({""});
    // An ssrc on a single, otherwise valid encoding is enough to refuse the call as an
    // unimplemented parameter.
    init.send_encodings[0].ssrc = 1234;
    auto result = pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO, init);
    EXPECT_EQ(result.error().type(), RTCErrorType::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(result.error().message(), std::string("Attempted to set an unimplemented parameter of RtpParameters."));
    // Refused calls made nothing.
    EXPECT_EQ(pc()->TransceiverList().size(), 3u);
    // The data media type and a null track are refused through AddTransceiver's overloads, with
    // lower-case messages.
    EXPECT_EQ(pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_DATA).error().message(),
              std::string("media type is not audio or video"));
    EXPECT_EQ(pc()->AddTransceiver(rtc::scoped_refptr<MediaStreamTrackInterface>()).error().message(),
              std::string("track is null"));
  });
}

// Plan B's AddTrack refuses more than one stream id, generates a stream id when none is given, and
// puts every audio sender on one transceiver. RemoveTrack succeeds only once for a sender.
TEST_F(PeerConnectionTracksTest, PlanBAddTrackTakesAtMostOneStreamAndMakesOneWhenNoneIsGiven) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    auto two = pc()->AddTrack(f_.AudioTrack("a1"), {"s1", "s2"});
    EXPECT_EQ(two.error().type(), RTCErrorType::UNSUPPORTED_OPERATION);
    EXPECT_EQ(two.error().message(),
              std::string("AddTrack with more than one stream is not supported with Plan B semantics."));

    // The earlier call was refused, so a1 has no sender yet and can be added again here.
    auto none = pc()->AddTrack(f_.AudioTrack("a1"), {});
    ASSERT_TRUE(none.ok());
    ASSERT_EQ(none.value()->stream_ids().size(), 1u);
    EXPECT_EQ(none.value()->stream_ids()[0].size(), 36u);
    EXPECT_EQ(none.value()->id(), "a1");
    // Plan B keeps one audio transceiver holding every audio sender.
    auto second = pc()->AddTrack(f_.AudioTrack("a2"), {"s"});
    ASSERT_TRUE(second.ok());
    // Two audio senders, yet still two transceivers: both senders sit on transceiver 0, the audio
    // one.
    EXPECT_EQ(pc()->TransceiverList().size(), 2u);
    EXPECT_EQ(pc()->TransceiverList()[0]->wrapped_object()->senders().size(), 2u);
    EXPECT_EQ(pc()->GetSenders().size(), 2u);

    // The first removal returns true and the second false. RemoveTrackNew then reports the missing
    // sender by its id.
    EXPECT_TRUE(pc()->RemoveTrack(second.value().get()));
    EXPECT_FALSE(pc()->RemoveTrack(second.value().get()));
    EXPECT_EQ(pc()->RemoveTrackNew(second.value()).message(),
              std::string("Couldn't find sender a2 to remove."));
  });
}

// Removing the track of a sender that has none succeeds and keeps sendrecv. Once AddTrack has
// reused that same transceiver, removing its track narrows it to recvonly.
TEST_F(PeerConnectionTracksTest, RemoveTrackOfATracklessSenderLeavesTheDirection) {
  Create(Semantics::kUnifiedPlan);
  f_.Run([&] {
    auto transceiver = pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
    ASSERT_TRUE(transceiver.ok());
    EXPECT_TRUE(pc()->RemoveTrackNew(transceiver.value()->sender()).ok());
    EXPECT_EQ(transceiver.value()->direction(), RtpTransceiverDirection::kSendRecv);

    // The transceiver above has no track and never sent, so AddTrack takes it over. That is why
    // its direction is checked below.
    auto sender = pc()->AddTrack(f_.AudioTrack("a1"), {});
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(pc()->RemoveTrackNew(sender.value()).ok());
    // After removal the sender keeps existing, with a null track.
    EXPECT_FALSE(sender.value()->track());
    EXPECT_EQ(transceiver.value()->direction(), RtpTransceiverDirection::kRecvOnly);
  });
}

// A stopped transceiver drops out of GetTransceivers but stays in TransceiverList. Its sender and
// receiver are still counted by GetSenders and GetReceivers.
TEST_F(PeerConnectionTracksTest, GetTransceiversHidesStoppedOnesButTheirSendersStayListed) {
  Create(Semantics::kUnifiedPlan);
  f_.Run([&] {
    auto audio = pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
    auto video = pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO);
    ASSERT_TRUE(audio.ok() && video.ok());
    audio.value()->Stop();
    ASSERT_EQ(pc()->GetTransceivers().size(), 1u);
    EXPECT_EQ(pc()->GetTransceivers()[0], video.value());
    EXPECT_EQ(pc()->GetSenders().size(), 2u);
    EXPECT_EQ(pc()->GetReceivers().size(), 2u);
    EXPECT_EQ(pc()->TransceiverList().size(), 2u);
    // Every sender and receiver counts in the usage bits.
    EXPECT_EQ(pc()->usage_event_bits() & 0x18, 0x18);
  });
}

// Plan B fires OnRenegotiationNeeded for each of the three changes: AddTrack, the explicit update
// and RemoveTrack. Unified Plan fires once and then holds the flag set until it is cleared.
TEST_F(PeerConnectionTracksTest, PlanBAsksForNegotiationOnEveryChangeUnifiedPlanOnceUntilCleared) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    auto sender = pc()->AddTrack(f_.AudioTrack("a1"), {"s"});
    ASSERT_TRUE(sender.ok());
    Access::UpdateNegotiationNeeded(pc());
    EXPECT_TRUE(pc()->RemoveTrack(sender.value().get()));
  });
  // Read after Run returns, once all three calls have been made.
  EXPECT_EQ(f_.observer().renegotiations, 3);

  PeerConnectionFixture unified;
  ASSERT_TRUE(unified.Create(Semantics::kUnifiedPlan));
  unified.Run([&] {
    PeerConnection* pc = unified.pc();
    ASSERT_TRUE(pc->AddTrack(unified.AudioTrack("a1"), {"s"}).ok());
    ASSERT_TRUE(pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
    // Both AddTrack and AddTransceiver changed the connection, but the flag was already set by the
    // first, so there is only 1 callback.
    EXPECT_EQ(unified.observer().renegotiations, 1);
    EXPECT_TRUE(Access::negotiation_needed(pc));
    // Outside the stable state nothing is judged.
    Access::ClearNegotiationNeeded(pc);
    Access::SetSignalingState(pc, PeerConnectionInterface::kHaveLocalOffer);
    ASSERT_TRUE(pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
    EXPECT_EQ(unified.observer().renegotiations, 1);
    Access::SetSignalingState(pc, PeerConnectionInterface::kStable);
    ASSERT_TRUE(pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).ok());
    EXPECT_EQ(unified.observer().renegotiations, 2);
    // A sender's new stream ids need a new offer too.
    Access::ClearNegotiationNeeded(pc);
    // Sender 0 is a1's. Changing its stream ids after a clear fires a third time.
    pc->GetSenders()[0]->SetStreams({"other"});
    EXPECT_EQ(unified.observer().renegotiations, 3);
  });
}

// Unified Plan refuses the Plan B stream and CreateSender calls, logging which call to use
// instead. Plan B refuses GetTransceivers and AddTransceiver.
TEST_F(PeerConnectionTracksTest, EachSemanticsRefusesTheOtherOnesOperations) {
  Create(Semantics::kUnifiedPlan);
  f_.Run([&] {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    // Under Unified Plan both stream collections come back null.
    EXPECT_FALSE(pc()->local_streams());
    EXPECT_FALSE(pc()->remote_streams());
    EXPECT_FALSE(pc()->AddStream(MediaStream::Create("s").get()));
    EXPECT_FALSE(pc()->CreateSender("audio", "s"));
    EXPECT_TRUE(log.Contains("local_streams is not available with Unified Plan SdpSemantics. Please use GetSenders "
                             "instead."));
    EXPECT_TRUE(log.Contains("AddStream is not available with Unified Plan SdpSemantics. Please use AddTrack "
                             "instead."));
    EXPECT_TRUE(log.Contains("CreateSender is not available with Unified Plan SdpSemantics. Please use "
                             "AddTransceiver instead."));
  });
  PeerConnectionFixture plan_b;
  ASSERT_TRUE(plan_b.Create(Semantics::kPlanB));
  plan_b.Run([&] {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    // Plan B gets an empty list, not an error, and the refusal is only logged.
    EXPECT_TRUE(plan_b.pc()->GetTransceivers().empty());
    EXPECT_TRUE(log.Contains("GetTransceivers is only supported with Unified Plan SdpSemantics."));
    auto refused = plan_b.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(refused.error().type(), RTCErrorType::UNSUPPORTED_OPERATION);
    EXPECT_EQ(refused.error().message(), std::string("AddTransceiver is only available with Unified Plan SdpSemantics"));
  });
}

// Under Plan B an added stream's senders follow its tracks until the stream is removed.
// CreateSender invents a stream id when given none and refuses unknown kinds.
TEST_F(PeerConnectionTracksTest, PlanBStreamsFollowTheirTracksAndCreateSenderMakesAStreamId) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    rtc::scoped_refptr<MediaStream> stream = MediaStream::Create("s1");
    stream->AddTrack(f_.AudioTrack("a1").get());
    ASSERT_TRUE(pc()->AddStream(stream.get()));
    {
      test::ScopedLogCapture log(rtc::LS_ERROR);
      // A different stream object with the same id is refused, and the collection keeps one
      // stream.
      EXPECT_FALSE(pc()->AddStream(MediaStream::Create("s1").get()));
      EXPECT_TRUE(log.Contains("MediaStream with ID s1 is already added."));
    }
    EXPECT_EQ(pc()->local_streams()->count(), 1u);
    ASSERT_EQ(pc()->GetSenders().size(), 1u);
    EXPECT_EQ(pc()->GetSenders()[0]->stream_ids(), std::vector<std::string>{"s1"});

    // The stream observer makes and drops senders as the stream changes.
    stream->AddTrack(f_.AudioTrack("a2").get());
    EXPECT_EQ(pc()->GetSenders().size(), 2u);
    stream->RemoveTrack(stream->FindAudioTrack("a1").get());
    ASSERT_EQ(pc()->GetSenders().size(), 1u);
    EXPECT_EQ(pc()->GetSenders()[0]->id(), "a2");
    pc()->RemoveStream(stream.get());
    EXPECT_TRUE(pc()->GetSenders().empty());
    EXPECT_EQ(pc()->local_streams()->count(), 0u);
    // Gone with its observer: later changes of the stream do nothing.
    stream->AddTrack(f_.AudioTrack("a3").get());
    EXPECT_TRUE(pc()->GetSenders().empty());
    // 4 counts AddStream, the a2 sender, the removal of a1 and RemoveStream. The refused AddStream
    // and the change made after removal add nothing.
    EXPECT_EQ(f_.observer().renegotiations, 4);

    test::ScopedLogCapture log;
    // An empty stream id makes CreateSender generate one and log it. The new sender has no track.
    auto sender = pc()->CreateSender("audio", "");
    ASSERT_TRUE(sender);
    ASSERT_EQ(sender->stream_ids().size(), 1u);
    EXPECT_TRUE(log.Contains("No stream_id specified for sender. Generated stream ID: " + sender->stream_ids()[0]));
    EXPECT_FALSE(sender->track());
    EXPECT_FALSE(pc()->CreateSender("text", "s"));
    EXPECT_TRUE(log.Contains("CreateSender called with invalid kind: text"));
    // Still 4, so neither CreateSender call asked for negotiation.
    EXPECT_EQ(f_.observer().renegotiations, 4);
  });
}

// StreamCollection holds one stream per id, keeping the first; at() past the end and an unknown id
// return null. Track lookups search the held streams, and removal matches by id.
TEST(StreamCollectionTest, KeepsOneStreamPerIdAndAnswersNullPastTheEnd) {
  rtc::scoped_refptr<StreamCollection> streams = StreamCollection::Create();
  rtc::scoped_refptr<MediaStream> s1 = MediaStream::Create("s1");
  rtc::scoped_refptr<AudioTrack> track = AudioTrack::Create("a1", nullptr);
  s1->AddTrack(track.get());
  streams->AddStream(s1.get());
  // A second "s1" is ignored: the count stays 2 and at(0) is still the s1 that holds a1.
  streams->AddStream(MediaStream::Create("s1").get());
  streams->AddStream(MediaStream::Create("s2").get());
  EXPECT_EQ(streams->count(), 2u);
  EXPECT_EQ(streams->at(0), s1.get());
  EXPECT_EQ(streams->at(2), nullptr);
  EXPECT_EQ(streams->find("s2")->id(), "s2");
  EXPECT_EQ(streams->find("s3"), nullptr);
  EXPECT_EQ(streams->FindAudioTrack("a1"), track.get());
  // a1 is an audio track, so the video lookup under the same id finds nothing.
  EXPECT_EQ(streams->FindVideoTrack("a1"), nullptr);
  // Removal matches by id: a new object named s1 removes the stored one, leaving s2 at index 0.
  streams->RemoveStream(MediaStream::Create("s1").get());
  EXPECT_EQ(streams->count(), 1u);
  EXPECT_EQ(streams->at(0)->id(), "s2");
}

}  // namespace
}  // namespace vrtc
