// libFuzzer entry point over the server notifications of the subscribing
// side. Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-fuzz/vexo_native/vexo/client/room/vexo_client_room_notify_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "vexo_native/vexo/client/room/test/room_client_notify_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexo::client::room::room_test::FuzzRoomNotificationOnce(data, size);
  return 0;
}
