// libFuzzer entry point for the receive statistics proxy fed arbitrary frame
// records (see receive_side_fuzz_targets.h). Built in the fuzzing
// configuration:
//   build-asan/video/receive_statistics_proxy_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "video/test/receive_side_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::RunReceiveStatisticsProxy(data, size);
  return 0;
}
