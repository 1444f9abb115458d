// One fuzzing step over what publishing reads from outside: the service's
// produce answers, the application data of a produce, and the bytes of a
// pushed encoded frame. The first byte picks the reader, the rest is its
// input; the parameter sets kept from pushed frames carry over between
// steps as they do between the frames of one stream.
//
//   vexo::client::room::room_test::FuzzPublishOnce(data, size);
#ifndef VEXO_CLIENT_ROOM_TEST_PUBLISH_FUZZ_TARGET_H_
#define VEXO_CLIENT_ROOM_TEST_PUBLISH_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vexo {
namespace client {
namespace room {
namespace room_test {

void FuzzPublishOnce(const uint8_t* data, size_t size);

}  // namespace room_test
}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_TEST_PUBLISH_FUZZ_TARGET_H_
