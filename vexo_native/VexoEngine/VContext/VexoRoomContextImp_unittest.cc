/*
 * Tests VexoRoomContextImp's requests and event handling, and the pure body and encoding functions
 * of room_context. Every fake writes into one RoomJournal, under the prefixes wrapper., port.,
 * audio., local. and observer. Each test clears or reads that journal and checks the exact order
 * of calls as a list of strings. The pure functions are checked against tables of inputs and
 * traced numbers. Video sources come from a process-wide provider that ScopedSources installs and
 * removes. The last test checks independently that each JSON body equals Python's sorted, compact
 * dump of itself.
 */
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/VRoom/VideoSourceProvider.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"

namespace VexoEngine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Turns each observer callback into one journal line, "observer.<callback> <arguments>".
// Custom-message fields are joined with "|", so empty fields stay visible, as in "-1|-1||".
class RecordingContextObserver : public IRtcRoomContextObserver {
 public:
  explicit RecordingContextObserver(test::RoomJournal* journal) : journal_(journal) {}
  void onRoomError(int32_t status) override { add("onRoomError " + std::to_string(status)); }
  void onJoinRoomSuccess(const std::string& info) override { add("onJoinRoomSuccess " + info); }
  void onUserJoined(const std::string& userId, const std::string& nickName) override {
    add("onUserJoined " + userId + " " + nickName);
  }
  void onUserLeft(const std::string& userId) override { add("onUserLeft " + userId); }
  void onPublishStreamSuccess(const std::string& info) override {
    add("onPublishStreamSuccess " + info);
  }
  void onAudioVolumeInfo(const std::string& info) override { add("onAudioVolumeInfo " + info); }
  // A null track is written as "null". std::to_string promotes the bool, so paused reads 0 or 1.
  void onSubscrbeStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                        const std::string& streamId, bool paused) override {
    add("onSubscrbeStream " + (track ? track->id() : std::string("null")) + " " + streamId + " " +
        std::to_string(paused));
  }
  void onProducerClosed(const std::string& kind, const std::string& streamId) override {
    add("onProducerClosed " + kind + " " + streamId);
  }
  void onConsumerClosed(const std::string& kind, const std::string& streamId) override {
    add("onConsumerClosed " + kind + " " + streamId);
  }
  void onSEIMessageReceived(const std::string& streamId, const std::string& message) override {
    add("onSEIMessageReceived " + streamId + " " + message);
  }
  void onCustomRoomMessage(const std::string& sender, const std::string& nickName,
                           const std::string& eventName, const std::string& data) override {
    add("onCustomRoomMessage " + sender + "|" + nickName + "|" + eventName + "|" + data);
  }
  void onCustomMessage(const std::string& sender, const std::string& nickName,
                       const std::string& eventName, const std::string& data) override {
    add("onCustomMessage " + sender + "|" + nickName + "|" + eventName + "|" + data);
  }
  void onSDKStatsReceived(const std::string& json) override { add("onSDKStatsReceived " + json); }
  void onKeyFrameRequested(const std::string& streamId) override {
    add("onKeyFrameRequested " + streamId);
  }
  void onTargetBitrateUpdated(const std::string& streamId, uint32_t bitrate) override {
    add("onTargetBitrateUpdated " + streamId + " " + std::to_string(bitrate));
  }

 private:
  void add(const std::string& line) { journal_->add("observer." + line); }
  test::RoomJournal* journal_;
};

// A video source that only exists.
class StillVideoSource : public vrtc::VideoTrackSourceInterface {
 public:
  // Always reports kLive and never delivers frames or stats; it only has to exist as a source.
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  void RegisterObserver(vrtc::ObserverInterface*) override {}
  void UnregisterObserver(vrtc::ObserverInterface*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<vrtc::VideoFrame>*,
                       const rtc::VideoSinkWants&) override {}
  void RemoveSink(rtc::VideoSinkInterface<vrtc::VideoFrame>*) override {}
  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }
  bool GetStats(Stats*) override { return false; }
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(rtc::VideoSinkInterface<vrtc::RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(rtc::VideoSinkInterface<vrtc::RecordableEncodedFrame>*) override {}
};

// Each call returns the same two sources. Capture always reports running, and startCapture returns
// 0, so publish paths that need a source find one.
class StillSources : public VideoSourceProvider {
 public:
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> camera =
      rtc::make_ref_counted<StillVideoSource>();
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> screen =
      rtc::make_ref_counted<StillVideoSource>();
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> cameraVideoSource() override {
    return camera;
  }
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> screenVideoSource() override {
    return screen;
  }
  bool isCaptureRunning(VideoSourceType) override { return true; }
  int32_t startCapture(VideoSourceType, int32_t, int32_t, int32_t, int32_t) override { return 0; }
};

// Sets the provider for the scope and clears it with nullptr on exit, so no later test sees
// sources. Tests without it exercise the null-source paths.
class ScopedSources {
 public:
  explicit ScopedSources(std::shared_ptr<VideoSourceProvider> p) { SetVideoSourceProvider(p); }
  ~ScopedSources() { SetVideoSourceProvider(nullptr); }
};

class RoomContextTest : public ::testing::Test {
 protected:
  // port_ keeps a raw pointer while roomContext_ owns the port through the unique_ptr. journal_ is
  // declared first because engineContext_ and port_ write to it while they are built. The observer
  // is attached only after every member exists.
  RoomContextTest()
      : engineContext_(&journal_),
        port_(new test::RecordingRoomClientPort(&journal_)),
        roomContext_(&engineContext_, nullptr,
                     std::unique_ptr<internal::RoomClientPort>(port_)),
        observer_(&journal_) {
    roomContext_.setObserver(&observer_);
  }

  test::RoomJournal journal_;
  test::FakeRoomEngineContext engineContext_;
  // Not owned; valid only as long as roomContext_ lives.
  test::RecordingRoomClientPort* port_;
  VexoRoomContextImp roomContext_;
  RecordingContextObserver observer_;
};

// The default 25/25 frame rates make MaxFramerate yield 25, so only the level matters unless a
// test overrides them.
VideoEncoderConfiguration Camera(int32_t level, int32_t frameRate = 25, int32_t maxFrameRate = 25) {
  VideoEncoderConfiguration c;
  c.resolutionLevel = level;
  c.frameRate = frameRate;
  c.maxFrameRate = maxFrameRate;
  return c;
}

// --- Joining and leaving.

TEST_F(RoomContextTest, AppDataSwitchesAreSetBeforeTheFactoryIsMade) {
  // The expected order shows both appData switches reach the wrapper before
  // getPeerConnectionFactory, and only then does the port join with the unchanged text.
  const std::string join =
      R"({"appData":{"enableCustomAudioCapture":false,"publishEncodedVideo":true},"authInfo":{}})";
  EXPECT_EQ(roomContext_.joinRoom(join), 0);
  EXPECT_THAT(journal_.lines(),
              ElementsAre("wrapper.setPublishEncodedVideo 1",
                          "wrapper.setEnableCustomAudioCapture 0",
                          "wrapper.getPeerConnectionFactory", "port.joinRoom factory=yes " + join));
}

TEST_F(RoomContextTest, JoinTextsWithoutUsableSwitchesStillJoin) {
  // Non-JSON text, a missing appData, a string appData and a string "true" all produce no switch
  // call but still join and return 0. Only a real boolean produces a switch call.
  struct Case {
    const char* text;
    std::vector<std::string> switches;
  } cases[] = {
      {"not json", {}},
      {R"({"authInfo":{}})", {}},
      {R"({"appData":"x"})", {}},
      {R"({"appData":{"publishEncodedVideo":"true"}})", {}},
      {R"({"appData":{"enableCustomAudioCapture":true}})", {"wrapper.setEnableCustomAudioCapture 1"}},
  };
  for (const Case& c : cases) {
    journal_.clear();
    test::ScopedLogCapture log;
    EXPECT_EQ(roomContext_.joinRoom(c.text), 0);
    std::vector<std::string> expected = c.switches;
    expected.push_back("wrapper.getPeerConnectionFactory");
    expected.push_back(std::string("port.joinRoom factory=yes ") + c.text);
    EXPECT_EQ(journal_.lines(), expected) << c.text;
  }
  // A failed parse is logged as a warning with this prefix.
  test::ScopedLogCapture log;
  roomContext_.joinRoom("not json");
  EXPECT_TRUE(log.Contains("joinRoom: parse publishEncodedVideo failed: ", rtc::LS_WARNING));
}

TEST_F(RoomContextTest, LeaveWaitsForTheRoomClientThenReleasesTheFactory) {
  // The port leaves the room before the factory is released.
  EXPECT_EQ(roomContext_.leaveRoom(), 0);
  EXPECT_THAT(journal_.lines(),
              ElementsAre("port.leaveRoom", "wrapper.releasePeerConnectionFactory"));
}

// --- Encodings and application data.

TEST(RoomContextEncodingsTest, CameraEncodingByResolutionLevel) {
  // The rows repeat kCameraLevels. Each row is checked in landscape and in portrait, where the
  // width and height swap.
  struct Row {
    int32_t level;
    int width, height, maxBitrate, minBitrate;
  } rows[] = {{0, 320, 180, 1000000, 800000},   {1, 640, 360, 1000000, 800000},
              {2, 960, 540, 1000000, 800000},   {3, 1280, 720, 1400000, 1000000},
              {4, 1920, 1080, 2500000, 1500000}};
  for (const Row& row : rows) {
    for (int portrait : {0, 1}) {
      VideoEncoderConfiguration c = Camera(row.level);
      c.orientationMode = portrait;
      c.maxBitrate = 123;  // configured bitrates are not used for the camera
      c.minBitrate = 45;
      const vrtc::RtpEncodingParameters e = room_context::BuildVideoEncodings(c);
      ASSERT_TRUE(e.requested_resolution.has_value());
      EXPECT_EQ(e.requested_resolution->width, portrait ? row.height : row.width);
      EXPECT_EQ(e.requested_resolution->height, portrait ? row.width : row.height);
      EXPECT_EQ(e.max_bitrate_bps, row.maxBitrate);
      EXPECT_EQ(e.min_bitrate_bps, row.minBitrate);
      EXPECT_TRUE(e.active);
      EXPECT_FALSE(e.scale_resolution_down_by.has_value());
    }
  }
  // Levels past the table, and -1 through the unsigned cast, get no resolution and the
  // 700000/100000 fallback.
  for (int32_t level : {5, 7, -1}) {
    const vrtc::RtpEncodingParameters e = room_context::BuildVideoEncodings(Camera(level));
    EXPECT_FALSE(e.requested_resolution.has_value()) << level;
    EXPECT_EQ(e.max_bitrate_bps, 700000);
    EXPECT_EQ(e.min_bitrate_bps, 100000);
  }
}

TEST(RoomContextEncodingsTest, FrameRateIsTheLowerConfiguredOneOrFifteen) {
  struct Row {
    int32_t frameRate, maxFrameRate, expected;
  } rows[] = {{30, 25, 25}, {0, 0, 15}, {20, 25, 20}, {0, 30, 30}, {-5, 0, 15}, {25, 25, 25}};
  for (const Row& r : rows) {
    EXPECT_EQ(room_context::BuildVideoEncodings(Camera(3, r.frameRate, r.maxFrameRate)).max_framerate,
              r.expected)
        << r.frameRate << "/" << r.maxFrameRate;
    EXPECT_EQ(room_context::BuildScreenEncodings(Camera(3, r.frameRate, r.maxFrameRate)).max_framerate,
              r.expected);
  }
}

TEST(RoomContextEncodingsTest, ScreenBitratesFallBackToTheLevelsPair) {
  struct Row {
    // {4, 0, 500000} and {4, 3000000, 0} each have one value that is not positive, so level 4's
    // pair applies. {9, -1, 5} falls to the default pair. {0, 1, 1} uses 1/1 because both values
    // are positive.
    int32_t level, maxBitrate, minBitrate, expectedMax, expectedMin;
  } rows[] = {{4, 0, 500000, 4000000, 2000000},       {4, 3000000, 0, 4000000, 2000000},
              {3, 0, 0, 2500000, 1500000},            {2, 0, 0, 1500000, 1000000},
              {9, -1, 5, 1500000, 1000000},           {4, 3000000, 1000000, 3000000, 1000000},
              {0, 1, 1, 1, 1}};
  for (const Row& r : rows) {
    VideoEncoderConfiguration c = Camera(r.level);
    c.maxBitrate = r.maxBitrate;
    c.minBitrate = r.minBitrate;
    const vrtc::RtpEncodingParameters e = room_context::BuildScreenEncodings(c);
    EXPECT_EQ(e.max_bitrate_bps, r.expectedMax) << r.level << " " << r.maxBitrate;
    EXPECT_EQ(e.min_bitrate_bps, r.expectedMin);
    EXPECT_FALSE(e.requested_resolution.has_value());
  }
}

TEST(RoomContextEncodingsTest, ScaleIsCaptureHeightOverLevelHeightAtLeastOne) {
  // These work out as 1080/360 = 3; 180/720 = 0.25, clamped to 1; 720/180 = 4; and -1, which
  // LevelHeight maps to 1080, over 180 = 6.
  EXPECT_DOUBLE_EQ(room_context::ComputeScaleResolutionDownBy(4, 1), 3.0);
  EXPECT_DOUBLE_EQ(room_context::ComputeScaleResolutionDownBy(0, 3), 1.0);
  EXPECT_DOUBLE_EQ(room_context::ComputeScaleResolutionDownBy(3, 0), 4.0);
  EXPECT_DOUBLE_EQ(room_context::ComputeScaleResolutionDownBy(-1, 0), 6.0);
  VideoEncoderConfiguration c = Camera(1);
  c.captureResolutionLevel = 4;
  // BuildScreenEncodings passes captureResolutionLevel first, so capture 4 over level 1 gives 3.
  EXPECT_EQ(room_context::BuildScreenEncodings(c).scale_resolution_down_by, 3.0);
}

TEST(RoomContextEncodingsTest, AppDataListsItsKeysAlphabetically) {
  VideoEncoderConfiguration c = Camera(3);
  c.codecType = 1;
  // The expected strings are alphabetical rather than in construction order. Camera level 7 reads
  // "720", screen level 0 reads "1080", and screen level 2 reads "540".
  EXPECT_EQ(room_context::CameraAppData(c),
            R"({"highPriority":0,"preferCodec":"H265","resolution":"720","streamName":"video"})");
  EXPECT_EQ(room_context::CameraAppData(Camera(7)),
            R"({"highPriority":0,"resolution":"720","streamName":"video"})");
  EXPECT_EQ(room_context::CameraAppData(Camera(0)),
            R"({"highPriority":0,"resolution":"180","streamName":"video"})");
  EXPECT_EQ(room_context::ScreenAppData(Camera(0)),
            R"({"deviceType":3,"highPriority":0,"resolution":"1080","streamName":"video"})");
  EXPECT_EQ(room_context::ScreenAppData(Camera(2)),
            R"({"deviceType":3,"highPriority":0,"resolution":"540","streamName":"video"})");
  EXPECT_EQ(room_context::AudioAppData(), R"({"highPriority":0,"stereo":0,"streamName":"audio"})");
  // The quote inside the stream id must come back escaped.
  EXPECT_EQ(room_context::StreamListBody("s\"1"), R"({"streamIds":["s\"1"]})");
  EXPECT_EQ(room_context::SubscriptionInfoBody("s1", 0, 1),
            R"({"subInfos":[{"spatialLayer":0,"streamId":"s1","subModel":1}]})");
}

TEST(RoomContextEncodingsTest, EncodingSummaryPrintsKilobitsScaleAndActive) {
  std::vector<vrtc::RtpEncodingParameters> encodings(2);
  encodings[0].max_bitrate_bps = 1400000;
  encodings[0].min_bitrate_bps = 1000000;
  encodings[1].scale_resolution_down_by = 2.0;
  encodings[1].active = false;
  EXPECT_EQ(room_context::DescribeEncodings(encodings),
            "encodings=[{layer:0, maxBitrate:1400k, minBitrate:1000k, scale:1, active:true}, "
            "{layer:1, maxBitrate:0k, minBitrate:0k, scale:2, active:false}]");
}

// --- Publishing.

TEST_F(RoomContextTest, IndexTwoIsRefused) {
  test::ScopedLogCapture log;
  // Index 2 returns -1, logs an error, and no publish reaches the port.
  EXPECT_EQ(roomContext_.startPublishVideoStream(2, Camera(3), nullptr), -1);
  EXPECT_TRUE(log.Contains("Invalid stream index: 2", rtc::LS_ERROR));
  EXPECT_TRUE(port_->publishes.empty());
}

TEST_F(RoomContextTest, CameraWithoutSourcePublishesAnEmptyTrackUnlessMultiStream) {
  // No provider is installed, so there is no camera source. sourceType 2 without multiStream
  // publishes an empty track kind with one encoding. With multiStream it returns -1 and publishes
  // nothing, and the local user never receives a track.
  test::RecordingLocalUser user(&journal_);
  VideoEncoderConfiguration c = Camera(3);
  c.sourceType = 2;
  EXPECT_EQ(roomContext_.startPublishVideoStream(0, c, &user), 0);
  ASSERT_EQ(port_->publishes.size(), 1u);
  EXPECT_EQ(port_->publishes[0].trackKind, "");
  EXPECT_EQ(port_->publishes[0].encodings.size(), 1u);
  c.multiStream = true;
  EXPECT_EQ(roomContext_.startPublishVideoStream(0, c, &user), -1);
  EXPECT_EQ(port_->publishes.size(), 1u);
  EXPECT_EQ(journal_.count("local.setVideoTrack video"), 0u);

  test::ScopedLogCapture log;
  c.sourceType = 0;
  c.multiStream = false;
  // sourceType 0 without a source still returns 0, but logs this error.
  EXPECT_EQ(roomContext_.startPublishVideoStream(0, c, &user), 0);
  EXPECT_TRUE(log.Contains("publishCameraStream: videoSource is null", rtc::LS_ERROR));
}

TEST_F(RoomContextTest, CameraWithSourceHandsItsTrackToTheLocalUser) {
  // With a source and multiStream, the publish carries a "video" track and no encodings, and the
  // local user receives the track. sourceType 2 and 97 change only the track id, to "screen" and
  // "custom-screen", even with a null user.
  ScopedSources sources(std::make_shared<StillSources>());
  test::RecordingLocalUser user(&journal_);
  test::ScopedLogCapture log;
  VideoEncoderConfiguration c = Camera(3);
  c.multiStream = true;
  EXPECT_EQ(roomContext_.startPublishVideoStream(0, c, &user), 0);
  ASSERT_EQ(port_->publishes.size(), 1u);
  EXPECT_EQ(port_->publishes[0].trackKind, "video");
  EXPECT_EQ(port_->publishes[0].trackId, "video");
  EXPECT_FALSE(port_->publishes[0].hasEncodings);
  EXPECT_EQ(journal_.count("local.setVideoTrack video"), 1u);
  EXPECT_TRUE(log.Contains("Camera stream published with streamId: video"));
  for (auto [type, label] : {std::pair<int32_t, const char*>{2, "screen"}, {97, "custom-screen"}}) {
    c.sourceType = type;
    roomContext_.startPublishVideoStream(0, c, nullptr);
    EXPECT_EQ(port_->publishes.back().trackId, label);
  }
}

TEST_F(RoomContextTest, ScreenNeedsASource) {
  test::ScopedLogCapture log;
  // Index 1 with no provider returns -1. Once sources exist it publishes a "screen" track with one
  // encoding, while the log names the stream "win-desktop".
  EXPECT_EQ(roomContext_.startPublishVideoStream(1, Camera(4), nullptr), -1);
  EXPECT_TRUE(log.Contains("publishScreenStream: screenSource is null", rtc::LS_ERROR));
  ScopedSources sources(std::make_shared<StillSources>());
  VideoEncoderConfiguration c = Camera(4);
  c.multiStream = true;
  EXPECT_EQ(roomContext_.startPublishVideoStream(1, c, nullptr), 0);
  ASSERT_EQ(port_->publishes.size(), 1u);
  EXPECT_EQ(port_->publishes[0].trackId, "screen");
  ASSERT_EQ(port_->publishes[0].encodings.size(), 1u);
  EXPECT_TRUE(log.Contains("Screen stream published with streamId: win-desktop"));
}

TEST_F(RoomContextTest, MicrophoneIsPublishedWithAnAudioTrackOfTheFactory) {
  // The audio track id comes from the fake factory. The publish has no encodings and carries
  // exactly AudioAppData.
  EXPECT_EQ(roomContext_.publishLocalAudio(), 0);
  ASSERT_EQ(port_->publishes.size(), 1u);
  EXPECT_EQ(port_->publishes[0].trackKind, "audio");
  EXPECT_EQ(port_->publishes[0].trackId, "audio-id");
  EXPECT_FALSE(port_->publishes[0].hasEncodings);
  EXPECT_EQ(port_->publishes[0].appData, room_context::AudioAppData());
}

// --- Other requests.

TEST_F(RoomContextTest, RequestsReachTheRoomClientAsItsBodies) {
  // Each request reaches the matching port method. Stream lists and subscriptions go through
  // StreamListBody and SubscriptionInfoBody, and both custom-message calls return 1.
  // stopPublishMixStream sends its own {"bizType":1}. startPublishMixStream and connectOtherRoom
  // pass the caller's text through unchanged.
  roomContext_.unPublishStream("a");
  roomContext_.subscribeStream("b");
  roomContext_.unSubscribeStream("c");
  roomContext_.subscribeStreamByInfo("d", 0, 1);
  roomContext_.changeSubscribeVideoStream("e", 2, 1);
  EXPECT_EQ(roomContext_.sendCustomRoomMessage("ev", "da"), 1);
  EXPECT_EQ(roomContext_.sendCustomMessage(7, "ev", "da"), 1);
  roomContext_.stopPublishMixStream();
  roomContext_.startPublishMixStream("{\"m\":1}");
  EXPECT_EQ(roomContext_.connectOtherRoom("{\"userRoomId\":\"r2\"}"), 0);
  EXPECT_THAT(journal_.lines(),
              ElementsAre(R"(port.unPublishStreams {"streamIds":["a"]})",
                          R"(port.subscribeStreams {"streamIds":["b"]})",
                          R"(port.unSubscribeStreams {"streamIds":["c"]})",
                          R"(port.subscribeStreamsByInfo {"subInfos":[{"spatialLayer":0,"streamId":"d","subModel":1}]})",
                          "port.changeStreamLayer e 2 1", "port.customSignalToRoom ev da",
                          "port.customSignalToPeer 7 ev da", R"(port.StopLiveConnectMcu {"bizType":1})",
                          R"(port.StartLiveConnectMcu {"m":1})",
                          R"(port.StartUserStreamForwarding {"userRoomId":"r2"})"));
}

TEST_F(RoomContextTest, SeiNeedsAStreamId) {
  // An empty stream id returns 0 and sends nothing; a non-empty one sends the message and returns
  // 1.
  EXPECT_EQ(roomContext_.sendSEIMsg("hello", ""), 0);
  EXPECT_EQ(journal_.lines().size(), 0u);
  EXPECT_EQ(roomContext_.sendSEIMsg("hello", "s1"), 1);
  EXPECT_THAT(journal_.lines(), ElementsAre("port.sendSEIMessage hello s1"));
}

TEST_F(RoomContextTest, DisconnectOtherRoomNeedsAStringRoomIdThenExitsThenStops) {
  // A numeric userRoomId, unparseable text and a JSON array are each refused with -1 before any
  // port call. A valid call first exits with {"userRoomIds":[id]}, then stops with the original
  // text, extra fields included.
  EXPECT_EQ(roomContext_.disconnectOtherRoom(R"({"userRoomId":12})"), -1);
  EXPECT_EQ(roomContext_.disconnectOtherRoom("{"), -1);
  EXPECT_EQ(roomContext_.disconnectOtherRoom("[]"), -1);
  EXPECT_EQ(journal_.lines().size(), 0u);
  const std::string param = R"({"userId":"x","userRoomId":"r2"})";
  EXPECT_EQ(roomContext_.disconnectOtherRoom(param), 0);
  EXPECT_THAT(journal_.lines(),
              ElementsAre(R"(port.ExitRoomsUserStreamForwarding {"userRoomIds":["r2"]})",
                          "port.StopUserStreamForwarding " + param));
}

TEST_F(RoomContextTest, EncodedFramesCarryTheirFieldsAndNeedAStreamId) {
  // The expected line pins the size, capture time, extra64 and extra32 from the frame, and r0 and
  // r1 at 0. An empty stream id returns -1 and sends nothing.
  const uint8_t bytes[4] = {0, 0, 0, 1};
  EncodedVideoFrame frame;
  frame.data = bytes;
  frame.dataSize = 4;
  frame.captureTimeNs = 99;
  frame.extra64 = 5;
  frame.extra32 = 6;
  EXPECT_EQ(roomContext_.pushEncodedVideoFrame("", frame), -1);
  EXPECT_EQ(roomContext_.pushEncodedVideoFrame("cam", frame), 0);
  EXPECT_THAT(journal_.lines(),
              ElementsAre("port.pushEncodedVideoFrame cam size=4 t=99 r0=0 r1=0 e64=5 e32=6"));
}

TEST_F(RoomContextTest, EncoderSettingsApplyUnlessMultiStream) {
  // With multiStream the call returns 0 but sends no parameters. Without it, one set is sent,
  // whose first encoding carries level 1's 1000000 maximum.
  VideoEncoderConfiguration c = Camera(1);
  c.multiStream = true;
  EXPECT_EQ(roomContext_.setVideoEncoderConfiguration(c, "cam"), 0);
  EXPECT_TRUE(port_->encodeParams.empty());
  c.multiStream = false;
  EXPECT_EQ(roomContext_.setVideoEncoderConfiguration(c, "cam"), 0);
  ASSERT_EQ(port_->encodeParams.size(), 1u);
  EXPECT_EQ(port_->encodeParams[0][0].max_bitrate_bps, 1000000);
}

TEST_F(RoomContextTest, AudioRequestsGoToTheAudioEngine) {
  // Each audio call is forwarded as its own journal line, with the frame's samples, channels and
  // sample rate passed through.
  roomContext_.setAudioCaptureVolume(1, 80);
  roomContext_.enableInEarMonitoring(true);
  AudioFrame frame;
  frame.samples = 480;
  frame.channels = 2;
  frame.sampleRate = 48000;
  roomContext_.mixExternalAudioData(frame);
  roomContext_.mixExternalAudioDataForType1(frame);
  EXPECT_THAT(journal_.lines(),
              ElementsAre("audio.setAudioCaptureVolume 1 80", "audio.enableInEarMonitoring 1 0 0 1",
                          "audio.mixExternalAudioData 480 2 48000",
                          "audio.mixExternalAudioDataForType1 480 2 48000"));
}

TEST_F(RoomContextTest, StatisticsReachTheObserverAndEventsAreReported) {
  // getSDKStats asks the port, and the observer then receives the stats text the fake returns.
  // reportEvent's fields are joined by spaces after the name and code.
  EXPECT_EQ(roomContext_.getSDKStats(), 0);
  std::vector<std::string> fields{"a", "b"};
  roomContext_.reportEvent("rtcEvent", 7, fields);
  EXPECT_THAT(journal_.lines(),
              ElementsAre("port.getRTCSDKStats", "observer.onSDKStatsReceived {\"send\":[]}",
                          "port.reportEvent rtcEvent 7 a b"));
}

// --- Events.

TEST_F(RoomContextTest, RoomEventsMapToObserverCalls) {
  // Joining needs both userId and nickName. Leaving needs a string userId. Empty text for types 2,
  // 3, 4, 15 and 34 calls nothing, and unknown type 99 is ignored. Types 25 and 26 go through
  // ParseCustomMessage, so even non-JSON text reaches the observer with fallbacks, and a
  // non-string "data" leaves data empty.
  struct Row {
    int32_t type;
    std::string text;
    std::vector<std::string> expected;
  } rows[] = {
      {2, R"({"userId":"u2","nickName":"Bo"})", {"observer.onUserJoined u2 Bo"}},
      {2, R"({"userId":"u2"})", {}},
      {2, "", {}},
      {2, "not json", {}},
      {3, R"({"userId":"u2"})", {"observer.onUserLeft u2"}},
      {3, R"({"userId":5})", {}},
      {3, "", {}},
      {4, R"({"streamId":"s"})", {R"(observer.onPublishStreamSuccess {"streamId":"s"})"}},
      {4, "", {}},
      {15, "{\"volumeInfos\":[]}", {"observer.onAudioVolumeInfo {\"volumeInfos\":[]}"}},
      {15, "", {}},
      {34, "{\"peers\":[]}", {"observer.onJoinRoomSuccess {\"peers\":[]}"}},
      {34, "", {}},
      {99, "{}", {}},
      {25,
       R"({"fromPeer":{"peerId":"p1","nickName":"Ann"},"eventName":"e","appData":{"data":"x"}})",
       {"observer.onCustomRoomMessage p1|Ann|e|x"}},
      {25, R"({"eventName":"e","appData":{"data":"x"}})", {"observer.onCustomRoomMessage -1|-1|e|x"}},
      {26, "not json", {"observer.onCustomMessage -1|-1||"}},
      {26, R"({"appData":"x"})", {"observer.onCustomMessage -1|-1||x"}},
      {26, R"({"fromPeer":{"peerId":"-1","nickName":"Cy"},"appData":{"data":3}})",
       {"observer.onCustomMessage Cy|Cy||"}},
  };
  for (const Row& row : rows) {
    journal_.clear();
    // Status 1 is passed so each row takes the event path rather than the error path.
    roomContext_.onRoomEvent(1, row.type, row.text);
    EXPECT_EQ(journal_.lines(), row.expected) << row.type << " " << row.text;
  }
}

TEST_F(RoomContextTest, ErrorsAreReportedThenRaised) {
  // A negative status is first reported to the port as RoomErrorText(32, "m"), then raised to the
  // observer with the status alone.
  roomContext_.onRoomEvent(-1009, 32, "m");
  EXPECT_THAT(journal_.lines(),
              ElementsAre("port.reportRoomError -1009 label:32 value:m", "observer.onRoomError -1009"));
}

TEST_F(RoomContextTest, WithoutObserverEventsHaveNoEffectAndNoReport) {
  // Without an observer, neither the error report nor any event leaves a line; only the stats
  // request still reaches the port.
  roomContext_.setObserver(nullptr);
  roomContext_.onRoomEvent(-1009, 32, "m");
  roomContext_.onRoomEvent(1, 34, "{}");
  roomContext_.onKeyFrameRequested("s");
  roomContext_.onSEIMessage("s", "m");
  roomContext_.getSDKStats();
  EXPECT_THAT(journal_.lines(), ElementsAre("port.getRTCSDKStats"));
}

TEST_F(RoomContextTest, StreamAndMessageEventsDropThePeerId) {
  // The port keeps the listener the context registered. Peer ids never reach the observer, and the
  // empty kind gives two spaces in "onProducerClosed  s2". onNetworkWeak and onH265Downgrade write
  // no journal line, and the local address is empty.
  auto track = vrtc::test::FakeMediaStreamTrack::Create("video", "t1");
  port_->listener->onRemoteTrack(track, "peer", "s1", true);
  port_->listener->onLocalStreamUnpublished("", "s2");
  port_->listener->onRemoteStreamRemoved("audio", "peer", "s3");
  port_->listener->onSEIMessage("s4", "hi");
  port_->listener->onKeyFrameRequested("s5");
  port_->listener->onTargetBitrateUpdated("s6", 300000);
  port_->listener->onNetworkWeak();
  port_->listener->onH265Downgrade();
  EXPECT_EQ(port_->listener->getSelectedLocalAddress(), "");
  EXPECT_THAT(journal_.lines(),
              ElementsAre("observer.onSubscrbeStream t1 s1 1", "observer.onProducerClosed  s2",
                          "observer.onConsumerClosed audio s3", "observer.onSEIMessageReceived s4 hi",
                          "observer.onKeyFrameRequested s5",
                          "observer.onTargetBitrateUpdated s6 300000"));
}

// An observer that throws: the listener entry logs and drops.
class ThrowingObserver : public RecordingContextObserver {
 public:
  using RecordingContextObserver::RecordingContextObserver;
  // Throws from a callback that room event 34 reaches.
  void onJoinRoomSuccess(const std::string&) override { throw std::runtime_error("boom"); }
};

TEST_F(RoomContextTest, ExceptionsInListenerEntriesAreLoggedAndDropped) {
  // The exception's text is logged as an error, and onRoomEvent returns without letting it escape.
  ThrowingObserver throwing(&journal_);
  roomContext_.setObserver(&throwing);
  test::ScopedLogCapture log;
  roomContext_.onRoomEvent(1, 34, "{}");
  EXPECT_TRUE(log.Contains("boom", rtc::LS_ERROR));
}

// --- Independent check of every body.

TEST(RoomContextBodiesTest, EveryBodyEqualsPythonsSortedCompactDump) {
  // The test is skipped on machines without python3.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  }
  std::vector<std::string> bodies;
  RoomJoinParams join;
  // The fields mix non-ASCII text, quotes, a backslash, a newline and a control character, so any
  // escaping that Python would write differently shows up as a mismatch.
  join.roomId = "räum \"1\"";
  join.userId = "名前\\x";
  join.token = "t\n";
  join.appId = "a";
  join.timestamp = "17";
  join.pushLiveUrl = "rtmp://h/ü";
  join.usedLive = true;
  join.roomTemplate = -3;
  bodies.push_back(VexoRoomImp::BuildJoinJson(join, nullptr));
  test::FixedDeviceInfo device;
  device.model = "Ωmega";
  device.id = "\x01";
  bodies.push_back(VexoRoomImp::BuildJoinJson(join, &device));
  // The redacted join text must also stay in canonical form.
  bodies.push_back(VexoRoomImp::RedactToken(bodies.back()));
  // 7 levels × 2 codecs × 2 app data strings give 28 bodies. With the 3 join texts, audio, the
  // stream list and the subscription that makes 34, and the two port bodies below bring it to the
  // 36 asserted.
  for (int32_t level : {-1, 0, 1, 2, 3, 4, 7}) {
    for (int32_t codec : {0, 1}) {
      VideoEncoderConfiguration c = Camera(level);
      c.codecType = codec;
      bodies.push_back(room_context::CameraAppData(c));
      bodies.push_back(room_context::ScreenAppData(c));
    }
  }
  bodies.push_back(room_context::AudioAppData());
  bodies.push_back(room_context::StreamListBody("ström\t\"x\""));
  bodies.push_back(room_context::SubscriptionInfoBody("s", -2, 2));

  // The bodies the room context builds on its own (bizType, userRoomIds).
  test::RoomJournal journal;
  test::FakeRoomEngineContext engineContext(&journal);
  auto* port = new test::RecordingRoomClientPort(&journal);
  VexoRoomContextImp roomContext(&engineContext, nullptr,
                                 std::unique_ptr<internal::RoomClientPort>(port));
  roomContext.stopPublishMixStream();
  roomContext.disconnectOtherRoom(R"({"userRoomId":"r2 ü"})");
  for (const std::string& line : journal.lines()) {
    for (const char* op : {"port.StopLiveConnectMcu ", "port.ExitRoomsUserStreamForwarding "}) {
      // rfind(op, 0) == 0 checks whether the line starts with op; only the body after the
      // operation name is kept.
      if (line.rfind(op, 0) == 0) bodies.push_back(line.substr(std::string(op).size()));
    }
  }
  ASSERT_EQ(bodies.size(), 36u);

  std::string input;
  for (const std::string& b : bodies) input += b + "\n";
  // Each line is parsed and dumped again with sorted keys, "," and ":" separators and
  // ensure_ascii=False. Any difference is printed as MISMATCH, and the final line reads OK or BAD.
  const char* kScript = R"(
import json, sys
bad = 0
for line in open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]:
    again = json.dumps(json.loads(line), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    if again != line:
        bad += 1
        print("MISMATCH", repr(line), repr(again))
print("OK" if bad == 0 else "BAD")
)";
  // The test fails on a nonzero exit or on any output other than the single "OK" line.
  const test::CommandResult result = test::RunPythonScript(kScript, input);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output, "OK\n");
}

}  // namespace
}  // namespace VexoEngine
