// The engine operations on a real "sdk_thread" with a recording room, the
// context's doubles and recording capture backends.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineRoomRequests.h"
#include "vexo_native/VexoEngine/test/engine_factory_double.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"
#include "vexo_native/VexoEngine/test/fake_capture_backends.h"

namespace VexoEngine {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The recording room with a scripted join result, and a record of the
// arguments the operations hand over.
class ScriptedRoom : public engine_test::RecordingRoom {
 public:
  // State shared by the fixture and every room the maker builds. The rooms run on "sdk_thread"
  // while the test reads from its own thread, so join_result is atomic and the mutex guards the
  // copied fields below.
  struct Script {
    // Returned unchanged by joinRoom. A test sets it to -7 to make the join fail inside the room.
    std::atomic<int32_t> join_result{0};
    // Set in SetUp before any room exists, because startPreview reads it to count camera starts.
    std::shared_ptr<engine_test::CaptureRecord> capture;
    std::mutex mutex;
    // Copy of the last join request, taken under the mutex so the test can inspect it once the
    // posted join has run.
    RoomJoinParams last_join;
    OtherRoomLink last_link;
    // The mix request's texts live only during the call: kept as copies.
    size_t mix_layouts = 0;
    std::string mix_img;
    // Address of the background image text the room received. Comparing it with the caller's
    // pointer shows whether the engine passed its own copy.
    const void* mix_img_address = nullptr;
    int32_t mix_width = 0;
  };
  // Both records are shared pointers, so every room the maker creates writes into the same Record
  // and Script the fixture holds.
  ScriptedRoom(std::shared_ptr<Record> record, std::shared_ptr<Script> script)
      : RecordingRoom(record), script_(std::move(script)) {}

  // Records the call text first, then copies the parameters under the mutex. The scripted result
  // is handed back to the engine as is.
  int32_t joinRoom(const RoomJoinParams& params) override {
    Call("joinRoom " + params.roomId + "/" + params.userId);
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->last_join = params;
    return script_->join_result.load();
  }
  // The call text includes how many times the capture backend logged "camera Start" at the moment
  // the room is asked. "camera starts=1" therefore proves the camera was started before this call.
  int32_t startPreview(int32_t source) override {
    // The camera must already be running when the room is asked.
    Call("startPreview " + std::to_string(source) + " camera starts=" +
         std::to_string(script_->capture->Count("camera Start")));
    return 0;
  }
  int32_t connectOtherRoom(const OtherRoomLink& link) override {
    Call("connectOtherRoom " + link.userRoomId + "/" + link.userId);
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->last_link = link;
    return 0;
  }
  int32_t disconnectOtherRoom(const OtherRoomLink& link) override {
    // Appends " mutual" when mutualPulling is set, so the recorded text shows which flag the
    // engine passed.
    Call("disconnectOtherRoom " + link.userRoomId + "/" + link.userId + (link.mutualPulling ? " mutual" : ""));
    return 0;
  }
  int32_t changeSubscribeVideoStream(const std::string& user, int32_t model, int32_t stream,
                                     int32_t source) override {
    Call("changeSubscribeVideoStream " + user + " " + std::to_string(model) + " " +
         std::to_string(stream) + " " + std::to_string(source));
    return 0;
  }
  // Returns -9 although the request is recorded. The posted-operations test expects the engine's
  // own muteLocalAudioStream to still return 0.
  int32_t muteLocalAudioStream(bool mute) override {
    Call(std::string("muteLocalAudioStream ") + (mute ? "1" : "0"));
    return -9;
  }
  // Always answers false. A caller-side case expects the engine's sendSEIMsg to report true
  // anyway.
  bool sendSEIMsg(const std::string& message) override {
    Call("sendSEIMsg " + message);
    return false;
  }
  // Keeps only what the mix test checks: the layout count, the second layout's image text and
  // address, and the video width.
  int32_t startPublishMixStream(const MixStreamParams& params) override {
    Call("startPublishMixStream");
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->mix_layouts = params.layouts.size();
    // Only a second layout with a non-null image is copied. Otherwise mix_img stays empty and
    // mix_img_address stays null.
    if (params.layouts.size() > 1 && params.layouts[1].backgroundImg) {
      script_->mix_img = params.layouts[1].backgroundImg;
      script_->mix_img_address = params.layouts[1].backgroundImg;
    }
    script_->mix_width = params.videoWidth;
    return 0;
  }
  // Records only the channel count, so a frame the engine drops leaves no entry at all.
  void mixExternalAudioData(const AudioFrame& frame) override {
    Call("mixExternalAudioData " + std::to_string(frame.channels));
  }

 private:
  std::shared_ptr<Script> script_;
};

// Each test gets its own records. The room and context makers are global hooks, so SetUp installs
// them and TearDown removes them.
class EngineOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must run before the first room is made, because ScriptedRoom::startPreview dereferences the
    // capture record.
    script_->capture = capture_;
    engine_test::InstallFakeCaptureBackends(capture_);
    // The makers capture copies of the shared pointers rather than this. A room built later on
    // "sdk_thread" then holds the records itself.
    auto record = room_record_;
    auto script = script_;
    // The context argument is ignored. Every room is a ScriptedRoom over the fixture's records.
    SetRtcRoomMaker([record, script](IRtcContext*) {
      return std::make_unique<ScriptedRoom>(record, script);
    });
    auto doubles = doubles_;
    // Uses the real context implementation, fed with the doubles' dependencies.
    SetRtcContextMaker([doubles]() -> std::unique_ptr<IRtcContext> {
      return std::make_unique<VexoContextImp>(doubles->Dependencies());
    });
  }
  void TearDown() override {
    // Destroys the singleton before the hooks are cleared, so the next test's getInstance starts
    // from an engine with no room.
    VexoEngineImp::destroyInstance();
    SetRtcRoomMaker(nullptr);
    SetRtcContextMaker(nullptr);
    engine_test::UninstallFakeCaptureBackends();
  }

  // initialize only starts the work, so this waits until the room has been given an observer. That
  // marks the room as created. The engine is returned even if the wait failed; the failure is
  // reported through EXPECT_TRUE.
  VexoEngineImp* InitializedEngine() {
    VexoEngineImp* engine = VexoEngineImp::getInstance();
    engine->initialize(EngineContext());
    EXPECT_TRUE(test::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(room_record_->mutex);
      return room_record_->observer != nullptr;
    }));
    return engine;
  }

  // Posts an empty task and waits for it to run. Every operation posted earlier on the same thread
  // queue has then been run by the room.
  static void Sync(VexoEngineImp* engine) {
    std::atomic<bool> ran{false};
    engine->sdkThread()->PostTask(RTC_FROM_HERE, [&ran] { ran = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return ran.load(); }));
  }

  // Copies the calls under the mutex. It drops those that start with "setObserver" (rfind at
  // position 0 is a prefix test), so expectations list only the operations.
  std::vector<std::string> RoomCalls() {
    std::lock_guard<std::mutex> lock(room_record_->mutex);
    std::vector<std::string> calls;
    for (const std::string& call : room_record_->calls) {
      if (call.rfind("setObserver", 0) != 0) calls.push_back(call);
    }
    return calls;
  }

  std::shared_ptr<engine_test::RecordingRoom::Record> room_record_ =
      std::make_shared<engine_test::RecordingRoom::Record>();
  std::shared_ptr<ScriptedRoom::Script> script_ = std::make_shared<ScriptedRoom::Script>();
  std::shared_ptr<engine_test::CaptureRecord> capture_ = std::make_shared<engine_test::CaptureRecord>();
  std::shared_ptr<engine_test::ContextDoubles> doubles_ = std::make_shared<engine_test::ContextDoubles>();
};

// Stores the raw pointers without copying them. Callers must keep the texts alive, and nullptr is
// passed through as is.
RtcConnection Conn(const char* room, const char* user) {
  RtcConnection connection;
  connection.roomId = room;
  connection.userId = user;
  return connection;
}

// One table row for the caller-side checks. Boolean results are mapped to 1 or 0 so they can share
// the int32_t expected value.
struct Case {
  const char* name;
  std::function<int32_t(IRtcEngine*)> call;
  int32_t expected;
  const char* log;  // "" for no refusal line
};

// Every caller-side result with its text, on an initialised engine (the
// room's id is "room1").
TEST_F(EngineOperationsTest, CallerSideChecksOfAnInitialisedEngine) {
  VexoEngineImp* engine = InitializedEngine();
  const RtcConnection good = Conn("room1", "me");
  RtcAuthInfo auth;
  auth.token = "tok";
  // Codes differ per operation and per argument: connectOtherRoom uses -1, -2, -4 and -5, while
  // disconnectOtherRoom uses -4 for both the remote user and the remote room.
  const std::vector<Case> cases = {
      {"empty token is tested before the connection",
       [](IRtcEngine* e) { return e->joinRoom(Conn(nullptr, nullptr), RtcAuthInfo(), {}, {}); }, -1,
       "VexoEngineImp::joinRoom [ROOM] invalid token"},
      {"null user id",
       [&](IRtcEngine* e) { return e->joinRoom(Conn("r", nullptr), auth, {}, {}); }, -1,
       "VexoEngineImp::joinRoom [ROOM] invalid connection parameters"},
      {"empty user id is the room's to refuse",
       [&](IRtcEngine* e) { return e->joinRoom(Conn("r", ""), auth, {}, {}); }, 0, ""},
      {"setSDKConfig empty", [](IRtcEngine* e) { return e->setSDKConfig(""); }, -1,
       "VexoEngineImp::setSDKConfig [ENGINE] config is null"},
      {"connect: room id", [&](IRtcEngine* e) { return e->connectOtherRoom(true, "u", "r2", Conn("", "me")); },
       -1, "VexoEngineImp::connectOtherRoom [ROOM] invalid connection roomId"},
      {"connect: user id", [&](IRtcEngine* e) { return e->connectOtherRoom(true, "u", "r2", Conn("room1", nullptr)); },
       -2, "VexoEngineImp::connectOtherRoom [ROOM] invalid connection userId"},
      {"connect: remote user", [&](IRtcEngine* e) { return e->connectOtherRoom(true, nullptr, "r2", good); },
       -4, "VexoEngineImp::connectOtherRoom [ROOM] invalid userId"},
      {"connect: remote room", [&](IRtcEngine* e) { return e->connectOtherRoom(true, "u", nullptr, good); },
       -5, "VexoEngineImp::connectOtherRoom [ROOM] invalid roomId"},
      {"disconnect: remote user", [&](IRtcEngine* e) { return e->disconnectOtherRoom(nullptr, "r2", good); },
       -4, "VexoEngineImp::disconnectOtherRoom [ROOM] invalid userId"},
      {"disconnect: remote room has the same code", [&](IRtcEngine* e) { return e->disconnectOtherRoom("u", nullptr, good); },
       -4, "VexoEngineImp::disconnectOtherRoom [ROOM] invalid roomId"},
      {"model 0", [&](IRtcEngine* e) { return e->changeSubscribeVideoStream("u", 0, 0, 0, good); }, -4,
       "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] invalid modelType"},
      {"stream 2", [&](IRtcEngine* e) { return e->changeSubscribeVideoStream("u", 2, 2, 0, good); }, -5,
       "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] invalid streamType"},
      {"prefix room id", [&](IRtcEngine* e) { return e->changeSubscribeVideoStream("u", 1, 0, 0, Conn("room", "me")); },
       -6, "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] room mismatch, current=room1, expected=room"},
      {"null room id", [&](IRtcEngine* e) { return e->changeSubscribeVideoStream("u", 1, 0, 0, Conn(nullptr, "me")); },
       -6, "room mismatch, current=room1, expected=null"},
      {"remote video: room id", [&](IRtcEngine* e) { return e->setupRemoteVideo(VideoCanvas(), "u", Conn(nullptr, "me")); },
       -1, "VexoEngineImp::setupRemoteVideo [RENDER] invalid connection roomId, userId=u"},
      {"remote video: user id", [&](IRtcEngine* e) { return e->setupRemoteVideo(VideoCanvas(), "u", Conn("room1", "")); },
       -2, "VexoEngineImp::setupRemoteVideo [RENDER] invalid connection userId, userId=u"},
      {"remote video: remote user", [&](IRtcEngine* e) { return e->setupRemoteVideo(VideoCanvas(), nullptr, good); },
       -4, "VexoEngineImp::setupRemoteVideo [RENDER] invalid userId"},
      {"mix: null config", [](IRtcEngine* e) { StreamEncoderParam p; return e->startPublishMixStream(&p, nullptr); },
       -1, "VexoEngineImp::startPublishMixStream [MIX] invalid parameters"},
      {"SEI: empty", [&](IRtcEngine* e) { return e->sendSEIMsg("", good) ? 1 : 0; }, 0,
       "VexoEngineImp::sendSEIMsg [MIX] invalid msg"},
      {"custom room message: no event", [&](IRtcEngine* e) { return e->sendCustomRoomMessage(nullptr, "d", good) ? 1 : 0; }, 0,
       "VexoEngineImp::sendCustomRoomMessage: invalid eventName"},
      {"custom message: no user", [&](IRtcEngine* e) { return e->sendCustomMessage("", "ev", "d", good) ? 1 : 0; }, 0,
       "VexoEngineImp::sendCustomMessage: invalid userId"},
      {"custom message: no event", [&](IRtcEngine* e) { return e->sendCustomMessage("u", "", "d", good) ? 1 : 0; }, 0,
       "VexoEngineImp::sendCustomMessage: invalid eventName"},
      {"queued message reports success", [&](IRtcEngine* e) { return e->sendCustomMessage("u", "ev", nullptr, good) ? 1 : 0; }, 1, ""},
      {"queued SEI reports success although the room answers false", [&](IRtcEngine* e) { return e->sendSEIMsg("hi", good) ? 1 : 0; }, 1, ""},
      {"not implemented", [](IRtcEngine* e) { return e->setLogLevel(3); }, 0,
       "VexoEngineImp::setLogLevel [ENGINE] not implemented, level=3"},
  };
  // Each case gets a fresh log capture, so a refusal line from an earlier case cannot satisfy a
  // later one.
  for (const Case& c : cases) {
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(c.call(engine), c.expected) << c.name;
    // An empty log text only skips the log check. The result is still compared.
    if (c.log[0] != 0) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name;
    }
  }
  // The description lookup for code 7 returns "Unknown error".
  EXPECT_STREQ(engine->getErrorDescription(7), "Unknown error");
}

// Before initialisation the engine has no room: each operation's own code.
TEST_F(EngineOperationsTest, CallerSideChecksBeforeInitialisation) {
  // No initialize call here, so the engine has no room and no capture manager.
  VexoEngineImp* engine = VexoEngineImp::getInstance();
  const RtcConnection good = Conn("room1", "me");
  // Before initialisation some operations report "not joined" yet still return 0: the overloads of
  // muteLocalAudioStream and muteLocalVideoStream that take a connection, and sendSEIMsg, which
  // returns false.
  const std::vector<Case> cases = {
      {"leaveRoom", [&](IRtcEngine* e) { return e->leaveRoom(good); }, -1,
       "VexoEngineImp::leaveRoom [ROOM] not joined"},
      {"muteLocalAudioStream", [](IRtcEngine* e) { return e->muteLocalAudioStream(true); }, -1,
       "VexoEngineImp::muteLocalAudioStream [PUBLISH] not joined"},
      {"muteLocalAudioStream with a connection returns 0",
       [&](IRtcEngine* e) { return e->muteLocalAudioStream(true, good); }, 0,
       "VexoEngineImp::muteLocalAudioStream [PUBLISH] not joined"},
      {"muteLocalVideoStream with a connection returns 0",
       [&](IRtcEngine* e) { return e->muteLocalVideoStream(true, 0, good); }, 0,
       "VexoEngineImp::muteLocalVideoStream [PUBLISH] not joined"},
      {"muteRemoteAudioStream", [&](IRtcEngine* e) { return e->muteRemoteAudioStream(true, nullptr, good); }, -1,
       "VexoEngineImp::muteRemoteAudioStream [SUBSCRIBE] not joined"},
      {"muteAllRemoteVideoStreams", [](IRtcEngine* e) { return e->muteAllRemoteVideoStreams(true, ""); }, -1,
       "VexoEngineImp::muteAllRemoteVideoStreams [SUBSCRIBE] not joined"},
      {"subscribeMillionAudio", [&](IRtcEngine* e) { return e->subscribeMillionAudio(good); }, -1,
       "VexoEngineImp::subscribeMillionAudio [ROOM][SUBSCRIBE] not joined"},
      {"stopPreview", [](IRtcEngine* e) { return e->stopPreview(0); }, -1,
       "VexoEngineImp::stopPreview [CAPTURE] not joined"},
      {"stopPublishMixStream", [](IRtcEngine* e) { return e->stopPublishMixStream(); }, -2,
       "VexoEngineImp::stopPublishMixStream [MIX] not joined"},
      {"enableInEarMonitoring", [](IRtcEngine* e) { return e->enableInEarMonitoring(true); }, -2,
       "VexoEngineImp::enableInEarMonitoring [AUDIO] not joined"},
      {"startPublishMixStream",
       [](IRtcEngine* e) { StreamEncoderParam p; StreamMixingConfig m; return e->startPublishMixStream(&p, &m); }, -2,
       "VexoEngineImp::startPublishMixStream [MIX] not joined"},
      {"setupRemoteVideo", [&](IRtcEngine* e) { return e->setupRemoteVideo(VideoCanvas(), "u", good); }, -3,
       "VexoEngineImp::setupRemoteVideo [RENDER] not joined, userId=u"},
      {"connectOtherRoom", [&](IRtcEngine* e) { return e->connectOtherRoom(false, "u", "r", good); }, -3,
       "VexoEngineImp::connectOtherRoom [ROOM] not joined"},
      {"disconnectOtherRoom", [&](IRtcEngine* e) { return e->disconnectOtherRoom("u", "r", good); }, -3,
       "VexoEngineImp::disconnectOtherRoom [ROOM] not joined"},
      {"changeSubscribeVideoStream", [&](IRtcEngine* e) { return e->changeSubscribeVideoStream("u", 1, 0, 0, good); }, -3,
       "VexoEngineImp::changeSubscribeVideoStream [SUBSCRIBE] not joined"},
      {"sendSEIMsg", [&](IRtcEngine* e) { return e->sendSEIMsg("m", good) ? 1 : 0; }, 0,
       "VexoEngineImp::sendSEIMsg [MIX] not joined"},
      {"startPreview always returns 0", [](IRtcEngine* e) { return e->startPreview(0); }, 0, ""},
      {"setupLocalVideo always returns 0", [](IRtcEngine* e) { return e->setupLocalVideo(VideoCanvas()); }, 0, ""},
      {"switchCamera without a capture manager", [](IRtcEngine* e) { return e->switchCamera(false); }, -1, ""},
      {"torch without a capture manager", [](IRtcEngine* e) { return e->enableCameraTorch(true); }, -1, ""},
      {"stopCameraCapture without a capture manager", [](IRtcEngine* e) { return e->stopCameraCapture(); }, 0, ""},
      {"orientation without a capture manager", [](IRtcEngine* e) { return e->setScreenCaptureOrientation(0, 90); }, 0, ""},
  };
  for (const Case& c : cases) {
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(c.call(engine), c.expected) << c.name;
    if (c.log[0] != 0) {
      // The refusal line must also be logged at error severity, not merely appear at info level.
      EXPECT_TRUE(log.Contains(c.log, rtc::LS_ERROR)) << c.name;
    }
  }
  // Without a capture manager the camera queries fall back to a zoom ratio of 1.0 and a rear
  // camera.
  EXPECT_EQ(engine->getCameraZoomMaxRatio(), 1.0f);
  EXPECT_FALSE(engine->isFrontCamera());
  // Nothing above made a capture manager.
  EXPECT_EQ(capture_->Count("camera backend made"), 0);
}

// The join is posted, so the call itself returns 0. The room's -7 reaches the handler later as an
// onError with the text "joinRoom return error".
TEST_F(EngineOperationsTest, FailedJoinIsReportedOnSdkThread) {
  VexoEngineImp* engine = InitializedEngine();
  std::atomic<bool> on_sdk_thread{false};
  // Written before the handler stores the event, so once count() reaches 1 the flag already holds
  // the thread check.
  class Handler : public engine_test::RecordingHandler {
   public:
    explicit Handler(std::function<void()> on_error) : on_error_(std::move(on_error)) {}
    void onError(const Conn& c, int32_t code, const char* m) override {
      on_error_();
      RecordingHandler::onError(c, code, m);
    }
    std::function<void()> on_error_;
  } handler([&] { on_sdk_thread = engine->sdkThread()->IsCurrent(); });
  // Registers a stack object. It is unregistered at the end of the test, before it goes out of
  // scope.
  engine->setEventHandler(&handler);
  script_->join_result = -7;
  RtcAuthInfo auth;
  auth.token = "tok";
  auth.appId = "app";
  RtcRoomConfigInfo config;
  config.roomTemplate = 3;
  RoomMediaOptions options;
  options.publishEncodedVideo = true;
  {
    // The texts may be freed as soon as the call returns.
    std::string room = "roomA";
    std::string user = "userA";
    EXPECT_EQ(engine->joinRoom(Conn(room.c_str(), user.c_str()), auth, config, options), 0);
    room.assign("XXXXX");
    user.assign("YYYYY");
  }
  ASSERT_TRUE(test::WaitUntil([&] { return handler.count() >= 1; }));
  EXPECT_THAT(handler.events(), Contains("error[roomA/userA](-7,joinRoom return error)"));
  EXPECT_TRUE(on_sdk_thread.load());
  std::lock_guard<std::mutex> lock(script_->mutex);
  EXPECT_EQ(script_->last_join.appId, "app");
  EXPECT_EQ(script_->last_join.roomTemplate, 3);
  EXPECT_TRUE(script_->last_join.publishEncodedVideo);
  // The auth info sets no nonce, so the join request carries an empty one.
  EXPECT_EQ(script_->last_join.nonce, "");
  engine->setEventHandler(nullptr);
}

// startPreview posts its work. Sync lets the room call happen before the recorded calls are read.
TEST_F(EngineOperationsTest, StartPreviewStartsTheCameraBeforeAskingTheRoom) {
  VexoEngineImp* engine = InitializedEngine();
  EXPECT_EQ(engine->startPreview(0), 0);
  Sync(engine);
  EXPECT_THAT(RoomCalls(), Contains("startPreview 0 camera starts=1"));
  EXPECT_TRUE(engine->getVideoCaptureManager()->isCameraCapturing());
  // The camera operations now reach the capturer.
  EXPECT_EQ(engine->switchCamera(false), 0);
  EXPECT_EQ(capture_->Count("SwitchCamera back"), 1);
  EXPECT_EQ(engine->getCameraZoomMaxRatio(), 4.0f);
}

// Only posted operations reach the room, in the order they were called, and each is given copies
// of the caller's texts.
TEST_F(EngineOperationsTest, PostedOperationsReachTheRoomInOrderWithCopies) {
  VexoEngineImp* engine = InitializedEngine();
  const RtcConnection good = Conn("room1", "me");
  {
    std::string remote_room = "roomB";
    std::string remote_user = "peer";
    // The remote room text is changed after the call, yet the room records "roomB".
    EXPECT_EQ(engine->connectOtherRoom(false, remote_user.c_str(), remote_room.c_str(), good), 0);
    remote_room.assign("zzzzz");
  }
  // A target room equal to the connection's room returns 0 without reaching the room.
  EXPECT_EQ(engine->connectOtherRoom(true, "peer", "room1", good), 0);  // same room: not posted
  EXPECT_EQ(engine->disconnectOtherRoom("peer", "room1", good), 0);     // same room: not posted
  // The empty remote room is forwarded, and the room records "disconnectOtherRoom /peer mutual"
  // with mutualPulling set.
  EXPECT_EQ(engine->disconnectOtherRoom("peer", "", good), 0);          // empty ids are accepted
  // The null user reaches the room as an empty text, hence the double space in
  // "changeSubscribeVideoStream  2 1 2".
  EXPECT_EQ(engine->changeSubscribeVideoStream(nullptr, 2, 1, 2, good), 0);
  EXPECT_EQ(engine->muteLocalAudioStream(true), 0);  // the room's -9 is only logged
  // The layouts live on the test stack. The room sees their count, the second image's text and a
  // different address for it.
  MixStreamLayout layouts[2];
  layouts[0].userId = "a";
  layouts[1].userId = "b";
  layouts[1].backgroundImg = "img";
  StreamEncoderParam param;
  StreamMixingConfig mixing;
  mixing.layouts = layouts;
  mixing.layoutCount = 2;
  EXPECT_EQ(engine->startPublishMixStream(&param, &mixing), 0);
  Sync(engine);
  EXPECT_THAT(RoomCalls(), ElementsAre("connectOtherRoom roomB/peer", "disconnectOtherRoom /peer mutual",
                                       "changeSubscribeVideoStream  2 1 2", "muteLocalAudioStream 1",
                                       "startPublishMixStream"));
  std::lock_guard<std::mutex> lock(script_->mutex);
  // The last link is still the first connect's, made with mutual pulling off, because the
  // same-room connect was never posted.
  EXPECT_FALSE(script_->last_link.mutualPulling);
  EXPECT_EQ(script_->mix_layouts, 2u);
  EXPECT_EQ(script_->mix_img, "img");
  EXPECT_NE(script_->mix_img_address, static_cast<const void*>(layouts[1].backgroundImg));  // a copy
  // With a default-constructed StreamEncoderParam, the room receives a video width of 640.
  EXPECT_EQ(script_->mix_width, 640);
}

TEST_F(EngineOperationsTest, ExternalMixNeedsARoomAndAtMostEightChannels) {
  VexoEngineImp* engine = VexoEngineImp::getInstance();
  // The buffer is sized for 9 channels of 480 samples, so the frame stays within valid memory when
  // channels is raised to 9.
  int16_t samples[480 * 9] = {};
  AudioFrame frame;
  frame.data = samples;
  frame.samples = 480;
  frame.channels = 2;
  frame.sampleRate = 48000;
  // Called before InitializedEngine, when there is no room. No call is recorded.
  engine->mixExternalAudioData(frame, RtcConnection());  // no room yet: nothing
  InitializedEngine();
  engine->mixExternalAudioData(frame, RtcConnection());
  // A nine-channel frame is dropped, so the room sees only the two-channel frame.
  frame.channels = 9;
  engine->mixExternalAudioData(frame, RtcConnection());
  EXPECT_THAT(RoomCalls(), ElementsAre("mixExternalAudioData 2"));
}

// A context that has everything except a device-information provider.
class ContextWithoutDeviceInfo : public IRtcContext {
 public:
  explicit ContextWithoutDeviceInfo(std::unique_ptr<IRtcContext> inner) : inner_(std::move(inner)) {}
  bool initialize(const void* c) override { return inner_->initialize(c); }
  IDeviceInfo* getDeviceInfo() override { return nullptr; }
  IRtcLogManage* getLogManage() override { return inner_->getLogManage(); }
  IRtcConfigManage* getConfigManage() override { return inner_->getConfigManage(); }
  IRtcContextWrapper* getContextWrapper() override { return inner_->getContextWrapper(); }
  IRtcAudioEngine* getAudioEngine() override { return inner_->getAudioEngine(); }

 private:
  std::unique_ptr<IRtcContext> inner_;
};

// The version text is process-wide: this is the only test here that asks.
TEST_F(EngineOperationsTest, VersionWithoutDeviceInfoIsTheDefaultAndStays) {
  auto doubles = doubles_;
  // Replaces the maker that SetUp installed, so the engine's context has no device information.
  SetRtcContextMaker([doubles]() -> std::unique_ptr<IRtcContext> {
    return std::make_unique<ContextWithoutDeviceInfo>(
        std::make_unique<VexoContextImp>(doubles->Dependencies()));
  });
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoEngineImp* engine = VexoEngineImp::getInstance();
  std::vector<std::thread> readers;
  std::vector<std::string> seen(4);
  // Four threads ask at once, and each must see "1.0.0". The fallback line is counted once across
  // these four calls and the fifth one below.
  for (int i = 0; i < 4; ++i) readers.emplace_back([&, i] { seen[i] = engine->getVersion(); });
  for (std::thread& reader : readers) reader.join();
  for (const std::string& version : seen) EXPECT_EQ(version, "1.0.0");
  EXPECT_STREQ(engine->getVersion(), "1.0.0");
  EXPECT_EQ(log.Count("VexoEngineImp::getVersion [ENGINE] deviceInfo is null, using default"), 1u);
}

TEST_F(EngineOperationsTest, VideoFrameHandlerSwitchesTheManagersExternalCallback) {
  VexoEngineImp* engine = InitializedEngine();
  class FrameHandler : public IRtcVideoFrameEventHandler {
   public:
    bool onCaptureVideoFrame(const VideoFrameData&) override { return true; }
  } frame_handler;
  // Asks for the camera capturer first, so the manager has one when the posted switch of the
  // external callback runs.
  engine->getVideoCaptureManager()->getCameraCapturer();
  engine->setVideoFrameEventHandler(&frame_handler);
  Sync(engine);
  // Counts are read only after Sync, once the switch posted by setVideoFrameEventHandler has run.
  EXPECT_EQ(capture_->Count("SetExternalCallbackEnabled 1"), 1);
  engine->setVideoFrameEventHandler(nullptr);
  Sync(engine);
  EXPECT_EQ(capture_->Count("SetExternalCallbackEnabled 0"), 1);
}

}  // namespace
}  // namespace VexoEngine
