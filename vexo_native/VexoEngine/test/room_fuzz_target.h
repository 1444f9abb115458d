// One fuzzing step over what the room service sends the room: a room event
// (status, type, text) through the room context into a room that is joining,
// and the text as the join answer. Shared by the libFuzzer target and its
// regression test.
//
//   test::RunRoomFuzzStep(data, size);   // never crashes, never hangs
#ifndef VEXO_NATIVE_VEXOENGINE_TEST_ROOM_FUZZ_TARGET_H_
#define VEXO_NATIVE_VEXOENGINE_TEST_ROOM_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"

namespace test {

// Input: 4 bytes status, 4 bytes event type (both little-endian as the host
// reads them), the rest the text. The status is folded to 1 for half of the
// values so that most inputs reach the event handlers.
inline void RunRoomFuzzStep(const uint8_t* data, size_t size) {
  int32_t status = 1;
  int32_t type = 34;
  if (size >= 8) {
    memcpy(&status, data, 4);
    memcpy(&type, data + 4, 4);
    if (status >= 0) status = 1;
    data += 8;
    size -= 8;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);

  RoomJournal journal;
  FakeRoomEngineContext context(&journal);
  auto* port = new RecordingRoomClientPort(&journal);
  auto roomContext = std::make_shared<VexoEngine::VexoRoomContextImp>(
      &context, nullptr, std::unique_ptr<VexoEngine::internal::RoomClientPort>(port));
  ManualClock clock;
  VexoEngine::VexoRoomImp room(&context, roomContext, RecordingUserMakers(&journal),
                               clock.AsFunction());
  RecordingRoomObserver observer(&journal);
  room.setObserver(&observer);
  VexoEngine::RoomJoinParams params;
  params.roomId = "r";
  params.userId = "me";
  params.token = "t";
  room.joinRoom(params);
  port->listener->onRoomEvent(status, type, text);
  room.onJoinRoomSuccess(text);
  room.onTimerTick();
  room.leaveRoom();
}

}  // namespace test

#endif  // VEXO_NATIVE_VEXOENGINE_TEST_ROOM_FUZZ_TARGET_H_
