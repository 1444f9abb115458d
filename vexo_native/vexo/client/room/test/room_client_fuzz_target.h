// One fuzzing step over what the room service sends the room client: the
// connect answer, the join answer, the room-wide audio answer, the
// connection-state texts and the certification text. The first byte picks
// the handler, the rest is its text. One room client serves every step; its
// room state is released after each.
//
//   vexo::client::room::room_test::FuzzRoomClientOnce(data, size);
#ifndef VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_FUZZ_TARGET_H_
#define VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vexo {
namespace client {
namespace room {
namespace room_test {

void FuzzRoomClientOnce(const uint8_t* data, size_t size);

}  // namespace room_test
}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_FUZZ_TARGET_H_
