// The room with its room context and a real room client, on the stand-in
// room services: it joins, sees a second participant (a plain room client)
// join and leave, leaves and joins again. The room lives on a thread of its
// own standing in for "sdk_thread"; the room client's events reach it there.
#include <memory>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"

namespace VexoEngine {
namespace {

using vexo::client::room::room_test::RoomClientBench;

// The journal records observer and wrapper calls as text lines. Heard polls it, because
// room-client events arrive asynchronously on the sdk thread.
class RoomEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bench_ = std::make_unique<RoomClientBench>();
    // Stops the test when the bench's service did not start, printing its output.
    ASSERT_TRUE(bench_->started()) << bench_->service().ServerOutput();
    sdk_ = rtc::Thread::Create();
    sdk_->SetName("sdk_thread", nullptr);
    ASSERT_TRUE(sdk_->Start());
    context_ = std::make_unique<test::FakeRoomEngineContext>(&journal_);
    // Every peer-connection factory the room asks for comes from the bench.
    context_->wrapper.factoryMaker = [this] { return bench_->NewFactory(); };
    // The room context is built inside Invoke, so rtc::Thread::Current() is the sdk thread, and
    // room-client events are delivered there.
    sdk_->Invoke<void>(RTC_FROM_HERE, [this] {
      auto roomContext = std::make_shared<VexoRoomContextImp>(
          context_.get(), rtc::Thread::Current(),
          internal::RoomClientPort::Make(bench_->Environment()));
      room_ = std::make_unique<VexoRoomImp>(context_.get(), roomContext, DefaultRoomUserMakers(),
                                            [] { return rtc::MonotonicNanos(); });
      room_->setObserver(&observer_);
    });
  }
  void TearDown() override {
    if (sdk_) {
      // Leaves on the room's own thread before destroying it. If the test already left, leaveRoom
      // just returns -1.
      sdk_->Invoke<void>(RTC_FROM_HERE, [this] {
        if (room_) room_->leaveRoom();
        room_.reset();
      });
      // The thread is stopped only after the room has been destroyed on it.
      sdk_->Stop();
    }
  }

  int32_t OnSdk(std::function<int32_t()> task) { return sdk_->Invoke<int32_t>(RTC_FROM_HERE, task); }
  // Waits up to 20000 ms for the line to appear count times. A count of 2 lets the second join
  // wait for a second success line.
  bool Heard(const std::string& line, size_t count = 1) {
    return ::test::WaitUntil([&] { return journal_.count(line) >= count; }, 20000);
  }
  static RoomJoinParams Alice() {
    RoomJoinParams params;
    params.roomId = "7";
    params.userId = "alice";
    params.token = "secret-token";
    params.appId = "app1";
    return params;
  }

  test::RoomJournal journal_;
  std::unique_ptr<RoomClientBench> bench_;
  std::unique_ptr<rtc::Thread> sdk_;
  std::unique_ptr<test::FakeRoomEngineContext> context_;
  std::unique_ptr<VexoRoomImp> room_;
  test::RecordingRoomObserver observer_{&journal_};
};

TEST_F(RoomEndToEndTest, JoinsSeesAParticipantComeAndGoLeavesAndJoinsAgain) {
  // joinRoom returns 0 synchronously, and success comes later on the sdk thread, hence the wait.
  ASSERT_EQ(OnSdk([this] { return room_->joinRoom(Alice()); }), 0);
  ASSERT_TRUE(Heard("observer.onJoinRoomSuccess 7 0")) << ::testing::PrintToString(journal_.lines());
  EXPECT_EQ(bench_->service().Members("7"), std::set<std::string>{"alice"});

  auto bob = bench_->MakeClient();
  bob->joinRoom(RoomClientBench::JoinRecord(7, 2, "bob"), bench_->NewFactory());
  ASSERT_TRUE(bench_->listener(bob).WaitForEvent(34));
  ASSERT_TRUE(Heard("observer.onUserJoined bob nbob")) << ::testing::PrintToString(journal_.lines());
  // The remote-user map is read on the sdk thread, because the room takes no lock.
  EXPECT_EQ(OnSdk([this] { return static_cast<int32_t>(room_->remoteUserCount()); }), 1);

  EXPECT_TRUE(bob->leaveRoom(0, 0, true));
  // Bob's own leave reaches alice as onUserOffline and removes his remote user.
  ASSERT_TRUE(Heard("observer.onUserOffline bob")) << ::testing::PrintToString(journal_.lines());
  EXPECT_EQ(OnSdk([this] { return static_cast<int32_t>(room_->remoteUserCount()); }), 0);

  ASSERT_EQ(OnSdk([this] { return room_->leaveRoom(); }), 0);
  // onLeaveRoom runs inside leaveRoom, so it is counted without waiting. The peer-connection
  // factory is released exactly once.
  EXPECT_EQ(journal_.count("observer.onLeaveRoom 7 alice"), 1u);
  EXPECT_EQ(journal_.count("wrapper.releasePeerConnectionFactory"), 1u);
  // The service updates membership on its own, so the test polls until the room is empty.
  EXPECT_TRUE(::test::WaitUntil([&] { return bench_->service().Members("7").empty(); }, 20000));

  ASSERT_EQ(OnSdk([this] { return room_->joinRoom(Alice()); }), 0);
  ASSERT_TRUE(Heard("observer.onJoinRoomSuccess 7 0", 2)) << ::testing::PrintToString(journal_.lines());
  EXPECT_EQ(OnSdk([this] { return static_cast<int32_t>(room_->state()); }),
            static_cast<int32_t>(RoomState::Joined));
}

}  // namespace
}  // namespace VexoEngine
