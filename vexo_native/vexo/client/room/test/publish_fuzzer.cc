// libFuzzer entry point over the produce answers, produce application data
// and pushed frame bytes as publishing reads them. Built in the fuzzing
// configuration (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/vexo_native/vexo/client/room/vexo_client_room_publish_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "vexo_native/vexo/client/room/test/publish_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexo::client::room::room_test::FuzzPublishOnce(data, size);
  return 0;
}
