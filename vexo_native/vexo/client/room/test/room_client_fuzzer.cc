// libFuzzer entry point over the room service's answers and callback texts
// as the room client reads them. Built in the fuzzing configuration
// (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/vexo_native/vexo/client/room/vexo_client_room_client_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "vexo_native/vexo/client/room/test/room_client_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexo::client::room::room_test::FuzzRoomClientOnce(data, size);
  return 0;
}
