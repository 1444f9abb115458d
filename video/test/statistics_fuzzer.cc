// Arbitrary transport-wide numbers, send-loss deltas and report-block
// statistics through the video statistics (see statistics_fuzz_target.h).
#include <stddef.h>
#include <stdint.h>

#include "video/test/statistics_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  if (!test::FuzzVideoStatistics(data, size)) __builtin_trap();
  return 0;
}
