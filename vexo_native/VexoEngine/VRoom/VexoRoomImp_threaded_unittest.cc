// Joins, leaves and ticks on the room's thread racing the room client's
// events on another thread: the room context brings the events that touch
// room state to the room's thread, in order, and lets key-frame and bitrate
// events pass where they come from. Meant for ThreadSanitizer.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/thread.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"

namespace VexoEngine {
namespace {

// Runs a real room context and room on sdk_thread while a plain std::thread plays the room client.
class RoomRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk_ = rtc::Thread::Create();
    sdk_->SetName("sdk_thread", nullptr);
    ASSERT_TRUE(sdk_->Start());
    context_ = std::make_unique<test::FakeRoomEngineContext>(&journal_);
    // Interval 1 makes every tick while joined ask for statistics, so those calls race the events
    // too.
    context_->config.ints["interval_getStats"] = 1;
    // Creating everything inside this Invoke makes rtc::Thread::Current() be sdk_, and that thread
    // is handed to the room context.
    sdk_->Invoke<void>(RTC_FROM_HERE, [this] {
      // The room context owns the port through the unique_ptr. port_ is only a raw pointer used to
      // reach the listener the port records.
      port_ = new test::RecordingRoomClientPort(&journal_);
      auto roomContext = std::make_shared<VexoRoomContextImp>(
          context_.get(), rtc::Thread::Current(), std::unique_ptr<internal::RoomClientPort>(port_));
      room_ = std::make_unique<VexoRoomImp>(context_.get(), roomContext,
                                            test::RecordingUserMakers(&journal_), clock_.AsFunction());
      room_->setObserver(&observer_);
    });
  }
  void TearDown() override {
    // The room is destroyed on its own thread before sdk_ stops, and before observer_ goes away,
    // since observer_ is declared later and so is destroyed first.
    sdk_->Invoke<void>(RTC_FROM_HERE, [this] { room_.reset(); });
    sdk_->Stop();
  }

  test::RoomJournal journal_;
  test::ManualClock clock_;
  std::unique_ptr<rtc::Thread> sdk_;
  std::unique_ptr<test::FakeRoomEngineContext> context_;
  test::RecordingRoomClientPort* port_ = nullptr;
  std::unique_ptr<VexoRoomImp> room_;
  test::RecordingRoomObserver observer_{&journal_};
};

TEST_F(RoomRaceTest, JoinsLeavesAndTicksRaceRoomClientEvents) {
  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  ASSERT_NE(port_->listener, nullptr);
  vexo::client::room::RoomClient::Listener* listener = port_->listener;

  // Fires the same event sequence until the main thread has finished all its rounds, so every
  // join, tick and leave overlaps events.
  std::thread roomClientThread([&] {
    int i = 0;
    while (!stop.load()) {
      // Five rotating ids u0 to u4, plus their "x" forms that come and go, give at most ten
      // distinct remote users. That is the bound checked at the end.
      const std::string user = "u" + std::to_string(i % 5);
      listener->onRoomEvent(
          1, 34, R"({"peers":[{"userId":")" + user + R"(","peerId":"p"},{"userId":"me","peerId":"pm"}]})");
      listener->onRoomEvent(1, 2, R"({"userId":")" + user + R"(x","nickName":"n"})");
      listener->onRoomEvent(1, 3, R"({"userId":")" + user + R"(x"})");
      listener->onRoomEvent(-1009, 32, "m");
      listener->onRoomEvent(1, 25, R"({"eventName":"e"})");
      listener->onKeyFrameRequested("cam");
      listener->onTargetBitrateUpdated("cam", 1000);
      listener->onLocalStreamUnpublished("", "s");
      ++i;
    }
  });

  RoomJoinParams params;
  params.roomId = "r";
  params.userId = "me";
  params.token = "t";
  for (int round = 0; round < kRounds; ++round) {
    sdk_->Invoke<void>(RTC_FROM_HERE, [&] {
      room_->joinRoom(params);
      room_->onTimerTick();
    });
    if (round % 3 == 0) {
      // Sixteen seconds is past the join timeout, so a room still Joining at this tick times out,
      // adding that path to the race.
      clock_.advanceNs(16'000'000'000);
      sdk_->Invoke<void>(RTC_FROM_HERE, [&] { room_->onTimerTick(); });
    }
    sdk_->Invoke<void>(RTC_FROM_HERE, [&] {
      room_->onTimerTick();
      room_->leaveRoom();
    });
  }
  stop = true;
  roomClientThread.join();
  // Everything posted so far runs before this.
  sdk_->Invoke<void>(RTC_FROM_HERE, [&] {
    // Every round joins, so the room can never be back in Init.
    EXPECT_NE(room_->state(), RoomState::Init);
    EXPECT_LE(room_->remoteUserCount(), 10u);
  });
  EXPECT_GT(journal_.count("observer.onKeyFrameRequested cam"), 0u);
  // Either a join success or a leave that reached the room context shows the rounds did real work
  // and weren't all refused.
  EXPECT_GT(journal_.count("observer.onJoinRoomSuccess r 0") + journal_.count("context.leaveRoom"),
            0u);
}

TEST_F(RoomRaceTest, EventsReachTheRoomOnItsThreadInOrder) {
  vexo::client::room::RoomClient::Listener* listener = port_->listener;
  RoomJoinParams params;
  params.roomId = "r";
  params.userId = "me";
  params.token = "t";
  ASSERT_EQ(sdk_->Invoke<int32_t>(RTC_FROM_HERE, [&] { return room_->joinRoom(params); }), 0);
  // All events come from one thread, so the room must see them in the order they were sent.
  std::thread roomClientThread([&] {
    listener->onRoomEvent(1, 34, R"({"peers":[]})");
    for (int i = 0; i < 50; ++i) {
      listener->onRoomEvent(1, 2, R"({"userId":"a)" + std::to_string(i) + R"(","nickName":"n"})");
    }
    for (int i = 0; i < 50; ++i) {
      listener->onRoomEvent(1, 3, R"({"userId":"a)" + std::to_string(i) + R"("})");
    }
  });
  roomClientThread.join();
  // Joining the thread doesn't mean the events have run, since they reach the room later on sdk_.
  // Waiting for the last offline notice covers that.
  ASSERT_TRUE(::test::WaitUntil([&] { return journal_.count("observer.onUserOffline a49") == 1; }));
  EXPECT_EQ(sdk_->Invoke<size_t>(RTC_FROM_HERE, [&] { return room_->remoteUserCount(); }), 0u);
  const std::vector<std::string> lines = journal_.lines();
  int joined = 0, offline = 0;
  // Checks that joins arrive as a0 to a49 before any offline notice, and offline notices arrive as
  // a0 to a49 after them.
  for (const std::string& line : lines) {
    if (line.rfind("observer.onUserJoined a", 0) == 0) {
      EXPECT_EQ(line, "observer.onUserJoined a" + std::to_string(joined) + " n");
      EXPECT_EQ(offline, 0);
      ++joined;
    } else if (line.rfind("observer.onUserOffline a", 0) == 0) {
      EXPECT_EQ(line, "observer.onUserOffline a" + std::to_string(offline));
      ++offline;
    }
  }
  EXPECT_EQ(joined, 50);
  EXPECT_EQ(offline, 50);
  // The room's own join success must be recorded before the first user from the thread's events.
  EXPECT_LT(journal_.indexOf("observer.onJoinRoomSuccess r 0"),
            journal_.indexOf("observer.onUserJoined a0 n"));
}

}  // namespace
}  // namespace VexoEngine
