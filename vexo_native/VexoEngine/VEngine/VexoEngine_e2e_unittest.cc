// The engine end to end through IRtcEngine: its "sdk_thread", the room with
// its room context and a real room client on the stand-in room services
// (peer-connection test double), and the capture manager as the room's
// video source provider fed by pushed I420 frames. The application's handler
// sees the join, its microphone and camera published, a second participant
// (a bare room client) arriving, that participant's audio and video
// subscribed with the video reaching the render call, and the leave.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/time_utils.h"
#include "test/pc/fake_peer_connection.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/VRoom/VideoSourceProvider.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"

namespace VexoEngine {
namespace {

using vexo::client::room::room_test::RoomClientBench;

// Whether the handler has seen an event that starts with `prefix` and holds
// `part`.
bool Saw(engine_test::RecordingHandler& handler, const std::string& prefix,
         const std::string& part = "") {
  return ::test::WaitUntil(
      [&] {
        for (const std::string& e : handler.events()) {
          if (e.rfind(prefix, 0) == 0 && e.find(part) != std::string::npos) return true;
        }
        return false;
      },
      20000);
}

// The room doubles' engine context with a log manager (the engine installs
// its log callback there).
class BenchEngineContext : public IRtcContext {
 public:
  explicit BenchEngineContext(test::RoomJournal* journal) : inner(journal) {}
  bool initialize(const void* c) override { return inner.initialize(c); }
  IDeviceInfo* getDeviceInfo() override { return inner.getDeviceInfo(); }
  IRtcLogManage* getLogManage() override { return &logs; }
  IRtcConfigManage* getConfigManage() override { return inner.getConfigManage(); }
  IRtcContextWrapper* getContextWrapper() override { return inner.getContextWrapper(); }
  IRtcAudioEngine* getAudioEngine() override { return inner.getAudioEngine(); }

  class Logs : public IRtcLogManage {
   public:
    bool initialize() override { return true; }
    void registerLogSink() override {}
    void startEventReport() override {}
    void setEventCallback(const EventCallback&) override {}
    void setLogCallback(LogCallback) override {}
  } logs;
  test::FakeRoomEngineContext inner;
};

// Whether the journal holds a line that starts with `prefix`, waiting for it.
bool Journaled(const test::RoomJournal& journal, const std::string& prefix) {
  return ::test::WaitUntil(
      [&] {
        for (const std::string& line : journal.lines()) {
          if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
      },
      20000);
}

TEST(EngineEndToEndTest, JoinsPublishesSubscribesAndLeavesThroughTheEngine) {
  auto bench = std::make_unique<RoomClientBench>();
  ASSERT_TRUE(bench->started()) << bench->service().ServerOutput();
  test::RoomJournal journal;
  RoomClientBench* bench_ptr = bench.get();
  SetRtcContextMaker([&journal, bench_ptr]() -> std::unique_ptr<IRtcContext> {
    auto context = std::make_unique<BenchEngineContext>(&journal);
    context->inner.wrapper.factoryMaker = [bench_ptr] { return bench_ptr->NewFactory(); };
    return context;
  });
  SetRtcRoomMaker([bench_ptr](IRtcContext* context) -> std::unique_ptr<IRtcRoom> {
    auto roomContext = std::make_shared<VexoRoomContextImp>(
        context, rtc::Thread::Current(), internal::RoomClientPort::Make(bench_ptr->Environment()));
    return std::make_unique<VexoRoomImp>(context, roomContext, DefaultRoomUserMakers(),
                                         [] { return rtc::MonotonicNanos(); });
  });

  engine_test::RecordingHandler handler;
  VexoEngineImp* engine = VexoEngineImp::getInstance();
  engine->initialize(EngineContext());
  engine->setEventHandler(&handler);

  // Custom capture: pushed frames start it and reach the camera source the
  // room publishes from.
  VideoCaptureConfig config;
  EXPECT_EQ(engine->startScreenCapture(config), -6);  // no platform context: no backend made
  std::vector<uint8_t> yuv(64 * 48 * 3 / 2, 16);
  ExternalVideoFrame frame;
  frame.data = yuv.data();
  frame.dataSize = yuv.size();
  frame.width = 64;
  frame.height = 48;
  engine->pushExternalVideoFrame(kVideoSourceCamera, frame);
  std::shared_ptr<VideoSourceProvider> provider = GetVideoSourceProvider();
  ASSERT_NE(provider, nullptr);
  EXPECT_TRUE(provider->isCaptureRunning(99));
  EXPECT_EQ(provider->cameraVideoSource().get(),
            static_cast<vrtc::VideoTrackSourceInterface*>(engine->getVideoCaptureManager()->getCameraVideoSource().get()));
  provider = nullptr;

  RtcConnection connection;
  connection.roomId = "7";
  connection.userId = "alice";
  RtcAuthInfo auth;
  auth.appId = "app1";
  auth.token = "secret-token";
  ASSERT_EQ(engine->joinRoom(connection, auth, RtcRoomConfigInfo(), RoomMediaOptions()), 0);
  ASSERT_TRUE(Saw(handler, "join[7/alice]")) << ::testing::PrintToString(handler.events());
  EXPECT_EQ(bench->service().Members("7"), std::set<std::string>{"alice"});

  // The engine publishes its microphone and its camera: each goes
  // Publishing, then Published once the service answers.
  ASSERT_EQ(engine->muteLocalAudioStream(false), 0);
  ASSERT_EQ(engine->muteLocalVideoStream(false, kVideoSourceCamera), 0);
  EXPECT_TRUE(Saw(handler, "audioPublish[7/alice](", "(1,2,")) << ::testing::PrintToString(handler.events());
  EXPECT_TRUE(Saw(handler, "videoPublish[7/alice](", "(0,1,2,")) << ::testing::PrintToString(handler.events());

  // A test-bed peer joins, hears of both published streams and publishes
  // its own audio and video.
  auto bob = bench->MakeClient();
  bob->joinRoom(RoomClientBench::JoinRecord(7, 2, "bob"), bench->NewFactory());
  ASSERT_TRUE(bench->listener(bob).WaitForEvent(34));
  ASSERT_TRUE(Saw(handler, "userJoined[", "(bob,")) << ::testing::PrintToString(handler.events());
  ASSERT_TRUE(bob->publishStream(vrtc::test::FakeMediaStreamTrack::Create("audio", "mic"), nullptr,
                                 R"({"stereo":0})"));
  ASSERT_TRUE(bob->publishStream(vrtc::test::FakeMediaStreamTrack::Create("video", "cam"), nullptr,
                                 R"({"deviceType":1,"resolution":"720"})"));
  ASSERT_TRUE(Saw(handler, "muteAudio[", "(bob,0)")) << ::testing::PrintToString(handler.events());
  ASSERT_TRUE(Saw(handler, "muteVideo[", "(bob,0,0)")) << ::testing::PrintToString(handler.events());

  // The engine subscribes the peer's audio and video; the video track
  // reaches the render call for the peer's view.
  int view = 0;  // the recording wrapper only passes the view along
  VideoCanvas canvas;
  canvas.view = &view;
  ASSERT_EQ(engine->setupRemoteVideo(canvas, "bob", connection), 0);
  ASSERT_EQ(engine->muteRemoteAudioStream(false, "bob", connection), 0);
  ASSERT_EQ(engine->muteRemoteVideoStream(false, "bob", kVideoSourceCamera, connection), 0);
  EXPECT_TRUE(Saw(handler, "audioSubscribe[", "(bob,1,2,")) << ::testing::PrintToString(handler.events());
  EXPECT_TRUE(Saw(handler, "videoSubscribe[", "(bob,0,1,2,")) << ::testing::PrintToString(handler.events());
  EXPECT_TRUE(Journaled(journal, "wrapper.renderVideoStream ")) << ::testing::PrintToString(journal.lines());

  ASSERT_EQ(engine->leaveRoom(connection), 0);
  ASSERT_TRUE(Saw(handler, "leave[")) << ::testing::PrintToString(handler.events());
  EXPECT_TRUE(::test::WaitUntil([&] { return bench->service().Members("7").count("alice") == 0; }, 20000))
      << ::testing::PrintToString(bench->service().Members("7"));
  EXPECT_TRUE(bob->leaveRoom(0, 0, true));

  engine->setEventHandler(nullptr);
  VexoEngineImp::destroyInstance();
  EXPECT_EQ(GetVideoSourceProvider(), nullptr);  // the engine took its provider away
  SetRtcRoomMaker(nullptr);
  SetRtcContextMaker(nullptr);
}

}  // namespace
}  // namespace VexoEngine
