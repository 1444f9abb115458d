// A remote user against a recording room context: subscription wishes and
// states, time-outs on an injected clock, publication notices, tracks and
// rendering, and what its destruction reports.
#include "vexo_native/VexoEngine/VRoom/VexoRemoteUserImp.h"

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"

namespace VexoEngine {
namespace {

using room_media_test::RecordingRemoteObserver;
using room_media_test::RecordingRoomContext;
using room_media_test::TestAudioTrack;
using room_media_test::TestVideoTrack;
using room_media_test::View;
using Strings = std::vector<std::string>;

// Each test gets a user for room1/bob with peer 12, wired to a recording room context, a recording
// observer and a manual clock for time-outs.
class RemoteUserTest : public ::testing::Test {
 protected:
  RemoteUserTest()
      : context_(std::make_shared<RecordingRoomContext>()),
        user_(new VexoRemoteUserImp(context_, "room1", "bob", "12")) {
    user_->setObserver(&observer_);
    user_->setClockForTesting(&clock_);
  }

  // Both helpers drain what has been recorded, so calling them without checking the result clears
  // earlier calls or events before the step under test.
  Strings Calls() { return context_->take(); }
  Strings Events() { return observer_.lines.Take(); }

  rtc::ManualMonotonicClock clock_{5000};
  std::shared_ptr<RecordingRoomContext> context_;
  // Declared before user_, so it is destroyed after the user and can still record the muted
  // reports from the user's destructor.
  RecordingRemoteObserver observer_;
  // Held by unique_ptr so the destruction test can destroy the user in mid-test.
  std::unique_ptr<VexoRemoteUserImp> user_;
};

// After the subscribe request, audio is in state 1, so later mute and unmute calls only flip
// uiAudioState and reach neither the room context nor the observer.
TEST_F(RemoteUserTest, UnmuteWhileSubscribingRecordsTheWishOnly) {
  user_->setAudioStreamId("a");
  EXPECT_EQ(user_->muteRemoteAudioStream(false), 0);
  EXPECT_EQ(Calls(), Strings({"subscribeStream a"}));
  EXPECT_EQ(user_->muteRemoteAudioStream(true), 0);
  EXPECT_EQ(user_->uiAudioState(), 2);
  EXPECT_EQ(user_->muteRemoteAudioStream(false), 0);
  EXPECT_EQ(user_->uiAudioState(), 1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Events(), Strings({"muteAudio bob 0", "audioSub bob 0->1"}));
}

// Muting with no stream id only stores the wish. Once the id exists, the arriving track is muted
// instead of rendered, and the state moves straight from 0 to 3.
TEST_F(RemoteUserTest, MuteWithoutStreamIdThenTrackMutesInsteadOfRendering) {
  VideoCanvas canvas;
  canvas.view = View(4);
  user_->setupRemoteVideo(canvas);
  test::ScopedLogCapture log;
  EXPECT_EQ(user_->muteRemoteVideoStream(true), 0);
  EXPECT_TRUE(log.Contains("Video stream ID is empty for userId: bob"));
  EXPECT_EQ(user_->uiVideoState(), 2);
  user_->setVideoStreamId("v");
  Calls();
  Events();
  user_->setVideoTrack(rtc::make_ref_counted<TestVideoTrack>("t"));
  EXPECT_EQ(Calls(), Strings({R"(renderVideoStream null view4 {"roomId":"room1","streamId":"v","userId":"bob"})",
                              "unSubscribeStream v"}));
  EXPECT_EQ(Events(), Strings({"videoSub bob 0->3"}));
}

// An unmute subscribes video by info with layer 0 and sub-model 1. The track arrives before any
// view, and the later setupRemoteVideo renders it with the canvas's renderMode in the JSON.
TEST_F(RemoteUserTest, VideoUnmuteSubscribesByInfoAndTrackRenders) {
  user_->setVideoStreamId("v");
  EXPECT_EQ(user_->muteRemoteVideoStream(false), 0);
  EXPECT_EQ(Calls(), Strings({"subscribeStreamByInfo v 0 1"}));
  // A track with no view yet still counts as subscribed; the view renders it later.
  user_->setVideoTrack(rtc::make_ref_counted<TestVideoTrack>("t"));
  EXPECT_EQ(user_->videoSubscribeState(), kSubscribeSubscribed);
  EXPECT_TRUE(Calls().empty());
  VideoCanvas canvas;
  canvas.view = View(2);
  canvas.renderMode = 1;
  EXPECT_EQ(user_->setupRemoteVideo(canvas), 0);
  EXPECT_EQ(Calls(),
            Strings({R"(renderVideoStream track view2 {"renderMode":1,"roomId":"room1","streamId":"v","userId":"bob"})"}));
  EXPECT_EQ(Events(), Strings({"muteVideo bob 0", "videoSub bob 0->1", "videoSub bob 1->2"}));
  // Muting stops rendering and unsubscribes; the track stays.
  EXPECT_EQ(user_->muteRemoteVideoStream(true), 0);
  EXPECT_EQ(Calls(), Strings({R"(renderVideoStream null view2 {"roomId":"room1","streamId":"v","userId":"bob"})",
                              "unSubscribeStream v"}));
  EXPECT_TRUE(user_->hasVideoTrack());
}

TEST_F(RemoteUserTest, SubscriptionTimesOutAfterTenSeconds) {
  user_->setVideoStreamId("v");
  user_->setAudioStreamId("a");
  user_->muteRemoteVideoStream(false);
  user_->muteRemoteAudioStream(false);
  Events();
  clock_.AdvanceMs(9900);
  user_->onTimerTick();
  EXPECT_TRUE(Events().empty());
  // At 10.1 s both waits exceed kSubscribeTimeoutNs and are reported as 1 to 3.
  clock_.AdvanceMs(200);
  user_->onTimerTick();
  // A second tick adds nothing, because neither state is still subscribing.
  user_->onTimerTick();
  EXPECT_EQ(Events(), Strings({"videoSub bob 1->3", "audioSub bob 1->3"}));
  EXPECT_EQ(user_->uiVideoState(), 2);
  EXPECT_EQ(user_->uiAudioState(), 2);
  // A late track still completes the subscription, and the wish the
  // time-out left (muted) then unsubscribes it.
  Calls();
  user_->setAudioTrack(rtc::make_ref_counted<TestAudioTrack>("a"));
  EXPECT_EQ(Events(), Strings({"audioSub bob 3->2", "audioSub bob 2->3"}));
  EXPECT_EQ(Calls(), Strings({"unSubscribeStream a"}));
}

// The screen entry is logged and the bare 3 is skipped, so only the audio and video ids are
// stored.
TEST_F(RemoteUserTest, PublicationNoticeSetsKnownKindsOnly) {
  test::ScopedLogCapture log;
  user_->onPublishStreamSuccess(nlohmann::json::parse(
      R"({"streamInfos":[{"kind":"screen","streamId":"s"},{"kind":"audio","streamId":"a"},3,
      {"kind":"video","streamId":"v","peerId":"12"}]})"));
  EXPECT_TRUE(log.Contains("Unknown stream kind: screen for userId: bob"));
  EXPECT_EQ(user_->getAudioStreamId(), "a");
  EXPECT_EQ(user_->getVideoStreamId(), "v");
  // A streamInfos that is not an array is rejected with a log and leaves the ids unchanged.
  user_->onPublishStreamSuccess(nlohmann::json::parse(R"({"streamInfos":"x"})"));
  EXPECT_TRUE(log.Contains("No streamInfos found in remote user publish success info for userId: bob"));
}

// The render stop and the unsubscribe name the old id v because the mute runs before the id is
// cleared; noview appears because no canvas was ever set.
TEST_F(RemoteUserTest, ClearingTheVideoIdWhileSubscribedUnsubscribesThenReportsMuted) {
  user_->setVideoStreamId("v");
  user_->muteRemoteVideoStream(false);
  user_->setVideoTrack(rtc::make_ref_counted<TestVideoTrack>("t"));
  Events();
  Calls();
  user_->setVideoStreamId("");
  EXPECT_EQ(Events(), Strings({"videoSub bob 2->3", "muteVideo bob 1"}));
  EXPECT_EQ(Calls(), Strings({R"(renderVideoStream null noview {"roomId":"room1","streamId":"v","userId":"bob"})",
                              "unSubscribeStream v"}));
}

// State 0 equals the initial none state, so nothing has changed and nothing is reported.
TEST_F(RemoteUserTest, SameStateNotifiesNobody) {
  user_->setVideoSubscribeState(0);
  user_->setAudioSubscribeState(0);
  EXPECT_TRUE(Events().empty());
}

// setAudioTrack never adds the user as sink, yet destruction removes it exactly once, and both
// streams are reported muted.
TEST_F(RemoteUserTest, DestructionReportsBothMutedAndDetachesTheAudioSink) {
  auto audio = rtc::make_ref_counted<TestAudioTrack>("a");
  user_->setAudioStreamId("a");
  user_->setAudioTrack(audio);
  Events();
  user_.reset();
  EXPECT_EQ(Events(), Strings({"muteVideo bob 1", "muteAudio bob 1"}));
  EXPECT_EQ(audio->sinkChanges.Take(), Strings({"remove"}));
}

// 480 stereo frames of 16-bit samples give 1920 bytes, which both the observer and the callback
// see.
TEST_F(RemoteUserTest, AudioSinkFillsTheFrameRecord) {
  std::vector<std::string> seen;
  user_->setAudioFrameCallback([&](const std::string& id, const AudioFrame& frame) {
    seen.push_back(id + " " + std::to_string(frame.dataSize));
  });
  int16_t samples[960] = {};
  user_->OnData(samples, 16, 48000, 2, 480);
  EXPECT_EQ(Events(), Strings({"audioFrame bob 480x2 48000 1920"}));
  EXPECT_EQ(seen, Strings({"bob 1920"}));
}

// Without a room context, both mute calls and setupRemoteVideo return -1 before they touch any
// state.
TEST_F(RemoteUserTest, WithoutRoomContextEveryRequestFails) {
  VexoRemoteUserImp orphan(nullptr, "room1", "eve");
  EXPECT_EQ(orphan.muteRemoteAudioStream(false), -1);
  EXPECT_EQ(orphan.muteRemoteVideoStream(false), -1);
  EXPECT_EQ(orphan.setupRemoteVideo(VideoCanvas()), -1);
}

}  // namespace
}  // namespace VexoEngine
