// libFuzzer entry point for the lip-sync delay arithmetic fed arbitrary
// sender reports, captures and playout delays (see
// receive_side_fuzz_targets.h). Built in the fuzzing configuration:
//   build-asan/video/stream_synchronization_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "video/test/receive_side_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::RunStreamSynchronization(data, size);
  return 0;
}
