// Application calls on the room's thread racing the room client's media
// events on another thread, with the real local and remote users: the room
// context brings every event that touches them to the room's thread, so the
// users are only ever used there. Meant for ThreadSanitizer.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/thread.h"
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"

namespace VexoEngine {
namespace {

// The room, its context and a recording port are built on sdk_thread, and the listener the port
// captured at join is then driven from a plain std::thread while the main thread pushes 300 rounds
// of application calls through sdk_thread. The only assertion is that the observer heard
// something; data races are left to ThreadSanitizer to report.
TEST(RoomMediaRaceTest, ApplicationCallsRaceRoomClientMediaEvents) {
  test::RoomJournal journal;
  test::ManualClock clock;
  auto sdk = rtc::Thread::Create();
  sdk->SetName("sdk_thread", nullptr);
  ASSERT_TRUE(sdk->Start());
  test::FakeRoomEngineContext context(&journal);
  room_media_test::RecordingRoomObserver observer;
  test::RecordingRoomClientPort* port = nullptr;
  std::unique_ptr<VexoRoomImp> room;
  // Construction happens inside Invoke because rtc::Thread::Current() is what the room context
  // takes as the room's thread.
  sdk->Invoke<void>(RTC_FROM_HERE, [&] {
    // The raw pointer is handed to the unique_ptr in the room context, which owns it from then on;
    // the test keeps it only to read the listener.
    port = new test::RecordingRoomClientPort(&journal);
    auto roomContext = std::make_shared<VexoRoomContextImp>(&context, rtc::Thread::Current(),
                                                            std::unique_ptr<internal::RoomClientPort>(port));
    room = std::make_unique<VexoRoomImp>(&context, roomContext, DefaultRoomUserMakers(), clock.AsFunction());
    room->setObserver(&observer);
    RoomJoinParams params;
    params.roomId = "r";
    params.userId = "me";
    params.token = "t";
    room->joinRoom(params);
  });
  // The listener is read after Invoke returns, so it must already have been set by joinRoom; the
  // assert stops the test before a null is dereferenced.
  vexo::client::room::RoomClient::Listener* listener = port->listener;
  ASSERT_NE(listener, nullptr);
  // The peers payload gives bob peer id "2", which the loop's onRemoteTrack calls reuse, and it
  // also lists "me", which the room must skip as itself.
  listener->onRoomEvent(1, 34, R"({"peers":[{"userId":"bob","peerId":"2"},{"userId":"me","peerId":"1"}]})");

  std::atomic<bool> stop{false};
  // n cycles through 0, 1 and 2, so the ids repeat every three rounds: at i=4, n is "1", giving
  // carol1, bv1 and ba1. Each round a carol joins and later leaves, bob's stream ids are replaced,
  // and tracks arrive and are removed, all racing the application calls.
  std::thread roomClientThread([&] {
    // The two tracks are made once and reused in every round.
    auto video = rtc::make_ref_counted<room_media_test::TestVideoTrack>("v");
    auto audio = rtc::make_ref_counted<room_media_test::TestAudioTrack>("a");
    int i = 0;
    while (!stop.load()) {
      const std::string n = std::to_string(i % 3);
      listener->onRoomEvent(1, 2, R"({"userId":"carol)" + n + R"(","nickName":"c"})");
      listener->onRoomEvent(1, 4, R"({"userId":"bob","streamInfos":[{"kind":"video","streamId":"bv)" + n +
                                      R"("},{"kind":"audio","streamId":"ba)" + n + R"("}]})");
      listener->onRoomEvent(1, 4, R"({"userId":"me","streamInfos":[{"kind":"audio","streamId":"ma"}]})");
      listener->onRemoteTrack(video, "2", "bv" + n, false);
      listener->onRemoteTrack(audio, "2", "ba" + n, false);
      listener->onRemoteStreamRemoved("video", "2", "bv" + n);
      listener->onLocalStreamUnpublished("audio", "ma");
      listener->onSEIMessage("ma", "sei");
      listener->onRoomEvent(1, 3, R"({"userId":"carol)" + n + R"("})");
      ++i;
    }
  });

  VideoCanvas canvas;
  canvas.view = room_media_test::View(3);
  // Even rounds mute local audio and video and bob's audio while unmuting bob's video and all
  // remote audio; odd rounds flip each of these.
  for (int round = 0; round < 300; ++round) {
    sdk->Invoke<void>(RTC_FROM_HERE, [&] {
      const bool mute = round % 2 == 0;
      room->muteLocalAudioStream(mute);
      room->muteLocalVideoStream(mute, 0);
      room->muteRemoteAudioStream("bob", mute);
      room->muteRemoteVideoStream("bob", 0, !mute);
      room->setupRemoteVideo("bob", canvas);
      room->muteAllRemoteAudioStreams(!mute);
      room->getStreamIdByUserId("bob");
      // Each round the clock moves 3,000,000,000 ns (3 s) before the tick, so 300 rounds cover 900
      // s of timer time.
      clock.advanceNs(3000000000);
      room->onTimerTick();
    });
  }
  // The client thread is stopped and joined before the room is destroyed, so no listener call can
  // reach a freed room.
  stop = true;
  roomClientThread.join();
  // The room is destroyed on sdk_thread, the only thread that ever uses its users.
  sdk->Invoke<void>(RTC_FROM_HERE, [&] { room.reset(); });
  sdk->Stop();
  EXPECT_FALSE(observer.lines.Get().empty());
}

}  // namespace
}  // namespace VexoEngine
