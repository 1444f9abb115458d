// One fuzzing step over the server notifications of the subscribing side:
// the first byte picks a handler from the room client's handler table, the
// rest is its text. Before each step the room holds consumer and producer
// records of every kind and state; afterwards no record may claim a consumer
// it lacks (state 2 without one) or a kind outside 0 to 5, else the step
// traps. One room client serves every step.
//
//   vexo::client::room::room_test::FuzzRoomNotificationOnce(data, size);
#ifndef VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_NOTIFY_FUZZ_TARGET_H_
#define VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_NOTIFY_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vexo {
namespace client {
namespace room {
namespace room_test {

void FuzzRoomNotificationOnce(const uint8_t* data, size_t size);

// The same step with the handler named (benchmarks and tests).
void RunRoomNotification(const std::string& event, const std::string& text);
// The handler table's names; the first byte of a fuzz input indexes it.
std::vector<std::string> RoomNotificationNames();

}  // namespace room_test
}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_TEST_ROOM_CLIENT_NOTIFY_FUZZ_TARGET_H_
