// The local user against a recording room context: the publish state table
// row by row, time-outs on an injected clock, the screen's stream ids, the
// capture start, preview and canvases, and reset.
#include "vexo_native/VexoEngine/VRoom/VexoLocalUserImp.h"

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"

namespace VexoEngine {
namespace {

using room_media_test::RecordingLocalObserver;
using room_media_test::RecordingRoomContext;
using room_media_test::TestSources;
using room_media_test::TestVideoTrack;
using room_media_test::View;
using Strings = std::vector<std::string>;

// Builds a publish answer, e.g. `Answer({{"audio","a.1"}})` gives
// `{"userId":"me","streamInfos":[{"kind":"audio","streamId":"a.1"}]}`; element order is kept, and
// the user handles elements in that order.
nlohmann::json Answer(std::initializer_list<std::pair<const char*, const char*>> streams) {
  nlohmann::json infos = nlohmann::json::array();
  for (const auto& stream : streams) infos.push_back({{"kind", stream.first}, {"streamId", stream.second}});
  return {{"userId", "me"}, {"streamInfos", infos}};
}

class LocalUserTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `context_` exists before `user_`'s initializer
  // copies it; `user_` is then given the fixture's observer and manual clock, and its time-outs
  // read only that clock.
  LocalUserTest() : context_(std::make_shared<RecordingRoomContext>()), user_(context_, "room1", "me") {
    user_.setObserver(&observer_);
    user_.setClockForTesting(&clock_);
  }
  // Tests install a process-wide video source provider; clearing it here keeps one test's
  // `TestSources` from serving the next test.
  ~LocalUserTest() override { SetVideoSourceProvider(nullptr); }

  // Both helpers drain what they return, so each expectation sees only the calls or observer lines
  // recorded since the previous drain.
  Strings Calls() { return context_->take(); }
  Strings Events() { return observer_.lines.Take(); }

  rtc::ManualMonotonicClock clock_{1000};
  std::shared_ptr<RecordingRoomContext> context_;
  RecordingLocalObserver observer_;
  // Declared last, `user_` is destroyed first, before the observer and clock it holds raw pointers
  // to.
  VexoLocalUserImp user_;
};

// One stream of each kind through the rows that do not depend on the kind.
struct StreamKind {
  const char* name;
  // Camera is muted with source type 0 and screen with source type 2, so the expected publish
  // calls below carry `source=0` and `source=2`.
  std::function<int32_t(VexoLocalUserImp&, bool)> mute;
  const char* answerKind;
  const char* streamId;
  // The exact call the room context records on the first unmute; its first word keys the room
  // context's result table, so a preset result comes back from the mute call.
  const char* publishCall;
  // Observer lines read "<prefix><old>-><new> 0", where old and new are the `LocalPublishState`
  // values.
  const char* event;  // observer line prefix
};

// The screen's id `r.u.p.3.s` has five dot-separated pieces with "3" fourth, so the answer files
// it as the screen stream, not the camera.
std::vector<StreamKind> Kinds() {
  return {
      {"audio", [](VexoLocalUserImp& u, bool m) { return u.muteLocalAudioStream(m); }, "audio", "a.1",
       "publishLocalAudio", "audio "},
      {"camera", [](VexoLocalUserImp& u, bool m) { return u.muteLocalVideoStream(m, 0); }, "video", "v.1",
       "startPublishVideoStream 0 source=0 level=3 user=ptr", "video 0 "},
      {"screen", [](VexoLocalUserImp& u, bool m) { return u.muteLocalScreenStream(m, 2); }, "video",
       "r.u.p.3.s", "startPublishVideoStream 1 source=2 level=3 user=ptr", "screen "},
  };
}

// Each kind gets its own context, observer, clock and user, so every pass starts Idle with no
// requests or results left over from the previous kind.
TEST_F(LocalUserTest, PublishTableRowsForEveryStream) {
  for (const StreamKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    auto context = std::make_shared<RecordingRoomContext>();
    RecordingLocalObserver observer;
    rtc::ManualMonotonicClock clock(1000);
    VexoLocalUserImp user(context, "room1", "me");
    user.setObserver(&observer);
    user.setClockForTesting(&clock);
    const std::string ev = kind.event;
    const nlohmann::json answer = Answer({{kind.answerKind, kind.streamId}});

    // Idle -> Publishing with the room context's result; a second unmute sends nothing.
    context->results[std::string(kind.publishCall).substr(0, std::string(kind.publishCall).find(' '))] = 7;
    EXPECT_EQ(kind.mute(user, false), 7);
    // Already Publishing, a second unmute returns 0 and records no call or event.
    EXPECT_EQ(kind.mute(user, false), 0);
    EXPECT_EQ(context->take(), Strings({kind.publishCall}));
    EXPECT_EQ(observer.lines.Take(), Strings({ev + "0->1 0"}));

    // Publishing: mute before the answer is refused and only recorded; the
    // answer then publishes and unpublishes at once, (2, 3) only.
    EXPECT_EQ(kind.mute(user, true), -1);
    // The refused mute emits nothing; it only stores the Off request that makes the coming answer
    // unpublish at once, so the observer sees 2->3 and never 1->2.
    EXPECT_TRUE(observer.lines.Take().empty());
    user.onPublishStreamSuccess(answer);
    EXPECT_EQ(context->take(), Strings({std::string("unPublishStream ") + kind.streamId}));
    EXPECT_EQ(observer.lines.Take(), Strings({ev + "2->3 0"}));
    // Unpublished: mute again does nothing.
    EXPECT_EQ(kind.mute(user, true), 0);
    EXPECT_TRUE(context->take().empty());

    // Unpublished -> Publishing -> Published with requested state 1.
    EXPECT_EQ(kind.mute(user, false), 7);
    // Unpublished re-enters Publishing directly (3->1), without passing through Idle.
    EXPECT_EQ(observer.lines.Take(), Strings({ev + "3->1 0"}));
    user.onPublishStreamSuccess(answer);
    EXPECT_EQ(observer.lines.Take(), Strings({ev + "1->2 0"}));
    context->take();
    // Published -> Unpublished by mute, with the room context's result.
    context->results["unPublishStream"] = -9;
    // Unpublishing returns the room context's result, here -9, yet the state still moves to
    // Unpublished.
    EXPECT_EQ(kind.mute(user, true), -9);
    EXPECT_EQ(context->take(), Strings({std::string("unPublishStream ") + kind.streamId}));
    EXPECT_EQ(observer.lines.Take(), Strings({ev + "2->3 0"}));
    // Restored so the later unpublish calls in this pass do not return -9.
    context->results["unPublishStream"] = 0;

    // Time-out: not at 9.9 s, at 10 s; the late answer publishes and unpublishes.
    kind.mute(user, false);
    observer.lines.Take();
    // The publish start time is stamped at the unmute above: 9900 ms of elapsed time is still
    // under `kPublishTimeoutNs`, while 9900 + 100 = 10000 ms reaches it and gives the publication
    // up (1->3).
    clock.AdvanceMs(9900);
    user.onTimerTick();
    EXPECT_TRUE(observer.lines.Take().empty());
    clock.AdvanceMs(100);
    user.onTimerTick();
    EXPECT_EQ(observer.lines.Take(), Strings({ev + "1->3 0"}));
    // The state is now Unpublished, so a further tick finds no pending publication and reports
    // nothing.
    user.onTimerTick();
    EXPECT_TRUE(observer.lines.Take().empty()) << "reported once";
    context->take();
    // An answer arriving after the time-out still publishes the stream and then unpublishes it
    // straight away.
    user.onPublishStreamSuccess(answer);
    EXPECT_EQ(context->take(), Strings({std::string("unPublishStream ") + kind.streamId}));
    EXPECT_EQ(observer.lines.Take(), Strings({ev + "2->3 0"}));
  }
}

// From Idle, only the camera accepts a mute; yet all three mutes record an Off request (2), even
// the refused ones.
TEST_F(LocalUserTest, MuteFromIdleCameraSucceedsScreenAndAudioRefuse) {
  EXPECT_EQ(user_.muteLocalVideoStream(true, 0), 0);
  EXPECT_EQ(user_.muteLocalScreenStream(true, 2), -1);
  EXPECT_EQ(user_.muteLocalAudioStream(true), -1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(user_.uiVideoState(), 2);
  EXPECT_EQ(user_.uiScreenState(), 2);
  EXPECT_EQ(user_.uiAudioState(), 2);
}

// A room-context failure does not keep the state from changing.
TEST_F(LocalUserTest, FailedRequestStillChangesState) {
  // The room context returns -3; the user passes that result back but still moves audio to
  // Publishing.
  context_->results["publishLocalAudio"] = -3;
  EXPECT_EQ(user_.muteLocalAudioStream(false), -3);
  EXPECT_EQ(user_.audioPublishState(), kPublishPublishing);
}

// A later element of the answer is handled after an unwanted one is
// unpublished (the video would otherwise stay Publishing and time out).
TEST_F(LocalUserTest, AnswerGoesOnAfterUnpublishingAnUnwantedElement) {
  // Audio's mute comes while it is Publishing, so it is refused and leaves an Off request. In the
  // answer, audio is unpublished first, and the video element after it is still applied.
  user_.muteLocalAudioStream(false);
  user_.muteLocalVideoStream(false, 0);
  user_.muteLocalAudioStream(true);
  Calls();
  Events();
  user_.onPublishStreamSuccess(Answer({{"audio", "a.1"}, {"video", "v.1"}}));
  EXPECT_EQ(Calls(), Strings({"unPublishStream a.1"}));
  EXPECT_EQ(Events(), Strings({"audio 2->3 0", "video 0 1->2 0"}));
  EXPECT_EQ(user_.videoPublishState(), kPublishPublished);
  EXPECT_EQ(user_.getCameraStreamId(), "v.1");
}

// Trace of the rule: "r.u.p.3.x" splits into five pieces with "3" fourth, so it is a screen id.
// "r.u.p.3" has only four pieces. The concatenated "....3." splits into six pieces with an empty
// fourth. "a.b.c.3." splits into five pieces whose last is empty, and it still counts as a screen
// id.
TEST_F(LocalUserTest, ScreenIsTheFourthOfMoreThanFourPiecesBeingThree) {
  struct Case {
    const char* streamId;
    bool screen;
  } cases[] = {{"r.u.p.3.x", true}, {"r.u.p.3", false}, {"r.u.p.2.x", false},
               {"r.u.p.3.x.y", true}, {"..." ".3.", false}, {"a.b.c.3.", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamId);
    // A fresh user on the shared context takes the id from the answer even though nothing was
    // unmuted.
    VexoLocalUserImp user(context_, "room1", "me");
    user.onPublishStreamSuccess(Answer({{"video", c.streamId}}));
    EXPECT_EQ(user.getScreenStreamId(), c.screen ? c.streamId : "");
    EXPECT_EQ(user.getCameraStreamId(), c.screen ? "" : c.streamId);
  }
}

// Three elements are skipped: the bare 7, the one whose kind is a number, and the audio one
// without a streamId. Their failure is that audio keeps no id and stays Idle. At least one of the
// two answers without a streamInfos array logs the missing-list line.
TEST_F(LocalUserTest, UnknownKindsAndMalformedAnswersChangeNothing) {
  test::ScopedLogCapture log;
  user_.onPublishStreamSuccess(nlohmann::json::parse(R"({"streamInfos":[{"kind":"data","streamId":"d"},
      7, {"kind":1,"streamId":"x"}, {"kind":"audio"}]})"));
  user_.onPublishStreamSuccess(nlohmann::json::array());
  user_.onPublishStreamSuccess(nlohmann::json::parse(R"({"streamInfos":{}})"));
  EXPECT_TRUE(log.Contains("Unknown stream kind: data"));
  EXPECT_TRUE(log.Contains("No streamInfos found in local user publish success info"));
  EXPECT_EQ(user_.getAudioStreamId(), "");
  EXPECT_EQ(user_.audioPublishState(), kPublishIdle);
}

// Source types 0, 98 and 99 start a capture with the configured level, frame rate and bitrate; 97
// starts none. Every type is copied into the camera configuration and appears in the event line.
TEST_F(LocalUserTest, CameraUnmuteStartsTheCaptureItNeeds) {
  auto sources = std::make_shared<TestSources>();
  SetVideoSourceProvider(sources);
  VideoEncoderConfiguration config;
  config.captureResolutionLevel = 2;
  config.frameRate = 24;
  config.maxBitrate = 900000;
  user_.setVideoEncoderConfiguration(config);

  for (VideoSourceType type : {0, 98, 99, 97}) {
    SCOPED_TRACE(type);
    VexoLocalUserImp user(context_, "room1", "me");
    RecordingLocalObserver observer;
    user.setObserver(&observer);
    user.setVideoEncoderConfiguration(config);
    sources->running.clear();
    user.muteLocalVideoStream(false, type);
    const Strings starts = sources->starts.Take();
    if (type == 97) {
      EXPECT_TRUE(starts.empty());
    } else {
      EXPECT_EQ(starts, Strings({"startCapture " + std::to_string(type) + " 2 24 900000 0"}));
    }
    EXPECT_EQ(user.cameraConfiguration().sourceType, type);
    EXPECT_EQ(observer.lines.Take(), Strings({"video " + std::to_string(type) + " 0->1 0"}));
    // A running capture is not started again.
    user.onTimerTick();
  }
  // With source 0 reported as running, a new user's camera unmute starts no capture.
  sources->running = {0};
  VexoLocalUserImp again(context_, "room1", "me");
  again.muteLocalVideoStream(false, 0);
  EXPECT_TRUE(sources->starts.Take().empty());
}

// With no track yet, a canvas renders the preview source. The JSON carries the canvas's renderMode
// and an empty streamId, since no answer came. Setting up the canvas also records an On request.
TEST_F(LocalUserTest, PreviewThenTheTrackReplacesIt) {
  auto sources = std::make_shared<TestSources>();
  SetVideoSourceProvider(sources);
  VideoCanvas canvas;
  canvas.view = View(1);
  canvas.renderMode = 1;
  EXPECT_EQ(user_.setupLocalVideo(canvas), 0);
  EXPECT_EQ(Calls(), Strings({R"(renderVideoSource source view1 {"renderMode":1,"roomId":"room1","streamId":"","userId":"me"})"}));
  EXPECT_TRUE(user_.hasPreviewSource());
  EXPECT_EQ(user_.uiVideoState(), 1);

  auto track = rtc::make_ref_counted<TestVideoTrack>("cam");
  // The track replaces the preview on the same canvas, and the preview source is released.
  user_.setVideoTrack(track.get());
  EXPECT_FALSE(user_.hasPreviewSource());
  EXPECT_EQ(Calls(), Strings({R"(renderVideoStream track view1 {"renderMode":1,"roomId":"room1","streamId":"","userId":"me"})"}));
  user_.setVideoTrack(track.get());
  EXPECT_TRUE(Calls().empty()) << "the same track again changes nothing";
}

TEST_F(LocalUserTest, PreviewWithoutSourcesFails) {
  // Without a provider, even the camera preview fails. With the screen source absent, type 2 fails
  // too, as does type 5, while 99 succeeds.
  EXPECT_EQ(user_.startPreview(0), -1);  // no capture manager
  auto sources = std::make_shared<TestSources>();
  sources->screen = nullptr;
  SetVideoSourceProvider(sources);
  EXPECT_EQ(user_.startPreview(2), -1);
  EXPECT_EQ(user_.startPreview(5), -1);
  EXPECT_EQ(user_.startPreview(99), 0);
}

// Canvases are keyed by view: a second setup for view 1 overwrites its renderMode instead of
// adding an entry.
TEST_F(LocalUserTest, OneCanvasPerViewAndANullViewDropsAll) {
  auto track = rtc::make_ref_counted<TestVideoTrack>("cam");
  user_.muteLocalVideoStream(false, 0);
  user_.setVideoTrack(track.get());
  Calls();
  VideoCanvas a;
  a.view = View(1);
  VideoCanvas b;
  b.view = View(2);
  user_.setupLocalVideo(a);
  a.renderMode = 3;
  user_.setupLocalVideo(a);
  user_.setupLocalVideo(b);
  ASSERT_EQ(user_.canvases().size(), 2u);
  EXPECT_EQ(user_.canvases()[0].renderMode, 3);
  Calls();
  VideoCanvas none;
  // A canvas with no view unrenders every stored view, in insertion order, and empties the list;
  // these JSONs carry no renderMode.
  user_.setupLocalVideo(none);
  EXPECT_TRUE(user_.canvases().empty());
  EXPECT_EQ(Calls(), Strings({R"(renderVideoStream null view1 {"roomId":"room1","streamId":"","userId":"me"})",
                              R"(renderVideoStream null view2 {"roomId":"room1","streamId":"","userId":"me"})"}));
}

// Stopping the preview unrenders view 1, drops the preview and the canvases, and records an Off
// request.
TEST_F(LocalUserTest, StopPreviewBlocksALaterRender) {
  auto sources = std::make_shared<TestSources>();
  SetVideoSourceProvider(sources);
  VideoCanvas canvas;
  canvas.view = View(1);
  user_.setupLocalVideo(canvas);
  Calls();
  EXPECT_EQ(user_.stopPreview(0), 0);
  EXPECT_EQ(Calls(), Strings({R"(renderVideoSource null view1 {"roomId":"room1","streamId":"","userId":"me"})"}));
  EXPECT_EQ(user_.uiVideoState(), 2);
  EXPECT_FALSE(user_.hasPreviewSource());
  EXPECT_TRUE(user_.canvases().empty());
  auto track = rtc::make_ref_counted<TestVideoTrack>("cam");
  // Because the request is Off and no canvas remains, a later track is stored but rendered
  // nowhere.
  user_.setVideoTrack(track.get());
  EXPECT_TRUE(user_.hasVideoTrack());
  EXPECT_TRUE(Calls().empty()) << "requested camera state 2: stored, not rendered";
}

// Reset unpublishes the published streams, video before audio, and reports each 2->3. It then
// leaves every state Idle, every request Off and the stream ids empty, but keeps the peer id.
TEST_F(LocalUserTest, ResetLeavesEverythingIdleWithRequestsOff) {
  user_.setPeerId("42");
  user_.muteLocalAudioStream(false);
  user_.muteLocalVideoStream(false, 0);
  user_.onPublishStreamSuccess(Answer({{"audio", "a.1"}, {"video", "v.1"}}));
  Calls();
  Events();
  user_.reset();
  EXPECT_EQ(Calls(), Strings({"unPublishStream v.1", "unPublishStream a.1"}));
  EXPECT_EQ(Events(), Strings({"video 0 2->3 0", "audio 2->3 0"}));
  EXPECT_EQ(user_.videoPublishState(), kPublishIdle);
  EXPECT_EQ(user_.screenPublishState(), kPublishIdle);
  EXPECT_EQ(user_.audioPublishState(), kPublishIdle);
  EXPECT_EQ(user_.uiVideoState(), 2);
  EXPECT_EQ(user_.uiScreenState(), 2);
  EXPECT_EQ(user_.uiAudioState(), 2);
  EXPECT_EQ(user_.getCameraStreamId(), "");
  EXPECT_EQ(user_.peerId(), "42");
  // A new unmute publishes again.
  EXPECT_EQ(user_.muteLocalAudioStream(false), 0);
  EXPECT_EQ(Events(), Strings({"audio 0->1 0"}));
}

TEST_F(LocalUserTest, EncoderConfigurationGoesToThePublishedStream) {
  VideoEncoderConfiguration config;
  config.resolutionLevel = 1;
  // Before any answer there is no stream id, so the configuration is only stored and 0 is
  // returned.
  EXPECT_EQ(user_.setVideoEncoderConfiguration(config), 0);
  EXPECT_TRUE(Calls().empty()) << "kept for the next publication";
  user_.onPublishStreamSuccess(Answer({{"video", "v.1"}, {"video", "r.u.p.3.s"}}));
  context_->results["setVideoEncoderConfiguration"] = -2;
  // Once ids are known, each setter forwards to its own stream and returns the room context's
  // result (-2); screen configuration goes to the screen id.
  EXPECT_EQ(user_.setVideoEncoderConfiguration(config), -2);
  EXPECT_EQ(user_.setScreenEncoderConfiguration(config), -2);
  EXPECT_EQ(Calls(), Strings({"setVideoEncoderConfiguration v.1 level=1", "setVideoEncoderConfiguration r.u.p.3.s level=1"}));
  EncodedVideoFrame frame;
  frame.dataSize = 5;
  // Encoded frames go to the camera stream id, carrying the frame's data size.
  EXPECT_EQ(user_.pushEncodedVideoFrame(frame), 0);
  EXPECT_EQ(Calls(), Strings({"pushEncodedVideoFrame v.1 5"}));
}

// The render JSON as Python's json module writes it (sorted, compact).
TEST_F(LocalUserTest, RenderJsonEqualsPythonDumps) {
  if (test::RunCommand("test -x /usr/bin/python3").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3");
  }
  // The ids hold a quote, a backslash, non-ASCII letters and a control byte. The stream id holds a
  // slash, and "v/1" is a single piece, so it is the camera id in the JSON.
  VexoLocalUserImp user(context_, "r\"é\\", "ü\x01");
  user.onPublishStreamSuccess(Answer({{"video", "v/1"}}));
  auto track = rtc::make_ref_counted<TestVideoTrack>("cam");
  user.setVideoTrack(track.get());
  VideoCanvas canvas;
  canvas.view = View(1);
  canvas.renderMode = -2;
  context_->take();
  user.setupLocalVideo(canvas);
  const Strings calls = context_->take();
  ASSERT_EQ(calls.size(), 1u);
  // Keeps the call's text from its first brace on, which is the render JSON.
  const std::string ours = calls[0].substr(calls[0].find('{'));
  const char* script =
      "import json,sys\n"
      "v={'userId':'\\u00fc\\x01','streamId':'v/1','roomId':'r\"\\u00e9\\\\','renderMode':-2}\n"
      "sys.stdout.write(json.dumps(v,sort_keys=True,separators=(',',':'),ensure_ascii=False))\n";
  test::CommandResult python = test::RunPythonScript(script, "");
  ASSERT_EQ(python.exit_status, 0) << python.output;
  EXPECT_EQ(ours, python.output);
}

}  // namespace
}  // namespace VexoEngine
