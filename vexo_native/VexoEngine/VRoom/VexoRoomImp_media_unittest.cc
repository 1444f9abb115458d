// The room's publishing, subscribing, mix stream, other rooms and messages,
// with its real local and remote users over a recording room context.
#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"
#include "vexo_native/VexoEngine/VRoom/VexoLocalUserImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRemoteUserImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"

namespace VexoEngine {
namespace {

using room_media_test::RecordingRoomContext;
using room_media_test::RecordingRoomObserver;
using room_media_test::TestAudioTrack;
using room_media_test::TestVideoTrack;
using Strings = std::vector<std::string>;

// A linear search, so it only says whether a line appears, not how often or where.
bool Has(const Strings& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Members are initialised in declaration order (now_ns_, context_, observer_, room_), whatever the
// initialiser list says. So the clock value and context exist before the room is built, and the
// room is destroyed first, while its observer and context still live.
class RoomMediaTest : public ::testing::Test {
 protected:
  RoomMediaTest()
      : context_(std::make_shared<RecordingRoomContext>()),
        room_(new VexoRoomImp(nullptr, context_, DefaultRoomUserMakers(), [this] { return now_ns_; })) {
    room_->setObserver(&observer_);
  }

  // The default answer lists "me" and bob (peer "12ab", nickname Bob) with bob's video stream
  // bob.v and audio stream bob.a. The answer is fed straight to onJoinRoomSuccess, then recorded
  // calls and events are drained so each test starts empty.
  void Join(const std::string& answer = R"({"peers":[{"userId":"me","peerId":"1"},
      {"userId":"bob","peerId":"12ab","nickName":"Bob"}],
      "streamInfos":[{"peerId":"12ab","kind":"video","streamId":"bob.v"},{"peerId":"12ab","kind":"audio","streamId":"bob.a"}]})") {
    RoomJoinParams params;
    params.roomId = "r1";
    params.userId = "me";
    params.token = "t";
    ASSERT_EQ(room_->joinRoom(params), 0);
    room_->onJoinRoomSuccess(answer);
    context_->take();
    observer_.lines.Take();
  }
  // The static_casts rely on the makers from DefaultRoomUserMakers producing these concrete user
  // types.
  VexoLocalUserImp* Local() { return static_cast<VexoLocalUserImp*>(room_->localUserForTesting()); }
  VexoRemoteUserImp* Remote(const std::string& id) {
    return static_cast<VexoRemoteUserImp*>(room_->remoteUserForTesting(id));
  }
  // For kind "audio" and id "me.a" this sends
  // {"streamInfos":[{"kind":"audio","streamId":"me.a"}],"userId":"me"}.
  void PublishOwn(const std::string& kind, const std::string& streamId) {
    room_->onPublishStreamSuccess(
        nlohmann::json({{"userId", "me"}, {"streamInfos", {{{"kind", kind}, {"streamId", streamId}}}}}).dump());
  }
  // Both helpers take, so each read empties the record and the next read sees only later activity.
  Strings Calls() { return context_->take(); }
  Strings Events() { return observer_.lines.Take(); }

  int64_t now_ns_ = 1;
  std::shared_ptr<RecordingRoomContext> context_;
  RecordingRoomObserver observer_;
  std::unique_ptr<VexoRoomImp> room_;
};

// While the room is still Joining, each listed call returns -1 and raises exactly one onWarning -1
// carrying its message. changeSubscribeVideoStream answers -4 instead, and mixExternalAudioData
// reaches nothing.
TEST_F(RoomMediaTest, JoinedOnlyOperationsWarnOtherwise) {
  struct Case {
    std::function<int32_t(VexoRoomImp&)> call;
    const char* message;
  } cases[] = {
      {[](VexoRoomImp& r) { return r.muteLocalAudioStream(false); },
       "Cannot mute local audio stream when not in Joined state."},
      {[](VexoRoomImp& r) { return r.muteLocalVideoStream(false, 0); },
       "Cannot mute local video stream when not in Joined state."},
      {[](VexoRoomImp& r) { return r.muteRemoteAudioStream("bob", true); },
       "Cannot mute remote audio stream when not in Joined state."},
      {[](VexoRoomImp& r) { return r.muteRemoteVideoStream("bob", 0, true); },
       "Cannot mute remote video stream when not in Joined state."},
      {[](VexoRoomImp& r) { return r.muteAllRemoteAudioStreams(true); },
       "Cannot mute all remote audio streams when not in Joined state."},
      {[](VexoRoomImp& r) { return r.muteAllRemoteVideoStreams(true); },
       "Cannot mute all remote video streams when not in Joined state."},
      {[](VexoRoomImp& r) { return r.subscribeMillionAudio(); }, "subscribeMillionAudio: not in Joined state."},
      {[](VexoRoomImp& r) { return r.unSubscribeMillionAudio(); }, "unSubscribeMillionAudio: not in Joined state."},
  };
  RoomJoinParams params;
  params.roomId = "r1";
  params.userId = "me";
  params.token = "t";
  // No answer is fed, so the room stays in the Joining state for the whole test.
  room_->joinRoom(params);  // Joining
  Calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.call(*room_), -1);
    EXPECT_EQ(Events(), Strings({std::string("onWarning -1 ") + c.message}));
  }
  EXPECT_TRUE(Calls().empty()) << "nothing reaches the users or the room context";
  EXPECT_EQ(room_->changeSubscribeVideoStream("bob", 1, 0, 0), -4);
  AudioFrame frame;
  room_->mixExternalAudioData(frame);
  EXPECT_TRUE(Calls().empty());
}

// Sources 98 and 97 are accepted and 1 is refused. With bob as the only remote user, 98 publishes
// at level 2 and 97 at level 3; the second publish is reported to the observer under source 2.
TEST_F(RoomMediaTest, LocalVideoSourceTypesPickCameraOrScreen) {
  Join();
  EXPECT_EQ(room_->muteLocalVideoStream(false, 98), 0);
  EXPECT_EQ(room_->muteLocalVideoStream(false, 97), 0);
  EXPECT_EQ(room_->muteLocalVideoStream(false, 1), -1);
  // One remote user: the camera is published at level 2 (540 lines).
  EXPECT_EQ(Calls(), Strings({"startPublishVideoStream 0 source=98 level=2 user=ptr",
                              "startPublishVideoStream 1 source=97 level=3 user=ptr"}));
  EXPECT_EQ(Events(), Strings({"videoPublish 98 0->1", "videoPublish 2 0->1"}));
  EXPECT_EQ(room_->muteAllRemoteVideoStreams(true), 0);
}

TEST_F(RoomMediaTest, UserCountsSetTheCameraLevelUnlessMultiStream) {
  Join(R"({"peers":[]})");
  VideoEncoderConfiguration config;
  config.resolutionLevel = 3;
  ASSERT_EQ(room_->setVideoEncoderConfiguration(config), 0);
  std::vector<int32_t> levels;
  for (const char* id : {"u1", "u2", "u3", "u4"}) {
    room_->onUserJoined(id, "");
    levels.push_back(Local()->cameraConfiguration().resolutionLevel);
  }
  for (const char* id : {"u4", "u3", "u2", "u1"}) {
    room_->onUserLeft(id);
    levels.push_back(Local()->cameraConfiguration().resolutionLevel);
  }
  EXPECT_EQ(levels, std::vector<int32_t>({2, 1, 1, 0, 1, 1, 2, 3}));

  config.multiStream = true;
  config.resolutionLevel = 4;
  room_->setVideoEncoderConfiguration(config);
  for (const char* id : {"u1", "u2", "u3", "u4"}) room_->onUserJoined(id, "");
  EXPECT_EQ(Local()->cameraConfiguration().resolutionLevel, 4);
}

// A second join for bob logs a warning, emits no event and keeps one entry; a join under the
// room's own id adds nothing.
TEST_F(RoomMediaTest, OneRemoteUserPerId) {
  Join();
  test::ScopedLogCapture log;
  room_->onUserJoined("bob", "Bob");
  EXPECT_TRUE(log.Contains("Remote user already exists: bob"));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(room_->remoteUserCount(), 1u);
  room_->onUserJoined("me", "self");
  EXPECT_EQ(room_->remoteUserCount(), 1u);
}

// Until carol is present, each connectOtherRoom call is forwarded, two identical calls included.
// Once she joins, the observer hears onUserJoined and then onConnectOtherRoom, and further
// connects are not forwarded. Her leave reports the disconnect first, then video and audio muted,
// then offline.
TEST_F(RoomMediaTest, CrossRoomCallbacksInOrder) {
  Join();
  OtherRoomLink link;
  link.userRoomId = "r2";
  link.userId = "carol";
  link.mutualPulling = true;
  EXPECT_EQ(room_->connectOtherRoom(link), 0);
  EXPECT_EQ(room_->connectOtherRoom(link), 0);
  EXPECT_EQ(Calls(), Strings({R"(connectOtherRoom {"mutualPulling":true,"userId":"carol","userRoomId":"r2"})",
                              R"(connectOtherRoom {"mutualPulling":true,"userId":"carol","userRoomId":"r2"})"}));
  room_->onUserJoined("carol", "C");
  EXPECT_EQ(Events(), Strings({"onUserJoined carol C 0", "onConnectOtherRoom carol 0 User joined room successfully"}));
  // A user already in the room is not forwarded again.
  EXPECT_EQ(room_->connectOtherRoom(link), 0);
  EXPECT_TRUE(Calls().empty());
  room_->onUserLeft("carol");
  EXPECT_EQ(Events(), Strings({"onDisconnectOtherRoom carol 0 User left room", "muteVideo carol 1",
                               "muteAudio carol 1", "onUserOffline carol"}));
  // The entry left with the user: a second leave reports no disconnect.
  room_->onUserJoined("carol", "C");
  room_->onUserLeft("carol");
  EXPECT_FALSE(Has(Events(), "onDisconnectOtherRoom carol 0 User left room"));
}

// For a present user, both streams are unsubscribed and the render is cleared with a null track
// before the disconnect is forwarded; each subscription jumps straight from 0 to 3.
TEST_F(RoomMediaTest, DisconnectMutesThePresentUserAndKeepsTheEntry) {
  Join();
  OtherRoomLink link;
  link.userRoomId = "r2";
  link.userId = "bob";
  EXPECT_EQ(room_->disconnectOtherRoom(link), 0);
  EXPECT_EQ(Calls(), Strings({"unSubscribeStream bob.a",
                              R"(renderVideoStream null noview {"roomId":"r1","streamId":"bob.v","userId":"bob"})",
                              "unSubscribeStream bob.v",
                              R"(disconnectOtherRoom {"userId":"bob","userRoomId":"r2"})"}));
  EXPECT_EQ(Events(), Strings({"audioSub bob 0->3", "videoSub bob 0->3"}));
}

// An empty stream id, an unknown stream, the room's own stream and an unknown kind only log. A
// real video producer close moves bob's subscription 0->3, reports him muted and clears his video
// id.
TEST_F(RoomMediaTest, ProducerAndConsumerClosedTables) {
  Join();
  PublishOwn("audio", "me.a");
  Calls();
  Events();
  test::ScopedLogCapture log;
  room_->onProducerClosed("video", "");
  EXPECT_TRUE(log.Contains("onProducerClosed: streamId is empty, kind=video"));
  room_->onProducerClosed("video", "nobody");
  EXPECT_TRUE(log.Contains("onProducerClosed: Failed to find userId for streamId=nobody, kind=video"));
  room_->onConsumerClosed("audio", "me.a");
  EXPECT_TRUE(log.Contains("onConsumerClosed: skip local user, userId=me"));
  room_->onProducerClosed("data", "bob.a");
  EXPECT_TRUE(log.Contains("onProducerClosed: Unknown kind=data for userId=bob"));
  EXPECT_TRUE(Events().empty());

  room_->onProducerClosed("video", "bob.v");
  EXPECT_EQ(Events(), Strings({"videoSub bob 0->3", "muteVideo bob 1"}));
  EXPECT_EQ(Remote("bob")->getVideoStreamId(), "");

  // Consumer closed: track gone, render stopped, state 3, id cleared.
  Remote("bob")->muteRemoteAudioStream(false);
  room_->onSubscrbeStream(rtc::make_ref_counted<TestAudioTrack>("t"), "bob.a", false);
  Events();
  room_->onConsumerClosed("audio", "bob.a");
  EXPECT_EQ(Events(), Strings({"audioSub bob 2->3", "muteAudio bob 1"}));
  EXPECT_FALSE(Remote("bob")->hasAudioTrack());
}

// Unknown users are refused with -1. Once bob's view 7 and unmuted video are set, the subscribed
// track renders there with renderMode 0, stepping the subscription 0->1->2.
TEST_F(RoomMediaTest, SubscribedVideoReachesTheRemoteUsersRender) {
  Join();
  VideoCanvas canvas;
  canvas.view = room_media_test::View(7);
  EXPECT_EQ(room_->setupRemoteVideo("bob", canvas), 0);
  EXPECT_EQ(room_->setupRemoteVideo("nobody", canvas), -1);
  EXPECT_EQ(room_->muteRemoteVideoStream("bob", 0, false), 0);
  EXPECT_EQ(room_->muteRemoteVideoStream("nobody", 0, false), -1);
  Calls();
  room_->onSubscrbeStream(rtc::make_ref_counted<TestVideoTrack>("t"), "bob.v", false);
  EXPECT_EQ(Calls(), Strings({R"(renderVideoStream track view7 {"renderMode":0,"roomId":"r1","streamId":"bob.v","userId":"bob"})"}));
  EXPECT_EQ(Events(), Strings({"videoSub bob 0->1", "videoSub bob 1->2"}));
  test::ScopedLogCapture log;
  room_->onSubscrbeStream(rtc::make_ref_counted<TestVideoTrack>("t"), "other", false);
  EXPECT_TRUE(log.Contains("onSubscrbeStream: NO matching remote user for streamId=other, trackKind=video"));
  room_->onSubscrbeStream(nullptr, "bob.v", false);
  EXPECT_TRUE(log.Contains("[SETUP_REMOTE_VIDEO] onSubscrbeStream: track is null, streamId=bob.v"));
}

// The layout with an empty user id is skipped, leaving three mcuUserInfos. The own layout's
// videoMix=false becomes 0, bob's source 98 layout resolves to bob.v, and the source 2 layout
// resolves to a.b.c.3.screen. With no SEI text set, outputEncode carries no seiText key.
TEST_F(RoomMediaTest, MixJsonAndItsFailures) {
  Join();
  PublishOwn("video", "me.v");
  PublishOwn("video", "a.b.c.3.screen");
  Calls();
  MixStreamParams params;
  params.pushLiveUrl = "rtmp://x/y";
  params.audioSampleRate = 48000;
  params.videoWidth = 640;
  params.backgroundColor = 0xff00ffu;
  MixStreamLayout skipped;
  skipped.userId = "";
  MixStreamLayout own;
  own.userId = "me";
  own.videoMix = false;
  own.backgroundImg = "img.png";
  MixStreamLayout bob;
  bob.userId = "bob";
  bob.sourceType = 98;
  bob.layer = 2;
  MixStreamLayout screen;
  screen.userId = "bob";
  screen.sourceType = 2;
  params.layouts = {skipped, own, bob, screen};
  EXPECT_EQ(room_->startPublishMixStream(params), 0);
  const Strings calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  // Cutting at the first '{' drops the recorded call name and keeps only the JSON body.
  const std::string ours = calls[0].substr(calls[0].find('{'));
  const nlohmann::json mix = nlohmann::json::parse(ours);
  ASSERT_EQ(mix["mcuUserInfos"].size(), 3u);
  EXPECT_EQ(mix["mcuUserInfos"][0]["streamId"], "me.v");
  EXPECT_EQ(mix["mcuUserInfos"][0]["videoMix"], 0);
  EXPECT_EQ(mix["mcuUserInfos"][1]["streamId"], "bob.v");
  EXPECT_EQ(mix["mcuUserInfos"][2]["streamId"], "a.b.c.3.screen");
  EXPECT_EQ(mix["outputEncode"].count("seiText"), 0u);

  // Only the byte-exact comparison needs python3; the structural checks above have already run.
  if (test::RunCommand("test -x /usr/bin/python3").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3");
  }
  // Python prints sorted keys with compact separators, so the comparison also pins key order and
  // formatting; 0xff00ff appears as 16711935.
  const char* script =
      "import json,sys\n"
      "u=lambda i,s,**k: dict(dict(userId=i,streamId=s,width=0,height=0,locationX=0,locationY=0,layer=0,"
      "audioMix=1,videoMix=1,renderMode=2),**k)\n"
      "v={'pushLiveUrl':'rtmp://x/y','layoutTemplate':2,'outputType':2,'outputEncode':{'audioSampleRate':48000,"
      "'audioBitrate':0,'audioChannels':0,'videoBitrate':0,'videoWidth':640,'videoHeight':0,'videoFrame':0,"
      "'videoGop':0,'backgroundColor':16711935},'mcuUserInfos':[u('me','me.v',videoMix=0,backgroundImg='img.png'),"
      "u('bob','bob.v',layer=2),u('bob','a.b.c.3.screen')]}\n"
      "sys.stdout.write(json.dumps(v,sort_keys=True,separators=(',',':'),ensure_ascii=False))\n";
  test::CommandResult python = test::RunPythonScript(script, "");
  ASSERT_EQ(python.exit_status, 0) << python.output;
  EXPECT_EQ(ours, python.output);

  // A camera layout of a user without a camera stream fails the whole mix.
  Events();
  // A single unresolvable camera layout fails the whole mix with -1 and error -112, and nothing is
  // sent to the context.
  MixStreamLayout missing;
  missing.userId = "nobody";
  params.layouts = {own, missing};
  EXPECT_EQ(room_->startPublishMixStream(params), -1);
  EXPECT_EQ(Events(), Strings({"onError -112 Failed to start publish mix stream: cannot find streamId for userId"}));
  EXPECT_TRUE(Calls().empty());
}

// The expected calls show the peer ids read as leading numbers: "12ab" sends to 12, " -7" to -7,
// and "ab" is refused. A user who joined without a peer id, and an unknown user, are refused too.
TEST_F(RoomMediaTest, CustomMessagePeerNumbers) {
  Join(R"({"peers":[{"userId":"bob","peerId":"12ab"},{"userId":"ann","peerId":"ab"},{"userId":"zed","peerId":" -7"}]})");
  room_->onUserJoined("late", "");
  EXPECT_TRUE(room_->sendCustomMessage("bob", "e", "d"));
  EXPECT_FALSE(room_->sendCustomMessage("ann", "e", "d"));
  EXPECT_TRUE(room_->sendCustomMessage("zed", "e", "d"));
  EXPECT_FALSE(room_->sendCustomMessage("late", "e", "d"));
  EXPECT_FALSE(room_->sendCustomMessage("nobody", "e", "d"));
  EXPECT_EQ(Calls(), Strings({"sendCustomMessage 12 e d", "sendCustomMessage -7 e d"}));
}

// A -1 from the context still yields 0 from the room. An unknown user gives -6 and a user with no
// video stream gives -7; neither reaches the context.
TEST_F(RoomMediaTest, ChangeSubscribeVideoStreamResults) {
  Join(R"({"peers":[{"userId":"bob","peerId":"1"},{"userId":"ann","peerId":"2"}],
      "streamInfos":[{"peerId":"1","kind":"video","streamId":"bob.v"}]})");
  context_->results["changeSubscribeVideoStream"] = -1;
  EXPECT_EQ(room_->changeSubscribeVideoStream("bob", 2, 1, 0), 0);
  EXPECT_EQ(room_->changeSubscribeVideoStream("nobody", 2, 1, 0), -6);
  EXPECT_EQ(room_->changeSubscribeVideoStream("ann", 2, 1, 0), -7);
  EXPECT_EQ(Calls(), Strings({"changeSubscribeVideoStream bob.v 2 1"}));
}

// SEI on the own camera stream is reported under "me", and an empty message from bob still passes.
// Unknown and empty stream ids are dropped. sendSEIMsg sends on the own camera id.
TEST_F(RoomMediaTest, SeiOnTheOwnCameraStreamNamesTheLocalUser) {
  Join();
  PublishOwn("video", "me.v");
  Events();
  room_->onSEIMessageReceived("me.v", "hello");
  room_->onSEIMessageReceived("bob.v", "");
  room_->onSEIMessageReceived("nobody", "x");
  room_->onSEIMessageReceived("", "x");
  EXPECT_EQ(Events(), Strings({"onSEIMessageReceived me hello", "onSEIMessageReceived bob "}));
  EXPECT_TRUE(room_->sendSEIMsg("m"));
  EXPECT_EQ(Calls(), Strings({"sendSEIMsg m me.v"}));
  EXPECT_EQ(room_->getStreamIdByUserId("me"), "me.v");
  EXPECT_EQ(room_->getStreamIdByUserId("bob"), "bob.v");
}

// Invalid JSON and unknown users only log. Bob's new video id replaces bob.v, and the own audio
// answer completes the publish 1->2 started by unmuting.
TEST_F(RoomMediaTest, PublishAnswersReachTheRightUser) {
  Join();
  test::ScopedLogCapture log;
  room_->onPublishStreamSuccess("not json");
  EXPECT_TRUE(log.Contains("JSON parse error in parsePublishStreamData: "));
  room_->onPublishStreamSuccess(R"({"userId":"nobody","streamInfos":[]})");
  EXPECT_TRUE(log.Contains("Remote user not found for userId: nobody"));
  room_->onPublishStreamSuccess(R"({"userId":"bob","streamInfos":[{"kind":"video","streamId":"bob.v2"}]})");
  EXPECT_EQ(Remote("bob")->getVideoStreamId(), "bob.v2");
  room_->muteLocalAudioStream(false);
  PublishOwn("audio", "me.a");
  EXPECT_EQ(Events(), Strings({"muteVideo bob 0", "audioPublish 0->1", "audioPublish 1->2"}));
}

// Server texts the answer reader refuses before building anything, and
// shapes it walks past without a change.
TEST_F(RoomMediaTest, HostilePublishAnswersChangeNothing) {
  // 100000 nested brackets are refused by the parser's depth limit. The other shapes (empty text,
  // wrong types, null or empty entries) are walked past, and no id or call changes.
  Join();
  test::ScopedLogCapture log;
  room_->onPublishStreamSuccess(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_TRUE(log.Contains("JSON parse error in parsePublishStreamData: nested too deeply"));
  for (const char* text : {"", "[]", "{}", "{\"userId\":7}", "{\"userId\":\"me\",\"streamInfos\":[null,[],{\"kind\":[]}]}",
                           "{\"userId\":\"bob\",\"streamInfos\":[{\"kind\":5,\"streamId\":\"x\"}]}"}) {
    room_->onPublishStreamSuccess(text);
  }
  EXPECT_EQ(Remote("bob")->getVideoStreamId(), "bob.v");
  EXPECT_EQ(Local()->getCameraStreamId(), "");
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace VexoEngine
