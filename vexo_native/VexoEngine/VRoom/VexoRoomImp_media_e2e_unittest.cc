// The room's media on the stand-in room services with a real room client:
// it publishes its microphone, which a second participant (a bare room
// client) hears announced; that participant publishes audio and video and
// the room's remote user learns their ids; when the participant leaves the
// room reports its streams muted and then the user offline. The room lives
// on a thread of its own standing in for "sdk_thread".
#include <algorithm>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"

namespace VexoEngine {
namespace {

using vexo::client::room::room_test::RoomClientBench;

class RoomMediaEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bench_ = std::make_unique<RoomClientBench>();
    ASSERT_TRUE(bench_->started()) << bench_->service().ServerOutput();
    sdk_ = rtc::Thread::Create();
    sdk_->SetName("sdk_thread", nullptr);
    ASSERT_TRUE(sdk_->Start());
    context_ = std::make_unique<test::FakeRoomEngineContext>(&journal_);
    context_->wrapper.factoryMaker = [this] { return bench_->NewFactory(); };
    sdk_->Invoke<void>(RTC_FROM_HERE, [this] {
      auto roomContext = std::make_shared<VexoRoomContextImp>(
          context_.get(), rtc::Thread::Current(), internal::RoomClientPort::Make(bench_->Environment()));
      room_ = std::make_unique<VexoRoomImp>(context_.get(), roomContext, DefaultRoomUserMakers(),
                                            [] { return rtc::MonotonicNanos(); });
      room_->setObserver(&observer_);
    });
  }
  void TearDown() override {
    if (sdk_) {
      sdk_->Invoke<void>(RTC_FROM_HERE, [this] {
        if (room_) room_->leaveRoom();
        room_.reset();
      });
      sdk_->Stop();
    }
  }

  // Alice (this room) and bob (a bare room client) in room 7.
  std::shared_ptr<vexo::client::room::RoomClient> JoinBoth() {
    RoomJoinParams alice;
    alice.roomId = "7";
    alice.userId = "alice";
    alice.token = "secret-token";
    alice.appId = "app1";
    EXPECT_EQ(OnSdk([&] { return room_->joinRoom(alice); }), 0);
    EXPECT_TRUE(Heard("onJoinRoomSuccess")) << Lines();
    auto bob = bench_->MakeClient();
    bob->joinRoom(RoomClientBench::JoinRecord(7, 2, "bob"), bench_->NewFactory());
    EXPECT_TRUE(bench_->listener(bob).WaitForEvent(34));
    EXPECT_TRUE(Heard("onUserJoined bob nbob 0")) << Lines();
    return bob;
  }
  void BobPublishesAudioAndVideo(const std::shared_ptr<vexo::client::room::RoomClient>& bob) {
    ASSERT_TRUE(bob->publishStream(vrtc::test::FakeMediaStreamTrack::Create("audio", "mic"), nullptr,
                                   R"({"stereo":0})"));
    ASSERT_TRUE(bob->publishStream(vrtc::test::FakeMediaStreamTrack::Create("video", "cam"), nullptr,
                                   R"({"deviceType":1,"resolution":"720"})"));
    ASSERT_TRUE(Heard("muteAudio bob 0")) << Lines();
    ASSERT_TRUE(Heard("muteVideo bob 0")) << Lines();
  }
  int32_t OnSdk(std::function<int32_t()> task) { return sdk_->Invoke<int32_t>(RTC_FROM_HERE, task); }
  // Whether `line` was heard `count` times, waiting for it.
  bool Heard(const std::string& line, long count = 1) {
    return ::test::WaitUntil(
        [&] {
          const auto lines = observer_.lines.Get();
          return std::count(lines.begin(), lines.end(), line) >= count;
        },
        20000);
  }
  bool Journaled(const std::string& prefix) {
    return ::test::WaitUntil(
        [&] {
          for (const std::string& line : journal_.lines()) {
            if (line.rfind(prefix, 0) == 0) return true;
          }
          return false;
        },
        20000);
  }
  std::string Lines() { return ::testing::PrintToString(observer_.lines.Get()); }

  test::RoomJournal journal_;
  std::unique_ptr<RoomClientBench> bench_;
  std::unique_ptr<rtc::Thread> sdk_;
  std::unique_ptr<test::FakeRoomEngineContext> context_;
  std::unique_ptr<VexoRoomImp> room_;
  room_media_test::RecordingRoomObserver observer_;
};

TEST_F(RoomMediaEndToEndTest, PublishesTheMicrophoneLearnsThePeersStreamsAndSeesItLeave) {
  auto bob = JoinBoth();
  ASSERT_FALSE(HasFailure());

  // The room publishes its microphone; the answer makes it Published and the
  // other participant hears of the stream.
  ASSERT_EQ(OnSdk([&] { return room_->muteLocalAudioStream(false); }), 0);
  ASSERT_TRUE(Heard("audioPublish 0->1")) << Lines();
  ASSERT_TRUE(Heard("audioPublish 1->2")) << Lines();
  ASSERT_TRUE(bench_->listener(bob).WaitForEvent(4));
  bool announced = false;
  for (const auto& event : bench_->listener(bob).EventsOf(4)) {
    const nlohmann::json notice = nlohmann::json::parse(event.text, nullptr, false);
    if (notice.is_object() && notice.value("userId", "") == "alice" &&
        notice.contains("streamInfos") && notice["streamInfos"][0].value("kind", "") == "audio") {
      announced = true;
    }
  }
  EXPECT_TRUE(announced);

  // The participant's publications give the room's remote user its ids.
  BobPublishesAudioAndVideo(bob);
  EXPECT_NE(OnSdk([&] { return static_cast<int32_t>(room_->getStreamIdByUserId("bob").size()); }), 0);

  // Muting the microphone unpublishes it at the service.
  ASSERT_EQ(OnSdk([&] { return room_->muteLocalAudioStream(true); }), 0);
  ASSERT_TRUE(Heard("audioPublish 2->3")) << Lines();

  // The participant leaves: its streams are reported muted, then the user
  // offline.
  observer_.lines.Take();
  EXPECT_TRUE(bob->leaveRoom(0, 0, true));
  ASSERT_TRUE(Heard("onUserOffline bob")) << Lines();
  const auto lines = observer_.lines.Get();
  const auto offline = std::find(lines.begin(), lines.end(), "onUserOffline bob");
  EXPECT_NE(std::find(lines.begin(), offline, "muteVideo bob 1"), offline) << Lines();
  EXPECT_NE(std::find(lines.begin(), offline, "muteAudio bob 1"), offline) << Lines();
}

}  // namespace
}  // namespace VexoEngine
