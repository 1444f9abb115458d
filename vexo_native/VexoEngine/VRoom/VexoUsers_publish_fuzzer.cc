// Publish answers and notices as the server sends them: the room reads the
// text, hands it to its local user (own "userId") or the remote user named,
// and both walk "streamInfos". Between inputs the users are driven through
// mutes and ticks so that answers meet every publish and subscribe state.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"

namespace {

struct Bench {
  Bench()
      : context(std::make_shared<room_media_test::RecordingRoomContext>()),
        room(nullptr, context, VexoEngine::DefaultRoomUserMakers(), [this] { return now; }) {
    VexoEngine::RoomJoinParams params;
    params.roomId = "r";
    params.userId = "me";
    params.token = "t";
    room.joinRoom(params);
    room.onJoinRoomSuccess(R"({"peers":[{"userId":"bob","peerId":"12"}]})");
  }
  int64_t now = 0;
  std::shared_ptr<room_media_test::RecordingRoomContext> context;
  VexoEngine::VexoRoomImp room;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench* bench = new Bench();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint8_t selector = size > 0 ? data[0] : 0;
  VexoEngine::VexoRoomImp& room = bench->room;
  room.muteLocalAudioStream(selector & 1);
  room.muteLocalVideoStream(selector & 2, (selector & 4) ? 2 : 0);
  room.muteRemoteAudioStream("bob", selector & 8);
  room.muteRemoteVideoStream("bob", 0, selector & 16);
  room.onPublishStreamSuccess(text);
  bench->now += (selector & 32) ? 11000000000 : 1000000000;
  room.onTimerTick();
  bench->context->take();
  return 0;
}
